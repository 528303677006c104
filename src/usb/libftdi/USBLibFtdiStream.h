// The bulk IN stream of one FTDI interface, read as a high-rate host must:
// several transfers in flight at once (so the chip's small FIFO never waits
// for the host to ask again), each handed on as soon as it completes into a
// fixed ring buffer, with the two status bytes that start every packet
// stripped and looked at.
//
// A thread of its own (trevok-ftdi-rx) handles the libusb events of the
// interface's context; libusb may also run the completions on a caller's
// thread inside a synchronous call on the same context, so no libusb call
// that waits is made while the stream's mutex is held.
//
// Transfers are submitted only while the ring has room for everything in
// flight, so a completion always fits: when the host does not read, the
// transfers stop and the chip holds its data back.
//
// Transfer sizes follow the stream. A transfer's data reach the host only
// when it completes: when it is full, or when the chip sends a short packet,
// which it does only once its latency timer ran without a packet. So a stream
// whose packets come less than a latency period apart completes a transfer
// only when it is full: a large transfer would hold a slow stream's data
// back for as long as it takes to fill. The stream's rate, measured over
// windows of four latency periods, sizes the transfers to fill in one
// latency period: one packet for a slow stream, up to the size the USB
// parameters allow for a fast one. (Smaller would add completions, each a
// cost, and gain nothing the latency timer does not already lose.) When
// most transfers of a window came back full one right after the other, the
// chip had data waiting: the host, not the stream, set the rate measured, so
// the size doubles instead.
//
// Errors by kind:
// - a vanished device (LIBUSB_TRANSFER_NO_DEVICE, or MaxErrorsInRow failed
//   transfers without one that succeeded) loses the device for good;
// - a stall: the other transfers are cancelled (their data kept), the halt
//   cleared and the stream goes on; nothing is lost;
// - any other failure (a protocol error, an overflow, a transfer the host
//   did not cancel ending cancelled) and line-status error bits in a packet
//   mean bytes were lost: what came before stays readable, then reads fail
//   with DataLost until a purge. Nothing after the hole is delivered, so a
//   reader never sees a stream with bytes missing.
#ifndef USBLIBFTDISTREAM_H
#define USBLIBFTDISTREAM_H

#include "TrevokMutex.h"
#include "USBByteRing.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

class USBLibFtdiStream
{
public:
    enum class Outcome { Ok, Closed, DataLost, DeviceLost };

    // The bytes the host buffers at most before it stops reading the chip.
    static constexpr std::size_t Capacity = 1 << 20;
    // The largest transfer libusb takes per request on Linux without
    // splitting it, and the bytes kept in flight.
    static constexpr unsigned LargestTransfer = 16384;
    static constexpr unsigned BytesInFlight = 128 * 1024;
    static constexpr unsigned FewestTransfers = 8;
    static constexpr unsigned MostTransfers = 32;
    // Failed transfers in a row that count as a vanished device.
    static constexpr int MaxErrorsInRow = 64;
    // Line-status bits that mean received bytes were lost or damaged:
    // overrun, parity, framing, break, error in the receive FIFO.
    static constexpr unsigned char LineStatusErrors = 0x02 | 0x04 | 0x08 | 0x10 | 0x80;

    // Starts streaming from `endpoint` with transfers of `transferSize`
    // bytes (whole packets of `packetSize`).
    USBLibFtdiStream(libusb_context* context, libusb_device_handle* device, unsigned char endpoint,
                     unsigned packetSize, unsigned transferSize);
    ~USBLibFtdiStream();
    USBLibFtdiStream(const USBLibFtdiStream&) = delete;
    USBLibFtdiStream& operator=(const USBLibFtdiStream&) = delete;

    // The transfer size a requested size gives: whole packets, at most
    // LargestTransfer; and how many of them are kept in flight.
    static unsigned wholePacketTransferSize(unsigned requested, unsigned packetSize);
    static unsigned transferCountFor(unsigned transferSize);

    // Cancels every transfer and waits until none is in flight; the thread
    // ends. Later calls give Closed.
    void close();

