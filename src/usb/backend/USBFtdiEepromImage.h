// The EEPROM image of an FTDI chip, as both hardware backends read it: the
// D2XX backend word by word (FT_ReadEE), the libftdi backend as a whole
// (ftdi_read_eeprom). One parser, so the two agree on every image.
//
// The image is device data and is trusted in nothing: every offset and
// length is bounded by the image. What the library takes from it:
// - the serial-number string: word 9 holds the byte offset of its string
//   descriptor in the low byte (the vendor tool sets bit 7, so the offset is
//   masked with the EEPROM size) and the descriptor's length in bytes in the
//   high byte. The descriptor is a USB string descriptor (length, type 3,
//   UTF-16LE characters); it may start at an odd byte, across two words.
//   Characters above 0xFF read as '?'.
// - the checksum: 0xAAAA, then per word `xor` and rotate left by one bit,
//   over every word but the last, which holds the sum. The X series leaves
//   its user area, words 0x12 to 0x3F, out.
// A blank image (every byte 0xFF) is told apart from a damaged one.
#ifndef USBFTDIEEPROMIMAGE_H
#define USBFTDIEEPROMIMAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class USBFtdiEepromImage
{
public:
    // Reads the word at a word address into `value`; a USBIFtdiBackend status.
    using WordReader = std::function<int(unsigned address, std::uint16_t* value)>;

    // What serialNumber() found.
    struct SerialNumber
    {
        // Ok; EepromChecksumMismatch (the text is still given); EepromNotProgrammed
        // for a blank image or no valid descriptor; EepromReadFailed for an
        // image shorter than the chip's EEPROM.
        int status = 0;
        std::string text; // Latin-1
    };

    // The EEPROM size of a chip type (USBIFtdiBackend::ChipType) in bytes:
    // 128 for the FT232R's internal EEPROM, 256 for the others; 0 for a type
    // without one.
    static unsigned sizeOf(unsigned chipType);

    // The image of a chip of `chipType` from `count` raw bytes; bytes beyond
    // the chip's EEPROM size are ignored (a read past the end of the FT232R's
    // EEPROM wraps to its start).
    USBFtdiEepromImage(unsigned chipType, const std::uint8_t* bytes, std::size_t count);

    // Reads every word of the chip's EEPROM through `readWord`. The first
    // failing status ends the read and is returned; `image` then holds the
    // words read before it.
    static int read(unsigned chipType, const WordReader& readWord, USBFtdiEepromImage* image);

    unsigned chipType() const { return m_chipType; }
    // Whether the image holds the chip's whole EEPROM.
    bool isComplete() const;
    bool isBlank() const;
    // The checksum the image's words give, and whether the last word holds
    // it; a short image has none that matches.
    std::uint16_t computedChecksum() const;
    bool checksumMatches() const;

    SerialNumber serialNumber() const;

private:
    std::uint16_t word(unsigned address) const;

    unsigned m_chipType;
    std::vector<std::uint8_t> m_bytes;
};

#endif
