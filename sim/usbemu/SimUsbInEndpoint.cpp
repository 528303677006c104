/*
 * Packs what a chip interface's port holds into bulk IN packets for the host's pending requests,
 * paced by a byte budget that refills at the lower of the bus rate and the mode rate. restart and
 * the line setters recompute that rate through updateRate. inject files faults by a mark of data
 * bytes sent, and armDue arms them as serve sends. serve is called again and again on the oldest
 * request: it checks halt and mute, refills the budget, asks the port how much is queued, then
 * loops packet by packet until the request completes, fails or must wait. take is the only read of
 * the port and charges the budget for every byte, kept or dropped.
 */
#include "SimUsbInEndpoint.h"

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimUsbDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

// The first status byte: modem status, CTS and DSR set. The second, the
// line status, has the transmitter empty bits set and carries the errors.
const char ModemStatus = 0x31;
const unsigned LineStatusIdle = 0x60;

double busBytesPerSecond(int chipType)
{
    // High speed: at most 13 bulk packets of 512 bytes per 125 us
    // microframe; full speed: 19 of 64 bytes per 1 ms frame.
    const int packet = SimUsbDescriptors::maxPacketSize(chipType);
    // Each packet loses two bytes to status. For example, with 512-byte packets, 8000 × 13 × 510 =
    // 53,040,000 bytes/s; with 64-byte packets, 1000 × 19 × 62 = 1,178,000 bytes/s.
    return SimUsbDescriptors::highSpeed(chipType) ? 8000.0 * 13 * (packet - 2) : 1000.0 * 19 * (packet - 2);
}

// The interfaces whose EEPROM sets the 245 FIFO; the others are UARTs.
bool fifoInterface(int chipType, int interfaceIndex)
{
    return interfaceIndex == 0 &&
           (chipType == USBIFtdiBackend::ChipFT2232H || chipType == USBIFtdiBackend::ChipFT232H);
}

} // namespace

SimUsbInEndpoint::SimUsbInEndpoint(int chipType, int interfaceIndex)
    : m_packetSize(SimUsbDescriptors::maxPacketSize(chipType)),
      m_busBytesPerSecond(busBytesPerSecond(chipType)),
      m_fifoInterface(fifoInterface(chipType, interfaceIndex)),
      m_budgetCap(SimFtdiChip::fifoBytes(chipType))
{
    // restart ends in updateRate, so m_bytesPerSecond holds a rate from construction on.
    restart(Clock::now());
}

void SimUsbInEndpoint::restart(Clock::time_point now)
{
    m_latencyMs = 16;
    m_baudRate = 9600;
    m_frameHalfBits = 20;
    m_bitMode = 0;
    m_budget = 0.0;
    m_budgetAt = now;
    m_lastPacket = now;
    updateRate();
}

void SimUsbInEndpoint::setBaudRate(unsigned baudRate)
{
    m_baudRate = std::max(1u, baudRate);
    updateRate();
}

void SimUsbInEndpoint::setDataCharacteristics(unsigned wordLength, unsigned parity, unsigned stopBits)
{
    const unsigned data = (wordLength == 7 || wordLength == 8) ? wordLength : 8;
    const unsigned stopHalves = stopBits == 1 ? 3 : stopBits == 2 ? 4 : 2;
    // Counts half bits so that 1.5 stop bits stay whole. For 8N1, 2 × (1 + 8) + 2 = 20, so 9600
    // baud carries 2 × 9600 / 20 = 960 bytes/s. For 7E1.5, 2 × (1 + 7 + 1) + 3 = 21.
    m_frameHalfBits = 2 * (1 + data + (parity != 0 ? 1 : 0)) + stopHalves;
    updateRate();
}

void SimUsbInEndpoint::setBitMode(unsigned mode)
{
    m_bitMode = mode;
    updateRate();
}

void SimUsbInEndpoint::updateRate()
{
    double mode = 0.0;
    // A FIFO interface ignores baud rate and framing; only bit mode 0x40 picks the synchronous
    // rate.
    if (m_fifoInterface)
        mode = m_bitMode == 0x40 ? SyncFifoBytesPerSecond : AsyncFifoBytesPerSecond;
    else
        mode = 2.0 * m_baudRate / m_frameHalfBits;
    m_bytesPerSecond = std::min(mode, m_busBytesPerSecond);
}

void SimUsbInEndpoint::inject(const SimUsbFault& fault, Clock::time_point now)
{
    // A fault with no positive byte count arms at once.
    if (fault.afterBytes <= 0) {
        arm(fault, now);
        return;
    }
    // The mark counts from the bytes sent so far. upper_bound puts a fault after others with the
    // same mark, so they arm in the order injected.
    const long long mark = m_sentBytes + fault.afterBytes;
    const auto later = std::upper_bound(m_scheduled.begin(), m_scheduled.end(), mark,
                                        [](long long value, const std::pair<long long, SimUsbFault>& entry) {
                                            return value < entry.first;
                                        });
    m_scheduled.insert(later, {mark, fault});
}

void SimUsbInEndpoint::arm(const SimUsbFault& fault, Clock::time_point now)
{
    switch (fault.kind) {
    case SimUsbFault::Kind::ProtocolError:
        ++m_protocolErrors;
        break;
    case SimUsbFault::Kind::Stall:
        if (m_halt == Halt::None)
            m_halt = Halt::Armed;
        break;
    case SimUsbFault::Kind::Mute:
        // A mute only extends the silence, never shortens it; a negative muteMs counts as zero.
        m_mutedUntil = std::max(m_mutedUntil, now + std::chrono::milliseconds(std::max(0, fault.muteMs)));
        break;
    case SimUsbFault::Kind::LineStatus:
        m_lineStatus |= fault.lineStatus & SimUsbFault::ErrorBits;
        break;
    }
}

