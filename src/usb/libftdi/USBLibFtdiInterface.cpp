#include "USBLibFtdiInterface.h"

#include <ftdi.h>
#include <libusb.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// How long one bulk IN request of the reader may wait: a chip answers within
// its latency timer, so this only bounds a chip that stopped answering.
const int ReaderTransferTimeoutMs = 1000;
// libftdi's read chunk until setUSBParameters sets another.
const int DefaultReadChunk = 4096;
// The largest read chunk libftdi takes on Linux.
const unsigned LargestReadChunk = 16384;

// Why ftdi_usb_open_dev failed, asked of libusb directly: libftdi reports
// every failure of libusb_open as one code.
int classifyOpenFailure(libusb_device* device, int libftdiResult, const USBLibFtdiInterface::Address& address,
                        std::string* reason)
{
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    libusb_device_handle* probe = nullptr;
    const int opened = libusb_open(device, &probe);
    if (opened == 0) {
        libusb_close(probe);
        // -5: the interface could not be claimed, it is in use.
        return libftdiResult == -5 ? USBIFtdiBackend::DeviceNotOpened : USBIFtdiBackend::IoError;
    }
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

USBLibFtdiInterface::USBLibFtdiInterface(ftdi_context* context)
    : m_context(context), m_chipType(context->type), m_readChunk(DefaultReadChunk)
{
    ftdi_read_data_set_chunksize(m_context, static_cast<unsigned>(m_readChunk));
    m_context->usb_read_timeout = ReaderTransferTimeoutMs;
    m_reader = std::thread([this] { readLoop(); });
}

int USBLibFtdiInterface::open(const Address& address, std::unique_ptr<USBLibFtdiInterface>* opened,
                              std::string* reason)
{
    opened->reset();
    ftdi_context* context = ftdi_new();
    if (!context)
        return USBIFtdiBackend::InsufficientResources;
    ftdi_set_interface(context, address.interfaceIndex == 1 ? INTERFACE_B : INTERFACE_A);
    // The device is found again in this handle's own libusb context, by its
    // place on the bus: one that went since the listing is not found.
    ftdi_device_list* list = nullptr;
    int status = USBIFtdiBackend::DeviceNotFound;
    if (ftdi_usb_find_all(context, &list, 0, 0) >= 0) {
        for (ftdi_device_list* entry = list; entry; entry = entry->next) {
            if (libusb_get_bus_number(entry->dev) != address.bus
                || libusb_get_device_address(entry->dev) != address.deviceAddress)
                continue;
            const int result = ftdi_usb_open_dev(context, entry->dev);
            status = result == 0 ? USBIFtdiBackend::Ok : classifyOpenFailure(entry->dev, result, address, reason);
            break;
        }
    }
    ftdi_list_free(&list);
    if (status != USBIFtdiBackend::Ok) {
        ftdi_free(context);
        return status;
    }
    opened->reset(new USBLibFtdiInterface(context));
    return USBIFtdiBackend::Ok;
}

USBLibFtdiInterface::~USBLibFtdiInterface()
{
    close();
}

void USBLibFtdiInterface::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_changed.notify_all();
    }
    // The reader leaves after its current transfer, which the chip answers
    // within its latency timer.
    if (m_reader.joinable())
        m_reader.join();
    std::lock_guard<std::mutex> usb(m_usbMutex);
    ftdi_usb_close(m_context);
    ftdi_free(m_context);
    m_context = nullptr;
}

void USBLibFtdiInterface::readLoop()
{
    pthread_setname_np(pthread_self(), "trevok-ftdi-rx");
    std::vector<unsigned char> chunk;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_closed || (m_pauseRequests == 0 && m_received.size() < MaxBuffered);
            });
            if (m_closed)
                return;
            m_readerInTransfer = true;
            chunk.resize(static_cast<size_t>(m_readChunk));
        }
        const int result = ftdi_read_data(m_context, chunk.data(), static_cast<int>(chunk.size()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readerInTransfer = false;
        if (result > 0)
            m_received.insert(m_received.end(), chunk.begin(), chunk.begin() + result);
        const bool lost = result < 0 && result != LIBUSB_ERROR_TIMEOUT && result != LIBUSB_ERROR_INTERRUPTED;
        if (lost && m_failure == USBIFtdiBackend::Ok)
            m_failure = USBIFtdiBackend::IoError;
        m_changed.notify_all();
        if (lost)
            return;
    }
}

