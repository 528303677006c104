/*
 * Maps D2XX-style calls for one FTDI interface onto libftdi and libusb. open finds the device
 * again by bus and address in a fresh ftdi_context, and the constructor passes that context's
 * libusb handle and receive endpoint to a USBLibFtdiStream, which does all receiving. Reads, queue
 * status and waits go to the stream and take only m_mutex. Calls that reach the chip take
 * m_usbMutex and then check usableStatus, so a closed handle or a lost device refuses them. Writes
 * skip the stream and go out as direct bulk transfers, and settings that affect incoming data
 * pause the stream around the chip call.
 */
#include "USBLibFtdiInterface.h"

#include "USBLibFtdiStream.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>

namespace {

// The IN transfer size until setUSBParameters sets another (D2XX's default).
const unsigned DefaultTransferSize = 4096;

// Turns a stream outcome into a backend status: a closed stream becomes InvalidHandle and a lost
// device becomes IoError. The final return covers a value outside the enumerators, which a switch
// over an enum class can still receive.
int statusOf(USBLibFtdiStream::Outcome outcome)
{
    switch (outcome) {
    case USBLibFtdiStream::Outcome::Ok:
        return USBIFtdiBackend::Ok;
    case USBLibFtdiStream::Outcome::Closed:
        return USBIFtdiBackend::InvalidHandle;
    case USBLibFtdiStream::Outcome::DataLost:
        return USBIFtdiBackend::DataLost;
    case USBLibFtdiStream::Outcome::DeviceLost:
        return USBIFtdiBackend::IoError;
    }
    return USBIFtdiBackend::IoError;
}

// Why ftdi_usb_open_dev failed, asked of libusb directly: libftdi reports
// every failure of libusb_open as one code.
int classifyOpenFailure(libusb_device* device, int libftdiResult, const USBLibFtdiInterface::Address& address,
                        std::string* reason)
{
    // Zero-initialised because the query's result is not checked, so the permission text shows
    // product 0 if it fails.
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    libusb_device_handle* probe = nullptr;
    // A second open made only to probe. If libusb can open the device now, the failure came later
    // in libftdi's sequence and not from libusb_open.
    const int opened = libusb_open(device, &probe);
    if (opened == 0) {
        // The probe handle is released at once so it does not hold the device.
        libusb_close(probe);
        // -5: the interface could not be claimed, it is in use.
        return libftdiResult == -5 ? USBIFtdiBackend::DeviceNotOpened : USBIFtdiBackend::IoError;
    }
    // The libusb error decides the status, and only an access refusal also fills reason.
    switch (opened) {
    case LIBUSB_ERROR_ACCESS:
        *reason = USBLibFtdiInterface::permissionText(address.bus, address.deviceAddress, descriptor.idProduct);
        return USBIFtdiBackend::PermissionDenied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return USBIFtdiBackend::DeviceNotFound;
    default:
        return USBIFtdiBackend::DeviceNotOpened;
    }
}

} // namespace

// Writes into a fixed 512-byte buffer, and snprintf cuts a longer text short rather than
// overflowing it. The bus and address print as three decimal digits and the product as four hex
// digits: bus 1, address 7 and product 0xab give 001/007 and 0403:00ab.
std::string USBLibFtdiInterface::permissionText(std::uint8_t bus, std::uint8_t deviceAddress, int productId)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "No permission to open USB device %03u/%03u (FTDI 0403:%04x): install the udev rules "
                  "60-trevok.rules (installed under lib/udev/rules.d of the library's prefix; udev/60-trevok.rules "
                  "in its sources) into /etc/udev/rules.d/, then run 'udevadm control --reload' and plug the device "
                  "in again.",
                  bus, deviceAddress, static_cast<unsigned>(productId));
    return text;
}

// Takes ownership of a context that open has already opened. The chip type is copied out so
// libftdiChipType never touches the context. The stream starts its thread and transfers here, at
// DefaultTransferSize.
USBLibFtdiInterface::USBLibFtdiInterface(ftdi_context* context)
    : m_context(context),
      m_chipType(context->type),
      // libftdi names endpoints from the chip's side: out_ep brings data in.
      m_stream(std::make_unique<USBLibFtdiStream>(context->usb_ctx, context->usb_dev,
                                                  static_cast<unsigned char>(context->out_ep),
                                                  context->max_packet_size, DefaultTransferSize))
{
}

