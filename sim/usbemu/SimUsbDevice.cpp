/*
 * Emulates the usbfs side of a chip on the bus for umockdev. Every ioctl a client sends to the
 * device node arrives in handleIoctl, which passes it to claim, control, submit, reap or another
 * handler and completes it with a result or a negative errno. Claiming an interface opens the
 * matching port through SimFtdiBus. Bulk OUT writes go straight to that handle, while bulk IN
 * requests wait per client and interface until a reap lets the interface's IN endpoint serve them.
 * Finished URBs queue in the client's completed list and are handed out one per reap. Clients are
 * told apart by an id stored on umockdev's client object, and a weak reference forgets a client's
 * claims and requests once that object goes away.
 */
#include "SimUsbDevice.h"

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimUsbDescriptors.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The modem-status answer: modem status (CTS and DSR set) and line status
// (transmitter empty), as the chip also puts them before every packet.
const char ModemStatus[2] = {0x31, 0x60};

// Drops the error, because callers only test for a null result and turn it into -EFAULT. Callers
// unref a non-null result once they are done with it.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return resolved;
}

// Reads a little-endian 16-bit field, as in the setup packet: bytes 0x09, 0x04 give 0x0409.
std::uint16_t wordAt(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The baud rate of an FTDI divisor: 14 integer bits, a fraction of eighths
// coded in three bits, on a 3 MHz base clock, or 12 MHz on the H chips
// when bit 17 says so.
unsigned baudRateOf(unsigned encoded, bool highSpeedChip)
{
    static const int eighthsOfCode[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    // The three-bit code picks, through the table above, the eighths added to the integer divisor.
    const unsigned integer = encoded & 0x3FFF;
    const unsigned code = (encoded >> 14) & 7;
    const double base = (highSpeedChip && (encoded & 0x20000)) ? 12e6 : 3e6;
    // Divisors 0 and 1 with no fraction are special cases: 0 gives the full base clock, and 1
    // gives two thirds of it (2 MHz on the 3 MHz base).
    if (integer == 0 && code == 0)
        return static_cast<unsigned>(base);
    if (integer == 1 && code == 0)
        return static_cast<unsigned>(base * 2 / 3);
    // The base is divided by integer + eighths/8: integer 26 with code 0 on the 3 MHz base gives
    // 3e6 × 8 / 208 ≈ 115385 baud.
    return static_cast<unsigned>(std::lround(base * 8 / (integer * 8.0 + eighthsOfCode[code])));
}

} // namespace

// The chip type is read once from the chip and fixes the interfaces, descriptors and EEPROM image
// for the device's life. The interface count is capped at MaxInterfaces.
SimUsbDevice::SimUsbDevice(std::shared_ptr<SimFtdiBus> bus, std::shared_ptr<SimFtdiChip> chip)
    : m_bus(std::move(bus)),
      m_chip(std::move(chip)),
      m_chipType(m_chip->chipType()),
      m_eeprom(m_chipType, QStringLiteral("FTDI"), m_chip->description(), m_chip->eepromSerialNumber()),
      m_product(m_chip->description())
{
    const int count = std::min(MaxInterfaces, SimUsbDescriptors::interfaceCount(m_chipType));
    m_interfaces.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index)
        m_interfaces.emplace_back(m_chipType, index);
    m_handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    // The notice target is shared with pending client-gone notices, so it outlives the device, and
    // those notices reach the device only through this pointer.
    m_noticeTarget->device = this;
}

SimUsbDevice::~SimUsbDevice()
{
    {
        // Clearing the pointer under the mutex first means a client-gone notice that runs later
        // finds no device and does nothing.
        std::lock_guard<std::mutex> lock(m_noticeTarget->mutex);
        m_noticeTarget->device = nullptr;
    }
    // Disconnecting first keeps umockdev from calling into a device that is being destroyed.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    // Dropping the callback keeps forgetClient below from reporting each remaining client.
    m_clientGone = nullptr;
    // forgetClient erases the entry, so taking the first entry until none remain closes every
    // claimed port and unrefs every held URB.
    while (!m_clients.empty())
        forgetClient(m_clients.begin()->first);
    g_object_unref(m_handler);
}

// Signal trampoline. handleIoctl always returns true, so every ioctl counts as handled here.
int SimUsbDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<SimUsbDevice*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