template <typename Call>
int USBLibFtdiInterface::withReaderPaused(Call call)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_pauseRequests;
        m_changed.wait(lock, [&] { return !m_readerInTransfer; });
    }
    const int result = call();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pauseRequests;
    m_changed.notify_all();
    return result;
}

int USBLibFtdiInterface::failureLocked() const
{
    if (m_closed)
        return USBIFtdiBackend::InvalidHandle;
    return m_failure;
}

int USBLibFtdiInterface::check(int libftdiResult)
{
    if (libftdiResult >= 0)
        return USBIFtdiBackend::Ok;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure != USBIFtdiBackend::Ok ? m_failure : USBIFtdiBackend::IoError;
}

// Runs a libftdi call from a caller's thread: refused on a closed or lost
// interface, serialised with the other caller threads.
#define USBLIBFTDI_CALL(call)                                                                                      \
    std::lock_guard<std::mutex> usb(m_usbMutex);                                                                    \
    {                                                                                                               \
        std::lock_guard<std::mutex> lock(m_mutex);                                                                  \
        const int failure = failureLocked();                                                                        \
        if (failure != USBIFtdiBackend::Ok)                                                                         \
            return failure;                                                                                         \
    }                                                                                                               \
    return check(call)

int USBLibFtdiInterface::read(void* buffer, unsigned toRead, unsigned* bytesRead)
{
    *bytesRead = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [&] {
        return m_closed || m_failure != USBIFtdiBackend::Ok || m_received.size() >= toRead;
    };
    if (m_readTimeout == 0)
        m_changed.wait(lock, ready);
    else
        m_changed.wait_for(lock, std::chrono::milliseconds(m_readTimeout), ready);
    if (m_closed)
        return USBIFtdiBackend::InvalidHandle;
    // Bytes that arrived before the device was lost are still delivered.
    if (m_received.size() < toRead && m_failure != USBIFtdiBackend::Ok)
        return m_failure;
    const size_t taken = std::min<size_t>(toRead, m_received.size());
    std::copy(m_received.begin(), m_received.begin() + static_cast<long>(taken), static_cast<unsigned char*>(buffer));
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(taken));
    *bytesRead = static_cast<unsigned>(taken);
    m_changed.notify_all();
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::write(const void* buffer, unsigned toWrite, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    unsigned timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
        timeout = m_writeTimeout;
    }
    const unsigned chunk = std::max(1u, m_context->writebuffer_chunksize);
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer)); // libusb's OUT buffers are not written
    unsigned written = 0;
    while (written < toWrite) {
        const int length = static_cast<int>(std::min(chunk, toWrite - written));
        int transferred = 0;
        const int result =
            libusb_bulk_transfer(m_context->usb_dev, static_cast<unsigned char>(m_context->in_ep), bytes + written,
                                 length, &transferred, timeout);
        written += static_cast<unsigned>(std::max(0, transferred));
        if (result == LIBUSB_ERROR_TIMEOUT)
            break; // D2XX: a time-out is no error, the count tells
        if (result < 0) {
            *bytesWritten = written;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failure == USBIFtdiBackend::Ok && result == LIBUSB_ERROR_NO_DEVICE)
                m_failure = USBIFtdiBackend::IoError;
            return USBIFtdiBackend::IoError;
        }
    }
    *bytesWritten = written;
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::setBaudRate(unsigned baudRate)
{
    if (baudRate == 0 || baudRate > 12000000)
        return USBIFtdiBackend::InvalidBaudRate;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
    }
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
    case SIO_DTR_DSR_HS: {
        USBLIBFTDI_CALL(ftdi_setflowctrl(m_context, static_cast<int>(flowControl)));
    }
    case SIO_XON_XOFF_HS: {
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
    USBLIBFTDI_CALL(ftdi_set_latency_timer(m_context, static_cast<unsigned char>(milliseconds)));
}

int USBLibFtdiInterface::setBitMode(unsigned mask, unsigned mode)
{
    if (mask > 0xFF || mode > 0xFF)
        return USBIFtdiBackend::InvalidParameter;
    USBLIBFTDI_CALL(ftdi_set_bitmode(m_context, static_cast<unsigned char>(mask), static_cast<unsigned char>(mode)));
}