// opened is cleared first, so on any failure the caller holds no interface. The interface is
// chosen before the device is opened, because libftdi opens whichever interface the context names.
int USBLibFtdiInterface::open(const Address& address, std::unique_ptr<USBLibFtdiInterface>* opened,
                              std::string* reason)
{
    opened->reset();
    ftdi_context* context = ftdi_new();
    if (!context)
        return USBIFtdiBackend::InsufficientResources;
    // Any interfaceIndex other than 1 selects interface A.
    ftdi_set_interface(context, address.interfaceIndex == 1 ? INTERFACE_B : INTERFACE_A);
    // The device is found again in this handle's own libusb context, by its
    // place on the bus: one that went since the listing is not found.
    ftdi_device_list* list = nullptr;
    // Stays DeviceNotFound when the listing fails or when no entry matches both bus and address.
    int status = USBIFtdiBackend::DeviceNotFound;
    // Vendor and product 0 let libftdi search its default FTDI ids.
    if (ftdi_usb_find_all(context, &list, 0, 0) >= 0) {
        for (ftdi_device_list* entry = list; entry; entry = entry->next) {
            if (libusb_get_bus_number(entry->dev) != address.bus
                || libusb_get_device_address(entry->dev) != address.deviceAddress)
                continue;
            // Only the first entry at that bus position is tried; the loop stops after it whatever
            // the result.
            const int result = ftdi_usb_open_dev(context, entry->dev);
            status = result == 0 ? USBIFtdiBackend::Ok : classifyOpenFailure(entry->dev, result, address, reason);
            break;
        }
    }
    // The list is freed on every path, success included.
    ftdi_list_free(&list);
    if (status != USBIFtdiBackend::Ok) {
        // A failed open frees the context here; after success the interface owns it.
        ftdi_free(context);
        return status;
    }
    opened->reset(new USBLibFtdiInterface(context));
    return USBIFtdiBackend::Ok;
}

// Closing is idempotent, so an explicit close before destruction is harmless.
USBLibFtdiInterface::~USBLibFtdiInterface()
{
    close();
}

// m_closed is set under m_mutex and the lock is released straight away, so only the first caller
// tears down. The stream is stopped before m_usbMutex is taken. Taking that mutex then waits for
// any chip call in progress on another thread before the context is freed and nulled. After this,
// usableStatus refuses every call, so the null context is never used.
void USBLibFtdiInterface::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
    }
    // Cancels the transfers in flight and waits for them.
    m_stream->close();
    std::lock_guard<std::mutex> usb(m_usbMutex);
    ftdi_usb_close(m_context);
    ftdi_free(m_context);
    m_context = nullptr;
}

// Closed is checked before device loss, so a closed handle always reports InvalidHandle. Most
// callers already hold m_usbMutex, which keeps the lock order m_usbMutex before m_mutex.
int USBLibFtdiInterface::usableStatus() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return USBIFtdiBackend::InvalidHandle;
    }
    return m_stream->isDeviceLost() ? USBIFtdiBackend::IoError : USBIFtdiBackend::Ok;
}

// Any negative libftdi or libusb result becomes IoError. Every other value, such as a positive
// byte count, means success.
int USBLibFtdiInterface::check(int libftdiResult) const
{
    return libftdiResult >= 0 ? USBIFtdiBackend::Ok : USBIFtdiBackend::IoError;
}

// Runs a libftdi call from a caller's thread: refused on a closed or lost
// interface, serialised with the other caller threads.
#define USBLIBFTDI_CALL(call)                                                                                      \
    std::lock_guard<std::mutex> usb(m_usbMutex);                                                                    \
    if (const int failure = usableStatus())                                                                         \
        return failure;                                                                                             \
    return check(call)

// Does not take m_usbMutex, because reading only drains the stream's buffer. It can therefore
// block for its whole time-out without holding up writes or settings. The time-out is copied under
// m_mutex, so a concurrent setTimeouts takes effect from the next read.
int USBLibFtdiInterface::read(void* buffer, unsigned toRead, unsigned* bytesRead)
{
    *bytesRead = 0;
    unsigned timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return USBIFtdiBackend::InvalidHandle;
        timeout = m_readTimeout;
    }
    std::size_t taken = 0;
    // taken is reported even when the outcome is a failure.
    const int status = statusOf(m_stream->read(static_cast<unsigned char*>(buffer), toRead, timeout, &taken));
    *bytesRead = static_cast<unsigned>(taken);
    return status;
}

