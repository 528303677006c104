// The bulk IN endpoint of one chip interface, driven as the chip drives it:
// what it takes from its port's FIFO and how it packs that into packets for
// the host's pending requests.
//
// - Packets: two status bytes, then up to packetSize-2 data bytes. The chip
//   sends a full packet as soon as it holds a packet's worth of data, and a
//   short one (fewer data bytes, possibly none) only when its latency timer
//   has run since the last packet it sent on the interface. A request
//   completes when it is full or when a short packet ends it; until then it
//   keeps the packets it got. A packet larger than the room left in the
//   request overflows it (-EOVERFLOW) and is lost.
// - Rate: the chip takes no more from its FIFO than the bus and the
//   interface's mode carry. High speed: 13 packets of 512 bytes per 125 us
//   microframe; full speed: 19 packets of 64 bytes per 1 ms frame. Mode: the
//   asynchronous 245 FIFO that the EEPROM sets for a data interface, about
//   8 MB/s, or 40 MB/s in synchronous FIFO mode (bit mode 0x40); a UART
//   carries the baud rate over the bits of a character (start, data,
//   parity, stop). A budget of bytes fills at the lower rate, capped at the
//   FIFO size, and bounds what the chip takes.
// - Faults (SimUsbFault), and counts of what reached the host or was lost.
//
// Lives on the USB handler thread, like the SimUsbDevice that owns it.
#ifndef SIMUSBINENDPOINT_H
#define SIMUSBINENDPOINT_H

#include "SimUsbFault.h"
#include "USBIFtdiBackend.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SimFtdiBus;

class SimUsbInEndpoint
{
public:
    using Clock = std::chrono::steady_clock;

    // A pending request: its length and the packets it got so far.
    struct Request
    {
        int length = 0;
        std::string wire;  // the packets, status bytes included
        int dataBytes = 0; // the data in them
    };
    struct Counters
    {
        long long bytesToHost = 0; // data bytes in requests handed back to the host
        long long lostBytes = 0;   // taken from the FIFO, never handed back
        int overflows = 0;         // requests that ended with -EOVERFLOW
    };

    // The payload rate of the asynchronous 245 FIFO, and of the synchronous one.
    static constexpr double AsyncFifoBytesPerSecond = 8e6;
    static constexpr double SyncFifoBytesPerSecond = 40e6;

    SimUsbInEndpoint(int chipType, int interfaceIndex);

    // A claim or a USB reset: latency timer, line settings and bit mode back
    // to the chip's defaults (16 ms, 9600 baud 8N1, mode 0x00); the rate
    // budget starts empty. Faults and counters stay.
    void restart(Clock::time_point now);
    void setLatencyTimer(unsigned milliseconds) { m_latencyMs = milliseconds; }
    unsigned latencyTimer() const { return m_latencyMs; }
    void setBaudRate(unsigned baudRate);
    // As the data-characteristics request codes them: 7 or 8 data bits,
    // parity 0 (none) to 4, stop bits 0 (one), 1 (one and a half), 2 (two).
    void setDataCharacteristics(unsigned wordLength, unsigned parity, unsigned stopBits);
    void setBitMode(unsigned mode);
    // What the interface carries now, in data bytes per second.
    double bytesPerSecond() const { return m_bytesPerSecond; }

    void inject(const SimUsbFault& fault, Clock::time_point now);
    // USBDEVFS_CLEAR_HALT on the endpoint.
    void clearHalt();

    // Adds what the chip sends by `now` to the oldest pending request of the
    // endpoint. Returns the request's status (0 or -errno) once it completes,
    // nothing while it stays pending.
    std::optional<int> serve(Request& request, SimFtdiBus& bus, USBIFtdiBackend::Handle handle,
                             Clock::time_point now);
    // A request that ended another way (discarded, killed) went back with its packets.
    void returned(const Request& request) { m_counters.bytesToHost += request.dataBytes; }
    const Counters& counters() const { return m_counters; }

private:
    enum class Halt { None, Armed, Halted };

    void updateRate();
    void arm(const SimUsbFault& fault, Clock::time_point now);
    void armDue(Clock::time_point now);
    // Takes up to `count` bytes off the port into `into` (nullptr: the chip
    // drops them) and charges the budget; returns how many it took.
    int take(SimFtdiBus& bus, USBIFtdiBackend::Handle handle, char* into, int count);

    const int m_packetSize;
    const double m_busBytesPerSecond;
    const bool m_fifoInterface;
    const double m_budgetCap;
    unsigned m_latencyMs = 16;
    unsigned m_baudRate = 9600;
    unsigned m_frameHalfBits = 20; // a character on the line, in half bits
    unsigned m_bitMode = 0;
    double m_bytesPerSecond = 0.0;
    double m_budget = 0.0;
    Clock::time_point m_budgetAt;
    Clock::time_point m_lastPacket;

    Halt m_halt = Halt::None;
    int m_protocolErrors = 0;
    Clock::time_point m_mutedUntil;
    unsigned m_lineStatus = 0;
    bool m_overrunDropped = false;
    // Faults waiting for the data bytes sent to reach a mark, in order.
    std::vector<std::pair<long long, SimUsbFault>> m_scheduled;
    long long m_sentBytes = 0;
    Counters m_counters;
    std::string m_dropped;
};

#endif
