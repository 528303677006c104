// The bootloader operations of an open device, on its command socket: read
// the device information page (which also gives the firmware version) and
// restart the device.
#ifndef BOOTLOADER_H
#define BOOTLOADER_H

#include "BootloaderDeviceInfo.h"
#include "USBResult.h"

class USBDriver;

class Bootloader
{
public:
    // Purges, reads the bootloader information (kind 10), selects the
    // information page (kind 11) and reads it (kind 8). On success the open
    // device's firmware version is set from the page. `flag` gets the flag of
    // the information answer when given.
    USBResult readDeviceInfo(USBDriver& driver, BootloaderDeviceInfo* info, bool* flag = nullptr) const;
    // Restarts the device (kind 0), unlocking it first (kind 15) when asked.
    // Queued when protocol 0's receive thread runs, so the two never share
    // the socket.
    USBResult resetDevice(USBDriver& driver, bool unlockFirst) const;
};

#endif
