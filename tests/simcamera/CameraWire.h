// Test-side encoders and decoders of the camera wire layouts, written from
// the layouts and kept tiny: the settings blocks the tests send and the scan
// records they read back.
#ifndef CAMERAWIRE_H
#define CAMERAWIRE_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace CameraWire {

// Appends the low `size` bytes of `value`, least significant first, so value 0x1234 with size 2
// adds 0x34 then 0x12. Bits above 8 * size are dropped.
inline void put(QByteArray& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// Reads `size` bytes at `offset` as a little-endian number. It walks from the highest byte down so
// that each shift makes room for the next lower byte. The size can be at most 4, because the
// result is 32 bits.
inline std::uint32_t get(const QByteArray& bytes, int offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// Model (18, 1) firmware 8 and (18, 2) firmware 7 or later, and (33, 1): 22 bytes.
inline QByteArray block18(int scanCount, int triggerMode, std::uint32_t frequencyTenths, int integrationMode,
                          int binning, bool highGain = false, int averaging = 0,
                          std::uint32_t integrationMicroseconds = 10)
{
    // The block is 22 bytes: averaging 1, scan count 2, trigger mode 1, integration time 4,
    // frequency 4, then nine single bytes.
    QByteArray b;
    put(b, static_cast<std::uint32_t>(averaging), 1);
    put(b, scanCount, 2);  // scan count
    put(b, triggerMode, 1);
    put(b, integrationMicroseconds, 4);
    put(b, frequencyTenths, 4);
    // Integration mode 1 selects sync-out mode 2 here and control byte 3 below; any other mode
    // sends 0 and 1. The settings test reads the control byte back as IntegrationControl 3.
    put(b, integrationMode == 1 ? 2 : 0, 1); // sync-out mode
    put(b, 1, 1);          // sync-out enable
    put(b, 0, 1);          // aux-out mode
    put(b, 0, 1);          // aux-out enable
    put(b, 2, 1);          // out cycle count
    put(b, integrationMode, 1);
    put(b, integrationMode == 1 ? 3 : 1, 1); // control byte
    put(b, 3, 1);          // model byte 15
    // Binning is reduced to a flag, so binning 2 is sent as 1.
    put(b, binning != 0 ? 1 : 0, 1);
    // The gain byte is inverted: highGain true sends 0, which the camera reports as LowGain 0.
    put(b, highGain ? 0 : 1, 1);
    return b;
}

// Models (20, 1) (12 bytes, withByte14) and (24, 1) (11 bytes).
inline QByteArray block24(int scanCount, int triggerMode, std::uint32_t frequencyTenths, bool withByte14 = false)
{
    QByteArray b;
    // The block is 11 bytes: scan count 2, trigger mode 1, a fixed four-byte 40, frequency 2, and
    // two zero bytes; the optional byte makes it 12.
    put(b, scanCount, 2);
    put(b, triggerMode, 1);
    put(b, 40, 4);
    // Only two bytes carry the frequency here, so tenths above 0xFFFF lose their high bits.
    put(b, frequencyTenths, 2);
    put(b, 0, 1); // sync-out mode
    put(b, 0, 1); // zero byte
    if (withByte14)
        put(b, 0, 1);
    return b;
}

// Models (5, 1) and (12, 1): 7 bytes.
inline QByteArray block5(int scanCount, int triggerMode)
{
    // The block is 7 bytes, with the scan count at offset 1 after a leading zero byte.
    QByteArray b;
    put(b, 0, 1);
    put(b, scanCount, 2);
    put(b, triggerMode, 1);
    put(b, 10, 2);
    put(b, 1, 1);
    return b;
}

inline std::vector<int> plainValues(const QByteArray& record, int headerLength)
{
    std::vector<int> values;
    // Reads two-byte little-endian values after the header. A last odd byte is skipped because of
    // the offset + 1 test.
    for (int offset = headerLength; offset + 1 < record.size(); offset += 2)
        values.push_back(static_cast<int>(get(record, offset, 2)));
    return values;
}

// Decompresses a record into `count` values; `error` names the first fault.
inline std::vector<int> compressedValues(const QByteArray& record, int headerLength, int count, QString* error)
{
    // `error` is only written when a fault is found, so the caller must pass a valid QString and
    // clear it beforehand.
    std::vector<int> values;
    // The first four values are stored plainly as 8 bytes right after the header. A record shorter
    // than that yields no values.
    if (record.size() < headerLength + 8) {
        *error = QStringLiteral("short");
        return values;
    }
    for (int i = 0; i < 4; ++i)
        values.push_back(static_cast<int>(get(record, headerLength + 2 * i, 2)));
    // Each following delta is added to the fourth plain value, and the sum wraps at 16 bits.
    std::uint16_t running = static_cast<std::uint16_t>(values[3]);
    int position = headerLength + 8;
    // Every block adds four values, so the result can hold up to three more than `count`.
    while (static_cast<int>(values.size()) < count) {
        if (position >= record.size()) {
            *error = QStringLiteral("incomplete");
            return values;
        }
        // The low nibble of a block's first byte selects the delta width. Only 7 to 14 are
        // accepted.
        const int preamble = static_cast<unsigned char>(record.at(position)) & 0x0F;
        if (preamble < 7 || preamble > 14) {
            *error = QStringLiteral("preamble %1").arg(preamble);
            return values;
        }
        // Preamble 7 gives 3-bit deltas and each step adds 2 bits, so preamble 14 gives 17 bits.
        const int bits = 3 + 2 * (preamble - 7);
        // The block holds four deltas plus the 4-bit preamble, and this always fills whole bytes
        // because `bits` is odd. For example, preamble 7 gives (4 + 12) / 8 = 2 bytes, and
        // preamble 14 gives (4 + 68) / 8 = 9 bytes.
        const int length = (4 + 4 * bits) / 8;
        if (position + length > record.size()) {
            *error = QStringLiteral("block past the end");
            return values;
        }
        // The bit cursor starts past the preamble nibble. Samples are read least significant bit
        // first and may cross byte boundaries.
        int bit = 4;
        for (int s = 0; s < 4; ++s) {
            std::uint32_t sample = 0;
            for (int b = 0; b < bits; ++b, ++bit) {
                const unsigned char byte = static_cast<unsigned char>(record.at(position + bit / 8));
                sample |= static_cast<std::uint32_t>((byte >> (bit % 8)) & 1) << b;
            }
            int delta = static_cast<int>(sample);
            // The top bit marks a negative delta; for example, a 3-bit sample 0b111 becomes 7 - 8
            // = -1.
            if (sample & (1u << (bits - 1)))
                delta -= 1 << bits;
            running = static_cast<std::uint16_t>(running + delta);
            values.push_back(running);
        }
        position += length;
    }
    // A well-formed record ends exactly at its last block. Extra bytes are reported, but the
    // decoded values are still returned.
    if (position != record.size())
        *error = QStringLiteral("trailing bytes");
    return values;
}

} // namespace CameraWire

#endif
