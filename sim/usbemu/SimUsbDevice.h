// One virtual FTDI chip played at the USB level: the umockdev ioctl handler
// of its usbdevfs node. It answers what libusb asks of the kernel
// (capabilities, claiming and releasing interfaces, control transfers, URBs
// submitted, reaped and discarded, port reset, the driver of an interface
// and detaching it), and turns the chip's vendor requests and bulk traffic
// into operations of the SimFtdiBus on the chip behind it:
//
// - claiming interface i opens the chip's port i on the bus (a port the
//   chip refuses, e.g. held by another process, gives EBUSY); releasing it,
//   or the client closing its file, closes the port;
// - vendor requests: purge (0x00), flow control (0x02), baud rate (0x03,
//   the divisor decoded back to the rate), data characteristics (0x04),
//   latency timer (0x09/0x0A), bit mode (0x0B), modem status (0x05),
//   EEPROM words (0x90, from a SimUsbEeprom built from the chip's EEPROM
//   serial number); the bus logs them on the chip as the D2XX calls would;
// - bulk OUT: written to the port as it came (zero bytes on an FT2232H's
//   interface A are the chip's block requests);
// - bulk IN: packets of the port's bytes as the chip sends them, at the
//   rate it carries, with its latency timer (SimUsbInEndpoint); injected
//   faults (SimUsbFault) per interface;
// - USBDEVFS_RESET from one client force-releases the interfaces other
//   clients claimed, as the kernel does for usbfs (which has no reset
//   hooks): their pending requests end with -ESHUTDOWN, their ports close,
//   and a kernel serial driver present on the device binds them again.
//
// libusb under umockdev polls its file continuously while it waits for a
// transfer (the emulated node is a socket and always polls writable), so
// the device advances on each reap: pending IN requests are served then.
//
// A chip that is unplugged loses its device: requests still pending
// complete with -ESHUTDOWN, later calls fail with ENODEV.
//
// Runs on the thread whose GLib main context attached it; only the atomic
// detach count is read from elsewhere (SimUsbTestbed runs the other calls
// on that thread). A client that goes once that thread has stopped is
// forgotten on umockdev's thread, which GLib lets run the call itself.
#ifndef SIMUSBDEVICE_H
#define SIMUSBDEVICE_H

#include "SimUsbEeprom.h"
#include "SimUsbFault.h"
#include "SimUsbInEndpoint.h"
#include "USBIFtdiBackend.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GObject GObject;

class SimFtdiBus;
class SimFtdiChip;

class SimUsbDevice
{
public:
    SimUsbDevice(std::shared_ptr<SimFtdiBus> bus, std::shared_ptr<SimFtdiChip> chip);
    ~SimUsbDevice();
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    // The handler to attach to the device node.
    UMockdevIoctlBase* handler() const { return m_handler; }
    const std::shared_ptr<SimFtdiChip>& chip() const { return m_chip; }
    int interfaceCount() const { return static_cast<int>(m_interfaces.size()); }

    // The device went: pending requests end, every later call gives ENODEV.
    void disconnect();
    bool isConnected() const { return m_connected; }

    // The kernel's serial driver holds every interface until a client
    // detaches it (USBDEVFS_IOCTL with USBDEVFS_DISCONNECT). Once bound, the
    // driver is present on the device: it binds again every interface that
    // a USB reset took from a client.
    void setKernelDriverBound(bool bound);
    // Called on the handler thread each time a client has gone.
    void setClientGoneObserver(std::function<void()> observer) { m_clientGone = std::move(observer); }
    int kernelDriverDetachCount() const { return m_detaches.load(); }