// The id lives on the umockdev client as qdata. Ids start at 1 from the pre-incremented counter,
// so 0 means the client has none yet.
SimUsbDevice::ClientId SimUsbDevice::idOf(UMockdevIoctlClient* client)
{
    static const GQuark key = g_quark_from_static_string("trevok-sim-usb-client");
    ClientId id = static_cast<ClientId>(GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(client), key)));
    if (id != 0)
        return id;
    id = ++m_nextClientId;
    g_object_set_qdata(G_OBJECT(client), key, GSIZE_TO_POINTER(static_cast<gsize>(id)));
    struct Gone
    {
        GMainContext* context;
        std::shared_ptr<NoticeTarget> target;
        ClientId id;
    };
    // The notice holds the handler thread's main context and the shared notice target, not the
    // device, so it stays valid however long it waits.
    auto* gone = new Gone{g_main_context_ref(g_main_context_get_thread_default()), m_noticeTarget, id};
    g_object_weak_ref(
        G_OBJECT(client),
        [](gpointer data, GObject*) {
            // On umockdev's thread: hand over to the handler thread. Once
            // that thread has stopped, GLib runs the call here, and the
            // device may be gone or going.
            g_main_context_invoke_full(
                static_cast<Gone*>(data)->context, G_PRIORITY_DEFAULT,
                [](gpointer note) -> gboolean {
                    // Runs on the handler thread's context. Under the mutex, a null device means
                    // the device is already destroyed and the notice does nothing. The destroy
                    // function then drops the context reference and frees the notice.
                    const Gone& notice = *static_cast<Gone*>(note);
                    std::lock_guard<std::mutex> lock(notice.target->mutex);
                    if (notice.target->device)
                        notice.target->device->forgetClient(notice.id);
                    return G_SOURCE_REMOVE;
                },
                data,
                [](gpointer note) {
                    g_main_context_unref(static_cast<Gone*>(note)->context);
                    delete static_cast<Gone*>(note);
                });
        },
        gone);
    return id;
}

// Closes the port of every interface the client claimed, unrefs the data of its pending and
// completed URBs, erases its state, and then reports through m_clientGone if one is set. For a
// client without state, only the claims and the callback apply.
void SimUsbDevice::forgetClient(ClientId client)
{
    for (Interface& interface : m_interfaces) {
        if (interface.claimedBy == client)
            unclaim(interface);
    }
    const auto found = m_clients.find(client);
    if (found != m_clients.end()) {
        for (std::deque<Urb>& pending : found->second.pendingIn) {
            for (Urb& urb : pending)
                g_object_unref(urb.data);
        }
        for (Urb& urb : found->second.completed)
            g_object_unref(urb.data);
        m_clients.erase(found);
    }
    if (m_clientGone)
        m_clientGone();
}

bool SimUsbDevice::handleIoctl(UMockdevIoctlClient* ioctlClient)
{
    const ClientId client = idOf(ioctlClient);
    const unsigned long request = umockdev_ioctl_client_get_request(ioctlClient);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(ioctlClient);
    // Argument buffers resolved for the answer are unref'd only after the ioctl is completed.
    std::vector<GObject*> releaseAfterwards;
    long result = -ENOTTY;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        if (!m_connected) {
            result = -ENODEV;
            break;
        }
        UMockdevIoctlData* capabilities = resolve(argument, 0, sizeof(std::uint32_t));
        if (!capabilities) {
            result = -EFAULT;
            break;
        }
        // Reports bulk continuation and no packet size limit, so a client may submit bulk
        // transfers of any length as single URBs.
        std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        umockdev_ioctl_data_update(capabilities, 0, reinterpret_cast<guint8*>(&value), sizeof(value));
        releaseAfterwards.push_back(G_OBJECT(capabilities));
        result = 0;
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = resolve(argument, 0, sizeof(unsigned));
        if (!number) {
            result = -EFAULT;
            break;
        }
        unsigned interfaceIndex = 0;
        std::memcpy(&interfaceIndex, number->data, sizeof(interfaceIndex));
        releaseAfterwards.push_back(G_OBJECT(number));
        result = request == USBDEVFS_CLAIMINTERFACE ? claim(client, interfaceIndex) : release(client, interfaceIndex);
        break;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* setting = resolve(argument, 0, sizeof(usbdevfs_setinterface));
        if (!setting) {
            result = -EFAULT;
            break;
        }
        usbdevfs_setinterface value{};
        std::memcpy(&value, setting->data, sizeof(value));
        releaseAfterwards.push_back(G_OBJECT(setting));
        // Only alternate setting 0 exists on each interface.
        result = !m_connected ? -ENODEV
            : (value.interface < m_interfaces.size() && value.altsetting == 0) ? 0
                                                                                 : -EINVAL;
        break;
    }
    case USBDEVFS_SETCONFIGURATION:
        result = m_connected ? 0 : -ENODEV;
        break;
    case USBDEVFS_CLEAR_HALT:
        result = clearHalt(client, argument);
        break;
    case USBDEVFS_CONTROL:
        result = control(argument);
        break;
    case USBDEVFS_SUBMITURB:
        result = submit(client, argument);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        result = reap(client, argument);
        break;
    case USBDEVFS_DISCARDURB:
        result = discard(client, argument);
        break;
    case USBDEVFS_RESET:
        result = resetDevice(client);
        break;
    case USBDEVFS_GETDRIVER:
        result = driverOf(argument);
        break;
    case USBDEVFS_IOCTL:
        result = driverIoctl(argument);
        break;
    default:
        result = -ENOTTY;
        break;
    }
    // A negative result is reported as -1 with its errno, and anything else as the return value.
    if (result < 0)
        umockdev_ioctl_client_complete(ioctlClient, -1, static_cast<int>(-result));
    else
        umockdev_ioctl_client_complete(ioctlClient, result, 0);
    for (GObject* object : releaseAfterwards)
        g_object_unref(object);
    // URBs and pointer slots handed out by reap are released here, after the client has received
    // the answer that points to them.
    for (GObject* object : m_releaseAfterAnswer)
        g_object_unref(object);
    m_releaseAfterAnswer.clear();
    return true;
}

