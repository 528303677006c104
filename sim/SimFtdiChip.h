// One virtual FTDI chip on the SimFtdiBus: its identity, its EEPROM serial
// number and one port per chip interface (two for an FT2232H: PortA, the
// block-releasing data interface, and PortB, the command UART).
//
// Each port records every configuration call, keeps every byte the host
// wrote and has a device-to-host pipe with real blocking reads. Bytes the
// host writes go to the attached SimInstrument on the writer's thread.
//
// Each port's device-to-host pipe models the chip's transmit FIFO and the
// host driver's receive buffer together: transmitCapacity() bytes. The chip
// never drops what the device sends; a firmware that streams asks
// requestRoomNotice() and holds back while it is full: the chip then calls
// SimInstrument::hostRead once the host takes bytes. A chip presented as a
// USB device has no host buffer (setHostBuffer(false)): the emulated host
// keeps its own, and the pipe is the FIFO alone; bytes sent beyond it wait
// outside the chip, as a firmware whose writes the full FIFO refuses. The
// chip records how long its instrument waited on a full pipe.
//
// Fault hooks: unplug(), setHeldByOtherProcess(), setStalled() and
// sendToHost() from a test to inject bytes; holdHostReads() plays a host
// whose reading thread is not scheduled for a while.
#ifndef SIMFTDICHIP_H
#define SIMFTDICHIP_H

#include "SimByteQueue.h"
#include "USBIFtdiBackend.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SimInstrument;

class SimFtdiChip : public std::enable_shared_from_this<SimFtdiChip>
{
public:
    enum Port { PortA = 0, PortB = 1 };
    // The block size of an FT2232H data interface until firmware sets one.
    static constexpr int DefaultBlockSize = 0xFF00;

    // What the host has configured on a port (the latest value of each call).
    struct PortSettings
    {
        bool open = false;
        unsigned baudRate = 0;
        unsigned bitMask = 0;
        unsigned bitMode = 0;
        unsigned flowControl = 0;
        unsigned wordLength = 0;
        unsigned stopBits = 0;
        unsigned parity = 0;
        unsigned latency = 16;
        unsigned inTransferSize = 4096;
        unsigned outTransferSize = 4096;
        unsigned readTimeout = 0; // 0: reads wait until all bytes arrived
        unsigned writeTimeout = 0;
        int purgeCount = 0;
        int portResetCount = 0;
        int openCount = 0;
    };

    // chipType: USBIFtdiBackend::ChipFT232R, ChipFT2232H, ChipFT232H or ChipXSeries.
    SimFtdiChip(int chipType, const QString& serialNumber, const QString& description, std::uint32_t locationId);

    int chipType() const { return m_chipType; }
    int portCount() const { return static_cast<int>(m_ports.size()); }
    // The port that carries commands and the one that carries data (the same
    // port on single-interface chips).
    int commandPort() const { return m_chipType == USBIFtdiBackend::ChipFT2232H ? PortB : 0; }
    int dataPort() const { return m_chipType == USBIFtdiBackend::ChipFT2232H ? PortA : 0; }
    QString serialNumber() const { return m_serialNumber; }
    QString description() const { return m_description; }
    std::uint32_t locationId() const { return m_locationId; }
    std::uint32_t usbId() const;

    void setEepromSerialNumber(const QString& text);
    QString eepromSerialNumber() const;

    void attachInstrument(const std::shared_ptr<SimInstrument>& instrument);
    std::shared_ptr<SimInstrument> instrument() const;

    // Device side: queue bytes for the host. On a block-releasing port they
    // wait for the host's block requests; while stalled they are held back.
    void sendToHost(int port, const QByteArray& bytes);
    // Block release (on by default for an FT2232H's PortA): with it, each zero byte the host writes to the port lets
    // the device send at most `blockSize` more bytes of its stream; the zero
    // bytes do not reach the instrument.
    void setBlockRelease(int port, bool enabled, int blockSize);
    int blockRequests(int port) const;
    // Device stream bytes not yet released to the host.
    int pendingBytes(int port) const;

