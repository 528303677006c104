/*
 * Emulates one FTDI chip's ports for tests, with one mutex guarding all chip and port state. Host
 * calls arrive through the bus methods (openPort, readPort, writePort and the rest), and each is
 * checked against the port's handle first. Device bytes from the attached SimInstrument enter
 * through sendToHost into a pending queue. releaseLocked moves them into toHost, limited by block
 * credit and, without a host buffer, by the FIFO; each port's condition variable then wakes
 * blocked reads and waits. Calls into the instrument (receiveFromHost, blockRequested, hostRead)
 * are made after the lock is released, and time spent on a full pipe is recorded per port.
 */
#include "SimFtdiChip.h"

#include "SimInstrument.h"

#include <algorithm>
#include <chrono>

namespace {

// Supplies the low 16 bits of usbId; any unknown chip type falls back to the FT232R value.
std::uint16_t productId(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        return 0x6001;
    case USBIFtdiBackend::ChipFT2232H:
        return 0x6010;
    case USBIFtdiBackend::ChipFT232H:
        return 0x6014;
    case USBIFtdiBackend::ChipXSeries:
        return 0x6015;
    default:
        return 0x6001;
    }
}

// The EEPROM read that fits each chip.
int eepromLayoutOf(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        return USBIFtdiBackend::ProgramDataVersion2;
    case USBIFtdiBackend::ChipFT2232H:
        return USBIFtdiBackend::ProgramDataVersion3;
    case USBIFtdiBackend::ChipFT232H:
        return USBIFtdiBackend::ProgramDataVersion5;
    case USBIFtdiBackend::ChipXSeries:
        return USBIFtdiBackend::XSeriesEeprom;
    // An unknown chip type gets -1, which matches no layout, so readEeprom on such a chip always
    // returns EepromReadFailed.
    default:
        return -1;
    }
}

} // namespace

// An FT2232H gets two ports (PortA for data, PortB for commands) and every other type gets one.
// The EEPROM serial starts equal to the listed serial until setEepromSerialNumber changes it.
SimFtdiChip::SimFtdiChip(int chipType, const QString& serialNumber, const QString& description,
                         std::uint32_t locationId)
    : m_chipType(chipType),
      m_serialNumber(serialNumber),
      m_description(description),
      m_locationId(locationId),
      m_ports(chipType == USBIFtdiBackend::ChipFT2232H ? 2 : 1),
      m_eepromSerialNumber(serialNumber)
{
    // The data interface of an FT2232H releases its stream in blocks, of the
    // size that firmware before block-size announcements uses until the
    // instrument's firmware sets another.
    if (chipType == USBIFtdiBackend::ChipFT2232H) {
        m_ports[PortA].blockRelease = true;
        m_ports[PortA].blockSize = DefaultBlockSize;
    }
}

std::uint32_t SimFtdiChip::usbId() const
{
    // The vendor half sits in the upper 16 bits and productId fills the lower 16; for an FT232H
    // this gives 0x04036014.
    return std::uint32_t(0x0403) << 16 | productId(m_chipType);
}

void SimFtdiChip::setEepromSerialNumber(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eepromSerialNumber = text;
}

QString SimFtdiChip::eepromSerialNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eepromSerialNumber;
}

// The lock is dropped before attachTo so that the instrument can call back into the chip, which
// locks m_mutex, without deadlocking. shared_from_this requires the chip to be owned by a
// shared_ptr. Passing null clears the instrument without any callback.
void SimFtdiChip::attachInstrument(const std::shared_ptr<SimInstrument>& instrument)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_instrument = instrument;
    }
    if (instrument)
        instrument->attachTo(shared_from_this());
}

std::shared_ptr<SimInstrument> SimFtdiChip::instrument() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_instrument;
}

// Static, so it depends on the chip type alone; unknown types get the smallest size, 256.
int SimFtdiChip::fifoBytes(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        return 256;
    case USBIFtdiBackend::ChipXSeries:
        return 512;
    case USBIFtdiBackend::ChipFT232H:
        return 1024;
    case USBIFtdiBackend::ChipFT2232H:
        return 4096;
    default:
        return 256;
    }
}

