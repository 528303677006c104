// One open FTDI chip interface of the libftdi backend: its own ftdi_context
// (and with it its own libusb context), and the D2XX behaviour that libftdi
// does not have, built on the handle's own state:
//
// - Receive buffer and queue status. A reader thread (trevok-ftdi-rx) keeps a
//   bulk IN request outstanding, as the D2XX driver does, and appends what
//   libftdi's ftdi_read_data returns (status bytes already stripped) to a
//   bounded buffer. The queue status is the length of that buffer; getStatus
//   reports it with no transmit bytes and no events. When the buffer is full
//   the thread stops asking, so the chip holds further data back.
// - Read time-outs. read() waits on the buffer until the bytes asked for are
//   there or the read time-out passes (0: no time-out), then takes what has
//   arrived.
// - Write time-outs. Writes go out as bulk transfers of libftdi's write chunk
//   size on the handle libftdi opened, so that a time-out reports the bytes
//   that did go out (ftdi_write_data would drop the count).
// - Purge. Receive: the reader pauses, the chip's buffer is flushed
//   (ftdi_tciflush) and the host buffer emptied, so no byte from before the
//   purge arrives after it. Transmit: ftdi_tcoflush.
//
// Calls that reach the chip from a caller's thread are serialised per
// interface; the reader thread runs beside them. A lost device (unplugged,
// or any USB failure of the reader) makes every later call fail with
// IoError until the handle is closed.
#ifndef USBLIBFTDIINTERFACE_H
#define USBLIBFTDIINTERFACE_H

#include "USBIFtdiBackend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ftdi_context;

class USBLibFtdiInterface
{
public:
    // Where a device was listed: its place on the bus and its interface.
    struct Address
    {
        std::uint8_t bus = 0;
        std::uint8_t deviceAddress = 0;
        int interfaceIndex = 0; // 0: A (or the only one), 1: B
    };

    // The bytes the host buffers at most before it stops reading the chip.
    static constexpr std::size_t MaxBuffered = 1 << 20;

    // Opens the interface at `address`. On failure gives a status and, for
    // a refused permission, a text naming the device and the rules file.
    static int open(const Address& address, std::unique_ptr<USBLibFtdiInterface>* opened, std::string* reason);
    ~USBLibFtdiInterface();
    // What to tell a user whose system refuses access to a device.
    static std::string permissionText(std::uint8_t bus, std::uint8_t deviceAddress, int productId);
    USBLibFtdiInterface(const USBLibFtdiInterface&) = delete;
    USBLibFtdiInterface& operator=(const USBLibFtdiInterface&) = delete;

    // Stops the reader and closes the device; later calls give InvalidHandle.
    // Waits for calls in progress on other threads.
    void close();

    // libftdi's chip type (enum ftdi_chip_type).
    int libftdiChipType() const { return m_chipType; }

    int read(void* buffer, unsigned toRead, unsigned* bytesRead);
    int write(const void* buffer, unsigned toWrite, unsigned* bytesWritten);
    int setBaudRate(unsigned baudRate);
    int setDataCharacteristics(unsigned wordLength, unsigned stopBits, unsigned parity);
    int setFlowControl(unsigned flowControl, unsigned xon, unsigned xoff);
    int setLatencyTimer(unsigned milliseconds);
    int setBitMode(unsigned mask, unsigned mode);
    // The IN transfer size is rounded up to whole packets of the endpoint
    // and held to libftdi's largest read chunk (wholePacketReadChunk).
    int setUSBParameters(unsigned inTransferSize, unsigned outTransferSize);
    // The read chunk a transfer size gives: whole packets, at most 16 KiB.
    static unsigned wholePacketReadChunk(unsigned transferSize, unsigned maxPacketSize);
    int setTimeouts(unsigned readMilliseconds, unsigned writeMilliseconds);
    int purge(unsigned mask);
    int queueStatus(unsigned* receiveBytes);
    int waitForData(unsigned minimumBytes, unsigned timeoutMs, unsigned* queued);
    int wakeWaiters();
    // The EEPROM's raw bytes as the chip gives them, 256 of them (a chip with
    // a smaller EEPROM repeats it).
    int readEepromImage(std::vector<std::uint8_t>* image);
    int resetPort();

private:
    explicit USBLibFtdiInterface(ftdi_context* context);

    void readLoop();
    // Runs `call` with the reader paused between two transfers.
    template <typename Call>
    int withReaderPaused(Call call);
    // The status of a libusb or libftdi failure: IoError, or the failure
    // that the reader saw first.
    int failureLocked() const;
    int check(int libftdiResult);

    ftdi_context* m_context;
    int m_chipType = 0;
    std::thread m_reader;

    // Serialises the caller threads' use of the context.
    std::mutex m_usbMutex;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<unsigned char> m_received;
    unsigned m_readTimeout = 0;
    unsigned m_writeTimeout = 0;
    int m_readChunk = 0;
    int m_pauseRequests = 0;
    bool m_readerInTransfer = false;
    bool m_closed = false;
    bool m_wakePending = false; // a waitForData to end at once
    int m_failure = USBIFtdiBackend::Ok;
};

#endif