// Holds m_usbMutex for the whole write, so other threads' writes and settings wait until every
// chunk has gone or the write stops.
int USBLibFtdiInterface::write(const void* buffer, unsigned toWrite, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    unsigned timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timeout = m_writeTimeout;
    }
    // At least one byte goes per transfer, so a zero chunk size cannot loop forever. For example,
    // 10000 bytes with a 4096 chunk size go out as 4096, 4096 and 1808.
    const unsigned chunk = std::max(1u, m_context->writebuffer_chunksize);
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer)); // libusb's OUT buffers are not written
    unsigned written = 0;
    while (written < toWrite) {
        const int length = static_cast<int>(std::min(chunk, toWrite - written));
        int transferred = 0;
        const int result =
            libusb_bulk_transfer(m_context->usb_dev, static_cast<unsigned char>(m_context->in_ep), bytes + written,
                                 length, &transferred, timeout);
        // Bytes a transfer moved before it timed out or failed still count toward the total.
        written += static_cast<unsigned>(std::max(0, transferred));
        if (result == LIBUSB_ERROR_TIMEOUT)
            break; // D2XX: a time-out is no error, the count tells
        if (result < 0) {
            *bytesWritten = written;
            // Only a vanished device marks the stream lost, which makes every later call fail with
            // IoError. Any other error fails just this write.
            if (result == LIBUSB_ERROR_NO_DEVICE)
                m_stream->markDeviceLost();
            return USBIFtdiBackend::IoError;
        }
    }
    *bytesWritten = written;
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::setBaudRate(unsigned baudRate)
{
    // Checked before any lock, so an out-of-range rate is refused even on a closed handle.
    if (baudRate == 0 || baudRate > 12000000)
        return USBIFtdiBackend::InvalidBaudRate;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    const int result = ftdi_set_baudrate(m_context, static_cast<int>(baudRate));
    // -1 and -3: a rate the chip cannot make within libftdi's tolerance.
    if (result == -1 || result == -3)
        return USBIFtdiBackend::InvalidBaudRate;
    return check(result);
}

int USBLibFtdiInterface::setDataCharacteristics(unsigned wordLength, unsigned stopBits, unsigned parity)
{
    // D2XX and libftdi number these alike: 7 or 8 bits, stop bits 0 (one) or
    // 2 (two), parity none, odd, even, mark, space.
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return USBIFtdiBackend::InvalidParameter;
    USBLIBFTDI_CALL(ftdi_set_line_property(m_context, static_cast<ftdi_bits_type>(wordLength),
                                           static_cast<ftdi_stopbits_type>(stopBits),
                                           static_cast<ftdi_parity_type>(parity)));
}

int USBLibFtdiInterface::setFlowControl(unsigned flowControl, unsigned xon, unsigned xoff)
{
    // The D2XX flow-control values are the chip's own request values.
    switch (flowControl) {
    case SIO_DISABLE_FLOW_CTRL:
    case SIO_RTS_CTS_HS:
    // Each case gets braces because the macro declares a lock_guard, and a later case label may
    // not jump past that initialisation. The macro's return ends each case.
    case SIO_DTR_DSR_HS: {
        USBLIBFTDI_CALL(ftdi_setflowctrl(m_context, static_cast<int>(flowControl)));
    }
    case SIO_XON_XOFF_HS: {
        // XON and XOFF must each fit in one byte, and this is checked before locking.
        if (xon > 0xFF || xoff > 0xFF)
            return USBIFtdiBackend::InvalidParameter;
        USBLIBFTDI_CALL(ftdi_setflowctrl_xonxoff(m_context, static_cast<unsigned char>(xon),
                                                 static_cast<unsigned char>(xoff)));
    }
    default:
        return USBIFtdiBackend::InvalidParameter;
    }
}

int USBLibFtdiInterface::setLatencyTimer(unsigned milliseconds)
{
    if (!USBIFtdiBackend::isLatency(milliseconds))
        return USBIFtdiBackend::InvalidParameter;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    const int status = check(ftdi_set_latency_timer(m_context, static_cast<unsigned char>(milliseconds)));
    // The stream's latency, which paces its transfer-size measurement, changes only after the chip
    // has accepted the timer, so the two stay in step.
    if (status == USBIFtdiBackend::Ok)
        m_stream->setLatency(milliseconds);
    return status;
}

int USBLibFtdiInterface::setBitMode(unsigned mask, unsigned mode)
{
    if (mask > 0xFF || mode > 0xFF)
        return USBIFtdiBackend::InvalidParameter;
    USBLIBFTDI_CALL(ftdi_set_bitmode(m_context, static_cast<unsigned char>(mask), static_cast<unsigned char>(mode)));
}