// Adding or removing the host buffer changes how much can leave pending. Each port is therefore
// re-released, so bytes waiting outside a full FIFO move in once a buffer appears, and any
// hold-back that now has room is closed.
void SimFtdiChip::setHostBuffer(bool present)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostBuffer = present;
    for (size_t port = 0; port < m_ports.size(); ++port) {
        releaseLocked(m_ports[port]);
        endHoldBackIfFreeLocked(static_cast<int>(port));
    }
}

int SimFtdiChip::transmitCapacity(int port) const
{
    // The port is ignored because every interface of a chip has the same capacity. For example, an
    // FT232R gives 256 + 65536 = 65792 bytes with the host buffer and 256 without it.
    static_cast<void>(port);
    return fifoBytes(m_chipType) + (m_hostBuffer ? HostBufferBytes : 0);
}

// Counts released-but-unread and unreleased bytes together; bytes kept in `held` while stalled are
// not counted.
int SimFtdiChip::queuedLocked(const PortState& port)
{
    return static_cast<int>(port.toHost.size() + port.pending.size());
}

int SimFtdiChip::queuedBytes(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? queuedLocked(m_ports[static_cast<size_t>(port)]) : 0;
}

int SimFtdiChip::peakQueuedBytes(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? m_ports[static_cast<size_t>(port)].peakQueued : 0;
}

// An invalid port or an unplugged chip always reports room, so a streaming firmware never waits on
// them.
bool SimFtdiChip::hasRoomLocked(int port) const
{
    if (!validPort(port) || m_unplugged)
        return true;
    return queuedLocked(m_ports[static_cast<size_t>(port)]) < transmitCapacity(port);
}

bool SimFtdiChip::hasTransmitRoom(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return hasRoomLocked(port);
}

bool SimFtdiChip::requestRoomNotice(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (hasRoomLocked(port))
        return true;
    // Indexing is in range here because hasRoomLocked already returned true for any invalid port.
    PortState& state = m_ports[static_cast<size_t>(port)];
    state.roomNoticeWanted = true;
    beginHoldBackLocked(state);
    return false;
}

// True only with no host buffer, something pending and block credit not the limit, and a toHost
// queue that already fills the FIFO. When credit is used up on a block-releasing port, the pending
// bytes wait for block requests rather than for the FIFO.
bool SimFtdiChip::fifoRefusesLocked(const PortState& port) const
{
    if (m_hostBuffer || port.pending.empty() || (port.blockRelease && port.credit <= 0))
        return false;
    return static_cast<int>(port.toHost.size()) >= fifoBytes(m_chipType);
}

void SimFtdiChip::beginHoldBackLocked(PortState& port)
{
    // Keeps the first start time, so repeated calls during one wait do not restart it.
    if (!port.heldBackSince)
        port.heldBackSince = std::chrono::steady_clock::now();
}

void SimFtdiChip::endHoldBackIfFreeLocked(int port)
{
    PortState& state = m_ports[static_cast<size_t>(port)];
    // A wait ends only once there is room and the FIFO refuses nothing; on an unplugged chip the
    // refusal is ignored, so unplug always closes it.
    if (!state.heldBackSince || !hasRoomLocked(port) || (!m_unplugged && fifoRefusesLocked(state)))
        return;
    const auto waited = std::chrono::steady_clock::now() - *state.heldBackSince;
    state.heldBackTotal += waited;
    state.longestHoldBack = std::max(state.longestHoldBack, waited);
    state.heldBackSince.reset();
}

std::chrono::steady_clock::duration SimFtdiChip::ongoingHoldBackLocked(const PortState& port) const
{
    if (!port.heldBackSince)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - *port.heldBackSince;
}

double SimFtdiChip::heldBackMs(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validPort(port))
        return 0.0;
    const PortState& state = m_ports[static_cast<size_t>(port)];
    // The wait still going on is added, so the figure keeps rising while the instrument is held
    // back.
    return std::chrono::duration<double, std::milli>(state.heldBackTotal + ongoingHoldBackLocked(state)).count();
}

double SimFtdiChip::longestHoldBackMs(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validPort(port))
        return 0.0;
    const PortState& state = m_ports[static_cast<size_t>(port)];
    return std::chrono::duration<double, std::milli>(std::max(state.longestHoldBack, ongoingHoldBackLocked(state)))
        .count();
}

