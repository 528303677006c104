/*
 * Keeps several bulk IN transfers on one endpoint in flight and feeds their bytes into a ring
 * buffer that readers drain. The constructor starts a thread that waits until transfers are in
 * flight and then pumps libusb events. Each completion runs transferDone on that thread, which
 * strips each packet's two status bytes, adapts the next transfer length to the measured rate and
 * submits again. All state sits under m_mutex, and m_changed wakes readers, waiters, pause and the
 * thread. A recorded DataLost ends short reads until a discarding resume, while DeviceLost is
 * never cleared.
 */
#include "USBLibFtdiStream.h"

#include "TrevokLock.h"

#include <libusb.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

// A packet size of 2 or less leaves no room for payload beside the status bytes, so it falls back
// to 64. Transfers are allocated and submitted under the lock before the thread starts, so its
// first wait can already see them.
USBLibFtdiStream::USBLibFtdiStream(libusb_context* context, libusb_device_handle* device, unsigned char endpoint,
                                   unsigned packetSize, unsigned transferSize)
    : m_context(context), m_device(device), m_endpoint(endpoint), m_packetSize(packetSize > 2 ? packetSize : 64),
      m_ring(Capacity)
{
    TrevokLock lock(m_mutex);
    allocateLocked(transferSize);
    submitLocked();
    m_thread = std::thread([this] { run(); });
}

USBLibFtdiStream::~USBLibFtdiStream()
{
    close();
}

// Rounds up to whole packets, then clamps between one packet and the largest whole-packet multiple
// of LargestTransfer. With 64-byte packets, 100 becomes 128 and 0 becomes 64.
unsigned USBLibFtdiStream::wholePacketTransferSize(unsigned requested, unsigned packetSize)
{
    // A bulk IN request that ends part way through a packet overflows when
    // the chip sends a whole one (the kernel's -EOVERFLOW): whole packets.
    const unsigned packet = packetSize > 0 ? packetSize : 64;
    const unsigned rounded = (requested + packet - 1) / packet * packet;
    return std::max(packet, std::min(rounded, LargestTransfer / packet * packet));
}

// Divides BytesInFlight over transfers of this size, bounded by FewestTransfers and MostTransfers;
// a size of 0 is treated as 1.
unsigned USBLibFtdiStream::transferCountFor(unsigned transferSize)
{
    const unsigned count = BytesInFlight / std::max(1u, transferSize);
    return std::max(FewestTransfers, std::min(MostTransfers, count));
}

// Runs only while no transfer is in flight (at construction, or from setTransferSize while
// Paused), because freeTransfers releases every slot.
void USBLibFtdiStream::allocateLocked(unsigned transferSize)
{
    m_transferSize = wholePacketTransferSize(transferSize, m_packetSize);
    // From small: a fast stream doubles it in a few transfers.
    m_currentSize = std::min(m_transferSize, 2 * m_packetSize);
    const unsigned count = transferCountFor(m_transferSize);
    freeTransfers();
    for (unsigned i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->stream = this;
        slot->transfer = libusb_alloc_transfer(0);
        // A failed allocation leaves fewer slots; only ending up with none counts as a lost
        // device.
        if (!slot->transfer)
            break;
        slot->buffer.resize(m_transferSize);
        // A time-out of 0 lets each transfer wait without limit until it completes or is
        // cancelled.
        libusb_fill_bulk_transfer(slot->transfer, m_device, m_endpoint, slot->buffer.data(),
                                  static_cast<int>(m_transferSize), &USBLibFtdiStream::onTransferDone, slot.get(),
                                  0);
        m_slots.push_back(std::move(slot));
    }
    if (m_slots.empty())
        loseDeviceLocked();
}

void USBLibFtdiStream::freeTransfers()
{
    for (auto& slot : m_slots)
        libusb_free_transfer(slot->transfer);
    m_slots.clear();
}

// Repeated calls return early once the stream is closed and the thread joined. Cancellations are
// only requested here. The join waits until the thread has handled every completion, and only then
// are the slots freed, so no callback touches a freed transfer.
void USBLibFtdiStream::close()
{
    {
        TrevokLock lock(m_mutex);
        if (m_state == State::Closed && !m_thread.joinable())
            return;
        m_state = State::Closed;
        cancelAllLocked();
        m_changed.notify_all();
    }
    // The thread handles the cancellations and leaves once none is in flight.
    if (m_thread.joinable())
        m_thread.join();
    TrevokLock lock(m_mutex);
    freeTransfers();
}

