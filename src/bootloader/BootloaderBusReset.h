// Brings every attached instrument of the library's own kinds back to a
// known state: restarts it through its bootloader, or resets its chip's USB
// port. Devices this process holds open are left alone;
// failures are not reported and the next device is tried.
#ifndef BOOTLOADERBUSRESET_H
#define BOOTLOADERBUSRESET_H

class BootloaderBusReset
{
public:
    // Unlocks and restarts each instrument through its bootloader.
    static void resetAllDevices();
    // Resets the USB port of each instrument's chip, once per chip, with its
    // other interfaces closed first (USBDevice::resetPorts).
    static void resetAllPorts();

private:
    enum class Action { RestartDevice, ResetPort };
    static void resetAll(Action action);
};

#endif