// A request is answered at most once: reading it clears it.
bool SimFtdiChip::takeRoomNoticeLocked(PortState& port)
{
    const bool wanted = port.roomNoticeWanted;
    port.roomNoticeWanted = false;
    return wanted;
}

void SimFtdiChip::notifyHostRead(int port)
{
    // The shared_ptr is copied under the lock and called without it, so hostRead may call
    // sendToHost, which locks the mutex again.
    std::shared_ptr<SimInstrument> instrument;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        instrument = m_instrument;
    }
    if (instrument)
        instrument->hostRead(port);
}

void SimFtdiChip::releaseLocked(PortState& port)
{
    // The peak is sampled on every release, which happens right after each append. Moving bytes
    // from pending to toHost leaves the total unchanged.
    port.peakQueued = std::max(port.peakQueued, queuedLocked(port));
    long long count = static_cast<long long>(port.pending.size());
    if (port.blockRelease)
        count = std::min<long long>(count, port.credit);
    // Without a host buffer, what the FIFO cannot take waits outside it.
    if (!m_hostBuffer)
        count = std::min<long long>(count, fifoBytes(m_chipType) - static_cast<long long>(port.toHost.size()));
    // Worked case: FT232R with no host buffer, block release on, credit 100, 300 pending and 200
    // in toHost. count = min(300, 100) = 100, then min(100, 256 - 200) = 56. So 56 bytes move,
    // credit drops to 44, and with toHost at 256 and credit still positive the FIFO refuses the
    // rest, starting a hold-back.
    if (count > 0) {
        port.toHost.moveFrom(port.pending, static_cast<std::size_t>(count));
        if (port.blockRelease)
            port.credit -= count;
        // Waiters are woken only once the smallest count any of them waits for is reached; each
        // woken waiter re-checks its own predicate.
        if (port.waiters > 0 && port.toHost.size() >= port.wantedBytes)
            port.arrived->notify_all();
    }
    if (fifoRefusesLocked(port))
        beginHoldBackLocked(port);
}

void SimFtdiChip::wakePortLocked(PortState& port) const
{
    port.arrived->notify_all();
}

void SimFtdiChip::wakeAllPortsLocked() const
{
    for (const PortState& port : m_ports)
        port.arrived->notify_all();
}

template <typename Ready>
void SimFtdiChip::waitOnPortLocked(std::unique_lock<std::mutex>& lock, PortState& port, std::size_t wanted,
                                   const std::chrono::steady_clock::time_point* deadline, Ready ready)
{
    // wantedBytes tracks the minimum among current waiters. It is not raised again when the
    // smallest waiter leaves, only reset to 0 when the last one does.
    port.wantedBytes = port.waiters == 0 ? wanted : std::min(port.wantedBytes, wanted);
    ++port.waiters;
    // A null deadline means waiting until `ready` holds, with no time limit.
    if (deadline)
        port.arrived->wait_until(lock, *deadline, ready);
    else
        port.arrived->wait(lock, ready);
    if (--port.waiters == 0)
        port.wantedBytes = 0;
}

// Bytes sent to an unplugged chip or an invalid port are dropped without notice. While stalled
// they collect in `held`, outside the queued count, until setStalled(false).
void SimFtdiChip::sendToHost(int port, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validPort(port) || m_unplugged)
        return;
    PortState& state = m_ports[static_cast<size_t>(port)];
    if (m_stalled) {
        state.held.append(bytes);
        return;
    }
    state.pending.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    releaseLocked(state);
}

// Credit is not reset here. Re-releasing applies any existing credit at once, and disabling block
// release lets all pending bytes go, subject only to the FIFO.
void SimFtdiChip::setBlockRelease(int port, bool enabled, int blockSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validPort(port))
        return;
    PortState& state = m_ports[static_cast<size_t>(port)];
    state.blockRelease = enabled;
    state.blockSize = blockSize;
    releaseLocked(state);
}

int SimFtdiChip::blockRequests(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? m_ports[static_cast<size_t>(port)].blockRequests : 0;
}

int SimFtdiChip::pendingBytes(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? static_cast<int>(m_ports[static_cast<size_t>(port)].pending.size()) : 0;
}

QStringList SimFtdiChip::configurationLog(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? m_ports[static_cast<size_t>(port)].log : QStringList();
}

