// A small usbdevfs client of an emulated device node: it claims interfaces,
// sends vendor requests and submits and reaps bulk IN requests itself, so
// that a test sees each request as the kernel would hand it back (status,
// length, the packets with their status bytes). It polls for completions as
// libusb does on the emulated node, which always polls writable.
#ifndef RAWUSBCLIENT_H
#define RAWUSBCLIENT_H

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RawUsbClient
{
public:
    using Clock = std::chrono::steady_clock;

    struct Completed
    {
        int status = 0;
        std::string bytes; // actual_length bytes, status bytes included
        Clock::time_point at;
    };

    explicit RawUsbClient(const QString& node) : m_fd(::open(node.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC)) {}
    ~RawUsbClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawUsbClient(const RawUsbClient&) = delete;
    RawUsbClient& operator=(const RawUsbClient&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Each returns the ioctl's result or -errno.
    int claim(unsigned interfaceIndex) { return call(USBDEVFS_CLAIMINTERFACE, &interfaceIndex); }
    int clearHalt(unsigned endpoint) { return call(USBDEVFS_CLEAR_HALT, &endpoint); }
    int reset() { return call(USBDEVFS_RESET, nullptr); }
    // A vendor request without data stage. The index names the interface
    // (1: A, 2: B), but for the baud rate of a chip other than the H ones.
    int vendorOut(int request, int value, int index)
    {
        usbdevfs_ctrltransfer transfer{};
        transfer.bRequestType = 0x40;
        transfer.bRequest = static_cast<std::uint8_t>(request);
        transfer.wValue = static_cast<std::uint16_t>(value);
        transfer.wIndex = static_cast<std::uint16_t>(index);
        transfer.timeout = 1000;
        return call(USBDEVFS_CONTROL, &transfer);
    }
    int setLatencyTimer(unsigned interfaceIndex, int milliseconds)
    {
        return vendorOut(0x09, milliseconds, static_cast<int>(interfaceIndex) + 1);
    }
    // The driver the kernel names for the interface ("" for none).
    std::string driverOf(unsigned interfaceIndex)
    {
        usbdevfs_getdriver driver{};
        driver.interface = interfaceIndex;
        if (call(USBDEVFS_GETDRIVER, &driver) < 0)
            return std::string();
        return std::string(driver.driver, strnlen(driver.driver, sizeof(driver.driver)));
    }

    // Submits a bulk IN request of `length` bytes on the endpoint (0x81: A, 0x83: B).
    int submitIn(unsigned endpoint, int length)
    {
        auto request = std::make_unique<Request>();
        request->buffer.assign(static_cast<size_t>(length), '\0');
        request->urb.type = USBDEVFS_URB_TYPE_BULK;
        request->urb.endpoint = static_cast<unsigned char>(endpoint);
        request->urb.buffer = length > 0 ? request->buffer.data() : nullptr;
        request->urb.buffer_length = length;
        const int result = call(USBDEVFS_SUBMITURB, &request->urb);
        if (result == 0)
            m_pending.push_back(std::move(request));
        return result;
    }
    // The next request that completes before `limit` passes, or none.
    std::optional<Completed> reap(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            usbdevfs_urb* done = nullptr;
            if (::ioctl(m_fd, USBDEVFS_REAPURBNDELAY, &done) == 0)
                return take(done);
            if (errno != EAGAIN || Clock::now() >= deadline)
                return std::nullopt;
            sched_yield();
        }
    }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    struct Request
    {
        std::vector<char> buffer;
        usbdevfs_urb urb{}; // last: it ends in a flexible array of isochronous frames
    };

    int call(unsigned long request, void* argument)
    {
        const int result = ::ioctl(m_fd, request, argument);
        return result < 0 ? -errno : result;
    }

    std::optional<Completed> take(usbdevfs_urb* done)
    {
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (&(*it)->urb != done)
                continue;
            Completed completed;
            completed.at = Clock::now();
            completed.status = done->status;
            completed.bytes.assign((*it)->buffer.data(), static_cast<size_t>(std::max(0, done->actual_length)));
            m_pending.erase(it);
            return completed;
        }
        return std::nullopt;
    }

    int m_fd = -1;
    std::list<std::unique_ptr<Request>> m_pending;
};

#endif