// A dual-interface chip lists each port at its location ID plus 1 + port, and a single-interface
// chip at the chip's own location. The USB ID must also match. For example, location 0x20 with
// port 1 looks for 0x22. The bus list is rebuilt on every call, and -1 means no entry matched.
int SimUsbDevice::listIndexOf(int port) const
{
    const bool dual = interfaceCount() == 2;
    const std::uint32_t location = m_chip->locationId() + (dual ? 1 + static_cast<std::uint32_t>(port) : 0);
    unsigned count = 0;
    m_bus->createDeviceInfoList(&count);
    std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
    unsigned filled = 0;
    m_bus->getDeviceInfoList(nodes.data(), count, &filled);
    for (unsigned i = 0; i < filled; ++i) {
        if (nodes[i].locationId == location && nodes[i].id == m_chip->usbId())
            return static_cast<int>(i);
    }
    return -1;
}

// A repeated claim by the owner succeeds without reopening. Another owner or a bound kernel driver
// gives EBUSY. The port opens through the bus, where DeviceNotOpened maps to EBUSY and any other
// failure to ENODEV.
long SimUsbDevice::claim(ClientId client, unsigned interfaceIndex)
{
    if (!m_connected)
        return -ENODEV;
    if (interfaceIndex >= m_interfaces.size())
        return -EINVAL;
    Interface& interface = m_interfaces[interfaceIndex];
    if (interface.claimedBy == client)
        return 0;
    if (interface.claimedBy || interface.kernelDriver)
        return -EBUSY;
    const int listIndex = listIndexOf(static_cast<int>(interfaceIndex));
    if (listIndex < 0)
        return -ENODEV;
    USBIFtdiBackend::Handle handle = 0;
    const int status = m_bus->open(listIndex, &handle);
    if (status == USBIFtdiBackend::DeviceNotOpened)
        return -EBUSY;
    if (status != USBIFtdiBackend::Ok)
        return -ENODEV;
    interface.claimedBy = client;
    interface.handle = handle;
    // A fresh claim restarts the IN endpoint's timing from now.
    interface.in.restart(std::chrono::steady_clock::now());
    // If this client released this interface before a reset, the reset is applied to the newly
    // opened handle, and only once.
    std::vector<int>& resetPending = m_clients[client].resetPending;
    const auto reset = std::find(resetPending.begin(), resetPending.end(), static_cast<int>(interfaceIndex));
    if (reset != resetPending.end()) {
        resetPending.erase(reset);
        m_bus->resetPort(handle);
    }
    return 0;
}

// Only the owner may release. Its pending IN requests end with ESHUTDOWN before the port closes.
// The interface is recorded once in the client's released list, which a later reset turns into
// pending port resets.
long SimUsbDevice::release(ClientId client, unsigned interfaceIndex)
{
    if (interfaceIndex >= m_interfaces.size() || m_interfaces[interfaceIndex].claimedBy != client)
        return -EINVAL;
    // Unbinding usbfs from the interface flushes its endpoints first.
    endPendingIn(m_clients[client], static_cast<int>(interfaceIndex), -ESHUTDOWN);
    unclaim(m_interfaces[interfaceIndex]);
    std::vector<int>& released = m_clients[client].released;
    if (std::find(released.begin(), released.end(), static_cast<int>(interfaceIndex)) == released.end())
        released.push_back(static_cast<int>(interfaceIndex));
    return 0;
}

// The port is closed only while a handle is open; disconnect may already have closed it and zeroed
// the handle.
void SimUsbDevice::unclaim(Interface& interface)
{
    if (interface.handle != 0)
        m_bus->close(interface.handle);
    interface.claimedBy = 0;
    interface.handle = 0;
    interface.in.restart(std::chrono::steady_clock::now());
}