void SimFtdiChip::clearConfigurationLog(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (validPort(port))
        m_ports[static_cast<size_t>(port)].log.clear();
}

SimFtdiChip::PortSettings SimFtdiChip::settings(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An invalid port yields default-constructed settings rather than an error.
    return validPort(port) ? m_ports[static_cast<size_t>(port)].settings : PortSettings();
}

QByteArray SimFtdiChip::hostBytes(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) ? m_ports[static_cast<size_t>(port)].hostBytes : QByteArray();
}

void SimFtdiChip::clearHostBytes(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (validPort(port))
        m_ports[static_cast<size_t>(port)].hostBytes.clear();
}

bool SimFtdiChip::isOpen(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) && m_ports[static_cast<size_t>(port)].handle != 0;
}

// Waking every port lets blocked reads and waits return, since their predicates test m_unplugged.
// Every hold-back ends because hasRoomLocked is true once unplugged.
void SimFtdiChip::unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplugged = true;
    wakeAllPortsLocked();
    for (size_t port = 0; port < m_ports.size(); ++port)
        endHoldBackIfFreeLocked(static_cast<int>(port));
}

bool SimFtdiChip::isUnplugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unplugged;
}

void SimFtdiChip::setHeldByOtherProcess(bool held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldByOther = held;
}

bool SimFtdiChip::isHeldByOtherProcess() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldByOther;
}

// Nothing is released while stalled. On unstalling, each port's held bytes join pending in the
// order they were sent and are released at once.
void SimFtdiChip::setStalled(bool stalled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = stalled;
    if (stalled)
        return;
    for (PortState& port : m_ports) {
        port.pending.append(port.held.constData(), static_cast<std::size_t>(port.held.size()));
        port.held.clear();
        releaseLocked(port);
    }
}

void SimFtdiChip::holdHostReads(int port, std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sets a time point that readPort, queueLevel and waitForData wait for before doing anything;
    // a later call replaces the earlier one.
    if (validPort(port))
        m_ports[static_cast<size_t>(port)].readsHeldUntil = std::chrono::steady_clock::now() + duration;
}

bool SimFtdiChip::waitForHostReadsLocked(std::unique_lock<std::mutex>& lock, int port,
                                         USBIFtdiBackend::Handle handle) const
{
    const PortState& state = m_ports[static_cast<size_t>(port)];
    const auto until = state.readsHeldUntil;
    // The wait also ends early on unplug or when the port's handle changes; closePort wakes the
    // condition variable for that case. Afterwards the handle is checked again, so an unplug or
    // close during the hold returns false.
    if (until > std::chrono::steady_clock::now())
        state.arrived->wait_until(lock, until, [&] { return m_unplugged || state.handle != handle; });
    return checkHandle(port, handle) == USBIFtdiBackend::Ok;
}

