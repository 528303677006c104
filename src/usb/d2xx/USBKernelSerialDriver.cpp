/*
 * Lists the USB interfaces bound to the kernel's ftdi_sio driver from its sysfs folder and turns
 * that list into advice for the user; an empty list means there is nothing to report.
 */
#include "USBKernelSerialDriver.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> USBKernelSerialDriver::heldInterfaces(const std::string& sysfsRoot)
{
    std::vector<std::string> held;
    DIR* folder = opendir((sysfsRoot + "/bus/usb/drivers/ftdi_sio").c_str());
    if (!folder)
        return held;
    while (const dirent* entry = readdir(folder)) {
        // Interfaces are named BUS-PORT[.PORT...]:CONFIGURATION.INTERFACE;
        // the folder also holds the driver's own files (bind, module...).
        const std::string name = entry->d_name;
        // The leading digit and the colon leave out ".", ".." and the driver's own files.
        if (!name.empty() && name[0] >= '0' && name[0] <= '9' && name.find(':') != std::string::npos)
            held.push_back(name);
    }
    closedir(folder);
    std::sort(held.begin(), held.end());
    return held;
}

std::string USBKernelSerialDriver::note(const std::vector<std::string>& held)
{
    if (held.empty())
        return std::string();
    std::string list;
    for (const std::string& interface : held)
        list += (list.empty() ? "" : ", ") + interface;
    std::string text = "The kernel's ftdi_sio driver holds the FTDI interfaces %1, which the D2XX library cannot "
                       "open: unload the driver (sudo rmmod ftdi_sio), unbind an interface (echo %2 | sudo tee "
                       "/sys/bus/usb/drivers/ftdi_sio/unbind) or use TREVOK_FTDI_BACKEND=libftdi.";
    // For held {"1-1.2:1.0", "1-1.3:1.0"}, %1 becomes "1-1.2:1.0, 1-1.3:1.0" and %2, the single
    // unbind example, becomes "1-1.2:1.0".
    text.replace(text.find("%2"), 2, held.front());
    text.replace(text.find("%1"), 2, list);
    return text;
}