    // The transmit FIFO of each chip type (per interface), and the host
    // driver's receive buffer behind it.
    static int fifoBytes(int chipType);
    static constexpr int HostBufferBytes = 64 * 1024;
    // With the host buffer (the default, the virtual bus): the host driver's
    // buffer sits behind the FIFO. Without it (a USB emulation, whose host
    // keeps its own): the FIFO alone takes the device's bytes.
    void setHostBuffer(bool present);
    // fifoBytes, plus HostBufferBytes with the host buffer.
    int transmitCapacity(int port) const;
    // Bytes on their way to the host: released and not read, and held for block requests.
    int queuedBytes(int port) const;
    // The most bytes queued at once since the chip was made.
    int peakQueuedBytes(int port) const;
    // Fewer bytes queued than the capacity (always true on an unplugged chip, whose bytes vanish).
    bool hasTransmitRoom(int port) const;
    // The same; when there is no room, the chip calls the instrument's
    // hostRead(port) once, the next time the host takes bytes off the port.
    bool requestRoomNotice(int port);
    // How long the instrument waited on a full pipe, in milliseconds: all
    // waits together and the longest one (a wait still going on counts up to
    // now). A wait begins when requestRoomNotice finds no room or sent bytes
    // find the FIFO full, and ends when the pipe has room and holds nothing
    // back.
    double heldBackMs(int port) const;
    double longestHoldBackMs(int port) const;

    // Test inspection. The records keep the latest entries and bytes only
    // (at least MaxLogEntries and MaxHostBytes), so long runs stay bounded.
    static constexpr int MaxLogEntries = 256;
    static constexpr int MaxHostBytes = 64 * 1024;
    QStringList configurationLog(int port) const;
    void clearConfigurationLog(int port);
    PortSettings settings(int port) const;
    QByteArray hostBytes(int port) const;
    void clearHostBytes(int port);
    bool isOpen(int port) const;

    // Faults.
    void unplug();
    bool isUnplugged() const;
    void setHeldByOtherProcess(bool held);
    bool isHeldByOtherProcess() const;
    void setStalled(bool stalled);
    // The host's reads and queue-level queries on the port wait until
    // `duration` has passed (or the port closes), whatever has arrived.
    void holdHostReads(int port, std::chrono::milliseconds duration);
    // Device-list faults: an interface missing from the list, or listed
    // under another serial-number text.
    void setInterfaceListed(int port, bool listed);
    bool isInterfaceListed(int port) const;
    void setListedSerialNumber(int port, const QString& text);
    QString listedSerialNumber(int port) const;