int SimFtdiChip::checkHandle(int port, USBIFtdiBackend::Handle handle) const
{
    // The handle is checked before unplug, so a stale handle gets InvalidHandle even on an
    // unplugged chip, while a current handle gets IoError there.
    if (!validPort(port) || handle == 0 || m_ports[static_cast<size_t>(port)].handle != handle)
        return USBIFtdiBackend::InvalidHandle;
    if (m_unplugged)
        return USBIFtdiBackend::IoError;
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::openPort(int port, USBIFtdiBackend::Handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unplugged chip reports DeviceNotFound. A port held by another process or already open
    // reports DeviceNotOpened, so each port carries at most one handle.
    if (!validPort(port) || m_unplugged)
        return USBIFtdiBackend::DeviceNotFound;
    PortState& state = m_ports[static_cast<size_t>(port)];
    if (m_heldByOther || state.handle != 0)
        return USBIFtdiBackend::DeviceNotOpened;
    state.handle = handle;
    state.settings.open = true;
    ++state.settings.openCount;
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::closePort(int port, USBIFtdiBackend::Handle handle)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closing does not test m_unplugged, so a handle can still be closed after unplug.
        if (!validPort(port) || handle == 0 || m_ports[static_cast<size_t>(port)].handle != handle)
            return USBIFtdiBackend::InvalidHandle;
        PortState& state = m_ports[static_cast<size_t>(port)];
        state.handle = 0;
        state.settings.open = false;
        // Released bytes are lost, but unreleased ones stay pending and refill the emptied FIFO on
        // the next line. The wake lets waiters see that the handle changed, and an outstanding
        // room request is answered because the pipe just drained.
        state.toHost.clear();
        releaseLocked(state);
        endHoldBackIfFreeLocked(port);
        wakePortLocked(state);
        notify = takeRoomNoticeLocked(state);
    }
    if (notify)
        notifyHostRead(port);
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::readPort(int port, USBIFtdiBackend::Handle handle, char* buffer, unsigned count,
                          unsigned* arrived)
{
    *arrived = 0;
    // *arrived is zeroed first, so every failure reports zero bytes.
    std::unique_lock<std::mutex> lock(m_mutex);
    int status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    if (!waitForHostReadsLocked(lock, port, handle))
        return checkHandle(port, handle);
    PortState& state = m_ports[static_cast<size_t>(port)];
    const auto ready = [&] {
        return m_unplugged || state.handle != handle || state.toHost.size() >= count;
    };
    // A readTimeout of 0 waits, with no time limit, for all `count` bytes; any other value may
    // return fewer, even none, with Ok.
    const unsigned timeout = state.settings.readTimeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    waitOnPortLocked(lock, state, count, timeout == 0 ? nullptr : &deadline, ready);
    status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    // Takes up to `count` bytes; taking nothing after a timeout still returns Ok.
    const auto taken = static_cast<unsigned>(state.toHost.take(buffer, count));
    *arrived = taken;
    if (taken > 0) {
        // The FIFO takes what waited outside it.
        releaseLocked(state);
        endHoldBackIfFreeLocked(port);
    }
    // The instrument hears of a read only when bytes were actually taken.
    const bool notify = taken > 0 && takeRoomNoticeLocked(state);
    lock.unlock();
    if (notify)
        notifyHostRead(port);
    return USBIFtdiBackend::Ok;
}

void SimFtdiChip::appendToLog(PortState& port, const QString& entry)
{
    port.log.append(entry);
    // With MaxLogEntries at 256, the 513th entry trims the log back to its latest 256.
    if (port.log.size() > 2 * MaxLogEntries)
        port.log.erase(port.log.begin(), port.log.end() - MaxLogEntries);
}

void SimFtdiChip::appendHostBytes(PortState& port, const char* data, int count)
{
    port.hostBytes.append(data, count);
    // The 131073rd byte trims the record back to the latest 65536 bytes.
    if (port.hostBytes.size() > 2 * MaxHostBytes)
        port.hostBytes.remove(0, port.hostBytes.size() - MaxHostBytes);
}

int SimFtdiChip::writePort(int port, USBIFtdiBackend::Handle handle, const char* data, unsigned count,
                           unsigned* written)
{
    *written = 0;
    QByteArray forInstrument;
    std::shared_ptr<SimInstrument> instrument;
    bool blockRequested = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int status = checkHandle(port, handle);
        if (status != USBIFtdiBackend::Ok)
            return status;
        PortState& state = m_ports[static_cast<size_t>(port)];
        // Every byte is recorded, including zero bytes that serve as block requests.
        appendHostBytes(state, data, static_cast<int>(count));
        if (state.blockRelease) {
            // Zero bytes are block requests; anything else goes to the firmware.
            for (unsigned i = 0; i < count; ++i) {
                if (data[i] == 0) {
                    ++state.blockRequests;
                    // Each zero byte adds one block of credit; for example, two zero bytes with
                    // blockSize 512 allow 1024 more bytes.
                    state.credit += state.blockSize;
                    blockRequested = true;
                } else {
                    forInstrument.append(data[i]);
                }
            }
            releaseLocked(state);
        } else {
            forInstrument = QByteArray(data, static_cast<int>(count));
        }
        instrument = m_instrument;
        *written = count;
    }
    // The firmware runs without the chip's lock so that it can answer at once.
    if (instrument && blockRequested)
        instrument->blockRequested(port);
    if (instrument && !forInstrument.isEmpty())
        instrument->receiveFromHost(port, forInstrument);
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::queueLevel(int port, USBIFtdiBackend::Handle handle, unsigned* bytes) const
{
    *bytes = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    const int status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    if (!waitForHostReadsLocked(lock, port, handle))
        return checkHandle(port, handle);
    *bytes = static_cast<unsigned>(m_ports[static_cast<size_t>(port)].toHost.size());
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::waitForData(int port, USBIFtdiBackend::Handle handle, unsigned minimumBytes, unsigned timeoutMs,
                             unsigned* queued)
{
    *queued = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    int status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    if (!waitForHostReadsLocked(lock, port, handle))
        return checkHandle(port, handle);
    PortState& state = m_ports[static_cast<size_t>(port)];
    // Unlike readPort, a timeout of 0 gives a deadline of now, so the call returns at once with
    // the current level.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    waitOnPortLocked(lock, state, minimumBytes, &deadline, [&] {
        return m_unplugged || state.handle != handle || state.wakePending || state.toHost.size() >= minimumBytes;
    });
    // The flag is cleared after any wait, so one wakeWaiters ends the current wait, or the next
    // one if no thread is waiting.
    state.wakePending = false;
    status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    *queued = static_cast<unsigned>(state.toHost.size());
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::wakeWaiters(int port, USBIFtdiBackend::Handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    PortState& state = m_ports[static_cast<size_t>(port)];
    state.wakePending = true;
    wakePortLocked(state);
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::purgePort(int port, USBIFtdiBackend::Handle handle, unsigned mask)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int status = checkHandle(port, handle);
        if (status != USBIFtdiBackend::Ok)
            return status;
        PortState& state = m_ports[static_cast<size_t>(port)];
        // Every purge is logged and counted, but only the receive bit changes any data; other bits
        // are only logged.
        appendToLog(state, QStringLiteral("purge %1").arg(mask));
        ++state.settings.purgeCount;
        // The chip's own buffer goes with the host's.
        if (mask & USBIFtdiBackend::PurgeReceive) {
            state.toHost.clear();
            // Pending bytes go too, while block credit is kept. Draining the pipe can end a
            // hold-back and answers any room request.
            state.pending.clear();
            endHoldBackIfFreeLocked(port);
            notify = takeRoomNoticeLocked(state);
        }
    }
    if (notify)
        notifyHostRead(port);
    return USBIFtdiBackend::Ok;
}