unsigned USBLibFtdiInterface::wholePacketReadChunk(unsigned transferSize, unsigned maxPacketSize)
{
    // A bulk IN request that ends part way through a packet overflows when
    // the chip sends a whole one (the kernel's -EOVERFLOW): round up to whole
    // packets, within what libftdi takes.
    const unsigned packet = maxPacketSize > 0 ? maxPacketSize : 64;
    const unsigned rounded = (transferSize + packet - 1) / packet * packet;
    return std::max(packet, std::min(rounded, LargestReadChunk / packet * packet));
}

int USBLibFtdiInterface::setUSBParameters(unsigned inTransferSize, unsigned outTransferSize)
{
    // D2XX takes multiples of 64 up to 64 KiB; 0 leaves a direction as it is.
    const auto valid = [](unsigned size) { return size == 0 || (size % 64 == 0 && size <= 0x10000); };
    if (!valid(inTransferSize) || !valid(outTransferSize))
        return USBIFtdiBackend::InvalidParameter;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
    }
    if (outTransferSize != 0)
        ftdi_write_data_set_chunksize(m_context, outTransferSize);
    if (inTransferSize == 0)
        return USBIFtdiBackend::Ok;
    const unsigned readChunk = wholePacketReadChunk(inTransferSize, m_context->max_packet_size);
    // libftdi reallocates its read buffer: only between two reader transfers.
    return withReaderPaused([&] {
        const int result = ftdi_read_data_set_chunksize(m_context, readChunk);
        if (result == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readChunk = static_cast<int>(readChunk);
        }
        return check(result);
    });
}

int USBLibFtdiInterface::setTimeouts(unsigned readMilliseconds, unsigned writeMilliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int failure = failureLocked();
    if (failure != USBIFtdiBackend::Ok)
        return failure;
    m_readTimeout = readMilliseconds;
    m_writeTimeout = writeMilliseconds;
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::purge(unsigned mask)
{
    if (mask & ~unsigned(USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit))
        return USBIFtdiBackend::InvalidParameter;
    std::lock_guard<std::mutex> usb(m_usbMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
    }
    int status = USBIFtdiBackend::Ok;
    if (mask & USBIFtdiBackend::PurgeReceive) {
        status = withReaderPaused([&] {
            const int result = ftdi_tciflush(m_context);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.clear();
            return result;
        });
        status = check(status);
    }
    if (status == USBIFtdiBackend::Ok && (mask & USBIFtdiBackend::PurgeTransmit))
        status = check(ftdi_tcoflush(m_context));
    return status;
}

int USBLibFtdiInterface::queueStatus(unsigned* receiveBytes)
{
    *receiveBytes = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int failure = failureLocked();
    if (failure != USBIFtdiBackend::Ok)
        return failure;
    *receiveBytes = static_cast<unsigned>(m_received.size());
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::waitForData(unsigned minimumBytes, unsigned timeoutMs, unsigned* queued)
{
    *queued = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_closed || m_wakePending || m_failure != USBIFtdiBackend::Ok || m_received.size() >= minimumBytes;
    });
    m_wakePending = false;
    if (m_closed)
        return USBIFtdiBackend::InvalidHandle;
    // What arrived before a failure is still there to read.
    if (m_received.empty() && m_failure != USBIFtdiBackend::Ok)
        return m_failure;
    *queued = static_cast<unsigned>(m_received.size());
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::wakeWaiters()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return USBIFtdiBackend::InvalidHandle;
    m_wakePending = true;
    m_changed.notify_all();
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::readEepromImage(std::vector<std::uint8_t>* image)
{
    image->clear();
    std::lock_guard<std::mutex> usb(m_usbMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
    }
    // The raw words only: libftdi's decoding would judge the checksum and
    // print on a mismatch, where USBFtdiEepromImage reports it.
    if (ftdi_read_eeprom(m_context) < 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure != USBIFtdiBackend::Ok ? m_failure : USBIFtdiBackend::EepromReadFailed;
    }
    std::uint8_t bytes[256] = {};
    if (ftdi_get_eeprom_buf(m_context, bytes, sizeof(bytes)) < 0)
        return USBIFtdiBackend::EepromReadFailed;
    image->assign(std::begin(bytes), std::end(bytes));
    return USBIFtdiBackend::Ok;
}

int USBLibFtdiInterface::resetPort()
{
    std::lock_guard<std::mutex> usb(m_usbMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int failure = failureLocked();
        if (failure != USBIFtdiBackend::Ok)
            return failure;
    }
    return withReaderPaused([&] { return check(libusb_reset_device(m_context->usb_dev)); });
}

#undef USBLIBFTDI_CALL