// Odd IN numbers and even nonzero OUT numbers map to an interface: 0x83 gives (3 - 1) / 2 = 1,
// 0x04 gives 4 / 2 - 1 = 1, and 0x81 and 0x02 give 0. Any bit above the low byte, the wrong parity
// or an out-of-range index gives -1.
int SimUsbDevice::interfaceOfEndpoint(unsigned endpoint) const
{
    // Interface A: IN 0x81, OUT 0x02; interface B: IN 0x83, OUT 0x04.
    const int number = static_cast<int>(endpoint & 0x7F);
    const bool in = endpoint & 0x80;
    const bool valid = in ? (number % 2 == 1) : (number % 2 == 0 && number > 0);
    const int index = in ? (number - 1) / 2 : number / 2 - 1;
    return valid && index >= 0 && index < interfaceCount() && (endpoint & ~0xFFu) == 0 ? index : -1;
}

long SimUsbDevice::clearHalt(ClientId client, UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* data = resolve(argument, 0, sizeof(unsigned));
    if (!data)
        return -EFAULT;
    unsigned endpoint = 0;
    std::memcpy(&endpoint, data->data, sizeof(endpoint));
    g_object_unref(data);
    const int index = interfaceOfEndpoint(endpoint);
    if (index < 0)
        return -ENOENT;
    // As for a transfer, the kernel claims the interface for the client.
    const long claimed = claim(client, static_cast<unsigned>(index));
    if (claimed < 0)
        return claimed;
    // Only an IN endpoint keeps halt state here; for an OUT endpoint the request just claims the
    // interface and succeeds.
    if (endpoint & 0x80)
        m_interfaces[static_cast<size_t>(index)].in.clearHalt();
    return 0;
}

// Serves USBDEVFS_CONTROL at once. It rebuilds the 8-byte setup packet from the struct, copies an
// OUT data stage in, and runs controlRequest. For an IN request it writes the answer to the
// client's data buffer and returns the answer's length.
long SimUsbDevice::control(UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* transfer = resolve(argument, 0, sizeof(usbdevfs_ctrltransfer));
    if (!transfer)
        return -EFAULT;
    usbdevfs_ctrltransfer value{};
    std::memcpy(&value, transfer->data, sizeof(value));
    unsigned char setup[8] = {value.bRequestType, value.bRequest,
                              static_cast<unsigned char>(value.wValue & 0xFF),
                              static_cast<unsigned char>(value.wValue >> 8),
                              static_cast<unsigned char>(value.wIndex & 0xFF),
                              static_cast<unsigned char>(value.wIndex >> 8),
                              static_cast<unsigned char>(value.wLength & 0xFF),
                              static_cast<unsigned char>(value.wLength >> 8)};
    // The data stage is resolved through the struct's data pointer for wLength bytes; with wLength
    // 0 there is none.
    UMockdevIoctlData* stage = value.wLength > 0 ? resolve(transfer, offsetof(usbdevfs_ctrltransfer, data), value.wLength)
                                                 : nullptr;
    std::string data;
    if (stage && !(value.bRequestType & 0x80))
        data.assign(reinterpret_cast<const char*>(stage->data), value.wLength);
    long result = controlRequest(setup, &data);
    if (result >= 0 && (value.bRequestType & 0x80) && stage) {
        umockdev_ioctl_data_update(stage, 0, reinterpret_cast<guint8*>(&data[0]), static_cast<int>(data.size()));
        result = static_cast<long>(data.size());
    }
    if (stage)
        g_object_unref(stage);
    g_object_unref(transfer);
    return result;
}

// Bits 5 and 6 of bmRequestType choose the handler: 2 means vendor and 0 means standard, and any
// other type stalls with EPIPE. The result is the byte count for an IN request, 0 for an OUT
// request, or a negative errno.
long SimUsbDevice::controlRequest(const unsigned char setup[8], std::string* data)
{
    const int requestType = setup[0];
    const int request = setup[1];
    const int value = wordAt(setup + 2);
    const int index = wordAt(setup + 4);
    const int length = wordAt(setup + 6);
    const bool in = requestType & 0x80;
    long result = -EPIPE;
    if (((requestType >> 5) & 3) == 2) {
        result = vendorRequest(request, value, index, data);
    } else if (((requestType >> 5) & 3) == 0) {
        QByteArray answer;
        switch (request) {
        case 0x06: // GET_DESCRIPTOR
            switch (value >> 8) {
            case 1:
                answer = SimUsbDescriptors::deviceDescriptor(m_chipType);
                break;
            case 2:
                answer = SimUsbDescriptors::configurationDescriptor(m_chipType);
                break;
            case 3:
                switch (value & 0xFF) {
                case 0:
                    answer = SimUsbDescriptors::languageDescriptor();
                    break;
                case SimUsbDescriptors::ManufacturerString:
                    answer = SimUsbDescriptors::stringDescriptor(QStringLiteral("FTDI"));
                    break;
                case SimUsbDescriptors::ProductString:
                    answer = SimUsbDescriptors::stringDescriptor(m_product);
                    break;
                case SimUsbDescriptors::SerialString:
                    answer = SimUsbDescriptors::stringDescriptor(m_chip->serialNumber());
                    break;
                default:
                    return -EPIPE;
                }
                break;
            default:
                return -EPIPE;
            }
            break;
        case 0x00: // GET_STATUS
            answer = QByteArray(2, '\0');
            break;
        case 0x08: // GET_CONFIGURATION
            answer = QByteArray(1, '\1');
            break;
        case 0x01: // CLEAR_FEATURE
        case 0x09: // SET_CONFIGURATION
        case 0x0B: // SET_INTERFACE
            return 0;
        default:
            return -EPIPE;
        }
        data->assign(answer.constData(), static_cast<size_t>(answer.size()));
        result = static_cast<long>(data->size());
    }
    // An IN answer is cut to wLength: a host that asks for 9 bytes of the configuration descriptor
    // gets only its header, which carries the total length.
    if (result >= 0 && in) {
        if (static_cast<int>(data->size()) > length)
            data->resize(static_cast<size_t>(length));
        result = static_cast<long>(data->size());
    } else if (result >= 0) {
        result = 0;
    }
    return result;
}

