// The EEPROM image of an FTDI chip as its vendor tool programs it: the
// configuration words, the manufacturer, product and serial-number strings
// as string descriptors in the string area with their offsets and lengths
// in words 7 to 9, and the checksum in the last word. libftdi reads it word
// by word (vendor request 0x90) and decodes it.
//
// Sizes: 128 bytes for the FT232R's internal EEPROM (a read past the end
// wraps, as on the chip), 256 bytes for the others. The X series leaves its
// user area (words 0x12 to 0x3F) out of the checksum.
#ifndef SIMUSBEEPROM_H
#define SIMUSBEEPROM_H

#include <QByteArray>
#include <QString>

#include <cstdint>

class SimUsbEeprom
{
public:
    SimUsbEeprom(int chipType, const QString& manufacturer, const QString& product, const QString& serialNumber);

    // The word at a word address, as request 0x90 reads it.
    std::uint16_t word(int address) const;
    const QByteArray& image() const { return m_image; }

private:
    void putString(int pointerByte, int* position, const QString& text);
    void putChecksum(int chipType);

    QByteArray m_image;
};

#endif
