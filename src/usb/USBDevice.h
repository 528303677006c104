// One attached instrument's FTDI chip: its identity from the device list and
// one socket per chip interface. Socket 0 is the command socket; the others
// carry data.
#ifndef USBDEVICE_H
#define USBDEVICE_H

#include "USBFirmwareVersion.h"
#include "USBISocket.h"
#include "USBResult.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class USBDevice
{
public:
    using SocketList = QList<std::shared_ptr<USBISocket>>;

    // What the device list said of the chip when the device was listed.
    struct Listing
    {
        int chipType = 0;             // D2XX chip type: 5 FT232R, 6 FT2232H, 8 FT232H, 9 X series; 0 unknown
        std::uint32_t locationId = 0; // the first interface's, interface bits cleared
        bool open = false;            // an interface was open, in this or another process
    };

    virtual ~USBDevice() = default;

    virtual std::uint32_t usbId() const = 0;
    virtual QString serialNumber() const = 0;
    virtual QString description() const = 0;
    // The device list's record of the chip; empty for devices made otherwise.
    virtual Listing listing() const { return Listing(); }
    // (0, 0) until the bootloader's information has been read.
    virtual USBFirmwareVersion firmwareVersion() const = 0;
    virtual void setFirmwareVersion(const USBFirmwareVersion& version) = 0;

    // Resets the chip's USB port once and closes every interface: the other
    // interfaces close before the reset, which goes through the command
    // interface (or the one that is open). Nothing when none is open. The
    // interfaces are configured again when they next open.
    virtual void resetPorts() = 0;
    virtual void purge() = 0;
    virtual void purgeData() = 0;
    virtual void close() = 0;
    virtual SocketList sockets() const = 0;
    virtual std::shared_ptr<USBISocket> socket(int index) const = 0;
    virtual std::shared_ptr<USBISocket> commandSocket() const = 0;
    virtual SocketList dataSockets() const = 0;
    virtual void applyTimeouts() = 0;
    // Whether socket `index` reads its data in blocks that the host asks for;
    // such a socket reads only once it knows the block size.
    virtual bool readsInBlocks(int index) const = 0;
    // Gives a block-reading socket its block size; false, and nothing
    // changes, for any other socket.
    virtual bool setBlockSize(int index, int bytes) = 0;
    // Rewrites the chip's EEPROM identity. Not supported by the library.
    virtual USBResult programEeprom(const QString& description, const QString& serialNumber, std::uint32_t usbId) = 0;
};

#endif
