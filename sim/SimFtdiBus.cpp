/*
 * Serves the FTDI backend calls from a list of simulated chips. createDeviceInfoList snapshots the
 * listed interfaces, and open turns a snapshot index into a handle that maps to a chip and port in
 * m_handles. Reads, writes, settings and queries look the handle up under m_mutex and then forward
 * to the chip without that lock held, so the chip's own work never runs under the bus lock. Status
 * codes from the chip are passed back as they are.
 */
#include "SimFtdiBus.h"

#include "SimInstrument.h"

#include <algorithm>
#include <cstring>

namespace {

// The field is zero-filled first; text as long as the field or longer is cut and keeps no
// terminating zero.
void copyText(char* field, unsigned size, const QString& text)
{
    std::memset(field, 0, size);
    const QByteArray bytes = text.toLatin1();
    std::memcpy(field, bytes.constData(), std::min<size_t>(size, static_cast<size_t>(bytes.size())));
}

} // namespace

std::shared_ptr<SimFtdiChip> SimFtdiBus::addChip(int chipType, const QString& serialNumber,
                                                 const QString& description, std::uint32_t locationId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Location 0 means the next free one. Chips are spaced 0x10 apart so a dual chip's interfaces
    // fit in the low bits: the first chip gets 0x1010, the next 0x1020.
    if (locationId == 0) {
        locationId = m_nextLocation;
        m_nextLocation += 0x10;
    }
    auto chip = std::make_shared<SimFtdiChip>(chipType, serialNumber, description, locationId);
    m_chips.push_back(chip);
    return chip;
}

std::shared_ptr<SimFtdiChip> SimFtdiBus::attach(int chipType, const std::shared_ptr<SimInstrument>& instrument)
{
    auto chip = addChip(chipType, instrument->serialNumber(), instrument->description());
    // The chip is already on the bus, and may appear in a snapshot taken meanwhile, before its
    // instrument is attached.
    chip->attachInstrument(instrument);
    return chip;
}

void SimFtdiBus::removeChip(const std::shared_ptr<SimFtdiChip>& chip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Open handles and the last snapshot hold their own shared pointers, so a removed chip stays
    // usable through them until they go.
    m_chips.erase(std::remove(m_chips.begin(), m_chips.end(), chip), m_chips.end());
}

std::vector<std::shared_ptr<SimFtdiChip>> SimFtdiBus::chips() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chips;
}

int SimFtdiBus::rescanCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rescans;
}

int SimFtdiBus::openHandleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_handles.size());
}

SimFtdiBus::NodeInfo SimFtdiBus::nodeInfo(const Node& node) const
{
    NodeInfo info;
    const SimFtdiChip& chip = *node.chip;
    const bool dual = chip.portCount() == 2;
    const QString suffix = node.port == SimFtdiChip::PortA ? QStringLiteral("A") : QStringLiteral("B");
    // Bit 1 marks the interface as busy whether this host or another process holds it.
    info.flags = (chip.isOpen(node.port) || chip.isHeldByOtherProcess()) ? 1u : 0u;
    info.type = static_cast<std::uint32_t>(chip.chipType());
    info.id = chip.usbId();
    // On a dual chip, port 0 gets location + 1 and port 1 gets location + 2, e.g. 0x1011 and
    // 0x1012; a single-port chip keeps its own location.
    info.locationId = dual ? chip.locationId() + 1 + static_cast<std::uint32_t>(node.port) : chip.locationId();
    copyText(info.serialNumber, SerialNumberSize, chip.listedSerialNumber(node.port));
    copyText(info.description, DescriptionSize,
             dual ? chip.description() + QLatin1Char(' ') + suffix : chip.description());
    return info;
}

void SimFtdiBus::setUnavailableReason(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unavailableReason = reason;
}

std::string SimFtdiBus::unavailableReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unavailableReason;
}

