/*
 * Builds devices from the FTDI backend's node list by grouping nodes per chip location, and keeps
 * one open device with a list of protocols, protocol i bound to socket i. open() opens every
 * socket before binding the protocols, and close() clears and unbinds the protocols before it
 * closes the device. Requests, start, stop and idle checks are forwarded to the protocols by
 * index.
 */
#include "USBDriver.h"

#include "TrevokDriverAssert.h"
#include "USBFtdiBackendRegistry.h"
#include "USBFtdiBufferedSocket.h"
#include "USBFtdiDevice.h"
#include "USBFtdiSocket.h"
#include "USBFtdiStatus.h"

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

// Nodes with this id are grouped by location with the low four bits cleared, so both interfaces of
// one chip share a group.
const std::uint32_t FT2232HId = 0x04036010;

// The index is the node's position in the backend's list, and sockets are made from it.
struct ListedNode
{
    USBIFtdiBackend::NodeInfo info;
    int index = 0;
};

// A fixed-size text field: up to its first zero byte, or the whole field.
QString fieldText(const char* field, int size)
{
    int length = 0;
    while (length < size && field[length] != 0)
        ++length;
    return QString::fromLatin1(field, length);
}

QString serialOf(const ListedNode& node)
{
    return fieldText(node.info.serialNumber, USBIFtdiBackend::SerialNumberSize);
}

QString descriptionOf(const ListedNode& node)
{
    return fieldText(node.info.description, USBIFtdiBackend::DescriptionSize);
}

// The device of one group of list nodes, or none when the group does not
// make a whole chip.
std::shared_ptr<USBDevice> deviceFromGroup(const std::shared_ptr<USBIFtdiBackend>& backend,
                                           const std::vector<ListedNode>& group)
{
    // Never empty: a group exists only once a node has been pushed into it.
    const ListedNode& first = group.front();
    QString serialNumber = serialOf(first);
    QString description = descriptionOf(first);
    USBDevice::SocketList sockets;
    std::shared_ptr<USBFtdiBufferedSocket> blockSocket;

    if (first.info.type == USBIFtdiBackend::ChipFT2232H) {
        // Both interfaces are needed: "B" carries the commands, "A" the data.
        if (group.size() != 2)
            return nullptr;
        const ListedNode* commandNode = nullptr;
        const ListedNode* dataNode = nullptr;
        for (const ListedNode& node : group) {
            const QString serial = serialOf(node);
            // The first node whose serial ends in 'B' serves commands, and the first ending in 'A'
            // carries data. Serials "X1A" and "X1B" make one device with serial "X1". The
            // description loses its last two characters.
            if (serial.endsWith(QLatin1Char('B')) && !commandNode)
                commandNode = &node;
            else if (serial.endsWith(QLatin1Char('A')) && !dataNode)
                dataNode = &node;
        }
        if (!commandNode || !dataNode)
            return nullptr;
        serialNumber.chop(1);
        description.chop(2);
        // The data socket is also kept as the block socket, which lets the device set its block
        // size. It becomes socket 1, after the command socket 0.
        blockSocket = std::make_shared<USBFtdiBufferedSocket>(backend, dataNode->index);
        sockets.append(std::make_shared<USBFtdiSocket>(backend, commandNode->index, true));
        sockets.append(blockSocket);
    } else {
        // Any other chip must be alone at its location: two nodes there make no device.
        if (group.size() != 1)
            return nullptr;
        sockets.append(std::make_shared<USBFtdiSocket>(backend, first.index, false));
    }
    USBDevice::Listing listing;
    listing.chipType = static_cast<int>(first.info.type);
    // Cleared in the same way as the group key, so both interfaces report one location.
    listing.locationId = first.info.id == FT2232HId ? (first.info.locationId & ~0xFu) : first.info.locationId;
    for (const ListedNode& node : group)
        listing.open = listing.open || (node.info.flags & 1u) != 0;
    return std::make_shared<USBFtdiDevice>(first.info.id, serialNumber, description, sockets, blockSocket, listing);
}

} // namespace

USBDriver::USBDriver(std::shared_ptr<USBIProtocol> protocol)
{
    m_protocols.append(std::move(protocol));
}

USBDriver::~USBDriver()
{
    close();
}

USBDriver::DeviceList USBDriver::listDevices(bool onlyOwn)
{
    return listDevices(USBFtdiBackendRegistry::current(), onlyOwn);
}

USBDriver::DeviceList USBDriver::listDevices(const std::shared_ptr<USBIFtdiBackend>& backend, bool onlyOwn)
{
    DeviceList devices;
    if (!backend)
        return devices;
    unsigned count = 0;
    // A failed count, or a count of zero, gives an empty list.
    if (backend->createDeviceInfoList(&count) != USBIFtdiBackend::Ok || count == 0)
        return devices;
    // The list may change between the two calls; the backend fills at most
    // what was allocated and says how many it filled.
    std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
    unsigned filled = 0;
    if (backend->getDeviceInfoList(nodes.data(), count, &filled) != USBIFtdiBackend::Ok)
        return devices;
    if (filled > count)
        filled = count;

    std::map<std::uint32_t, std::vector<ListedNode>> groups;
    for (unsigned i = 0; i < filled; ++i) {
        const USBIFtdiBackend::NodeInfo& info = nodes[i];
        // Nodes with id 0 are left out of every group.
        if (info.id == 0)
            continue;
        // The two interfaces of an FT2232H differ only in the low four bits
        // of their location.
        const std::uint32_t key = info.id == FT2232HId ? (info.locationId & ~0xFu) : info.locationId;
        // std::map keeps the groups ordered by key, so devices come out in ascending location
        // order.
        groups[key].push_back(ListedNode{info, static_cast<int>(i)});
    }

    for (const auto& group : groups) {
        std::shared_ptr<USBDevice> device = deviceFromGroup(backend, group.second);
        if (!device)
            continue;
        if (onlyOwn && !device->serialNumber().startsWith(QLatin1String("KW")))
            continue;
        devices.append(device);
    }
    return devices;
}