    // A fault of the interface's bulk IN endpoint; false for an interface the chip does not have.
    bool injectInFault(int interfaceIndex, const SimUsbFault& fault);
    // What each interface's bulk IN endpoint sent and lost.
    std::vector<SimUsbInEndpoint::Counters> inCounters() const;

private:
    static constexpr int MaxInterfaces = 2;
    struct Urb
    {
        UMockdevIoctlData* data = nullptr; // the client's usbdevfs_urb, referenced
        unsigned long clientAddress = 0;
        int interfaceIndex = 0;
        SimUsbInEndpoint::Request in; // a bulk IN request's packets so far
    };
    struct Client
    {
        // Bulk IN requests by interface, oldest first.
        std::array<std::deque<Urb>, MaxInterfaces> pendingIn;
        std::deque<Urb> completed;
        // libusb releases its interfaces before a port reset and claims them
        // again after it: the chip sees the reset on the port claimed again.
        std::vector<int> released;
        std::vector<int> resetPending;
    };
    // A client is one open file of the device node. umockdev reuses the
    // memory of a client object that went, so clients carry an ID of ours.
    using ClientId = std::uint64_t;
    struct Interface
    {
        Interface(int chipType, int index) : in(chipType, index) {}
        ClientId claimedBy = 0;
        USBIFtdiBackend::Handle handle = 0;
        bool kernelDriver = false;
        SimUsbInEndpoint in;
    };

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handleIoctl(UMockdevIoctlClient* client);
    // The ID of a client, given on its first ioctl. umockdev emits no signal
    // when a client goes (a program closing its file or ending): its object
    // is finalized, on umockdev's own thread, and the device then forgets
    // the client on the handler thread.
    ClientId idOf(UMockdevIoctlClient* client);
    void forgetClient(ClientId client);

    // Each returns the ioctl's result (>= 0) or -errno.
    long claim(ClientId client, unsigned interfaceIndex);
    long release(ClientId client, unsigned interfaceIndex);
    long clearHalt(ClientId client, UMockdevIoctlData* argument);
    long control(UMockdevIoctlData* argument);
    long submit(ClientId client, UMockdevIoctlData* argument);
    long reap(ClientId client, UMockdevIoctlData* argument);
    long discard(ClientId client, UMockdevIoctlData* argument);
    long driverOf(UMockdevIoctlData* argument);
    long driverIoctl(UMockdevIoctlData* argument);
    long resetDevice(ClientId client);

    // A control request: the setup packet, the data stage in or out. Returns
    // the bytes of the data stage or -EPIPE for a request the chip stalls.
    long controlRequest(const unsigned char setup[8], std::string* data);
    long vendorRequest(int request, int value, int index, std::string* data);
    int portOfIndex(int index) const;
    // The interface of a bulk endpoint address, or -1.
    int interfaceOfEndpoint(unsigned endpoint) const;

    // Fills the client's pending IN requests that have something to carry.
    void serveIn(Client& client);
    // Ends the client's pending IN requests on the interface with `status`.
    void endPendingIn(Client& client, int interfaceIndex, int status);
    // Takes the interface from whoever claimed it; the port closes.
    void unclaim(Interface& interface);
    void complete(Urb& urb, int status, const std::string& payload);
    int listIndexOf(int port) const;

    const std::shared_ptr<SimFtdiBus> m_bus;
    const std::shared_ptr<SimFtdiChip> m_chip;
    const int m_chipType;
    const SimUsbEeprom m_eeprom;
    const QString m_product;
    UMockdevIoctlBase* m_handler = nullptr;
    bool m_connected = true;
    bool m_kernelDriverPresent = false;
    std::vector<Interface> m_interfaces;
    std::map<ClientId, Client> m_clients;
    ClientId m_nextClientId = 0;
    std::function<void()> m_clientGone;
    // What a client's end notice reaches: this device until it is destroyed.
    struct NoticeTarget
    {
        std::mutex mutex;
        SimUsbDevice* device = nullptr;
    };
    const std::shared_ptr<NoticeTarget> m_noticeTarget = std::make_shared<NoticeTarget>();
    std::atomic<int> m_detaches{0};
    std::vector<GObject*> m_releaseAfterAnswer; // held until the current ioctl is answered
};

#endif
