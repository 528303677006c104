// A device's firmware version as (major, minor); (0, 0) until the
// bootloader's information has been read.
#ifndef USBFIRMWAREVERSION_H
#define USBFIRMWAREVERSION_H

struct USBFirmwareVersion
{
    int major = 0;
    int minor = 0;

    friend bool operator==(const USBFirmwareVersion& a, const USBFirmwareVersion& b)
    {
        return a.major == b.major && a.minor == b.minor;
    }
    friend bool operator!=(const USBFirmwareVersion& a, const USBFirmwareVersion& b) { return !(a == b); }
    friend bool operator<(const USBFirmwareVersion& a, const USBFirmwareVersion& b)
    {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    }
};

#endif
