/*
 * Lists FTDI chips through libftdi and libusb and serves the device list, the open handles and the
 * per-handle calls from that list. createDeviceInfoList fills m_list, and open() turns an index
 * into it into a USBLibFtdiInterface kept in m_open under a new handle. m_mutex guards m_list,
 * m_open, m_reason and m_nextHandle. USB work (listing, opening, closing, I/O) runs outside the
 * lock. A call holds a shared_ptr copy of its interface, so a close on another thread cannot
 * destroy the interface during that call.
 */
#include "USBLibFtdiBackend.h"

#include "USBFtdiEepromImage.h"

#include <fcntl.h>
#include <ftdi.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

const std::uint16_t FtdiVendor = 0x0403;

// The D2XX chip type of a listed device, or -1 for one this backend leaves out.
int chipTypeOf(const libusb_device_descriptor& descriptor)
{
    // Products 0x6001 and 0x6010 are accepted only with one device release number each; other
    // releases under those IDs are left out. 0x6014 and 0x6015 are taken with any release.
    if (descriptor.idVendor != FtdiVendor)
        return -1;
    switch (descriptor.idProduct) {
    case 0x6001:
        return descriptor.bcdDevice == 0x0600 ? USBIFtdiBackend::ChipFT232R : -1;
    case 0x6010:
        return descriptor.bcdDevice == 0x0700 ? USBIFtdiBackend::ChipFT2232H : -1;
    case 0x6014:
        return USBIFtdiBackend::ChipFT232H;
    case 0x6015:
        return USBIFtdiBackend::ChipXSeries;
    default:
        return -1;
    }
}

// The EEPROM layout that fits each libftdi chip type.
int eepromLayoutOfLibftdiType(int libftdiType)
{
    // readEepromSerialNumber uses this to refuse a layout that does not match the open chip,
    // before it reads anything from the device.
    switch (libftdiType) {
    case TYPE_R:
        return USBIFtdiBackend::ProgramDataVersion2;
    case TYPE_2232H:
        return USBIFtdiBackend::ProgramDataVersion3;
    case TYPE_232H:
        return USBIFtdiBackend::ProgramDataVersion5;
    case TYPE_230X:
        return USBIFtdiBackend::XSeriesEeprom;
    default:
        return -1;
    }
}

// A sysfs attribute of the device ("serial", "product"), which any user may
// read: it names a device whose string descriptors need an open that the
// user is not allowed (no udev rules yet). Empty when there is none.
std::string sysfsAttribute(libusb_device* device, const char* attribute)
{
    // For bus 1 and ports {1, 2} the file read is /sys/bus/usb/devices/1-1.2/product. A depth of 0
    // or an error from libusb gives an empty text, and so does a file that cannot be read, because
    // getline then leaves text empty.
    std::uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    if (depth <= 0)
        return std::string();
    std::string path = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device)) + "-";
    for (int level = 0; level < depth; ++level)
        path += (level ? "." : "") + std::to_string(ports[level]);
    std::ifstream file(path + "/" + attribute);
    std::string text;
    std::getline(file, text);
    return text;
}

std::uint32_t locationOf(libusb_device* device)
{
    const std::uint32_t bus = libusb_get_bus_number(device);
    std::uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    // Each level takes one nibble, at shifts 20, 16, 12, 8 and 4, so the path fits only with at
    // most five levels and ports 1 to 15. For bus 1 and ports {1, 2} the location is 0x01120000.
    // Bits 0..3 stay zero for the interface number that enumerate adds.
    const bool fits = depth > 0 && depth <= 5 && std::all_of(ports, ports + depth, [](std::uint8_t port) {
        return port > 0 && port <= 15;
    });
    if (!fits)
        return bus << 24 | std::uint32_t(libusb_get_device_address(device)) << 4;
    std::uint32_t location = bus << 24;
    for (int level = 0; level < depth; ++level)
        location |= std::uint32_t(ports[level]) << (20 - 4 * level);
    return location;
}