int SimFtdiBus::createDeviceInfoList(unsigned* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is rebuilt from scratch on each call, skipping unplugged chips and unlisted
    // interfaces, so indices can shift between calls while open handles keep their nodes.
    m_snapshot.clear();
    for (const auto& chip : m_chips) {
        if (chip->isUnplugged())
            continue;
        for (int port = 0; port < chip->portCount(); ++port) {
            if (chip->isInterfaceListed(port))
                m_snapshot.push_back(Node{chip, port});
        }
    }
    *count = static_cast<unsigned>(m_snapshot.size());
    return Ok;
}

int SimFtdiBus::getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count)
{
    std::vector<Node> snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and filled outside it; a smaller capacity truncates, and count
        // reports the entries filled, not the whole list.
        snapshot = m_snapshot;
    }
    const unsigned filled = std::min<unsigned>(capacity, static_cast<unsigned>(snapshot.size()));
    for (unsigned i = 0; i < filled; ++i)
        nodes[i] = nodeInfo(snapshot[i]);
    *count = filled;
    return Ok;
}

int SimFtdiBus::open(int listIndex, Handle* handle)
{
    *handle = 0;
    Node node;
    Handle value = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The index refers to the last snapshot, not the current chips.
        if (listIndex < 0 || listIndex >= static_cast<int>(m_snapshot.size()))
            return DeviceNotFound;
        node = m_snapshot[static_cast<size_t>(listIndex)];
        // The handle number is taken before the chip is asked, so a failed open still uses one up;
        // numbers start at 0x1000.
        value = m_nextHandle++;
    }
    const int status = node.chip->openPort(node.port, value);
    if (status != Ok)
        return status;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a successful open is recorded, and *handle stays 0 otherwise.
    m_handles[value] = node;
    *handle = value;
    return Ok;
}

bool SimFtdiBus::find(Handle handle, Node* node) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_handles.find(handle);
    if (found == m_handles.end())
        return false;
    *node = found->second;
    return true;
}

int SimFtdiBus::close(Handle handle)
{
    Node node;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(handle);
        if (found == m_handles.end())
            return InvalidHandle;
        node = found->second;
        // The handle is forgotten before the chip closes the port, so it is gone even if closePort
        // reports an error.
        m_handles.erase(found);
    }
    return node.chip->closePort(node.port, handle);
}

int SimFtdiBus::read(Handle handle, void* buffer, unsigned toRead, unsigned* bytesRead)
{
    *bytesRead = 0;
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->readPort(node.port, handle, static_cast<char*>(buffer), toRead, bytesRead);
}

int SimFtdiBus::write(Handle handle, const void* buffer, unsigned toWrite, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->writePort(node.port, handle, static_cast<const char*>(buffer), toWrite, bytesWritten);
}

// Looks the handle up and passes the chip a text naming the call with its values, together with a
// change to that port's settings.
#define SIM_CONFIGURE(entry, change)                                                   \
    Node node;                                                                         \
    if (!find(handle, &node))                                                          \
        return InvalidHandle;                                                          \
    return node.chip->configure(node.port, handle, entry, [&](SimFtdiChip::PortSettings & s) { change; })

int SimFtdiBus::setBaudRate(Handle handle, unsigned baudRate)
{
    SIM_CONFIGURE(QStringLiteral("baudRate %1").arg(baudRate), s.baudRate = baudRate);
}

int SimFtdiBus::setDataCharacteristics(Handle handle, unsigned wordLength, unsigned stopBits, unsigned parity)
{
    SIM_CONFIGURE(QStringLiteral("dataCharacteristics %1 %2 %3").arg(wordLength).arg(stopBits).arg(parity),
                  s.wordLength = wordLength;
                  s.stopBits = stopBits; s.parity = parity);
}

int SimFtdiBus::setFlowControl(Handle handle, unsigned flowControl, unsigned xon, unsigned xoff)
{
    // Flow control prints as four hex digits, e.g. 0x0100 with 17 and 19 gives "flowControl 0x0100
    // 17 19"; xon and xoff appear only in that text.
    SIM_CONFIGURE(QStringLiteral("flowControl 0x%1 %2 %3").arg(flowControl, 4, 16, QLatin1Char('0')).arg(xon).arg(xoff),
                  s.flowControl = flowControl);
}

