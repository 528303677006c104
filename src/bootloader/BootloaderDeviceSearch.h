// Finds an instrument's device by serial number: lists the process's own
// devices, opens each candidate that this process does not hold, reads its
// bootloader page and keeps the first whose reported serial number equals the
// wanted one (a wildcard running number matches any). Other candidates are
// closed again. Searches of the whole process take turns, since identifying
// a device means holding it open for a moment.
//
// survey() looks at every own device the same way, for listing them: it
// opens each that no program holds, reads its bootloader page and closes it
// again.
#ifndef BOOTLOADERDEVICESEARCH_H
#define BOOTLOADERDEVICESEARCH_H

#include "USBDevice.h"
#include "USBFirmwareVersion.h"
#include "USBResult.h"
#include "USBSerialNumber.h"

#include <QList>
#include <QString>

#include <functional>

class USBDriver;

class BootloaderDeviceSearch
{
public:
    // What the opened device is: its bootloader page and its chip, which
    // the instrument keeps for the host to ask about later.
    struct Found
    {
        USBSerialNumber reported;
        USBFirmwareVersion firmware;
        QString description;
        USBDevice::Listing listing;
        int interfaceCount = 0;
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

    // One listed device of the process's own ("KW") serial numbers.
    struct Surveyed
    {
        QString serialNumber; // as listed (an FT2232H without its interface letter)
        QString description;
        USBDevice::Listing listing;
        int interfaceCount = 0;
        // Held by another program, or by this process; then nothing was read.
        bool inUse = false;
        // The bootloader page was read: its serial number and firmware.
        bool pageRead = false;
        QString reportedSerialNumber;
        USBFirmwareVersion firmware;
        // Why the page could not be read (open or read failure); empty otherwise.
        QString problem;
    };
    // Every own device in list order; those not in use are opened at
    // baudRate for the moment it takes to read their bootloader page.
    static QList<Surveyed> survey(int baudRate);
};

#endif
