// The kernel's serial driver for FTDI chips (ftdi_sio) on Linux. An
// interface it holds cannot be opened through the vendor's D2XX library;
// its sysfs folder lists the interfaces it holds, by USB path.
#ifndef USBKERNELSERIALDRIVER_H
#define USBKERNELSERIALDRIVER_H

#include <string>
#include <vector>

class USBKernelSerialDriver
{
public:
    // The interfaces the driver holds, e.g. "1-1.2:1.0"; none where there is
    // no such driver. `sysfsRoot` is "/sys" but for tests.
    static std::vector<std::string> heldInterfaces(const std::string& sysfsRoot = "/sys");
    // What to tell a user whose device did not open, when the driver holds
    // interfaces; empty when it holds none.
    static std::string note(const std::vector<std::string>& held);
};

#endif