int SimFtdiBus::setLatencyTimer(Handle handle, unsigned milliseconds)
{
    SIM_CONFIGURE(QStringLiteral("latencyTimer %1").arg(milliseconds), s.latency = milliseconds);
}

int SimFtdiBus::setBitMode(Handle handle, unsigned mask, unsigned mode)
{
    SIM_CONFIGURE(QStringLiteral("bitMode 0x%1 0x%2").arg(mask, 2, 16, QLatin1Char('0')).arg(mode, 2, 16, QLatin1Char('0')),
                  s.bitMask = mask;
                  s.bitMode = mode);
}

int SimFtdiBus::setUSBParameters(Handle handle, unsigned inTransferSize, unsigned outTransferSize)
{
    SIM_CONFIGURE(QStringLiteral("usbParameters %1 %2").arg(inTransferSize).arg(outTransferSize),
                  s.inTransferSize = inTransferSize;
                  s.outTransferSize = outTransferSize);
}

int SimFtdiBus::setTimeouts(Handle handle, unsigned readMilliseconds, unsigned writeMilliseconds)
{
    SIM_CONFIGURE(QStringLiteral("timeouts %1 %2").arg(readMilliseconds).arg(writeMilliseconds),
                  s.readTimeout = readMilliseconds;
                  s.writeTimeout = writeMilliseconds);
}

int SimFtdiBus::resetPort(Handle handle)
{
    // A port reset only bumps the settings' reset counter through the same path as the setters.
    SIM_CONFIGURE(QStringLiteral("resetPort"), ++s.portResetCount);
}

#undef SIM_CONFIGURE

int SimFtdiBus::purge(Handle handle, unsigned mask)
{
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->purgePort(node.port, handle, mask);
}

int SimFtdiBus::getQueueStatus(Handle handle, unsigned* receiveBytes)
{
    *receiveBytes = 0;
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->queueLevel(node.port, handle, receiveBytes);
}

int SimFtdiBus::waitForData(Handle handle, unsigned minimumBytes, unsigned timeoutMs, unsigned* queued)
{
    *queued = 0;
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->waitForData(node.port, handle, minimumBytes, timeoutMs, queued);
}

int SimFtdiBus::wakeWaiters(Handle handle)
{
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->wakeWaiters(node.port, handle);
}

int SimFtdiBus::getStatus(Handle handle, unsigned* receiveBytes, unsigned* transmitBytes, unsigned* eventStatus)
{
    *transmitBytes = 0;
    *eventStatus = 0;
    // Transmit bytes and event status are always reported as zero; getQueueStatus checks the
    // handle.
    return getQueueStatus(handle, receiveBytes);
}

int SimFtdiBus::getDeviceInfo(Handle handle, unsigned* type, std::uint32_t* id, char serialNumber[SerialNumberSize],
                              char description[DescriptionSize])
{
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    // A handle opened before the chip was unplugged still resolves, but its information is
    // refused.
    if (node.chip->isUnplugged())
        return IoError;
    const NodeInfo info = nodeInfo(node);
    *type = info.type;
    *id = info.id;
    std::memcpy(serialNumber, info.serialNumber, SerialNumberSize);
    std::memcpy(description, info.description, DescriptionSize);
    return Ok;
}

int SimFtdiBus::readEepromSerialNumber(Handle handle, EepromLayout layout, char* serialNumber, unsigned capacity,
                                       unsigned* length)
{
    *length = 0;
    Node node;
    if (!find(handle, &node))
        return InvalidHandle;
    return node.chip->readEeprom(node.port, handle, layout, serialNumber, capacity, length);
}

int SimFtdiBus::rescan()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only counted: the device list changes only on the next createDeviceInfoList.
    ++m_rescans;
    return Ok;
}