int USBLibFtdiInterface::setUSBParameters(unsigned inTransferSize, unsigned outTransferSize)
{
    // D2XX takes multiples of 64 up to 64 KiB; 0 leaves a direction as it is.
    const auto valid = [](unsigned size) { return size == 0 || (size % 64 == 0 && size <= 0x10000); };
    // For example, 100 is refused because it is not a multiple of 64, while 0x10000 is accepted.
    if (!valid(inTransferSize) || !valid(outTransferSize))
        return USBIFtdiBackend::InvalidParameter;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    // This becomes libftdi's write chunk size, which write reads to split its transfers.
    if (outTransferSize != 0)
        ftdi_write_data_set_chunksize(m_context, outTransferSize);
    if (inTransferSize == 0)
        return USBIFtdiBackend::Ok;
    // Transfers are made again between two: the buffered bytes stay.
    m_stream->pause();
    m_stream->setTransferSize(inTransferSize);
    m_stream->resume(false);
    // If reallocation got no transfers, the stream is marked lost, and this call reports that as
    // IoError.
    return usableStatus();
}

// Only stores the values, which read and write pick up at their next call. It takes no m_usbMutex,
// so it never waits behind a write in progress.
int USBLibFtdiInterface::setTimeouts(unsigned readMilliseconds, unsigned writeMilliseconds)
{
    if (const int failure = usableStatus())
        return failure;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readTimeout = readMilliseconds;
    m_writeTimeout = writeMilliseconds;
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::purge(unsigned mask)
{
    if (mask & ~unsigned(USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit))
        return USBIFtdiBackend::InvalidParameter;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    int status = USBIFtdiBackend::Ok;
    if (mask & USBIFtdiBackend::PurgeReceive) {
        // No transfer in flight while the chip is flushed: nothing from
        // before the purge arrives after it.
        m_stream->pause();
        status = check(ftdi_tciflush(m_context));
        // resume(true) empties the host buffer and clears DataLost, while DeviceLost remains.
        m_stream->resume(true);
    }
    // Transmit is flushed only if the receive purge, when requested, succeeded.
    if (status == USBIFtdiBackend::Ok && (mask & USBIFtdiBackend::PurgeTransmit))
        status = check(ftdi_tcoflush(m_context));
    return status;
}

// Answered from the stream's buffer alone, without reaching the chip or taking m_usbMutex.
int USBLibFtdiInterface::queueStatus(unsigned* receiveBytes)
{
    *receiveBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return USBIFtdiBackend::InvalidHandle;
    }
    // What came before a failure still counts: it can be read.
    std::size_t bytes = 0;
    const int status = statusOf(m_stream->queued(&bytes));
    *receiveBytes = static_cast<unsigned>(bytes);
    return status;
}

// Blocks in the stream for up to timeoutMs. A wakeWaiters call from another thread ends the wait
// early with Ok and the current count.
int USBLibFtdiInterface::waitForData(unsigned minimumBytes, unsigned timeoutMs, unsigned* queued)
{
    *queued = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return USBIFtdiBackend::InvalidHandle;
    }
    std::size_t bytes = 0;
    const int status = statusOf(m_stream->waitForData(minimumBytes, timeoutMs, &bytes));
    *queued = static_cast<unsigned>(bytes);
    return status;
}

int USBLibFtdiInterface::wakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return USBIFtdiBackend::InvalidHandle;
    }
    m_stream->wakeWaiters();
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::readEepromImage(std::vector<std::uint8_t>* image)
{
    // Cleared first, so any failure leaves the image empty.
    image->clear();
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    // The raw words only: libftdi's decoding would judge the checksum and
    // print on a mismatch, where USBFtdiEepromImage reports it.
    if (ftdi_read_eeprom(m_context) < 0)
        return m_stream->isDeviceLost() ? USBIFtdiBackend::IoError : USBIFtdiBackend::EepromReadFailed;
    std::uint8_t bytes[256] = {};
    if (ftdi_get_eeprom_buf(m_context, bytes, sizeof(bytes)) < 0)
        return USBIFtdiBackend::EepromReadFailed;
    image->assign(std::begin(bytes), std::end(bytes));
    return USBIFtdiBackend::Ok;
}

// The stream is paused across the reset so no transfer runs while the device resets. A reset that
// finds the device gone marks it lost before resuming, so the stream submits nothing more.
// resume(true) drops whatever was buffered before the reset.
int USBLibFtdiInterface::resetPort()
{
    std::lock_guard<std::mutex> usb(m_usbMutex);
    if (const int failure = usableStatus())
        return failure;
    m_stream->pause();
    const int result = libusb_reset_device(m_context->usb_dev);
    if (result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_NOT_FOUND)
        m_stream->markDeviceLost();
    m_stream->resume(true);
    return check(result);
}

#undef USBLIBFTDI_CALL
