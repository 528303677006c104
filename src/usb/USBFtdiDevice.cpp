/*
 * Holds one FTDI device's fixed listing data and its sockets. Index 0 is the command socket and
 * the rest are data sockets, and purge, close and time-out calls are passed to each of them.
 * Block-size calls reach m_blockSocket only through its index. Copies share the socket objects, so
 * opening or closing through a clone acts on the original; only the firmware version is copied as
 * a value, and m_mutex guards it.
 */
#include "USBFtdiDevice.h"

#include "TrevokDriverAssert.h"
#include "USBFtdiBufferedSocket.h"

USBFtdiDevice::USBFtdiDevice(std::uint32_t usbId, const QString& serialNumber, const QString& description,
                             const SocketList& sockets, std::shared_ptr<USBFtdiBufferedSocket> blockSocket,
                             const Listing& listing)
    : m_usbId(usbId),
      m_serialNumber(serialNumber),
      m_description(description),
      m_sockets(sockets),
      m_blockSocket(std::move(blockSocket)),
      m_listing(listing)
{
}

// The USBDevice base is built fresh rather than copied. The firmware version is read through
// firmwareVersion() so that other's mutex is held, and the mutex itself is not copied.
USBFtdiDevice::USBFtdiDevice(const USBFtdiDevice& other)
    : USBDevice(),
      m_usbId(other.m_usbId),
      m_serialNumber(other.m_serialNumber),
      m_description(other.m_description),
      m_sockets(other.m_sockets),
      m_blockSocket(other.m_blockSocket),
      m_listing(other.m_listing),
      m_firmwareVersion(other.firmwareVersion())
{
}

USBFirmwareVersion USBFtdiDevice::firmwareVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmwareVersion;
}

void USBFtdiDevice::setFirmwareVersion(const USBFirmwareVersion& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmwareVersion = version;
}

void USBFtdiDevice::resetPorts()
{
    // A USB reset is the whole chip's: one through an interface releases the
    // claim on every other interface of the chip (the kernel unbinds it, a
    // read pending on it fails, its serial driver may take it). So the chip
    // is reset once, through the command interface (or the one that is
    // open), after its other interfaces were closed.
    std::shared_ptr<USBISocket> resetting;
    // The first open socket is the one reset, which is the command interface whenever socket 0 is
    // open. When no socket is open, nothing is reset or closed.
    for (const auto& socket : m_sockets) {
        if (socket->isOpen()) {
            resetting = socket;
            break;
        }
    }
    if (!resetting)
        return;
    for (const auto& socket : m_sockets) {
        if (socket != resetting)
            socket->close();
    }
    resetting->resetPortAndClose();
}

void USBFtdiDevice::purge()
{
    for (const auto& socket : m_sockets)
        socket->purge();
}

void USBFtdiDevice::purgeData()
{
    // Starting at 1 leaves the command socket's buffers untouched; a device with one socket purges
    // nothing.
    for (int i = 1; i < m_sockets.count(); ++i)
        m_sockets.at(i)->purge();
}

void USBFtdiDevice::close()
{
    for (const auto& socket : m_sockets)
        socket->close();
}

std::shared_ptr<USBISocket> USBFtdiDevice::socket(int index) const
{
    TREVOK_ASSERT(index < m_sockets.count());
    // A negative index gets past the assert but still returns nullptr here. Any out-of-range index
    // does too when the assert does not stop execution.
    if (index < 0 || index >= m_sockets.count())
        return nullptr;
    return m_sockets.at(index);
}

std::shared_ptr<USBISocket> USBFtdiDevice::commandSocket() const
{
    TREVOK_ASSERT(!m_sockets.isEmpty());
    // An empty socket list gives nullptr when the assert does not stop execution.
    if (m_sockets.isEmpty())
        return nullptr;
    return m_sockets.first();
}

USBDevice::SocketList USBFtdiDevice::dataSockets() const
{
    // mid(1) returns every socket after the command socket, or an empty list when there is at most
    // one.
    return m_sockets.mid(1);
}

void USBFtdiDevice::applyTimeouts()
{
    for (const auto& socket : m_sockets)
        socket->applyTimeouts();
}

bool USBFtdiDevice::readsInBlocks(int index) const
{
    // This compares identity: it is true only when the socket at index is the very object passed
    // as blockSocket.
    return m_blockSocket && index >= 0 && index < m_sockets.count() && m_sockets.at(index) == m_blockSocket;
}

bool USBFtdiDevice::setBlockSize(int index, int bytes)
{
    // Any other index returns false and leaves every block size alone. The size is stored as given
    // and only checked when a block is requested.
    if (!readsInBlocks(index))
        return false;
    m_blockSocket->setBlockSize(bytes);
    return true;
}

USBResult USBFtdiDevice::programEeprom(const QString&, const QString&, std::uint32_t)
{
    // The parameters are ignored and the call always fails with this text.
    return USBResult::failure(QStringLiteral("Programming the EEPROM is not supported"));
}

std::shared_ptr<USBFtdiDevice> USBFtdiDevice::clone() const
{
    return std::make_shared<USBFtdiDevice>(*this);
}
