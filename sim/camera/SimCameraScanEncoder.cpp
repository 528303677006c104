/*
 * Produces scan records byte for byte. header() gives the counter and, for long headers, the
 * status byte. plainRecord and compressedRecord append the pixel values to a header, and
 * longPacket wraps a finished record. compressedRecord relies on blockBits to choose the width of
 * each block. All functions are static and keep no state.
 */
#include "SimCameraScanEncoder.h"

#include "SimLittleEndian.h"

QByteArray SimCameraScanEncoder::header(std::uint32_t counter, bool longHeader, unsigned char status)
{
    // A 4-byte little-endian counter. Long headers add the status byte and three zero bytes, 8
    // bytes in all, to match SimCameraModel::headerLength.
    QByteArray bytes = SimLittleEndian::bytes(counter, 4);
    if (longHeader) {
        bytes.append(char(status));
        bytes.append(3, char(0));
    }
    return bytes;
}

QByteArray SimCameraScanEncoder::plainRecord(const QByteArray& header, const std::vector<std::uint16_t>& values)
{
    QByteArray record = header;
    record.reserve(header.size() + 2 * static_cast<int>(values.size()));
    for (std::uint16_t value : values)
        SimLittleEndian::append(record, value, 2);
    return record;
}

QByteArray SimCameraScanEncoder::longPacket(const QByteArray& record)
{
    QByteArray word;
    word.append(char(0x08));
    word.append(char(0x00));
    SimLittleEndian::append(word, static_cast<std::uint16_t>(record.size()), 2);
    // The 4-byte word is written twice, so a 100-byte record becomes 08 00 64 00 08 00 64 00
    // followed by the record, 108 bytes in all.
    return word + word + record;
}

// Tries the widths 3, 5, ..., 15 in turn. Deltas {3, -4, 0, 1} fit in 3 bits (range -4..3), but a
// delta of 4 needs 5. If 15 bits are not enough it returns 17 without a check, since 17 bits hold
// any signed 16-bit delta.
int SimCameraScanEncoder::blockBits(const int deltas[4])
{
    for (int bits = 3; bits < 17; bits += 2) {
        const int low = -(1 << (bits - 1));
        const int high = (1 << (bits - 1)) - 1;
        bool fits = true;
        for (int i = 0; i < 4; ++i)
            fits = fits && deltas[i] >= low && deltas[i] <= high;
        if (fits)
            return bits;
    }
    return 17;
}

QByteArray SimCameraScanEncoder::compressedRecord(const QByteArray& header, const std::vector<std::uint16_t>& values,
                                                  bool badPreamble)
{
    QByteArray record = header;
    const size_t count = values.size();
    // Fewer than four values are padded with zeros up to four plain values.
    for (size_t i = 0; i < 4; ++i)
        SimLittleEndian::append(record, i < count ? values[i] : 0, 2);
    // Deltas start from the fourth value. With four values or fewer the block loop does not run.
    std::uint16_t running = count >= 4 ? values[3] : 0;
    bool firstBlock = true;
    for (size_t start = 4; start < count; start += 4) {
        int deltas[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < 4 && start + j < count; ++j) {
            const std::uint16_t next = values[start + j];
            // The difference wraps modulo 2^16 and is then read as signed, so 65535 after 0 is
            // stored as -1.
            deltas[j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(next - running));
            running = next;
        }
        const int bits = blockBits(deltas);
        // 3 bits give 2 bytes (4 + 12 = 16 bits), and 17 bits give 9 bytes (4 + 68 = 72 bits).
        const int length = (bits + 1) / 2;
        // At most 4 + 4 * 17 = 72 bits, written bit by bit from the least significant end.
        unsigned char block[9] = {};
        int bitPosition = 0;
        const auto put = [&block, &bitPosition](std::uint32_t value, int width) {
            for (int b = 0; b < width; ++b, ++bitPosition) {
                if (value >> b & 1u)
                    block[bitPosition / 8] = static_cast<unsigned char>(block[bitPosition / 8] | 1u << (bitPosition % 8));
            }
        };
        // The preamble runs from 7 for 3 bits to 14 for 17 bits, and only the first block can
        // carry 15.
        const int preamble = badPreamble && firstBlock ? 15 : 7 + (bits - 3) / 2;
        put(static_cast<std::uint32_t>(preamble), 4);
        for (int delta : deltas)
            put(static_cast<std::uint32_t>(delta) & ((1u << bits) - 1u), bits);
        record.append(reinterpret_cast<const char*>(block), length);
        firstBlock = false;
    }
    // With no block to mark, a lone 0x0F byte is appended after the plain values.
    if (badPreamble && firstBlock)
        record.append(char(0x0F));
    return record;
}