int SimFtdiChip::readEeprom(int port, USBIFtdiBackend::Handle handle, USBIFtdiBackend::EepromLayout layout,
                            char* text, unsigned capacity, unsigned* length) const
{
    *length = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int status = checkHandle(port, handle);
    if (status != USBIFtdiBackend::Ok)
        return status;
    // Only the layout that eepromLayoutOf assigns to this chip type succeeds; any other fails.
    if (static_cast<int>(layout) != eepromLayoutOf(m_chipType))
        return USBIFtdiBackend::EepromReadFailed;
    const QByteArray serial = m_eepromSerialNumber.toLatin1();
    // The Latin-1 serial is truncated to `capacity` and written with no terminator; *length gives
    // its size.
    const unsigned count = std::min<unsigned>(capacity, static_cast<unsigned>(serial.size()));
    std::copy(serial.constBegin(), serial.constBegin() + count, text);
    *length = count;
    return USBIFtdiBackend::Ok;
}

void SimFtdiChip::setInterfaceListed(int port, bool listed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (validPort(port))
        m_ports[static_cast<size_t>(port)].listed = listed;
}

bool SimFtdiChip::isInterfaceListed(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return validPort(port) && m_ports[static_cast<size_t>(port)].listed;
}

void SimFtdiChip::setListedSerialNumber(int port, const QString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (validPort(port))
        m_ports[static_cast<size_t>(port)].listedSerial = text;
}

QString SimFtdiChip::listedSerialNumber(int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validPort(port))
        return QString();
    const PortState& state = m_ports[static_cast<size_t>(port)];
    // A per-port override wins. Otherwise a two-port chip appends the interface letter, so serial
    // "ABC" is listed as "ABCA" on PortA and "ABCB" on PortB.
    if (!state.listedSerial.isEmpty())
        return state.listedSerial;
    if (m_ports.size() == 2)
        return m_serialNumber + (port == PortA ? QStringLiteral("A") : QStringLiteral("B"));
    return m_serialNumber;
}
