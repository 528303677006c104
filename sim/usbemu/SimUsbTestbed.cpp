/*
 * Presents each chip of a SimFtdiBus as a USB device in a umockdev test bed and serves the
 * devices' ioctls from SimUsbDevice handlers on a thread of its own. The constructor adds one text
 * record per chip, starts the thread and blocks until run() has attached the handlers under that
 * thread's own GLib main context. A record that umockdev refuses ends construction before any
 * thread exists. Afterwards unplug, setKernelDriverBound, injectInFault and inCounters hand their
 * work to that context through runOnLoop and wait for it, while a 10 ms timer on the same context
 * takes unplugged chips out of the test bed. The destructor quits the loop, joins the thread and
 * gives the chips their host buffers back.
 */
#include "SimUsbTestbed.h"

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimUsbDescriptors.h"
#include "SimUsbDevice.h"

#include <umockdev.h>

#include <pthread.h>
#include <sys/stat.h>

namespace {

// How often the handler thread looks for chips that were unplugged.
const unsigned WatchIntervalMs = 10;

QString hex(const QByteArray& bytes)
{
    // toHex yields two lowercase hex digits per byte, the form the record's H: line carries.
    return QString::fromLatin1(bytes.toHex());
}

// A device record in umockdev's text format.
QString deviceRecord(const SimFtdiChip& chip, int number, const QString& sysfsPath, const QString& node)
{
    const int type = chip.chipType();
    // Addresses start at 2 for the first chip: number 2 (the third chip) gets address 4, written
    // "004" as DEVNUM and 4 as devnum; the constructor derives the node name from the same number
    // + 2.
    const int address = number + 2;
    // Each line is one umockdev field: P the sysfs path, N the device node, E a udev property, A a
    // sysfs attribute and H a binary attribute in hex.
    QString record;
    record += QStringLiteral("P: %1\n").arg(sysfsPath.mid(4)); // without "/sys"
    record += QStringLiteral("N: %1\n").arg(node.mid(5));      // without "/dev/"
    record += QStringLiteral("E: DEVNAME=%1\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n").arg(node);
    record += QStringLiteral("E: BUSNUM=001\nE: DEVNUM=%1\n").arg(address, 3, 10, QLatin1Char('0'));
    // The product ID is written as four zero-padded lowercase hex digits, the same form idProduct
    // gets below.
    record += QStringLiteral("E: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=%1\nE: SUBSYSTEM=usb\n")
                  .arg(SimUsbDescriptors::productId(type), 4, 16, QLatin1Char('0'));
    record += QStringLiteral("A: busnum=1\nA: devnum=%1\n").arg(address);
    record += QStringLiteral("A: idVendor=0403\nA: idProduct=%1\nA: bcdDevice=%2\n")
                  .arg(SimUsbDescriptors::productId(type), 4, 16, QLatin1Char('0'))
                  .arg(SimUsbDescriptors::releaseNumber(type), 4, 16, QLatin1Char('0'));
    record += QStringLiteral("A: speed=%1\n").arg(SimUsbDescriptors::highSpeed(type) ? 480 : 12);
    record += QStringLiteral("A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bDeviceClass=00\n");
    record += QStringLiteral("A: bNumInterfaces= %1\n").arg(SimUsbDescriptors::interfaceCount(type));
    record += QStringLiteral("A: manufacturer=FTDI\nA: product=%1\nA: serial=%2\n")
                  .arg(chip.description(), chip.serialNumber());
    // The descriptors attribute is the device descriptor directly followed by the configuration
    // descriptor of the chip's type.
    record += QStringLiteral("H: descriptors=%1\n")
                  .arg(hex(SimUsbDescriptors::deviceDescriptor(type) + SimUsbDescriptors::configurationDescriptor(type)));
    return record;
}

} // namespace