void copyField(char* field, std::size_t size, const std::string& text)
{
    // Zero-filling first pads a shorter text with zeros. A longer text is cut at size bytes.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

enum class Claim { Free, Claimed, NoAccess };

// Whether a process holds the interface through usbfs, as the kernel says.
Claim claimOf(std::uint8_t bus, std::uint8_t address, int interfaceIndex)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03u/%03u", bus, address);
    // A failure other than a refusal of access counts as Free, so the device is listed as not
    // opened. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? Claim::NoAccess : Claim::Free;
    usbdevfs_getdriver driver{};
    driver.interface = static_cast<unsigned>(interfaceIndex);
    // A failing ioctl, such as for an interface with no driver bound, also counts as Free.
    const bool claimed = ::ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0
        && std::strncmp(driver.driver, "usbfs", sizeof(driver.driver)) == 0;
    ::close(fd);
    return claimed ? Claim::Claimed : Claim::Free;
}

} // namespace

USBLibFtdiBackend::~USBLibFtdiBackend()
{
    // Entries are moved out under the lock and closed after it is released, so the lock is not
    // held while USB I/O runs.
    std::map<Handle, OpenInterface> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        open.swap(m_open);
    }
    for (auto& entry : open)
        entry.second.interface->close();
}

std::string USBLibFtdiBackend::unavailableReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

int USBLibFtdiBackend::openHandleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_open.size());
}

std::vector<USBLibFtdiBackend::Node> USBLibFtdiBackend::enumerate(std::string* permissionProblem) const
{
    std::vector<Node> nodes;
    ftdi_context* context = ftdi_new();
    if (!context)
        return nodes;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0 make libftdi search its default FTDI IDs; chipTypeOf then narrows the
    // result.
    if (ftdi_usb_find_all(context, &list, 0, 0) < 0) {
        ftdi_free(context);
        return nodes;
    }
    for (ftdi_device_list* entry = list; entry; entry = entry->next) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(entry->dev, &descriptor) != 0)
            continue;
        const int chipType = chipTypeOf(descriptor);
        if (chipType < 0)
            continue;
        const std::uint8_t bus = libusb_get_bus_number(entry->dev);
        const std::uint8_t address = libusb_get_device_address(entry->dev);
        // Strings need the device opened; one that may not be opened is
        // listed with what sysfs says, or without them.
        char product[DescriptionSize] = {};
        char serial[64] = {};
        // Reading the strings opens the device. When that fails, for example for lack of
        // permission, the sysfs attributes are used, and those may be empty too.
        if (ftdi_usb_get_strings2(context, entry->dev, nullptr, 0, product, sizeof(product), serial, sizeof(serial))
            < 0) {
            std::snprintf(product, sizeof(product), "%s", sysfsAttribute(entry->dev, "product").c_str());
            std::snprintf(serial, sizeof(serial), "%s", sysfsAttribute(entry->dev, "serial").c_str());
        }
        // The forced terminators make sure the later std::string and serial[0] uses stop inside
        // the buffers.
        product[sizeof(product) - 1] = 0;
        serial[sizeof(serial) - 1] = 0;
        const bool dual = chipType == ChipFT2232H;
        const std::uint32_t location = locationOf(entry->dev);
        // An FT2232H gives two nodes that share bus and address and differ in interfaceIndex. For
        // a serial "X1" they carry "X1A" and "X1B", and locations ending in 1 and 2.
        for (int interfaceIndex = 0; interfaceIndex < (dual ? 2 : 1); ++interfaceIndex) {
            Node node;
            node.address = USBLibFtdiInterface::Address{bus, address, interfaceIndex};
            node.info.type = static_cast<std::uint32_t>(chipType);
            node.info.id = std::uint32_t(descriptor.idVendor) << 16 | descriptor.idProduct;
            node.info.locationId = dual ? location | static_cast<std::uint32_t>(1 + interfaceIndex) : location;
            const Claim claim = claimOf(bus, address, interfaceIndex);
            // Only the first device that refuses access is described. permissionProblem must point
            // to a string.
            if (claim == Claim::NoAccess && permissionProblem->empty())
                *permissionProblem = USBLibFtdiInterface::permissionText(bus, address, descriptor.idProduct);
            node.info.flags = claim == Claim::Claimed ? 1u : 0u;
            const std::string suffix = dual ? (interfaceIndex == 0 ? "A" : "B") : "";
            const bool named = serial[0] != 0;
            copyField(node.info.serialNumber, SerialNumberSize, named ? serial + suffix : std::string());
            copyField(node.info.description, DescriptionSize,
                      dual && named ? std::string(product) + " " + suffix : std::string(product));
            nodes.push_back(node);
        }
    }
    // The list owns the libusb devices used above, so it is freed only after the loop.
    ftdi_list_free(&list);
    ftdi_free(context);
    return nodes;
}

