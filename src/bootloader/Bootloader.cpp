/*
 * Runs bootloader command sequences over a USBDriver. readDeviceInfo sends three requests and
 * waits for each one, and the first answer gives the page size that the third request expects.
 * resetDevice goes through deliver, which queues requests while protocol 0 is running and sends
 * them directly otherwise.
 */
#include "Bootloader.h"

#include "BootloaderCommRequest.h"
#include "BootloaderInfo.h"
#include "USBDriver.h"

#include <memory>

namespace {

USBResult deliver(USBDriver& driver, const std::shared_ptr<BootloaderCommRequest>& request)
{
    // While protocol 0 runs, the request is posted through it. Otherwise it is sent and awaited
    // here.
    const std::shared_ptr<USBIProtocol> protocol = driver.protocol(0);
    if (protocol && protocol->isRunning())
        return driver.postRequest(request, nullptr, 0);
    return driver.sendRequest(request, 0);
}

} // namespace

USBResult Bootloader::readDeviceInfo(USBDriver& driver, BootloaderDeviceInfo* info, bool* flag) const
{
    const std::shared_ptr<USBDevice> device = driver.device();
    if (!device)
        return USBResult::failure(QStringLiteral("No device is open"));
    driver.purge();

    // The info answer must come first, because its page size tells the page read how many bytes to
    // expect. For example, an answer of 01 00 gives 256, so the read wants 258 bytes.
    const auto infoRequest = std::make_shared<BootloaderCommRequest>(BootloaderCommRequest::ReadInfo);
    USBResult result = driver.sendRequest(infoRequest, 0);
    if (!result.isOk())
        return result;
    BootloaderInfo bootloaderInfo;
    if (!bootloaderInfo.decode(infoRequest->receivedData()))
        return USBResult::failure(QStringLiteral("Unexpected bootloader information from device"));
    if (flag)
        *flag = bootloaderInfo.flag();

    // Selecting the information page has to come before the page read. Its answer carries no data
    // that is used.
    result = driver.sendRequest(std::make_shared<BootloaderCommRequest>(BootloaderCommRequest::SelectInfoPage), 0);
    if (!result.isOk())
        return result;

    const auto pageRequest =
        std::make_shared<BootloaderCommRequest>(BootloaderCommRequest::ReadPage, bootloaderInfo.pageSize());
    result = driver.sendRequest(pageRequest, 0);
    if (!result.isOk())
        return result;
    // A page size of 0 from the info answer also fails here, because pageIntact is false without a
    // page size.
    if (!pageRequest->pageIntact())
        return USBResult::failure(QStringLiteral("Data from device is corrupt"));

    // info and the device's firmware version are written only after every step has succeeded. A
    // page that decode rejects still sets version 0.0, because its numbers stay 0.
    const BootloaderDeviceInfo decoded = BootloaderDeviceInfo::decode(pageRequest->receivedData());
    if (info)
        *info = decoded;
    device->setFirmwareVersion(decoded.firmwareVersion());
    return USBResult();
}

USBResult Bootloader::resetDevice(USBDriver& driver, bool unlockFirst) const
{
    if (unlockFirst) {
        // The unlock is sent first, and if it fails the reset is never sent.
        const auto unlock = std::make_shared<BootloaderCommRequest>(BootloaderCommRequest::UnlockForWrite);
        unlock->setPayload(QByteArray(BootloaderCommRequest::UnlockText));
        const USBResult result = deliver(driver, unlock);
        if (!result.isOk())
            return result;
    }
    return deliver(driver, std::make_shared<BootloaderCommRequest>(BootloaderCommRequest::ResetDevice));
}