SimUsbTestbed::SimUsbTestbed(std::shared_ptr<SimFtdiBus> bus)
{
    m_testbed = umockdev_testbed_new();
    const std::vector<std::shared_ptr<SimFtdiChip>> chips = bus->chips();
    for (size_t i = 0; i < chips.size(); ++i) {
        const int number = static_cast<int>(i);
        Presented presented;
        // For the first chip (i = 0) the sysfs path ends in "usb1/1-1" and the node is
        // "/dev/bus/usb/001/002", matching port number + 1 and address number + 2 in deviceRecord.
        presented.sysfsPath = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(number + 1);
        presented.node = QStringLiteral("/dev/bus/usb/001/%1").arg(number + 2, 3, 10, QLatin1Char('0'));
        GError* error = nullptr;
        const QByteArray record = deviceRecord(*chips[i], number, presented.sysfsPath, presented.node).toUtf8();
        // On the first refused record the constructor returns with m_error set and no thread,
        // context or loop; the chips added before it stay in m_devices, so the destructor still
        // restores their host buffers.
        if (!umockdev_testbed_add_from_string(m_testbed, record.constData(), &error)) {
            m_error = QStringLiteral("umockdev refused the device of %1: %2")
                          .arg(chips[i]->serialNumber(), QString::fromUtf8(error ? error->message : "?"));
            if (error)
                g_error_free(error);
            return;
        }
        // The host buffer is switched off only after umockdev accepted the device, so m_devices
        // holds exactly the chips whose buffer the destructor must switch back on.
        chips[i]->setHostBuffer(false);
        presented.device = std::make_shared<SimUsbDevice>(bus, chips[i]);
        // The observer takes m_mutex before notifying, so a waitUntilPortsClosed caller cannot
        // miss the wake-up between checking the ports and starting to wait.
        presented.device->setClientGoneObserver([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clientGone.notify_all();
        });
        m_devices.push_back(presented);
    }
    // The context belongs to this test bed alone; run() makes it the handler thread's default, so
    // the handlers and the watch are dispatched only there.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting for m_attached under the mutex also makes any m_error that run() set while attaching
    // visible here, so isValid() is accurate once the constructor returns.
    m_ready.wait(lock, [&] { return m_attached; });
}

