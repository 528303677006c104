/*
 * Decodes the bootloader information page into a BootloaderDeviceInfo by fixed offsets. A page
 * shorter than 100 bytes, with the wrong magic or with an unknown version comes back with isValid
 * false and all fields empty. For any other page, validity depends on the serial number's prefix
 * and its fourth letter.
 */
#include "BootloaderDeviceInfo.h"

namespace {

const int DescriptionOffset = 4;
const int DescriptionSize = 40;
const int SerialOffset = 44;
const int SerialSize = 16;
const int NumbersOffset = 60;
const int EntriesOffset = 76;
const int EntrySize = 24; // after the 01 marker
const char EntryMarker = 0x01;

int beU16(const QByteArray& bytes, int offset)
{
    // Big-endian: the bytes 01 2C give 300.
    return static_cast<unsigned char>(bytes.at(offset)) * 256 + static_cast<unsigned char>(bytes.at(offset + 1));
}

QString latin1Field(const QByteArray& bytes, int offset, int size)
{
    int length = 0;
    // Stops at the first zero byte or after size bytes, so a field that fills its whole space
    // needs no terminator.
    while (length < size && bytes.at(offset + length) != 0)
        ++length;
    return QString::fromLatin1(bytes.constData() + offset, length);
}

} // namespace

int BootloaderDeviceInfo::number(int index) const
{
    // Indexes are 1-based: index 3 reads m_numbers[2].
    if (index < 1 || index > 8)
        return 0;
    return m_numbers[static_cast<size_t>(index - 1)];
}

BootloaderDeviceInfo BootloaderDeviceInfo::decode(const QByteArray& page)
{
    BootloaderDeviceInfo info;
    if (page.size() < MinimumPageSize)
        return info;
    if (static_cast<unsigned char>(page.at(0)) != 0x35 || static_cast<unsigned char>(page.at(1)) != 0x72
        || static_cast<unsigned char>(page.at(2)) != 0xD1)
        return info;
    const int version = static_cast<unsigned char>(page.at(3));
    if (version != 1 && version != 2)
        return info;

    info.m_pageVersion = version;
    info.m_description = latin1Field(page, DescriptionOffset, DescriptionSize);
    info.m_serialNumber = latin1Field(page, SerialOffset, SerialSize);
    // Version 1 pages have seven numbers, so number 8 stays 0 for them.
    const int numberCount = version == 2 ? 8 : 7;
    for (int i = 0; i < numberCount; ++i)
        info.m_numbers[static_cast<size_t>(i)] = beU16(page, NumbersOffset + 2 * i);

    // The serial is lower-cased, so the prefix and letter checks ignore case. For example, KWAH1
    // passes for either version, while KWXP1 passes only for version 2.
    const QString serial = info.m_serialNumber.toLower();
    const bool kindLetterOk = serial.size() >= 5 && (serial.at(3) == QLatin1Char('h') || serial.at(3) == QLatin1Char('p'));
    if (version == 1) {
        info.m_valid = kindLetterOk && serial.startsWith(QLatin1String("kwa"));
        return info;
    }

    info.m_valid = kindLetterOk && serial.startsWith(QLatin1String("kw"));
    // Entries run to the first byte that is not the marker, and never past
    // the end of the page.
    int offset = EntriesOffset;
    // Each entry takes 25 bytes, so a 100-byte page, the smallest accepted, has no room for one:
    // 76 + 25 = 101.
    while (offset < page.size() && page.at(offset) == EntryMarker && offset + 1 + EntrySize <= page.size()) {
        Entry entry;
        entry.text = latin1Field(page, offset + 1, 16);
        for (int i = 0; i < 4; ++i)
            entry.numbers[static_cast<size_t>(i)] = beU16(page, offset + 1 + 16 + 2 * i);
        info.m_entries.append(entry);
        offset += 1 + EntrySize;
    }
    return info;
}