void USBLibFtdiStream::run()
{
    // The backends stand below the core layer: named directly.
    pthread_setname_np(pthread_self(), "trevok-ftdi-rx");
    for (;;) {
        {
            TrevokLock lock(m_mutex);
            // Sleeps while Paused, or while Streaming with nothing in flight, such as when the
            // ring is too full to submit.
            m_changed.wait(lock.native(), [&]() REQUIRES(m_mutex) {
                return m_inFlight > 0 || m_state == State::Closed || m_state == State::Stalled;
            });
            if (m_inFlight == 0 && m_state == State::Closed)
                return;
            // A stall is cleared only after every cancelled transfer has come back. The lock is
            // dropped around the blocking clear so that callers are not held up.
            if (m_inFlight == 0 && m_state == State::Stalled) {
                lock.unlock();
                const int cleared = libusb_clear_halt(m_device, m_endpoint);
                lock.lock();
                if (cleared == LIBUSB_ERROR_NO_DEVICE)
                    loseDeviceLocked();
                // Checked again because close may have run while the lock was released.
                if (m_state == State::Stalled) {
                    m_state = State::Streaming;
                    submitLocked();
                }
                // Wakes a pause that is waiting for the stall to finish.
                m_changed.notify_all();
                continue;
            }
        }
        // The completions wake this as they come; the time-out only bounds
        // a wait whose wake-up was missed.
        timeval limit{0, 100 * 1000};
        libusb_handle_events_timeout_completed(m_context, &limit, nullptr);
    }
}

// libusb callback, run on the stream thread inside event handling; user_data is the Slot given
// when the transfer was filled.
void USBLibFtdiStream::onTransferDone(libusb_transfer* transfer)
{
    Slot* slot = static_cast<Slot*>(transfer->user_data);
    slot->stream->transferDone(*slot);
}

// Every completion leaves m_inFlight and is followed by a resubmission attempt, which submitLocked
// refuses unless the state is Streaming. The error count resets only on a completed transfer, so
// MaxErrorsInRow failures with no success between them mark the device lost.
void USBLibFtdiStream::transferDone(Slot& slot)
{
    TrevokLock lock(m_mutex);
    slot.inFlight = false;
    --m_inFlight;
    const libusb_transfer& transfer = *slot.transfer;
    // What a transfer carried before it ended is part of the stream, however
    // it ended (a cancelled one included); only a closed stream drops it.
    if (m_state != State::Closed && transfer.actual_length > 0) {
        deliverLocked(slot.buffer.data(), static_cast<std::size_t>(transfer.actual_length));
        measureLocked(transfer);
    }
    switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
        m_errorsInRow = 0;
        break;
    case LIBUSB_TRANSFER_TIMED_OUT:
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        // Cancelled by this stream when it is not streaming; otherwise the
        // system ended it (a reset of the chip), and bytes may be gone.
        if (m_state == State::Streaming) {
            ++m_errorsInRow;
            loseDataLocked();
        }
        break;
    case LIBUSB_TRANSFER_STALL:
        // The first stall switches to Stalled and cancels the other transfers; run clears the halt
        // once they are all back.
        if (m_state == State::Streaming) {
            ++m_errorsInRow;
            m_state = State::Stalled;
            cancelAllLocked();
        }
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        loseDeviceLocked();
        break;
    default: // LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_OVERFLOW
        ++m_errorsInRow;
        loseDataLocked();
        break;
    }
    if (m_errorsInRow >= MaxErrorsInRow)
        loseDeviceLocked();
    submitLocked();
    m_changed.notify_all();
}

// Walks the data in packet strides. With 64-byte packets, 130 bytes split into 64, 64 and 2,
// giving 62, 62 and 0 payload bytes.
void USBLibFtdiStream::deliverLocked(const unsigned char* bytes, std::size_t length)
{
    // Every packet starts with the modem status and the line status.
    for (std::size_t at = 0; at < length; at += m_packetSize) {
        const std::size_t packet = std::min<std::size_t>(m_packetSize, length - at);
        if (packet < 2) {
            loseDataLocked(); // no whole status: not what a chip sends
            return;
        }
        // Any LineStatusErrors bit records a loss, and the check below then drops this packet's
        // payload and everything after it.
        if (bytes[at + 1] & LineStatusErrors)
            loseDataLocked();
        // Nothing after a hole: the reader must see the loss, not a stream with bytes missing.
        if (m_failure != Failure::None)
            return;
        const std::size_t payload = packet - 2;
        // A short append means the ring overflowed, which counts as lost data.
        if (m_ring.append(bytes + at + 2, payload) < payload)
            loseDataLocked();
    }
}

