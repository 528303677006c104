// Finds an instrument's device by serial number: lists the process's own
// devices, opens each candidate that this process does not hold, reads its
// bootloader page and keeps the first whose reported serial number equals the
// wanted one (a wildcard running number matches any). Other candidates are
// closed again. Searches of the whole process take turns, since identifying
// a device means holding it open for a moment.
#ifndef BOOTLOADERDEVICESEARCH_H
#define BOOTLOADERDEVICESEARCH_H

#include "USBFirmwareVersion.h"
#include "USBResult.h"
#include "USBSerialNumber.h"

#include <functional>

class USBDriver;

class BootloaderDeviceSearch
{
public:
    struct Found
    {
        USBSerialNumber reported;
        USBFirmwareVersion firmware;
    };
    // Which listed models to try.
    using ModelFilter = std::function<bool(const USBModelPair& model)>;
    // A reason to refuse a candidate outright (the search then fails with
    // it), or an empty text to go on.
    using Refusal = std::function<QString(const USBSerialNumber& reported, const USBFirmwareVersion& firmware)>;

    // On success the driver holds the device open at baudRate and found
    // describes it. Failures read "<name>: <reason>"; when no device matched,
    // "<name> was not found or is already in use." followed by the USB
    // backend's reason for reaching no device, if it has one.
    static USBResult open(USBDriver& driver, const USBSerialNumber& wanted, const QString& name, int baudRate,
                          const ModelFilter& accepts, const Refusal& refuse, Found* found);
};

#endif