// On a dual-interface chip, the low byte of wIndex names the port: 2 selects the second port, and
// any other value selects the first. A single-interface chip always uses port 0.
int SimUsbDevice::portOfIndex(int index) const
{
    if (interfaceCount() == 1)
        return 0;
    const int low = index & 0xFF;
    return low == 2 ? 1 : 0;
}

// Acts on the port that wIndex names. The IN endpoint keeps its own copy of the line settings, so
// they apply even while no handle is open. The bus hears of a setting only while the port is open.
long SimUsbDevice::vendorRequest(int request, int value, int index, std::string* data)
{
    const int port = portOfIndex(index);
    Interface& interface = m_interfaces[static_cast<size_t>(port)];
    const USBIFtdiBackend::Handle handle = interface.handle;
    // A port nobody claimed takes its settings without anyone to log them.
    const bool open = handle != 0;
    switch (request) {
    // wValue 1 purges the transmit side and 2 the receive side; other values only succeed.
    case 0x00: // reset or purge
        if (open && value == 1)
            m_bus->purge(handle, USBIFtdiBackend::PurgeTransmit);
        if (value == 2 && open)
            m_bus->purge(handle, USBIFtdiBackend::PurgeReceive);
        return 0;
    case 0x01: // modem control
    case 0x06: // event character
    case 0x07: // error character
        return 0;
    case 0x02:
        if (open)
            m_bus->setFlowControl(handle, static_cast<unsigned>(index & 0xFF00), static_cast<unsigned>(value & 0xFF),
                                  static_cast<unsigned>(value >> 8));
        return 0;
    case 0x03: {
        const bool highSpeed = SimUsbDescriptors::highSpeed(m_chipType);
        // The H chips keep divisor bits 16 and up in the high byte of the
        // index (the low byte names the port); the others in the whole index.
        const unsigned high = highSpeed ? static_cast<unsigned>(index >> 8) : static_cast<unsigned>(index);
        // wValue holds the low 16 divisor bits, and the upper bits come from wIndex as described
        // above.
        const unsigned rate = baudRateOf(static_cast<unsigned>(value) | high << 16, highSpeed);
        interface.in.setBaudRate(rate);
        if (open)
            m_bus->setBaudRate(handle, rate);
        return 0;
    }
    case 0x04:
        // wValue bits 0-7, 8-10 and 11-12 carry the three line fields, which are split here for
        // both the endpoint and the bus.
        interface.in.setDataCharacteristics(static_cast<unsigned>(value & 0xFF), static_cast<unsigned>((value >> 8) & 7),
                                            static_cast<unsigned>((value >> 11) & 3));
        if (open)
            m_bus->setDataCharacteristics(handle, static_cast<unsigned>(value & 0xFF),
                                          static_cast<unsigned>((value >> 11) & 3),
                                          static_cast<unsigned>((value >> 8) & 7));
        return 0;
    case 0x05:
        data->assign(ModemStatus, 2);
        return 2;
    case 0x09:
        interface.in.setLatencyTimer(static_cast<unsigned>(value & 0xFF));
        // The bus is given the value the endpoint stored, the same one that request 0x0A reads
        // back.
        if (open)
            m_bus->setLatencyTimer(handle, interface.in.latencyTimer());
        return 0;
    case 0x0A:
        data->assign(1, static_cast<char>(interface.in.latencyTimer()));
        return 1;
    case 0x0B:
        // The endpoint is given only the high byte of wValue; the bus gets both bytes.
        interface.in.setBitMode(static_cast<unsigned>(value >> 8));
        if (open)
            m_bus->setBitMode(handle, static_cast<unsigned>(value & 0xFF), static_cast<unsigned>(value >> 8));
        return 0;
    case 0x0C:
        data->assign(1, '\0');
        return 1;
    case 0x90: {
        // Returns the EEPROM word at wIndex, low byte first.
        const std::uint16_t word = m_eeprom.word(index);
        data->clear();
        data->push_back(static_cast<char>(word & 0xFF));
        data->push_back(static_cast<char>(word >> 8));
        return 2;
    }
    default:
        // Writing or erasing the EEPROM, and anything unknown, stalls.
        return -EPIPE;
    }
}