void SimUsbInEndpoint::armDue(Clock::time_point now)
{
    size_t due = 0;
    // m_scheduled is sorted by mark, so the scan stops at the first fault not yet due.
    while (due < m_scheduled.size() && m_scheduled[due].first <= m_sentBytes)
        arm(m_scheduled[due++].second, now);
    if (due > 0)
        m_scheduled.erase(m_scheduled.begin(), m_scheduled.begin() + static_cast<std::ptrdiff_t>(due));
}

void SimUsbInEndpoint::clearHalt()
{
    if (m_halt == Halt::Halted)
        m_halt = Halt::None;
}

int SimUsbInEndpoint::take(SimFtdiBus& bus, USBIFtdiBackend::Handle handle, char* into, int count)
{
    if (count <= 0)
        return 0;
    if (!into) {
        // Dropped bytes land in a scratch buffer but are still charged to the budget, as the chip
        // spent bus time on them.
        m_dropped.resize(static_cast<size_t>(count));
        into = &m_dropped[0];
    }
    unsigned arrived = 0;
    // A failed read takes nothing and leaves the budget as it was.
    if (bus.read(handle, into, static_cast<unsigned>(count), &arrived) != USBIFtdiBackend::Ok)
        return 0;
    m_budget -= arrived;
    return static_cast<int>(arrived);
}

std::optional<int> SimUsbInEndpoint::serve(Request& request, SimFtdiBus& bus, USBIFtdiBackend::Handle handle,
                                           Clock::time_point now)
{
    if (m_halt == Halt::Halted)
        return -EPIPE;
    // A stall hits a request before its first packet, so that none is lost.
    if (m_halt == Halt::Armed && request.wire.empty()) {
        m_halt = Halt::Halted;
        return -EPIPE;
    }
    if (now < m_mutedUntil)
        return std::nullopt;
    // For example, at 960 bytes/s, 50 ms since the last refill adds 48 bytes, up to the FIFO size.
    m_budget = std::min(m_budgetCap,
                        m_budget + m_bytesPerSecond * std::chrono::duration<double>(now - m_budgetAt).count());
    m_budgetAt = now;
    const int payload = m_packetSize - 2;
    const auto latency = std::chrono::milliseconds(std::max(1u, m_latencyMs));
    // Most calls come while the host polls between packets: answer them
    // without asking the port.
    if (now - m_lastPacket < latency && m_budget < payload)
        return std::nullopt;
    unsigned queuedBytes = 0;
    if (bus.getQueueStatus(handle, &queuedBytes) != USBIFtdiBackend::Ok)
        return std::nullopt;
    long long queued = queuedBytes;
    for (;;) {
        // ready is whole budget bytes, bounded by what the port holds.
        const int ready = static_cast<int>(std::min<double>(static_cast<double>(queued), std::floor(m_budget)));
        const bool full = ready >= payload;
        // A short packet, even an empty one, waits for the latency timer since the last packet.
        if (!full && now - m_lastPacket < latency)
            return std::nullopt;
        // Drops at most a payload, once per overrun; the loop then sends the packet whose status
        // reports it.
        if ((m_lineStatus & SimUsbFault::Overrun) && !m_overrunDropped) {
            // The chip lost a packet's worth before the packet that tells.
            const int dropped = take(bus, handle, nullptr, std::min(ready, payload));
            m_counters.lostBytes += dropped;
            queued -= dropped;
            m_overrunDropped = true;
            continue;
        }
        const int count = full ? payload : ready;
        const int room = request.length - static_cast<int>(request.wire.size());
        m_lastPacket = now;
        // The room must hold the two status bytes too. With a 64-byte request and 62 bytes already
        // on the wire, a 1-byte packet needs 3 and overflows.
        if (2 + count > room) {
            // The packet does not fit what is left of the request.
            const int lost = take(bus, handle, nullptr, count);
            m_counters.lostBytes += lost;
            ++m_counters.overflows;
            m_counters.bytesToHost += request.dataBytes;
            return -EOVERFLOW;
        }
        // An empty packet does not use up a pending protocol error. The error discards this packet
        // and everything the request gathered.
        if (count > 0 && m_protocolErrors > 0) {
            --m_protocolErrors;
            const int lost = take(bus, handle, nullptr, count);
            m_counters.lostBytes += lost + request.dataBytes;
            request.wire.clear();
            request.dataBytes = 0;
            return -EPROTO;
        }
        const size_t at = request.wire.size();
        request.wire.resize(at + 2 + static_cast<size_t>(count));
        request.wire[at] = ModemStatus;
        request.wire[at + 1] = static_cast<char>(LineStatusIdle | m_lineStatus);
        const int sent = take(bus, handle, &request.wire[at + 2], count);
        request.wire.resize(at + 2 + static_cast<size_t>(sent));
        // Line-status errors go out in one packet only, then clear.
        m_lineStatus = 0;
        m_overrunDropped = false;
        request.dataBytes += sent;
        queued -= sent;
        m_sentBytes += sent;
        if (!m_scheduled.empty())
            armDue(now);
        // A packet short of a full payload, or the request's exact fill, ends the request. For
        // example, 200 bytes sent against a 510-byte payload completes it.
        if (sent < payload || static_cast<int>(request.wire.size()) == request.length) {
            m_counters.bytesToHost += request.dataBytes;
            return 0;
        }
        // A fault armed by armDue above may have muted the endpoint mid-request.
        if (now < m_mutedUntil)
            return std::nullopt;
    }
}