SimUsbTestbed::~SimUsbTestbed()
{
    // Not joinable when construction stopped at a refused record; then m_loop and m_context are
    // null and are skipped below.
    if (m_thread.joinable()) {
        // Quit from within the loop: a quit that came before the thread
        // entered g_main_loop_run would be forgotten, and the loop would run on.
        g_main_context_invoke(
            m_context,
            [](void* loop) -> int {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_context)
        g_main_context_unref(m_context);
    // The loop thread has stopped by now, so no handler is still using a chip when its host buffer
    // comes back.
    for (const Presented& presented : m_devices)
        presented.device->chip()->setHostBuffer(true);
    // The devices are dropped before the test bed they were attached to is released.
    m_devices.clear();
    g_object_unref(m_testbed);
}

void SimUsbTestbed::run()
{
    pthread_setname_np(pthread_self(), "sim-usb-loop");
    g_main_context_push_thread_default(m_context);
    // The handlers run in the main context of the thread that attaches them.
    for (const Presented& presented : m_devices) {
        GError* error = nullptr;
        const QByteArray node = presented.node.toUtf8();
        // An attach failure is recorded but does not stop the loop: the remaining devices are
        // still attached and served, and m_error keeps only the last failure.
        if (!umockdev_testbed_attach_ioctl(m_testbed, node.constData(), presented.device->handler(), &error)) {
            m_error = QStringLiteral("umockdev could not attach %1: %2")
                          .arg(presented.node, QString::fromUtf8(error ? error->message : "?"));
            if (error)
                g_error_free(error);
        }
    }
    // The timer polls every WatchIntervalMs, so a chip unplugged directly rather than through
    // unplug() still leaves the test bed within about 10 ms.
    GSource* watch = g_timeout_source_new(WatchIntervalMs);
    // The cast fits watchChips, whose int return matches gboolean; no destroy notify is passed,
    // since the source is destroyed below before this object goes.
    g_source_set_callback(watch, reinterpret_cast<GSourceFunc>(&SimUsbTestbed::watchChips), this, nullptr);
    g_source_attach(watch, m_context);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex only after the handlers and the watch are in place, so the
        // constructor cannot return before the devices answer.
        m_attached = true;
    }
    m_ready.notify_all();
    // Blocks until the destructor's quit runs inside this loop.
    g_main_loop_run(m_loop);
    // g_source_destroy takes the timer out of the context, and g_source_unref then drops the
    // reference g_timeout_source_new returned.
    g_source_destroy(watch);
    g_source_unref(watch);
    for (const Presented& presented : m_devices) {
        const QByteArray node = presented.node.toUtf8();
        // Every node is detached, removed devices included; failures are not collected here.
        umockdev_testbed_detach_ioctl(m_testbed, node.constData(), nullptr);
    }
    g_main_context_pop_thread_default(m_context);
}

int SimUsbTestbed::watchChips(void* self)
{
    static_cast<SimUsbTestbed*>(self)->removeUnplugged();
    // Returning G_SOURCE_CONTINUE keeps the timer firing until the source is destroyed after the
    // loop ends.
    return G_SOURCE_CONTINUE;
}

void SimUsbTestbed::removeUnplugged()
{
    // Runs only on the loop thread, from the timer or through runOnLoop, so the removed flags need
    // no lock.
    for (Presented& presented : m_devices) {
        // The removed flag makes each device leave once, although the chip stays unplugged and the
        // timer keeps firing.
        if (presented.removed || !presented.device->chip()->isUnplugged())
            continue;
        // Order: the handler's device is disconnected, then the "remove" uevent is sent while the
        // sysfs device still exists, then the device is taken out of the test bed.
        presented.device->disconnect();
        presented.removed = true;
        const QByteArray path = presented.sysfsPath.toUtf8();
        umockdev_testbed_uevent(m_testbed, path.constData(), "remove");
        umockdev_testbed_remove_device(m_testbed, path.constData());
    }
}

void SimUsbTestbed::unplug(const std::shared_ptr<SimFtdiChip>& chip)
{
    chip->unplug();
    // Removing through the loop means the device is gone when unplug returns rather than at the
    // next timer tick; capturing by reference holds because runOnLoop waits.
    runOnLoop([&] { removeUnplugged(); });
}

void SimUsbTestbed::runOnLoop(const std::function<void()>& call)
{
    struct Job
    {
        const std::function<void()>* call;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    } job;
    // The Job lives on this stack frame, which holds because this function does not return until
    // the callback has marked it finished.
    job.call = &call;
    // g_main_context_invoke runs the callback at once when the calling thread can own the context,
    // and otherwise queues it for the loop thread.
    g_main_context_invoke(
        m_context,
        [](void* data) -> int {
            auto* running = static_cast<Job*>(data);
            (*running->call)();
            // finished is set and notified under the Job's mutex, so the waiter cannot wake,
            // return and destroy the Job before this lock is released.
            std::lock_guard<std::mutex> lock(running->mutex);
            running->finished = true;
            running->done.notify_all();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock<std::mutex> lock(job.mutex);
    job.done.wait(lock, [&] { return job.finished; });
}

QString SimUsbTestbed::rootDirectory() const
{
    // umockdev returns a newly allocated string, freed with g_free once copied into the QString.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    const QString text = QString::fromUtf8(root);
    g_free(root);
    return text;
}

const SimUsbTestbed::Presented* SimUsbTestbed::find(const std::shared_ptr<SimFtdiChip>& chip) const
{
    for (const Presented& presented : m_devices) {
        // Chips match by shared_ptr identity; removed devices still match, so an unplugged chip
        // keeps its node. The returned pointer stays valid because m_devices is not changed
        // between construction and destruction.
        if (presented.device->chip() == chip)
            return &presented;
    }
    return nullptr;
}

QString SimUsbTestbed::deviceNode(const std::shared_ptr<SimFtdiChip>& chip) const
{
    const Presented* presented = find(chip);
    return presented ? presented->node : QString();
}

bool SimUsbTestbed::setAccessRestricted(const std::shared_ptr<SimFtdiChip>& chip, bool restricted)
{
    const Presented* presented = find(chip);
    if (!presented)
        return false;
    // The root directory holds the test bed's /dev tree, e.g. root + "/dev/bus/usb/001/002" for
    // the first chip; the mode is changed on the calling thread.
    const QByteArray path = (rootDirectory() + presented->node).toUtf8();
    // False when chmod fails, as well as for a chip not presented.
    return ::chmod(path.constData(), restricted ? 0000 : 0666) == 0;
}

void SimUsbTestbed::setKernelDriverBound(const std::shared_ptr<SimFtdiChip>& chip, bool bound)
{
    const Presented* presented = find(chip);
    // The flag is changed on the loop thread, where the handler runs.
    if (presented)
        runOnLoop([&] { presented->device->setKernelDriverBound(bound); });
}

int SimUsbTestbed::kernelDriverDetachCount(const std::shared_ptr<SimFtdiChip>& chip) const
{
    const Presented* presented = find(chip);
    // Read on the calling thread, not through the loop; 0 for a chip not presented.
    return presented ? presented->device->kernelDriverDetachCount() : 0;
}

bool SimUsbTestbed::injectInFault(const std::shared_ptr<SimFtdiChip>& chip, int interfaceIndex,
                                  const SimUsbFault& fault)
{
    const Presented* presented = find(chip);
    if (!presented)
        return false;
    bool injected = false;
    // injected is written on the loop thread and read here only after runOnLoop has waited for it.
    runOnLoop([&] { injected = presented->device->injectInFault(interfaceIndex, fault); });
    return injected;
}

std::vector<SimUsbInEndpoint::Counters> SimUsbTestbed::inCounters(const std::shared_ptr<SimFtdiChip>& chip)
{
    std::vector<SimUsbInEndpoint::Counters> counters;
    const Presented* presented = find(chip);
    if (presented)
        runOnLoop([&] { counters = presented->device->inCounters(); });
    return counters;
}

bool SimUsbTestbed::waitUntilPortsClosed(const std::shared_ptr<SimFtdiChip>& chip, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for checks the predicate before waiting, so it returns true at once when no port is
    // open or the chip has no ports; each client-gone notification, from any device, re-checks
    // this chip's ports.
    return m_clientGone.wait_for(lock, limit, [&] {
        for (int port = 0; port < chip->portCount(); ++port) {
            if (chip->isOpen(port))
                return false;
        }
        return true;
    });
}