    // D2XX reads: waits until `toRead` bytes are buffered or `timeoutMs`
    // passed (0: no time-out), then takes what is there. Bytes buffered
    // before a loss are delivered; a read that would reach past them fails.
    Outcome read(unsigned char* buffer, std::size_t toRead, unsigned timeoutMs, std::size_t* bytesRead);
    Outcome queued(std::size_t* bytes) const;
    // Waits until `minimumBytes` are buffered, a failure, a wake or the
    // time-out; gives what is buffered (Ok while there is something to read).
    Outcome waitForData(std::size_t minimumBytes, unsigned timeoutMs, std::size_t* bytes);
    void wakeWaiters();
    // A write or another call saw the device go.
    void markDeviceLost();

    // Stops the stream: every transfer cancelled and finished (their data
    // kept). For calls that must not run beside it (a purge, a port reset).
    void pause();
    // Streams again. `discard` empties the buffer and forgets a loss.
    void resume(bool discard);
    // While paused: the largest transfer size for the transfers made from now on.
    void setTransferSize(unsigned transferSize);
    // The chip's latency timer, which sizes the transfers.
    void setLatency(unsigned milliseconds);

    bool isDeviceLost() const;
    unsigned transferSize() const;
    // The size the transfers have now (whole packets, at most transferSize()).
    unsigned currentTransferSize() const;
    unsigned transferCount() const;

private:
    enum class State {
        Streaming, // transfers submitted while there is room
        Stalled,   // the endpoint stalled: transfers cancelled, then the halt cleared
        Paused,    // nothing submitted; a caller works on the chip
        Closed
    };
    struct Slot
    {
        USBLibFtdiStream* stream = nullptr;
        libusb_transfer* transfer = nullptr;
        std::vector<unsigned char> buffer;
        bool inFlight = false;
    };

    static void onTransferDone(libusb_transfer* transfer);
    void transferDone(Slot& slot) EXCLUDES(m_mutex);
    void run() EXCLUDES(m_mutex);
    void allocateLocked(unsigned transferSize) REQUIRES(m_mutex);
    void freeTransfers() REQUIRES(m_mutex);
    void submitLocked() REQUIRES(m_mutex);
    void cancelAllLocked() REQUIRES(m_mutex);
    void deliverLocked(const unsigned char* bytes, std::size_t length) REQUIRES(m_mutex);
    void measureLocked(const libusb_transfer& transfer) REQUIRES(m_mutex);
    void loseDataLocked() REQUIRES(m_mutex);
    void loseDeviceLocked() REQUIRES(m_mutex);
    Outcome failureOutcomeLocked() const REQUIRES(m_mutex);

    libusb_context* const m_context;
    libusb_device_handle* const m_device;
    const unsigned char m_endpoint;
    const unsigned m_packetSize;

    // The stream mutex; also guards each slot's inFlight. libusb calls that
    // may wait (event handling, clearing a halt) are made without it.
    mutable TrevokMutex m_mutex;
    std::condition_variable m_changed;
    State m_state GUARDED_BY(m_mutex) = State::Streaming;
    enum class Failure { None, DataLost, DeviceLost } m_failure GUARDED_BY(m_mutex) = Failure::None;
    USBByteRing m_ring GUARDED_BY(m_mutex);
    std::vector<std::unique_ptr<Slot>> m_slots GUARDED_BY(m_mutex);
    unsigned m_transferSize GUARDED_BY(m_mutex) = 0; // the largest
    unsigned m_currentSize GUARDED_BY(m_mutex) = 0;  // what transfers ask for now
    unsigned m_latencyMs GUARDED_BY(m_mutex) = 16;   // the chip's default
    std::chrono::steady_clock::time_point m_windowStart GUARDED_BY(m_mutex);
    std::size_t m_windowBytes GUARDED_BY(m_mutex) = 0;
    int m_windowTransfers GUARDED_BY(m_mutex) = 0;
    int m_windowBackToBack GUARDED_BY(m_mutex) = 0; // full, and soon after the one before
    std::chrono::steady_clock::time_point m_lastCompletion GUARDED_BY(m_mutex);
    unsigned m_inFlight GUARDED_BY(m_mutex) = 0;
    int m_errorsInRow GUARDED_BY(m_mutex) = 0;
    bool m_wakePending GUARDED_BY(m_mutex) = false; // a waitForData to end at once
    std::thread m_thread;
};

#endif