USBResult USBDriver::rescan()
{
    // current() never returns null: it falls back to the null backend.
    return USBFtdiStatus::toResult(USBFtdiBackendRegistry::current()->rescan());
}

void USBDriver::setProtocol(std::shared_ptr<USBIProtocol> protocol, int socketIndex)
{
    if (socketIndex < 0)
        return;
    // Pads the list with empty entries. On a fresh driver of size 1, setProtocol(p, 1) appends one
    // entry and sets it. A negative index is ignored.
    while (m_protocols.count() <= socketIndex)
        m_protocols.append(nullptr);
    m_protocols[socketIndex] = std::move(protocol);
}

int USBDriver::protocolCount() const
{
    return m_protocols.count();
}

bool USBDriver::checkIndex(int socketIndex) const
{
    // The assert catches an index past the end; a negative index passes it but still gives false.
    TREVOK_ASSERT(socketIndex < m_protocols.count());
    return socketIndex >= 0 && socketIndex < m_protocols.count();
}

std::shared_ptr<USBIProtocol> USBDriver::protocol(int socketIndex) const
{
    if (!checkIndex(socketIndex))
        return nullptr;
    return m_protocols.at(socketIndex);
}

void USBDriver::setDirectPacketHandler(USBIProtocol::IDirectPacketHandler* handler, int socketIndex)
{
    if (!checkIndex(socketIndex))
        return;
    if (const auto& protocol = m_protocols.at(socketIndex))
        protocol->setDirectPacketHandler(handler);
}

USBResult USBDriver::open(const std::shared_ptr<USBDevice>& device, int baudRate)
{
    if (m_device)
        return USBResult::failure(QStringLiteral("Another device is already open"));
    if (!device || device->sockets().isEmpty())
        return USBResult::failure(QStringLiteral("No device is open"));

    // The command socket opens first, then each data socket until one fails. Any failure closes
    // the whole device, and m_device stays empty.
    USBResult result = device->commandSocket()->open(baudRate);
    const USBDevice::SocketList dataSockets = device->dataSockets();
    for (int i = 0; result.isOk() && i < dataSockets.count(); ++i)
        result = dataSockets.at(i)->open(baudRate);
    if (!result.isOk()) {
        device->close();
        return result;
    }

    m_device = device;
    const USBDevice::SocketList sockets = device->sockets();
    // Binds pairwise by index; protocols or sockets without a partner stay unbound.
    for (int i = 0; i < m_protocols.count() && i < sockets.count(); ++i) {
        if (m_protocols.at(i))
            m_protocols.at(i)->setSocket(sockets.at(i));
    }
    return result;
}

void USBDriver::close()
{
    if (!m_device)
        return;
    // Each protocol drops its queue and its socket before the device closes its sockets.
    for (const auto& protocol : m_protocols) {
        if (!protocol)
            continue;
        protocol->clearQueue();
        protocol->setSocket(nullptr);
    }
    m_device->close();
    m_device.reset();
}

std::shared_ptr<USBDevice> USBDriver::device() const
{
    return m_device;
}

void USBDriver::purge()
{
    if (m_device)
        m_device->purge();
}

void USBDriver::purgeData()
{
    if (m_device)
        m_device->purgeData();
}

USBResult USBDriver::sendRequest(const std::shared_ptr<USBICommRequest>& request, int socketIndex)
{
    if (!checkIndex(socketIndex))
        return USBResult::failure(QStringLiteral("No device is open"));
    // An empty protocol entry is reported just like a closed device.
    if (!m_device || !m_protocols.at(socketIndex))
        return USBResult::failure(QStringLiteral("No device is open"));
    return m_protocols.at(socketIndex)->sendRequest(request);
}

USBResult USBDriver::postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver, int socketIndex)
{
    if (!checkIndex(socketIndex))
        return USBResult::failure(QStringLiteral("No device is open"));
    if (!m_device || !m_protocols.at(socketIndex))
        return USBResult::failure(QStringLiteral("No device is open"));
    // Success here means only that the request was queued; its outcome is not in this result.
    m_protocols.at(socketIndex)->postRequest(request, receiver);
    return USBResult();
}

void USBDriver::start()
{
    for (const auto& protocol : m_protocols) {
        if (protocol)
            protocol->start();
    }
}

void USBDriver::stop()
{
    // Starts at 1, while start() runs every protocol including 0.
    for (int i = 1; i < m_protocols.count(); ++i) {
        if (m_protocols.at(i))
            m_protocols.at(i)->stop();
    }
}

bool USBDriver::isIdle() const
{
    // Without a device, nothing can be busy.
    if (!m_device)
        return true;
    for (const auto& protocol : m_protocols) {
        if (protocol && !protocol->isIdle())
            return false;
    }
    return true;
}

void USBDriver::waitUntilIdle()
{
    if (!m_device)
        return;
    // Waits on each protocol in index order, one after another.
    for (const auto& protocol : m_protocols) {
        if (protocol)
            protocol->waitUntilIdle();
    }
}