// Once a window spans at least four latency periods, chooses the next transfer length. If at most
// half the transfers came back to back, the length becomes the bytes one latency period brings at
// the window's rate. Otherwise it doubles. Either way it is clamped between one packet and
// m_transferSize.
void USBLibFtdiStream::measureLocked(const libusb_transfer& transfer)
{
    const auto now = std::chrono::steady_clock::now();
    const auto latency = std::chrono::milliseconds(m_latencyMs);
    m_windowBytes += static_cast<std::size_t>(transfer.actual_length);
    ++m_windowTransfers;
    // A full transfer arriving within a quarter latency of the previous one suggests the length,
    // not the data rate, is the limit.
    if (transfer.actual_length == transfer.length && now - m_lastCompletion < latency / 4)
        ++m_windowBackToBack;
    m_lastCompletion = now;
    const auto elapsed = now - m_windowStart;
    if (elapsed < 4 * latency)
        return;
    const double largest = static_cast<double>(m_transferSize / m_packetSize);
    double packets = 2.0 * m_currentSize / m_packetSize;
    if (2 * m_windowBackToBack <= m_windowTransfers) {
        // Bytes in one latency period at the rate of this window.
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // For example, 12800 bytes over 64 ms with a 16 ms latency is 200000 bytes/s, or 3200
        // bytes per period: 50 packets of 64 bytes.
        const double wanted = static_cast<double>(m_windowBytes) / seconds * (m_latencyMs / 1000.0);
        packets = std::ceil(wanted / m_packetSize);
    }
    m_currentSize = static_cast<unsigned>(std::max(1.0, std::min(packets, largest))) * m_packetSize;
    m_windowStart = now;
    m_windowBytes = 0;
    m_windowTransfers = 0;
    m_windowBackToBack = 0;
}

void USBLibFtdiStream::loseDataLocked()
{
    // The first failure is kept, so DataLost never replaces DeviceLost.
    if (m_failure == Failure::None)
        m_failure = Failure::DataLost;
}

void USBLibFtdiStream::loseDeviceLocked()
{
    // Overrides any earlier failure and is never cleared.
    m_failure = Failure::DeviceLost;
}

// Submits idle slots in order while the ring can still hold every in-flight transfer at full size.
// For example, with 4096-byte transfers and two in flight, a third needs 12288 free bytes. Room is
// reserved at m_transferSize even though the length sent is m_currentSize.
void USBLibFtdiStream::submitLocked()
{
    if (m_state != State::Streaming || m_failure == Failure::DeviceLost)
        return;
    for (auto& slot : m_slots) {
        if (slot->inFlight)
            continue;
        // Room for everything in flight: a completion always fits.
        if (m_ring.room() < static_cast<std::size_t>(m_inFlight + 1) * m_transferSize)
            return;
        // A fresh measuring window starts when streaming restarts from idle with nothing measured
        // yet.
        if (m_inFlight == 0 && m_windowBytes == 0)
            m_windowStart = m_lastCompletion = std::chrono::steady_clock::now();
        slot->transfer->length = static_cast<int>(m_currentSize);
        const int result = libusb_submit_transfer(slot->transfer);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            loseDeviceLocked();
            return;
        }
        if (result != 0) {
            // Other submission failures count toward m_errorsInRow and stop submitting until the
            // next completion or read.
            if (++m_errorsInRow >= MaxErrorsInRow)
                loseDeviceLocked();
            return;
        }
        slot->inFlight = true;
        // The thread waits for transfers in flight before it handles events.
        if (m_inFlight++ == 0)
            m_changed.notify_all();
    }
}

// Cancellation is asynchronous: each slot stays inFlight until its completion runs in
// transferDone.
void USBLibFtdiStream::cancelAllLocked()
{
    for (auto& slot : m_slots) {
        if (slot->inFlight)
            libusb_cancel_transfer(slot->transfer);
    }
}

USBLibFtdiStream::Outcome USBLibFtdiStream::failureOutcomeLocked() const
{
    // A closed stream is reported before any failure.
    if (m_state == State::Closed)
        return Outcome::Closed;
    switch (m_failure) {
    case Failure::None:
        return Outcome::Ok;
    case Failure::DataLost:
        return Outcome::DataLost;
    case Failure::DeviceLost:
        return Outcome::DeviceLost;
    }
    return Outcome::DeviceLost;
}

