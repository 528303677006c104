// EEPROM images for the tests: the one an emulated chip carries
// (sim/usbemu/SimUsbEeprom, whose checksum is written apart from the
// library), and hand-made ones with the serial number's descriptor where
// the vendor layout never puts it.
#ifndef EEPROMIMAGES_H
#define EEPROMIMAGES_H

#include "SimUsbEeprom.h"
#include "USBFtdiEepromImage.h"
#include "USBIFtdiBackend.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The image an emulated chip of that type carries.
inline Bytes vendorImage(int chipType, const char* serial, const char* product = "Trevok instrument")
{
    const QByteArray image = SimUsbEeprom(chipType, QStringLiteral("FTDI"), QString::fromLatin1(product),
                                          QString::fromLatin1(serial))
                                 .image();
    return Bytes(image.begin(), image.end());
}

// A zeroed image with a serial-number descriptor of `characters` (UTF-16
// code units) at `offset`, word 9 pointing at it; sealed with the checksum
// the parser computes, unless the case breaks it on purpose.
struct EepromBuilder
{
    unsigned chipType;
    Bytes bytes;

    explicit EepromBuilder(unsigned chip) : chipType(chip), bytes(USBFtdiEepromImage::sizeOf(chip), 0) {}

    EepromBuilder& serial(unsigned offset, const std::u16string& characters)
    {
        const unsigned length = 2 + 2 * static_cast<unsigned>(characters.size());
        bytes[offset] = static_cast<std::uint8_t>(length);
        bytes[offset + 1] = 0x03;
        for (size_t i = 0; i < characters.size(); ++i) {
            bytes[offset + 2 + 2 * i] = static_cast<std::uint8_t>(characters[i] & 0xFF);
            bytes[offset + 3 + 2 * i] = static_cast<std::uint8_t>(characters[i] >> 8);
        }
        // The vendor tool sets bit 7 of the offset.
        return pointer(static_cast<std::uint8_t>(offset | 0x80), static_cast<std::uint8_t>(length));
    }
    EepromBuilder& pointer(std::uint8_t offset, std::uint8_t length)
    {
        bytes[0x12] = offset;
        bytes[0x13] = length;
        return *this;
    }
    EepromBuilder& set(unsigned at, std::uint8_t value)
    {
        bytes[at] = value;
        return *this;
    }
    Bytes sealed() const
    {
        Bytes result = bytes;
        const std::uint16_t checksum = USBFtdiEepromImage(chipType, result.data(), result.size()).computedChecksum();
        result[result.size() - 2] = static_cast<std::uint8_t>(checksum & 0xFF);
        result[result.size() - 1] = static_cast<std::uint8_t>(checksum >> 8);
        return result;
    }
};

inline Bytes withByte(Bytes image, unsigned at, std::uint8_t value)
{
    image[at] = value;
    return image;
}

#endif
