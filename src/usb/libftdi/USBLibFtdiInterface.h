// One open FTDI chip interface of the libftdi backend: its own ftdi_context
// (and with it its own libusb context), and the D2XX behaviour that libftdi
// does not have, built on the handle's own state:
//
// - Receive buffer and queue status. A USBLibFtdiStream keeps several bulk IN
//   transfers in flight and buffers what they bring (status bytes stripped);
//   the queue status is what it holds; getStatus reports it with no
//   transmit bytes and no events. When its buffer is full it stops asking,
//   so the chip holds further data back.
// - Read time-outs. read() waits until the bytes asked for are buffered or
//   the read time-out passes (0: no time-out), then takes what has arrived.
// - Write time-outs. Writes go out as bulk transfers of libftdi's write chunk
//   size on the handle libftdi opened, so that a time-out reports the bytes
//   that did go out (ftdi_write_data would drop the count).
// - Purge. Receive: the stream pauses, the chip's buffer is flushed
//   (ftdi_tciflush) and the host buffer emptied, so no byte from before the
//   purge arrives after it; a loss of data is forgotten. Transmit:
//   ftdi_tcoflush.
//
// Calls that reach the chip from a caller's thread are serialised per
// interface; the stream runs beside them. A lost device (unplugged, or
// failing every transfer) makes every later call fail with IoError until the
// handle is closed; bytes lost in a transfer make reads fail with DataLost
// until a purge.
#ifndef USBLIBFTDIINTERFACE_H
#define USBLIBFTDIINTERFACE_H

#include "USBIFtdiBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ftdi_context;
class USBLibFtdiStream;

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
    // and held to 16 KiB (USBLibFtdiStream::wholePacketTransferSize).
    int setUSBParameters(unsigned inTransferSize, unsigned outTransferSize);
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

    // Ok, or why a caller's call cannot run: closed, or the device lost.
    int usableStatus() const;
    int check(int libftdiResult) const;

    ftdi_context* m_context;
    int m_chipType = 0;
    std::unique_ptr<USBLibFtdiStream> m_stream;

    // Serialises the caller threads' use of the context.
    std::mutex m_usbMutex;

    mutable std::mutex m_mutex;
    unsigned m_readTimeout = 0;
    unsigned m_writeTimeout = 0;
    bool m_closed = false;
};

#endif