// Control URBs are answered at once and queued as completed. Bulk IN URBs wait in the client's
// queue for their interface. Bulk OUT URBs are written to the port at once and queued as
// completed. Any other type, a buffer length below 0 or above 16 MiB, or a bad endpoint fails the
// submit itself.
long SimUsbDevice::submit(ClientId client, UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_urb));
    if (!data)
        return -EFAULT;
    usbdevfs_urb urb{};
    std::memcpy(&urb, data->data, sizeof(urb));
    Urb entry;
    // The entry keeps the resolved URB reference until it is released after reaping or by
    // forgetClient. The client's own address lets a later discard find the URB.
    entry.data = data;
    entry.clientAddress = data->client_addr;
    if (urb.buffer_length < 0 || urb.buffer_length > (1 << 24)) {
        g_object_unref(data);
        return -EINVAL;
    }
    Client& state = m_clients[client];
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        if (urb.buffer_length < 8) {
            g_object_unref(data);
            return -EINVAL;
        }
        UMockdevIoctlData* buffer = resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.buffer_length));
        if (!buffer) {
            g_object_unref(data);
            return -EFAULT;
        }
        unsigned char setup[8];
        std::memcpy(setup, buffer->data, 8);
        // The data stage is limited by both wLength and the buffer space after the 8 setup bytes.
        const int length = std::min<int>(wordAt(setup + 6), urb.buffer_length - 8);
        std::string stage(reinterpret_cast<const char*>(buffer->data) + 8, static_cast<size_t>(length));
        g_object_unref(buffer);
        const long result = controlRequest(setup, &stage);
        std::string bytes(reinterpret_cast<const char*>(setup), 8);
        // For an IN request, the buffer gets back the setup packet followed by the answer, because
        // complete writes from offset 0 and subtracts 8 from the length.
        if (result >= 0 && (setup[0] & 0x80))
            bytes += stage;
        complete(entry, result < 0 ? static_cast<int>(result) : 0,
                 (setup[0] & 0x80) ? bytes : std::string());
        state.completed.push_back(std::move(entry));
        return 0;
    }
    if (urb.type != USBDEVFS_URB_TYPE_BULK) {
        g_object_unref(data);
        return -EINVAL;
    }
    const bool in = urb.endpoint & 0x80;
    const int interfaceIndex = interfaceOfEndpoint(urb.endpoint);
    if (interfaceIndex < 0) {
        g_object_unref(data);
        return -ENOENT;
    }
    // Like the kernel, a transfer on an unclaimed interface claims it.
    const long claimed = claim(client, static_cast<unsigned>(interfaceIndex));
    if (claimed < 0) {
        g_object_unref(data);
        return claimed;
    }
    entry.interfaceIndex = interfaceIndex;
    if (in) {
        // Only the wanted length is recorded here; the endpoint fills the request later, when a
        // reap serves it.
        entry.in.length = urb.buffer_length;
        state.pendingIn[static_cast<size_t>(interfaceIndex)].push_back(std::move(entry));
        return 0;
    }
    UMockdevIoctlData* buffer = resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.buffer_length));
    if (!buffer && urb.buffer_length > 0) {
        g_object_unref(data);
        return -EFAULT;
    }
    unsigned written = 0;
    int status = USBIFtdiBackend::Ok;
    if (urb.buffer_length > 0) {
        // Writes go straight to the handle of the claimed port. A failed write ends the URB with
        // ESHUTDOWN.
        status = m_bus->write(m_interfaces[static_cast<size_t>(interfaceIndex)].handle, buffer->data,
                              static_cast<unsigned>(urb.buffer_length), &written);
        g_object_unref(buffer);
    }
    if (status != USBIFtdiBackend::Ok) {
        complete(entry, -ESHUTDOWN, std::string());
    } else {
        complete(entry, 0, std::string());
        // complete sets the actual length to 0 for an empty payload, so the count the bus took is
        // put in afterwards and the URB data is updated again.
        usbdevfs_urb* shared = reinterpret_cast<usbdevfs_urb*>(entry.data->data);
        shared->actual_length = static_cast<int>(written);
        umockdev_ioctl_data_update(entry.data, 0, entry.data->data, entry.data->data_len);
    }
    state.completed.push_back(std::move(entry));
    return 0;
}