    // Called by SimFtdiBus.
    int openPort(int port, USBIFtdiBackend::Handle handle);
    int closePort(int port, USBIFtdiBackend::Handle handle);
    int readPort(int port, USBIFtdiBackend::Handle handle, char* buffer, unsigned count, unsigned* arrived);
    int writePort(int port, USBIFtdiBackend::Handle handle, const char* data, unsigned count, unsigned* written);
    int queueLevel(int port, USBIFtdiBackend::Handle handle, unsigned* bytes) const;
    int waitForData(int port, USBIFtdiBackend::Handle handle, unsigned minimumBytes, unsigned timeoutMs,
                    unsigned* queued);
    int wakeWaiters(int port, USBIFtdiBackend::Handle handle);
    int purgePort(int port, USBIFtdiBackend::Handle handle, unsigned mask);
    int readEeprom(int port, USBIFtdiBackend::Handle handle, USBIFtdiBackend::EepromLayout layout, char* text,
                   unsigned capacity, unsigned* length) const;
    // Runs `change` on the port's settings and logs `entry`.
    template <typename Change>
    int configure(int port, USBIFtdiBackend::Handle handle, const QString& entry, Change change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int status = checkHandle(port, handle);
        if (status != USBIFtdiBackend::Ok)
            return status;
        appendToLog(m_ports[static_cast<size_t>(port)], entry);
        change(m_ports[static_cast<size_t>(port)].settings);
        return USBIFtdiBackend::Ok;
    }

private:
    struct PortState
    {
        USBIFtdiBackend::Handle handle = 0;
        PortSettings settings;
        QStringList log;
        QByteArray hostBytes;
        SimByteQueue toHost;       // released, readable by the host
        SimByteQueue pending;      // device stream not yet released
        QByteArray held;           // sent while stalled
        std::chrono::steady_clock::time_point readsHeldUntil; // host reads wait until then
        bool wakePending = false; // a host wait to end at once
        // Host threads waiting on this port, and the fewest bytes any of them
        // waits for: arrivals below that wake nobody.
        std::unique_ptr<std::condition_variable> arrived = std::make_unique<std::condition_variable>();
        int waiters = 0;
        std::size_t wantedBytes = 0;
        bool blockRelease = false;
        int blockSize = 0;
        long long credit = 0;
        int blockRequests = 0;
        int peakQueued = 0;
        bool roomNoticeWanted = false;
        // The wait on a full pipe going on, and those that ended.
        std::optional<std::chrono::steady_clock::time_point> heldBackSince;
        std::chrono::steady_clock::duration heldBackTotal{};
        std::chrono::steady_clock::duration longestHoldBack{};
        bool listed = true;
        QString listedSerial; // empty: the chip's own
    };

    // Drop the oldest half of a record once it is twice its bound, so that
    // appending stays cheap.
    static void appendToLog(PortState& port, const QString& entry);
    static void appendHostBytes(PortState& port, const char* data, int count);
    int checkHandle(int port, USBIFtdiBackend::Handle handle) const;
    bool validPort(int port) const { return port >= 0 && port < static_cast<int>(m_ports.size()); }
    void releaseLocked(PortState& port);
    // Wakes the port's waiters for anything but an arrival (unplug, close, a hold that ended...).
    void wakePortLocked(PortState& port) const;
    void wakeAllPortsLocked() const;
    // Waits on the port until `ready` holds or the deadline passes, as a waiter for `wanted` bytes.
    template <typename Ready>
    void waitOnPortLocked(std::unique_lock<std::mutex>& lock, PortState& port, std::size_t wanted,
                          const std::chrono::steady_clock::time_point* deadline, Ready ready);
    static int queuedLocked(const PortState& port);
    bool hasRoomLocked(int port) const;
    // Sent bytes that only the full FIFO keeps from the host (no host buffer).
    bool fifoRefusesLocked(const PortState& port) const;
    void beginHoldBackLocked(PortState& port);
    // Ends the port's wait once it has room and holds nothing back.
    void endHoldBackIfFreeLocked(int port);
    std::chrono::steady_clock::duration ongoingHoldBackLocked(const PortState& port) const;
    // Whether the instrument asked to hear of the next bytes the host takes; clears the request.
    bool takeRoomNoticeLocked(PortState& port);
    // Tells the instrument that the host took bytes off the port (called without the lock).
    void notifyHostRead(int port);
    // Waits out a hold of the host's reads; false when the handle went meanwhile.
    bool waitForHostReadsLocked(std::unique_lock<std::mutex>& lock, int port, USBIFtdiBackend::Handle handle) const;

    const int m_chipType;
    const QString m_serialNumber;
    const QString m_description;
    const std::uint32_t m_locationId;

    mutable std::mutex m_mutex;
    std::vector<PortState> m_ports;
    QString m_eepromSerialNumber;
    std::shared_ptr<SimInstrument> m_instrument;
    bool m_unplugged = false;
    bool m_heldByOther = false;
    bool m_stalled = false;
    bool m_hostBuffer = true;
};

#endif
