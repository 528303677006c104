/*
 * Parses an FTDI chip's EEPROM image, held as bytes with each word's low byte first. read() fills
 * it word by word through a callback, and the constructor copies raw bytes trimmed to sizeOf().
 * Every word is taken through word(), which gives 0xFFFF past the end. serialNumber() checks
 * completeness, blankness, the word 9 pointer and the descriptor header in that order, so its
 * status names the first check that fails. The checksum is compared only once a descriptor has
 * been parsed.
 */
#include "USBFtdiEepromImage.h"

#include "USBIFtdiBackend.h"

#include <algorithm>

namespace {

// Word 9: where the serial number's string descriptor is, and its length.
const unsigned SerialPointerWord = 0x09;
const std::uint8_t StringDescriptorType = 0x03;
// The X series' user area, which its checksum leaves out.
const unsigned XSeriesUserAreaFirst = 0x12;
const unsigned XSeriesUserAreaEnd = 0x40;

} // namespace

// A type outside these four gives 0, which makes isComplete() false, so serialNumber() reports
// EepromReadFailed.
unsigned USBFtdiEepromImage::sizeOf(unsigned chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        return 0x80;
    case USBIFtdiBackend::ChipFT2232H:
    case USBIFtdiBackend::ChipFT232H:
    case USBIFtdiBackend::ChipXSeries:
        return 0x100;
    default:
        return 0;
    }
}

USBFtdiEepromImage::USBFtdiEepromImage(unsigned chipType, const std::uint8_t* bytes, std::size_t count)
    : m_chipType(chipType)
{
    // A null pointer leaves the image empty, whatever `count` is.
    if (bytes)
        m_bytes.assign(bytes, bytes + std::min<std::size_t>(count, sizeOf(chipType)));
}

int USBFtdiEepromImage::read(unsigned chipType, const WordReader& readWord, USBFtdiEepromImage* image)
{
    *image = USBFtdiEepromImage(chipType, nullptr, 0);
    const unsigned words = sizeOf(chipType) / 2;
    image->m_bytes.reserve(2 * words);
    for (unsigned address = 0; address < words; ++address) {
        std::uint16_t value = 0;
        const int status = readWord(address, &value);
        if (status != USBIFtdiBackend::Ok)
            return status;
        // Low byte first, the same order word() reads back.
        image->m_bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        image->m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return USBIFtdiBackend::Ok;
}

bool USBFtdiEepromImage::isComplete() const
{
    return sizeOf(m_chipType) > 0 && m_bytes.size() == sizeOf(m_chipType);
}

bool USBFtdiEepromImage::isBlank() const
{
    return !m_bytes.empty() && std::all_of(m_bytes.begin(), m_bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::uint16_t USBFtdiEepromImage::word(unsigned address) const
{
    const std::size_t at = 2 * static_cast<std::size_t>(address);
    // Both bytes of the word must be present; an odd trailing byte counts as absent.
    if (at + 1 >= m_bytes.size())
        return 0xFFFF;
    return static_cast<std::uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8);
}

std::uint16_t USBFtdiEepromImage::computedChecksum() const
{
    const unsigned words = static_cast<unsigned>(m_bytes.size() / 2);
    const bool xSeries = m_chipType == USBIFtdiBackend::ChipXSeries;
    std::uint16_t checksum = 0xAAAA;
    // `address + 1 < words` leaves out the last word, which holds the sum; an image of 0 or 1
    // words gives 0xAAAA.
    for (unsigned address = 0; address + 1 < words; ++address) {
        if (xSeries && address >= XSeriesUserAreaFirst && address < XSeriesUserAreaEnd)
            continue;
        checksum ^= word(address);
        checksum = static_cast<std::uint16_t>(checksum << 1 | checksum >> 15);
    }
    return checksum;
}

bool USBFtdiEepromImage::checksumMatches() const
{
    return isComplete() && word(static_cast<unsigned>(m_bytes.size() / 2 - 1)) == computedChecksum();
}

USBFtdiEepromImage::SerialNumber USBFtdiEepromImage::serialNumber() const
{
    SerialNumber found;
    if (!isComplete()) {
        found.status = USBIFtdiBackend::EepromReadFailed;
        return found;
    }
    found.status = USBIFtdiBackend::EepromNotProgrammed;
    if (isBlank())
        return found;
    const unsigned size = static_cast<unsigned>(m_bytes.size());
    const unsigned pointer = word(SerialPointerWord);
    // Example: pointer 0x1298 on a 128-byte FT232R image gives offset 0x98 & 0x7F = 0x18 and
    // length 0x12 = 18 bytes.
    const unsigned offset = (pointer & 0xFF) & (size - 1);
    const unsigned length = pointer >> 8;
    // A length of at least 2, together with the bound, keeps descriptor[0] and descriptor[1]
    // inside the image.
    if (length < 2 || offset + length > size)
        return found;
    // Byte access realigns a descriptor that starts at an odd byte.
    const std::uint8_t* descriptor = m_bytes.data() + offset;
    if (descriptor[1] != StringDescriptorType || descriptor[0] < 2)
        return found;
    // The descriptor's own length, within the room the pointer gives it.
    const unsigned end = std::min<unsigned>(descriptor[0], length);
    // Example: descriptor length 18 and pointer length 18 give end 18, so characters sit at bytes
    // 2 to 17, 8 in all; an odd end such as 17 drops its lone last byte.
    for (unsigned at = 2; at + 1 < end; at += 2) {
        const unsigned character = descriptor[at] | descriptor[at + 1] << 8;
        found.text.push_back(static_cast<char>(character <= 0xFF ? character : '?'));
    }
    found.status = checksumMatches() ? USBIFtdiBackend::Ok : USBIFtdiBackend::EepromChecksumMismatch;
    return found;
}