// Copies at most buffer_length bytes of the payload into the client's buffer, then sets the status
// and actual length in the shared URB. For example, a control IN answer of 8 setup bytes plus 18
// descriptor bytes in a 64-byte buffer reports 18.
void SimUsbDevice::complete(Urb& urb, int status, const std::string& payload)
{
    usbdevfs_urb* shared = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
    int actual = 0;
    if (!payload.empty() && shared->buffer_length > 0) {
        const int length = std::min<int>(static_cast<int>(payload.size()), shared->buffer_length);
        UMockdevIoctlData* buffer =
            resolve(urb.data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(shared->buffer_length));
        if (buffer) {
            umockdev_ioctl_data_update(buffer, 0, reinterpret_cast<guint8*>(const_cast<char*>(payload.data())), length);
            // The parent writes the buffer back with the URB when it is reaped.
            g_object_unref(buffer);
        }
        // A control transfer's actual length leaves out its setup packet.
        actual = shared->type == USBDEVFS_URB_TYPE_CONTROL ? length - 8 : length;
    }
    // A request that ends in an error keeps what it got before it (an
    // overflow, a discard), as the kernel reports it.
    shared->status = status;
    shared->actual_length = actual;
    umockdev_ioctl_data_update(urb.data, 0, urb.data->data, urb.data->data_len);
}

// Runs on every reap. An unplugged chip first makes the device disconnected, which ends all
// pending IN requests. Otherwise each interface's endpoint serves its waiting requests against the
// bus at the current time; an empty result means the front request is not finished yet.
void SimUsbDevice::serveIn(Client& client)
{
    if (!m_connected)
        return;
    if (m_chip->isUnplugged()) {
        disconnect();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    for (size_t index = 0; index < m_interfaces.size(); ++index) {
        // Requests on one endpoint complete in order: the first that waits
        // holds back the ones behind it.
        std::deque<Urb>& pending = client.pendingIn[index];
        Interface& interface = m_interfaces[index];
        while (!pending.empty()) {
            Urb& urb = pending.front();
            const std::optional<int> status = interface.in.serve(urb.in, *m_bus, interface.handle, now);
            if (!status)
                break;
            complete(urb, *status, urb.in.wire);
            client.completed.push_back(std::move(urb));
            pending.pop_front();
        }
    }
}

// Gives each waiting request back to the endpoint, completes it with the given status and whatever
// it had gathered, and moves it to the completed list, leaving the queue empty.
void SimUsbDevice::endPendingIn(Client& client, int interfaceIndex, int status)
{
    std::deque<Urb>& pending = client.pendingIn[static_cast<size_t>(interfaceIndex)];
    for (Urb& urb : pending) {
        m_interfaces[static_cast<size_t>(interfaceIndex)].in.returned(urb.in);
        complete(urb, status, urb.in.wire);
        client.completed.push_back(std::move(urb));
    }
    pending.clear();
}

// REAPURB and REAPURBNDELAY behave alike here: with nothing completed, the answer is EAGAIN, or
// ENODEV once disconnected, so neither one waits.
long SimUsbDevice::reap(ClientId client, UMockdevIoctlData* argument)
{
    Client& state = m_clients[client];
    serveIn(state);
    if (state.completed.empty())
        return m_connected ? -EAGAIN : -ENODEV;
    UMockdevIoctlData* slot = resolve(argument, 0, sizeof(void*));
    if (!slot)
        return -EFAULT;
    Urb urb = std::move(state.completed.front());
    state.completed.pop_front();
    // The client's pointer slot is set to the reaped URB data, which is the value the reap returns
    // to the client.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
    // Both must live until the answer has gone back to the client.
    m_releaseAfterAnswer.push_back(G_OBJECT(urb.data));
    m_releaseAfterAnswer.push_back(G_OBJECT(slot));
    return 0;
}

// The argument holds the URB's client address itself. Only a waiting IN request can be discarded,
// and it completes with ENOENT. A URB that is already completed or unknown gives EINVAL.
long SimUsbDevice::discard(ClientId client, UMockdevIoctlData* argument)
{
    unsigned long address = 0;
    if (!argument || argument->data_len < static_cast<int>(sizeof(address)))
        return -EINVAL;
    std::memcpy(&address, argument->data, sizeof(address));
    Client& state = m_clients[client];
    for (size_t index = 0; index < m_interfaces.size(); ++index) {
        std::deque<Urb>& pending = state.pendingIn[index];
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->clientAddress != address)
                continue;
            // What the request got before it was cancelled goes back with it.
            m_interfaces[index].in.returned(it->in);
            complete(*it, -ENOENT, it->in.wire);
            state.completed.push_back(std::move(*it));
            pending.erase(it);
            return 0;
        }
    }
    return -EINVAL;
}

