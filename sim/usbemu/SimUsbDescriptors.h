// What an FTDI chip of each type shows on the USB: its product ID and
// release number, speed and bulk packet size, and its descriptors as the
// kernel keeps them in sysfs ("descriptors": the device descriptor followed
// by the configuration descriptor with one vendor-specific interface per
// chip interface, each with a bulk IN and a bulk OUT endpoint).
#ifndef SIMUSBDESCRIPTORS_H
#define SIMUSBDESCRIPTORS_H

#include <QByteArray>
#include <QString>

#include <cstdint>

class SimUsbDescriptors
{
public:
    static constexpr std::uint16_t VendorId = 0x0403;
    enum StringIndex { ManufacturerString = 1, ProductString = 2, SerialString = 3 };

    // chipType: USBIFtdiBackend::ChipFT232R, ChipFT2232H, ChipFT232H or ChipXSeries.
    static std::uint16_t productId(int chipType);
    static std::uint16_t releaseNumber(int chipType); // bcdDevice, which tells the chip type
    static bool highSpeed(int chipType);
    static int maxPacketSize(int chipType); // 512 at high speed, 64 at full speed
    static int interfaceCount(int chipType);

    static QByteArray deviceDescriptor(int chipType);
    static QByteArray configurationDescriptor(int chipType);
    // String descriptor 0: the language list (US English).
    static QByteArray languageDescriptor();
    // A string descriptor: UTF-16LE text of at most 126 characters.
    static QByteArray stringDescriptor(const QString& text);
};

#endif