int USBLibFtdiBackend::createDeviceInfoList(unsigned* count)
{
    std::string permissionProblem;
    // Enumeration does USB I/O, so it runs before the lock is taken. m_reason is overwritten, and
    // cleared when no device refuses access. Open handles keep their own Node copies and are not
    // affected by the new list.
    std::vector<Node> nodes = enumerate(&permissionProblem);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_list = std::move(nodes);
    m_reason = permissionProblem;
    *count = static_cast<unsigned>(m_list.size());
    return Ok;
}

int USBLibFtdiBackend::getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only min(capacity, list size) entries are copied, and *count gives that number, not the size
    // of the list.
    const unsigned filled = std::min<unsigned>(capacity, static_cast<unsigned>(m_list.size()));
    for (unsigned i = 0; i < filled; ++i)
        nodes[i] = m_list[i].info;
    *count = filled;
    return Ok;
}

int USBLibFtdiBackend::open(int listIndex, Handle* handle)
{
    *handle = 0;
    Node node;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (listIndex < 0 || listIndex >= static_cast<int>(m_list.size()))
            return DeviceNotFound;
        // The node is copied, so a createDeviceInfoList running during the open below cannot
        // change it. The open itself runs without the lock, so calls on other handles do not wait
        // for it.
        node = m_list[static_cast<size_t>(listIndex)];
    }
    std::unique_ptr<USBLibFtdiInterface> opened;
    std::string reason;
    const int status = USBLibFtdiInterface::open(node.address, &opened, &reason);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reason is kept even when the open succeeds, and it replaces the one from the listing.
    if (!reason.empty())
        m_reason = reason;
    if (status != Ok)
        return status;
    // The opened flag is set only on the copy kept with the handle. m_list shows it again only
    // after the next listing, through the usbfs claim.
    node.info.flags |= 1;
    // Handles count up from 1, so the 0 stored on failure does not name an open handle.
    const Handle value = m_nextHandle++;
    m_open[value] = OpenInterface{std::shared_ptr<USBLibFtdiInterface>(std::move(opened)), node};
    *handle = value;
    return Ok;
}

std::shared_ptr<USBLibFtdiInterface> USBLibFtdiBackend::find(Handle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_open.find(handle);
    // The shared_ptr copy keeps the interface alive for the caller even if close() runs meanwhile.
    return found == m_open.end() ? nullptr : found->second.interface;
}

int USBLibFtdiBackend::close(Handle handle)
{
    std::shared_ptr<USBLibFtdiInterface> interface;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_open.find(handle);
        if (found == m_open.end())
            return InvalidHandle;
        interface = found->second.interface;
        // Erasing under the lock makes a second close, or any later call with this handle, give
        // InvalidHandle. The close itself runs outside the lock.
        m_open.erase(found);
    }
    interface->close();
    return Ok;
}

// The macro expects a parameter named handle and ends with the return of the interface's call.
// Each method zeroes its outputs first, so they read 0 after InvalidHandle.
#define USBLIBFTDI_FORWARD(call)                                                                                   \
    const std::shared_ptr<USBLibFtdiInterface> interface = find(handle);                                            \
    if (!interface)                                                                                                 \
        return InvalidHandle;                                                                                       \
    return interface->call

int USBLibFtdiBackend::read(Handle handle, void* buffer, unsigned toRead, unsigned* bytesRead)
{
    *bytesRead = 0;
    USBLIBFTDI_FORWARD(read(buffer, toRead, bytesRead));
}

int USBLibFtdiBackend::write(Handle handle, const void* buffer, unsigned toWrite, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    USBLIBFTDI_FORWARD(write(buffer, toWrite, bytesWritten));
}

int USBLibFtdiBackend::setBaudRate(Handle handle, unsigned baudRate)
{
    USBLIBFTDI_FORWARD(setBaudRate(baudRate));
}

int USBLibFtdiBackend::setDataCharacteristics(Handle handle, unsigned wordLength, unsigned stopBits,
                                              unsigned parity)
{
    USBLIBFTDI_FORWARD(setDataCharacteristics(wordLength, stopBits, parity));
}

int USBLibFtdiBackend::setFlowControl(Handle handle, unsigned flowControl, unsigned xon, unsigned xoff)
{
    USBLIBFTDI_FORWARD(setFlowControl(flowControl, xon, xoff));
}

