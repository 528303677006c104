// The chips of a SimFtdiBus as USB devices in a umockdev test bed: each chip
// is a device on bus 1 (port n+1, address n+2 for the n-th chip) with the
// sysfs attributes and descriptors of its type, and a SimUsbDevice playing
// it behind its device node. Programs running with the umockdev preload
// library and UMOCKDEV_DIR set to rootDirectory() see the devices through
// libusb as they would see the real ones.
//
// The handlers run on a thread of their own (sim-usb-loop) with its own
// GLib main context, which also watches the chips: one that is unplugged
// leaves the test bed (its sysfs device is removed with a "remove" event).
//
// The chips of a test bed have no host buffer (SimFtdiChip::setHostBuffer):
// the program under emulation keeps its own, and the chip holds its FIFO
// only; they get it back when the test bed goes.
//
// Creating a test bed sets UMOCKDEV_DIR in this process's environment (that
// is how umockdev works); create it before starting threads that read the
// environment.
#ifndef SIMUSBTESTBED_H
#define SIMUSBTESTBED_H

#include "SimUsbFault.h"
#include "SimUsbInEndpoint.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

class SimFtdiBus;
class SimFtdiChip;
class SimUsbDevice;

class SimUsbTestbed
{
public:
    explicit SimUsbTestbed(std::shared_ptr<SimFtdiBus> bus);
    ~SimUsbTestbed();
    SimUsbTestbed(const SimUsbTestbed&) = delete;
    SimUsbTestbed& operator=(const SimUsbTestbed&) = delete;

    // False with a message when umockdev could not set up a device.
    bool isValid() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    // What UMOCKDEV_DIR must hold for a program to see the devices.
    QString rootDirectory() const;
    // The device node of a chip, e.g. "/dev/bus/usb/001/002"; empty for a chip not presented.
    QString deviceNode(const std::shared_ptr<SimFtdiChip>& chip) const;

    // Unplugs the chip and takes its device out of the test bed at once.
    void unplug(const std::shared_ptr<SimFtdiChip>& chip);

    // Waits until no client holds a port of the chip open, e.g. after a
    // program ended without releasing its interfaces; false when `limit` passed first.
    bool waitUntilPortsClosed(const std::shared_ptr<SimFtdiChip>& chip, std::chrono::milliseconds limit);

    // Makes the chip's device node open to nobody (mode 0000: only a process
    // whose capabilities override file permissions gets in, as root does;
    // drop CAP_DAC_OVERRIDE to see what a user without udev rules sees) or
    // to everyone (mode 0666).
    bool setAccessRestricted(const std::shared_ptr<SimFtdiChip>& chip, bool restricted);
    // The kernel's serial driver holds the chip's interfaces until a program detaches it.
    void setKernelDriverBound(const std::shared_ptr<SimFtdiChip>& chip, bool bound);
    int kernelDriverDetachCount(const std::shared_ptr<SimFtdiChip>& chip) const;

    // A fault of the bulk IN endpoint of the chip's interface (0: A, 1: B);
    // false for a chip or interface the test bed does not present.
    bool injectInFault(const std::shared_ptr<SimFtdiChip>& chip, int interfaceIndex, const SimUsbFault& fault);
    // What each interface's bulk IN endpoint of the chip sent and lost; empty for a chip not presented.
    std::vector<SimUsbInEndpoint::Counters> inCounters(const std::shared_ptr<SimFtdiChip>& chip);

private:
    struct Presented
    {
        std::shared_ptr<SimUsbDevice> device;
        QString sysfsPath;
        QString node;
        bool removed = false;
    };

    void run();
    // Runs `call` on the handler thread and waits for it.
    void runOnLoop(const std::function<void()>& call);
    static int watchChips(void* self);
    void removeUnplugged();
    const Presented* find(const std::shared_ptr<SimFtdiChip>& chip) const;

    UMockdevTestbed* m_testbed = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::vector<Presented> m_devices;
    QString m_error;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_clientGone;
    bool m_attached = false;
};

#endif
