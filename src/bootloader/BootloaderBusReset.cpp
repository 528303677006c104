/*
 * Walks the listed devices with one packet-protocol driver, opening it on each device at 500000
 * baud. It applies the chosen action to each device whose serial number parses and names a model
 * in the fixed list. The driver is closed after each action, and the action's outcome is ignored.
 */
#include "BootloaderBusReset.h"

#include "Bootloader.h"
#include "USBDevice.h"
#include "USBDriver.h"
#include "USBISocket.h"
#include "USBPacketProtocol.h"
#include "USBSerialNumber.h"

#include <algorithm>
#include <iterator>

namespace {

const int BaudRate = 500000;

// The instruments that the bus-wide resets restart.
bool isResettableModel(const USBModelPair& model)
{
    // Pairs are matched whole: model 18 is accepted with second value 1 or 2, and every other
    // model only with 1.
    static const USBModelPair s_models[] = {{5, 1},  {11, 1}, {12, 1}, {13, 1},
                                            {18, 1}, {18, 2}, {20, 1}, {33, 1}};
    return std::find(std::begin(s_models), std::end(s_models), model) != std::end(s_models);
}

} // namespace

void BootloaderBusReset::resetAllDevices()
{
    resetAll(Action::RestartDevice);
}

void BootloaderBusReset::resetAllPorts()
{
    resetAll(Action::ResetPort);
}

void BootloaderBusReset::resetAll(Action action)
{
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    const Bootloader bootloader;
    for (const std::shared_ptr<USBDevice>& device : USBDriver::listDevices(true)) {
        const USBSerialNumber serial = USBSerialNumber::parse(device->serialNumber());
        if (!serial.isValid() || !isResettableModel(serial.modelPair()))
            continue;
        // A device whose command socket is already open in this process is skipped before any
        // attempt to open it.
        if (device->commandSocket()->isOpen())
            continue;
        // A device this process holds open does not open again.
        if (!driver.open(device, BaudRate).isOk())
            continue;
        if (action == Action::RestartDevice)
            bootloader.resetDevice(driver, true);
        else
            device->resetPorts();
        // The driver is closed after either action so that the same driver can open the next
        // device.
        driver.close();
    }
}