int USBLibFtdiBackend::setLatencyTimer(Handle handle, unsigned milliseconds)
{
    USBLIBFTDI_FORWARD(setLatencyTimer(milliseconds));
}

int USBLibFtdiBackend::setBitMode(Handle handle, unsigned mask, unsigned mode)
{
    USBLIBFTDI_FORWARD(setBitMode(mask, mode));
}

int USBLibFtdiBackend::setUSBParameters(Handle handle, unsigned inTransferSize, unsigned outTransferSize)
{
    USBLIBFTDI_FORWARD(setUSBParameters(inTransferSize, outTransferSize));
}

int USBLibFtdiBackend::setTimeouts(Handle handle, unsigned readMilliseconds, unsigned writeMilliseconds)
{
    USBLIBFTDI_FORWARD(setTimeouts(readMilliseconds, writeMilliseconds));
}

int USBLibFtdiBackend::purge(Handle handle, unsigned mask)
{
    USBLIBFTDI_FORWARD(purge(mask));
}

int USBLibFtdiBackend::getQueueStatus(Handle handle, unsigned* receiveBytes)
{
    *receiveBytes = 0;
    USBLIBFTDI_FORWARD(queueStatus(receiveBytes));
}

int USBLibFtdiBackend::waitForData(Handle handle, unsigned minimumBytes, unsigned timeoutMs, unsigned* queued)
{
    *queued = 0;
    USBLIBFTDI_FORWARD(waitForData(minimumBytes, timeoutMs, queued));
}

int USBLibFtdiBackend::wakeWaiters(Handle handle)
{
    USBLIBFTDI_FORWARD(wakeWaiters());
}

int USBLibFtdiBackend::getStatus(Handle handle, unsigned* receiveBytes, unsigned* transmitBytes,
                                 unsigned* eventStatus)
{
    // Writes complete before write() returns and no event characters are
    // set, so only the receive queue can be non-empty.
    *transmitBytes = 0;
    *eventStatus = 0;
    return getQueueStatus(handle, receiveBytes);
}

int USBLibFtdiBackend::resetPort(Handle handle)
{
    USBLIBFTDI_FORWARD(resetPort());
}

#undef USBLIBFTDI_FORWARD

int USBLibFtdiBackend::getDeviceInfo(Handle handle, unsigned* type, std::uint32_t* id,
                                     char serialNumber[SerialNumberSize], char description[DescriptionSize])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_open.find(handle);
    if (found == m_open.end())
        return InvalidHandle;
    // The type, ID and strings come from the node copied at open time, not from the device. Both
    // arrays are copied at full size, padding included.
    const NodeInfo& info = found->second.node.info;
    *type = info.type;
    *id = info.id;
    std::memcpy(serialNumber, info.serialNumber, SerialNumberSize);
    std::memcpy(description, info.description, DescriptionSize);
    return Ok;
}

int USBLibFtdiBackend::readEepromSerialNumber(Handle handle, EepromLayout layout, char* serialNumber,
                                              unsigned capacity, unsigned* length)
{
    *length = 0;
    std::shared_ptr<USBLibFtdiInterface> interface;
    unsigned chipType = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_open.find(handle);
        if (found == m_open.end())
            return InvalidHandle;
        interface = found->second.interface;
        chipType = found->second.node.info.type;
    }
    // Each chip answers only the read of its own layout.
    if (static_cast<int>(layout) != eepromLayoutOfLibftdiType(interface->libftdiChipType()))
        return EepromReadFailed;
    std::vector<std::uint8_t> bytes;
    const int status = interface->readEepromImage(&bytes);
    if (status != Ok)
        return status;
    const USBFtdiEepromImage::SerialNumber found =
        USBFtdiEepromImage(chipType, bytes.data(), bytes.size()).serialNumber();
    const unsigned count = std::min<unsigned>(capacity, static_cast<unsigned>(found.text.size()));
    // No terminator is added, and *length is the number of bytes copied. found.status is returned
    // even when text was copied, so a non-Ok status can come with a partial serial number.
    std::memcpy(serialNumber, found.text.data(), count);
    *length = count;
    return found.status;
}

int USBLibFtdiBackend::rescan()
{
    // Every listing enumerates the bus afresh; there is nothing to refresh.
    return Ok;
}