// A time-out of 0 waits without limit. If the time-out passes with fewer bytes than asked and no
// failure, whatever is buffered is taken with Ok, possibly 0 bytes. Taking frees room, so
// submission is retried.
USBLibFtdiStream::Outcome USBLibFtdiStream::read(unsigned char* buffer, std::size_t toRead, unsigned timeoutMs,
                                                 std::size_t* bytesRead)
{
    *bytesRead = 0;
    TrevokLock lock(m_mutex);
    const auto ready = [&]() REQUIRES(m_mutex) {
        return m_state == State::Closed || m_failure != Failure::None || m_ring.size() >= toRead;
    };
    if (timeoutMs == 0)
        m_changed.wait(lock.native(), ready);
    else
        m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs), ready);
    if (m_state == State::Closed)
        return Outcome::Closed;
    // Bytes that came before a failure are still delivered.
    if (m_ring.size() < toRead && m_failure != Failure::None)
        return failureOutcomeLocked();
    *bytesRead = m_ring.take(buffer, toRead);
    submitLocked();
    return Outcome::Ok;
}

USBLibFtdiStream::Outcome USBLibFtdiStream::queued(std::size_t* bytes) const
{
    TrevokLock lock(m_mutex);
    *bytes = m_ring.size();
    // A failure is reported only once the buffer is empty, so buffered bytes are read first.
    if (m_state == State::Closed || (m_ring.empty() && m_failure != Failure::None))
        return failureOutcomeLocked();
    return Outcome::Ok;
}

USBLibFtdiStream::Outcome USBLibFtdiStream::waitForData(std::size_t minimumBytes, unsigned timeoutMs,
                                                        std::size_t* bytes)
{
    *bytes = 0;
    TrevokLock lock(m_mutex);
    // Unlike read, a time-out of 0 returns at once. The pending wake is cleared when any waiter
    // returns, whatever woke it.
    m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(m_mutex) {
        return m_state == State::Closed || m_wakePending || m_failure != Failure::None
               || m_ring.size() >= minimumBytes;
    });
    m_wakePending = false;
    if (m_state == State::Closed || (m_ring.empty() && m_failure != Failure::None))
        return failureOutcomeLocked();
    *bytes = m_ring.size();
    return Outcome::Ok;
}

void USBLibFtdiStream::wakeWaiters()
{
    TrevokLock lock(m_mutex);
    m_wakePending = true;
    m_changed.notify_all();
}

void USBLibFtdiStream::markDeviceLost()
{
    TrevokLock lock(m_mutex);
    loseDeviceLocked();
    m_changed.notify_all();
}

// Returns only when nothing is in flight, so the caller may reallocate, flush or reset. A closed
// stream is left as it is.
void USBLibFtdiStream::pause()
{
    TrevokLock lock(m_mutex);
    // A stall being cleared finishes first.
    m_changed.wait(lock.native(), [&]() REQUIRES(m_mutex) {
        return m_state != State::Stalled || m_failure == Failure::DeviceLost;
    });
    if (m_state == State::Closed)
        return;
    m_state = State::Paused;
    cancelAllLocked();
    m_changed.wait(lock.native(), [&]() REQUIRES(m_mutex) { return m_inFlight == 0; });
}

void USBLibFtdiStream::resume(bool discard)
{
    TrevokLock lock(m_mutex);
    // Acts only after pause. A discard empties the buffer and resets DataLost and the error count,
    // but DeviceLost stays.
    if (m_state != State::Paused)
        return;
    if (discard) {
        m_ring.clear();
        if (m_failure == Failure::DataLost)
            m_failure = Failure::None;
        m_errorsInRow = 0;
    }
    m_state = State::Streaming;
    submitLocked();
    m_changed.notify_all();
}

void USBLibFtdiStream::setTransferSize(unsigned transferSize)
{
    TrevokLock lock(m_mutex);
    // Ignored unless Paused, because reallocation needs every transfer back.
    if (m_state != State::Paused)
        return;
    allocateLocked(transferSize);
}

bool USBLibFtdiStream::isDeviceLost() const
{
    TrevokLock lock(m_mutex);
    return m_failure == Failure::DeviceLost;
}

unsigned USBLibFtdiStream::transferSize() const
{
    TrevokLock lock(m_mutex);
    return m_transferSize;
}

void USBLibFtdiStream::setLatency(unsigned milliseconds)
{
    TrevokLock lock(m_mutex);
    // Clamped to 1 ms so the measurement window and the back-to-back test never use zero.
    m_latencyMs = std::max(1u, milliseconds);
}

unsigned USBLibFtdiStream::currentTransferSize() const
{
    TrevokLock lock(m_mutex);
    return m_currentSize;
}

unsigned USBLibFtdiStream::transferCount() const
{
    TrevokLock lock(m_mutex);
    return static_cast<unsigned>(m_slots.size());
}
