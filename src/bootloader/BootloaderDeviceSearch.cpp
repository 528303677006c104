/*
 * Identifies devices by opening them and reading their bootloader page through
 * Bootloader::readDeviceInfo. open stops at the first candidate whose serial number matches the
 * wanted one, and leaves that device open in the caller's driver. survey uses a new driver for
 * each device and closes it after the read. Both functions hold one process-wide mutex for their
 * whole loop, so no two searches or surveys in this process run their loops at the same time.
 */
#include "BootloaderDeviceSearch.h"

#include "Bootloader.h"
#include "BootloaderDeviceInfo.h"
#include "USBDevice.h"
#include "USBDriver.h"
#include "USBFtdiBackendRegistry.h"
#include "USBFtdiStatus.h"
#include "USBIFtdiBackend.h"
#include "USBISocket.h"
#include "USBPacketProtocol.h"

#include <mutex>

namespace {

// Held for the whole of open and survey, including every device open and page read inside them.
std::mutex s_searchMutex;

} // namespace

USBResult BootloaderDeviceSearch::open(USBDriver& driver, const USBSerialNumber& wanted, const QString& name,
                                       int baudRate, const ModelFilter& accepts, const Refusal& refuse,
                                       Found* found)
{
    const Bootloader bootloader;
    std::lock_guard<std::mutex> searching(s_searchMutex);
    for (const std::shared_ptr<USBDevice>& device : USBDriver::listDevices(true)) {
        const USBSerialNumber listed = USBSerialNumber::parse(device->serialNumber());
        // The cheap checks come first: unparsable serials, rejected models and devices already
        // open here are skipped without opening them.
        if (!listed.isValid() || !accepts(listed.modelPair()))
            continue;
        if (device->commandSocket()->isOpen())
            continue;
        // Held by this or another process: try the next one.
        if (!driver.open(device, baudRate).isOk())
            continue;

        BootloaderDeviceInfo deviceInfo;
        // Once a candidate is open, a failed page read ends the whole search with an error; the
        // search does not move on to the next device.
        const USBResult infoResult = bootloader.readDeviceInfo(driver, &deviceInfo);
        if (!infoResult.isOk()) {
            driver.close();
            return USBResult::failure(QStringLiteral("%1: %2").arg(name, infoResult.text()));
        }
        const USBSerialNumber reported = USBSerialNumber::parse(deviceInfo.serialNumber());
        if (!reported.isValid()) {
            driver.close();
            return USBResult::failure(
                QStringLiteral("%1: Invalid serial number \"%2\" downloaded.").arg(name, deviceInfo.serialNumber()));
        }
        // Read from the device, where readDeviceInfo has just stored the page's firmware version.
        const USBFirmwareVersion firmware = device->firmwareVersion();
        // The refusal is checked before the serial numbers are compared, so refusing any opened
        // candidate ends the search, whether or not it matches.
        const QString refusal = refuse ? refuse(reported, firmware) : QString();
        if (!refusal.isEmpty()) {
            driver.close();
            return USBResult::failure(QStringLiteral("%1: %2").arg(name, refusal));
        }
        // A mismatch closes the device and the search goes on, reusing the same driver for the
        // next candidate.
        if (reported != wanted) {
            driver.close();
            continue;
        }
        // On success the device stays open in the driver, and closing it is left to the caller.
        if (found)
            *found = Found{reported, firmware, device->description(), device->listing(), device->sockets().count()};
        return USBResult();
    }
    QString notFound = QStringLiteral("%1 was not found or is already in use.").arg(name);
    // The backend's reason is appended only when it gives one.
    const std::string reason = USBFtdiBackendRegistry::current()->unavailableReason();
    if (!reason.empty())
        notFound += QLatin1Char(' ') + QString::fromStdString(reason);
    return USBResult::failure(notFound);
}

QList<BootloaderDeviceSearch::Surveyed> BootloaderDeviceSearch::survey(int baudRate)
{
    const Bootloader bootloader;
    std::lock_guard<std::mutex> searching(s_searchMutex);
    QList<Surveyed> surveyed;
    for (const std::shared_ptr<USBDevice>& device : USBDriver::listDevices(true)) {
        Surveyed entry;
        entry.serialNumber = device->serialNumber();
        entry.description = device->description();
        entry.listing = device->listing();
        entry.interfaceCount = device->sockets().count();
        // Listed as open, or open in this process: not touched.
        entry.inUse = entry.listing.open || device->commandSocket()->isOpen();
        if (!entry.inUse) {
            // A new driver for each device, closed again after the page read.
            USBDriver driver(std::make_shared<USBPacketProtocol>());
            const USBResult opened = driver.open(device, baudRate);
            if (!opened.isOk()) {
                // Another program took it since the listing.
                if (opened.text() == USBFtdiStatus::text(USBIFtdiBackend::DeviceNotOpened)) {
                    entry.inUse = true;
                } else {
                    entry.problem = opened.text();
                    // The backend names the device and what to do about it.
                    const std::string reason = USBFtdiBackendRegistry::current()->unavailableReason();
                    // For a permission error, the backend's own reason replaces the status text
                    // when it has one.
                    if (opened.text() == USBFtdiStatus::text(USBIFtdiBackend::PermissionDenied) && !reason.empty())
                        entry.problem = QString::fromStdString(reason);
                }
            } else {
                BootloaderDeviceInfo deviceInfo;
                const USBResult read = bootloader.readDeviceInfo(driver, &deviceInfo);
                if (read.isOk()) {
                    entry.pageRead = true;
                    entry.reportedSerialNumber = deviceInfo.serialNumber();
                    entry.firmware = deviceInfo.firmwareVersion();
                } else {
                    // After a failed read the device is still closed below, and the error text
                    // becomes the problem.
                    entry.problem = read.text();
                }
                driver.close();
            }
        }
        surveyed.append(entry);
    }
    return surveyed;
}
