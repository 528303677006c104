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

// The two bytes an FTDI chip puts before the data of every bulk IN packet:
// modem status (CTS and DSR set) and line status (transmitter empty).
const char ModemStatus[2] = {0x31, 0x60};

UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return resolved;
}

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
    const unsigned integer = encoded & 0x3FFF;
    const unsigned code = (encoded >> 14) & 7;
    const double base = (highSpeedChip && (encoded & 0x20000)) ? 12e6 : 3e6;
    if (integer == 0 && code == 0)
        return static_cast<unsigned>(base);
    if (integer == 1 && code == 0)
        return static_cast<unsigned>(base * 2 / 3);
    return static_cast<unsigned>(std::lround(base * 8 / (integer * 8.0 + eighthsOfCode[code])));
}

} // namespace

SimUsbDevice::SimUsbDevice(std::shared_ptr<SimFtdiBus> bus, std::shared_ptr<SimFtdiChip> chip)
    : m_bus(std::move(bus)),
      m_chip(std::move(chip)),
      m_chipType(m_chip->chipType()),
      m_packetSize(SimUsbDescriptors::maxPacketSize(m_chipType)),
      m_eeprom(m_chipType, QStringLiteral("FTDI"), m_chip->description(), m_chip->eepromSerialNumber()),
      m_product(m_chip->description()),
      m_interfaces(static_cast<size_t>(SimUsbDescriptors::interfaceCount(m_chipType)))
{
    m_handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
}

SimUsbDevice::~SimUsbDevice()
{
    g_signal_handlers_disconnect_by_data(m_handler, this);
    m_clientGone = nullptr;
    while (!m_clients.empty())
        forgetClient(m_clients.begin()->first);
    g_object_unref(m_handler);
}

int SimUsbDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<SimUsbDevice*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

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
        SimUsbDevice* device;
        ClientId id;
    };
    auto* gone = new Gone{g_main_context_ref(g_main_context_get_thread_default()), this, id};
    g_object_weak_ref(
        G_OBJECT(client),
        [](gpointer data, GObject*) {
            // On umockdev's thread: hand over to the handler thread, which
            // runs until every device has gone.
            g_main_context_invoke_full(
                static_cast<Gone*>(data)->context, G_PRIORITY_DEFAULT,
                [](gpointer note) -> gboolean {
                    static_cast<Gone*>(note)->device->forgetClient(static_cast<Gone*>(note)->id);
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

void SimUsbDevice::forgetClient(ClientId client)
{
    for (Interface& interface : m_interfaces) {
        if (interface.claimedBy != client)
            continue;
        m_bus->close(interface.handle);
        interface = Interface{0, 0, interface.kernelDriver, 16, std::string()};
    }
    const auto found = m_clients.find(client);
    if (found != m_clients.end()) {
        for (Urb& urb : found->second.pendingIn)
            g_object_unref(urb.data);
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
        result = !m_connected ? -ENODEV
            : (value.interface < m_interfaces.size() && value.altsetting == 0) ? 0
                                                                                 : -EINVAL;
        break;
    }
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
        result = m_connected ? 0 : -ENODEV;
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
    if (result < 0)
        umockdev_ioctl_client_complete(ioctlClient, -1, static_cast<int>(-result));
    else
        umockdev_ioctl_client_complete(ioctlClient, result, 0);
    for (GObject* object : releaseAfterwards)
        g_object_unref(object);
    for (GObject* object : m_releaseAfterAnswer)
        g_object_unref(object);
    m_releaseAfterAnswer.clear();
    return true;
}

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
    interface.latencyMs = 16;
    interface.received.clear();
    std::vector<int>& resetPending = m_clients[client].resetPending;
    const auto reset = std::find(resetPending.begin(), resetPending.end(), static_cast<int>(interfaceIndex));
    if (reset != resetPending.end()) {
        resetPending.erase(reset);
        m_bus->resetPort(handle);
    }
    return 0;
}

long SimUsbDevice::release(ClientId client, unsigned interfaceIndex)
{
    if (interfaceIndex >= m_interfaces.size() || m_interfaces[interfaceIndex].claimedBy != client)
        return -EINVAL;
    Interface& interface = m_interfaces[interfaceIndex];
    m_bus->close(interface.handle);
    interface = Interface{0, 0, interface.kernelDriver, 16, std::string()};
    std::vector<int>& released = m_clients[client].released;
    if (std::find(released.begin(), released.end(), static_cast<int>(interfaceIndex)) == released.end())
        released.push_back(static_cast<int>(interfaceIndex));
    return 0;
}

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
    if (result >= 0 && in) {
        if (static_cast<int>(data->size()) > length)
            data->resize(static_cast<size_t>(length));
        result = static_cast<long>(data->size());
    } else if (result >= 0) {
        result = 0;
    }
    return result;
}

int SimUsbDevice::portOfIndex(int index) const
{
    if (interfaceCount() == 1)
        return 0;
    const int low = index & 0xFF;
    return low == 2 ? 1 : 0;
}

USBIFtdiBackend::Handle SimUsbDevice::portHandle(int port) const
{
    return m_interfaces[static_cast<size_t>(port)].handle;
}

long SimUsbDevice::vendorRequest(int request, int value, int index, std::string* data)
{
    const int port = portOfIndex(index);
    Interface& interface = m_interfaces[static_cast<size_t>(port)];
    const USBIFtdiBackend::Handle handle = interface.handle;
    // A port nobody claimed takes its settings without anyone to log them.
    const bool open = handle != 0;
    switch (request) {
    case 0x00: // reset or purge
        if (open && value == 1)
            m_bus->purge(handle, USBIFtdiBackend::PurgeTransmit);
        if (value == 2) {
            interface.received.clear();
            if (open)
                m_bus->purge(handle, USBIFtdiBackend::PurgeReceive);
        }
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
        if (open)
            m_bus->setBaudRate(handle, baudRateOf(static_cast<unsigned>(value) | high << 16, highSpeed));
        return 0;
    }
    case 0x04:
        if (open)
            m_bus->setDataCharacteristics(handle, static_cast<unsigned>(value & 0xFF),
                                          static_cast<unsigned>((value >> 11) & 3),
                                          static_cast<unsigned>((value >> 8) & 7));
        return 0;
    case 0x05:
        data->assign(ModemStatus, 2);
        return 2;
    case 0x09:
        interface.latencyMs = static_cast<unsigned>(value & 0xFF);
        if (open)
            m_bus->setLatencyTimer(handle, interface.latencyMs);
        return 0;
    case 0x0A:
        data->assign(1, static_cast<char>(interface.latencyMs));
        return 1;
    case 0x0B:
        if (open)
            m_bus->setBitMode(handle, static_cast<unsigned>(value & 0xFF), static_cast<unsigned>(value >> 8));
        return 0;
    case 0x0C:
        data->assign(1, '\0');
        return 1;
    case 0x90: {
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

long SimUsbDevice::submit(ClientId client, UMockdevIoctlData* argument)
{
    if (!m_connected)
        return -ENODEV;
    UMockdevIoctlData* data = resolve(argument, 0, sizeof(usbdevfs_urb));
    if (!data)
        return -EFAULT;
    usbdevfs_urb urb{};
    std::memcpy(&urb, data->data, sizeof(urb));
    Urb entry{data, data->client_addr, 0, std::chrono::steady_clock::now()};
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
        const int length = std::min<int>(wordAt(setup + 6), urb.buffer_length - 8);
        std::string stage(reinterpret_cast<const char*>(buffer->data) + 8, static_cast<size_t>(length));
        g_object_unref(buffer);
        const long result = controlRequest(setup, &stage);
        std::string bytes(reinterpret_cast<const char*>(setup), 8);
        if (result >= 0 && (setup[0] & 0x80))
            bytes += stage;
        complete(entry, result < 0 ? static_cast<int>(result) : 0,
                 (setup[0] & 0x80) ? bytes : std::string());
        state.completed.push_back(entry);
        return 0;
    }
    if (urb.type != USBDEVFS_URB_TYPE_BULK) {
        g_object_unref(data);
        return -EINVAL;
    }
    // Interface A: IN 0x81, OUT 0x02; interface B: IN 0x83, OUT 0x04.
    const int number = urb.endpoint & 0x7F;
    const bool in = urb.endpoint & 0x80;
    const int interfaceIndex = in ? (number - 1) / 2 : number / 2 - 1;
    const bool validEndpoint = in ? (number % 2 == 1) : (number % 2 == 0 && number > 0);
    if (!validEndpoint || interfaceIndex < 0 || interfaceIndex >= interfaceCount()) {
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
        state.pendingIn.push_back(entry);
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
        status = m_bus->write(m_interfaces[static_cast<size_t>(interfaceIndex)].handle, buffer->data,
                              static_cast<unsigned>(urb.buffer_length), &written);
        g_object_unref(buffer);
    }
    if (status != USBIFtdiBackend::Ok) {
        complete(entry, -ESHUTDOWN, std::string());
    } else {
        complete(entry, 0, std::string());
        usbdevfs_urb* shared = reinterpret_cast<usbdevfs_urb*>(entry.data->data);
        shared->actual_length = static_cast<int>(written);
        umockdev_ioctl_data_update(entry.data, 0, entry.data->data, entry.data->data_len);
    }
    state.completed.push_back(entry);
    return 0;
}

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
    shared->status = status;
    shared->actual_length = status == 0 ? actual : 0;
    umockdev_ioctl_data_update(urb.data, 0, urb.data->data, urb.data->data_len);
}

bool SimUsbDevice::fillIn(Urb& urb, Interface& interface)
{
    const usbdevfs_urb* shared = reinterpret_cast<const usbdevfs_urb*>(urb.data->data);
    const int length = shared->buffer_length;
    // Too short for the status bytes: nothing the chip sends fits.
    if (length < 2) {
        complete(urb, -EOVERFLOW, std::string());
        return true;
    }
    const int fullPackets = length / m_packetSize;
    const int rest = length % m_packetSize;
    const size_t capacity = static_cast<size_t>(fullPackets * (m_packetSize - 2) + std::max(0, rest - 2));
    // The chip sends whole packets while it has the bytes: a request that
    // ends part way through one overflows when the chip has more than fits
    // in that part (the kernel's -EOVERFLOW). Look one packet beyond.
    const size_t looked = static_cast<size_t>(fullPackets * (m_packetSize - 2)) +
                          (rest > 0 ? static_cast<size_t>(m_packetSize - 2) : 0);
    if (interface.received.size() < looked) {
        unsigned queued = 0;
        if (m_bus->getQueueStatus(interface.handle, &queued) == USBIFtdiBackend::Ok && queued > 0) {
            const unsigned wanted =
                std::min<unsigned>(queued, static_cast<unsigned>(looked - interface.received.size()));
            std::string bytes(wanted, '\0');
            unsigned arrived = 0;
            m_bus->read(interface.handle, &bytes[0], wanted, &arrived);
            interface.received.append(bytes, 0, arrived);
        }
    }
    if (rest > 0 && interface.received.size() > capacity) {
        // The packet that did not fit is lost with the transfer.
        interface.received.erase(0, std::min(interface.received.size(), looked));
        ++m_overflows;
        complete(urb, -EOVERFLOW, std::string());
        return true;
    }
    std::string payload;
    if (!interface.received.empty() && capacity > 0) {
        size_t taken = 0;
        while (taken < interface.received.size() && static_cast<int>(payload.size()) + 2 < length) {
            const size_t room = static_cast<size_t>(std::min(m_packetSize, length - static_cast<int>(payload.size())) - 2);
            const size_t chunk = std::min(room, interface.received.size() - taken);
            payload.append(ModemStatus, 2);
            payload.append(interface.received, taken, chunk);
            taken += chunk;
        }
        interface.received.erase(0, taken);
    } else {
        const auto waited = std::chrono::steady_clock::now() - urb.submitted;
        if (waited < std::chrono::milliseconds(interface.latencyMs))
            return false;
        payload.assign(ModemStatus, 2);
    }
    complete(urb, 0, payload);
    return true;
}

void SimUsbDevice::serveIn(Client& client)
{
    if (!m_connected || client.pendingIn.empty())
        return;
    if (m_chip->isUnplugged()) {
        disconnect();
        return;
    }
    // Requests on one endpoint complete in order: the first that waits
    // holds back the ones behind it.
    std::vector<bool> waiting(m_interfaces.size(), false);
    for (auto it = client.pendingIn.begin(); it != client.pendingIn.end();) {
        const size_t index = static_cast<size_t>(it->interfaceIndex);
        if (waiting[index] || !fillIn(*it, m_interfaces[index])) {
            waiting[index] = true;
            ++it;
            continue;
        }
        client.completed.push_back(*it);
        it = client.pendingIn.erase(it);
    }
}

long SimUsbDevice::reap(ClientId client, UMockdevIoctlData* argument)
{
    Client& state = m_clients[client];
    serveIn(state);
    if (state.completed.empty())
        return m_connected ? -EAGAIN : -ENODEV;
    UMockdevIoctlData* slot = resolve(argument, 0, sizeof(void*));
    if (!slot)
        return -EFAULT;
    Urb urb = state.completed.front();
    state.completed.pop_front();
    umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
    // Both must live until the answer has gone back to the client.
    m_releaseAfterAnswer.push_back(G_OBJECT(urb.data));
    m_releaseAfterAnswer.push_back(G_OBJECT(slot));
    return 0;
}

long SimUsbDevice::discard(ClientId client, UMockdevIoctlData* argument)
{
    unsigned long address = 0;
    if (!argument || argument->data_len < static_cast<int>(sizeof(address)))
        return -EINVAL;
    std::memcpy(&address, argument->data, sizeof(address));
    Client& state = m_clients[client];
    for (auto it = state.pendingIn.begin(); it != state.pendingIn.end(); ++it) {
        if (it->clientAddress != address)
            continue;
        complete(*it, -ENOENT, std::string());
        state.completed.push_back(*it);
        state.pendingIn.erase(it);
        return 0;
    }
    return -EINVAL;
}

long SimUsbDevice::resetDevice(ClientId client)
{
    if (!m_connected)
        return -ENODEV;
    for (Interface& interface : m_interfaces) {
        interface.latencyMs = 16;
        interface.received.clear();
        if (interface.handle != 0)
            m_bus->resetPort(interface.handle);
    }
    Client& state = m_clients[client];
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
        if (interface.claimedBy || m_chip->isHeldByOtherProcess())
            name = "usbfs";
        else if (interface.kernelDriver)
            name = "ftdi_sio";
        if (name) {
            std::memset(driver.driver, 0, sizeof(driver.driver));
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

void SimUsbDevice::disconnect()
{
    if (!m_connected)
        return;
    m_connected = false;
    for (auto& entry : m_clients) {
        Client& client = entry.second;
        for (Urb& urb : client.pendingIn) {
            complete(urb, -ESHUTDOWN, std::string());
            client.completed.push_back(urb);
        }
        client.pendingIn.clear();
    }
    for (Interface& interface : m_interfaces) {
        if (interface.handle != 0)
            m_bus->close(interface.handle);
        interface.handle = 0;
        interface.received.clear();
    }
}

void SimUsbDevice::setKernelDriverBound(bool bound)
{
    for (Interface& interface : m_interfaces)
        interface.kernelDriver = bound;
}