long SimUsbDevice::resetDevice(ClientId client)
{
    if (!m_connected)
        return -ENODEV;
    // usbfs has no pre- and post-reset hooks: the kernel unbinds it from
    // every interface another client claimed, which flushes that client's
    // requests (-ESHUTDOWN) and ends its claim; after the reset it probes
    // the drivers again for those interfaces. (libusb released the
    // resetting client's own interfaces before, and claims them again.)
    for (size_t index = 0; index < m_interfaces.size(); ++index) {
        Interface& interface = m_interfaces[index];
        if (interface.claimedBy == 0 || interface.claimedBy == client)
            continue;
        const auto owner = m_clients.find(interface.claimedBy);
        if (owner != m_clients.end())
            endPendingIn(owner->second, static_cast<int>(index), -ESHUTDOWN);
        unclaim(interface);
        // After the unbind, the interface goes back to the kernel driver only if a driver was ever
        // bound.
        interface.kernelDriver = m_kernelDriverPresent;
    }
    const auto now = std::chrono::steady_clock::now();
    // Every IN endpoint restarts and loses its halt, and each port that is still open, which can
    // only be the resetting client's, gets a port reset now.
    for (Interface& interface : m_interfaces) {
        interface.in.restart(now);
        interface.in.clearHalt();
        if (interface.handle != 0)
            m_bus->resetPort(interface.handle);
    }
    Client& state = m_clients[client];
    // Interfaces the client released before the reset get their port reset in claim when it claims
    // them again.
    state.resetPending = state.released;
    state.released.clear();
    return 0;
}

long SimUsbDevice::driverOf(UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_getdriver));
    if (!data)
        return -EFAULT;
    usbdevfs_getdriver driver{};
    std::memcpy(&driver, data->data, sizeof(driver));
    long result = 0;
    if (driver.interface >= m_interfaces.size()) {
        result = -EINVAL;
    } else {
        const Interface& interface = m_interfaces[driver.interface];
        const char* name = nullptr;
        // A claimed interface, or a chip another process holds, reports usbfs; an interface with
        // the kernel driver bound reports ftdi_sio; anything else gives ENODATA.
        if (interface.claimedBy || m_chip->isHeldByOtherProcess())
            name = "usbfs";
        else if (interface.kernelDriver)
            name = "ftdi_sio";
        if (name) {
            std::memset(driver.driver, 0, sizeof(driver.driver));
            // Zeroing the buffer first and copying one byte short of its size keeps the name
            // terminated.
            std::strncpy(driver.driver, name, sizeof(driver.driver) - 1);
            umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&driver), sizeof(driver));
        } else {
            result = -ENODATA;
        }
    }
    g_object_unref(data);
    return result;
}

long SimUsbDevice::driverIoctl(UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_ioctl));
    if (!data)
        return -EFAULT;
    usbdevfs_ioctl command{};
    std::memcpy(&command, data->data, sizeof(command));
    g_object_unref(data);
    if (command.ifno < 0 || command.ifno >= interfaceCount())
        return -EINVAL;
    Interface& interface = m_interfaces[static_cast<size_t>(command.ifno)];
    // Only DISCONNECT changes state: it detaches a bound kernel driver and counts the detach, or
    // gives ENODATA when none is bound. CONNECT succeeds without binding anything.
    switch (static_cast<unsigned long>(command.ioctl_code)) {
    case USBDEVFS_DISCONNECT:
        if (!interface.kernelDriver)
            return -ENODATA;
        interface.kernelDriver = false;
        ++m_detaches;
        return 0;
    case USBDEVFS_CONNECT:
        return 0;
    default:
        return -ENOTTY;
    }
}

// Acts only once. It ends every client's pending IN requests with ESHUTDOWN and closes all open
// ports, but keeps claimedBy, so a release still succeeds and other requests get ENODEV.
void SimUsbDevice::disconnect()
{
    if (!m_connected)
        return;
    m_connected = false;
    for (auto& entry : m_clients) {
        for (int index = 0; index < interfaceCount(); ++index)
            endPendingIn(entry.second, index, -ESHUTDOWN);
    }
    for (Interface& interface : m_interfaces) {
        if (interface.handle != 0)
            m_bus->close(interface.handle);
        interface.handle = 0;
    }
}

// Binding also records that a driver has existed, which decides whether a reset binds it again;
// unbinding leaves that record set.
void SimUsbDevice::setKernelDriverBound(bool bound)
{
    if (bound)
        m_kernelDriverPresent = true;
    for (Interface& interface : m_interfaces)
        interface.kernelDriver = bound;
}

// An out-of-range interface returns false; otherwise the fault is armed on that interface's IN
// endpoint starting from now.
bool SimUsbDevice::injectInFault(int interfaceIndex, const SimUsbFault& fault)
{
    if (interfaceIndex < 0 || interfaceIndex >= interfaceCount())
        return false;
    m_interfaces[static_cast<size_t>(interfaceIndex)].in.inject(fault, std::chrono::steady_clock::now());
    return true;
}

// One entry per interface, in interface order.
std::vector<SimUsbInEndpoint::Counters> SimUsbDevice::inCounters() const
{
    std::vector<SimUsbInEndpoint::Counters> counters;
    for (const Interface& interface : m_interfaces)
        counters.push_back(interface.in.counters());
    return counters;
}
