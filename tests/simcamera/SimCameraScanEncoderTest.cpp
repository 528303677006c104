/*
 * Checks the simulated camera's scan encoder against CameraWire's decoder. A compressed record
 * holds its first four values as plain 16-bit words (8 bytes), then groups of four deltas; each
 * group has a 4-bit prefix and four fields of the narrowest width that holds them. The tests pin
 * one exact bit layout, the width and size chosen per group, a random round trip, and the byte
 * layout of headers and long packets.
 */
#include "CameraWire.h"
#include "SimCameraScanEncoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Three zeros, then start, then each delta added to the previous value with 16-bit wrap: exactly
// the four plain values plus one group per four deltas.
std::vector<std::uint16_t> withDeltas(std::uint16_t start, const std::vector<int>& deltas)
{
    std::vector<std::uint16_t> values = {0, 0, 0, start};
    for (int delta : deltas)
        values.push_back(static_cast<std::uint16_t>(values.back() + delta));
    return values;
}

} // namespace

TEST(SimCameraScanEncoder, ThreeBitBlockLaysOutPreambleThenDeltasFromTheLowBit)
{
    const QByteArray record = SimCameraScanEncoder::compressedRecord(QByteArray(), withDeltas(500, {1, -1, 3, -4}));
    // 0111 | 001 | 111 | 011 | 100, least significant first.
    EXPECT_EQ(record.mid(8).toHex(), QByteArray("978f"));
}

TEST(SimCameraScanEncoder, EachGroupTakesTheShortestBlockThatHoldsIt)
{
    const struct
    {
        std::vector<int> deltas;
        // Each width holds a signed range: 3 bits -4..3, 5 bits -16..15, 15 bits -16384..16383.
        // The group takes the width its widest delta needs.
        int bits;
    } cases[] = {
        {{3, -4, 0, 0}, 3},        {{4, 0, 0, 0}, 5},       {{0, 0, 0, -5}, 5},
        {{-16, 15, 0, 0}, 5},      {{16, 0, 0, 0}, 7},      {{0, 255, 0, 0}, 9},
        {{-256, 0, 0, 0}, 9},      {{0, 0, 1023, 0}, 11},   {{32767, 0, 0, 0}, 17},
        {{-32768, 0, 0, 0}, 17},   {{16383, -16384, 0, 0}, 15},
    };
    for (const auto& c : cases) {
        int deltas[4];
        std::copy(c.deltas.begin(), c.deltas.end(), deltas);
        EXPECT_EQ(SimCameraScanEncoder::blockBits(deltas), c.bits) << c.deltas[0] << " " << c.deltas[1];
        const QByteArray record = SimCameraScanEncoder::compressedRecord(QByteArray(), withDeltas(30000, c.deltas));
        // A group costs 4 + 4 * bits bits, i.e. (bits + 1) / 2 bytes: 2 for 3 bits, 3 for 5, 9 for
        // 17.
        EXPECT_EQ(record.size(), 8 + (c.bits + 1) / 2);
        // Byte 8 is the first group's first byte; its low nibble carries the prefix, 7 for 3 bits
        // up to 14 for 17 bits.
        EXPECT_EQ(static_cast<unsigned char>(record.at(8)) & 0x0F, 7 + (c.bits - 3) / 2);
    }
}

TEST(SimCameraScanEncoder, RandomScansRoundTripThroughAPlainDecoder)
{
    // Fixed seed for repeatable rounds. A width of 0 to 16 makes steps from 0 (width 0 gives
    // -0..0) up to ±32768, so the rounds cover all block widths, with wrap at 16 bits.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::uniform_int_distribution<int> spread(0, 16);
        const int width = spread(random);
        std::vector<std::uint16_t> values(132);
        std::uniform_int_distribution<int> any(0, 65535);
        values[0] = static_cast<std::uint16_t>(any(random));
        for (size_t i = 1; i < values.size(); ++i) {
            std::uniform_int_distribution<int> step(-(1 << width) / 2, (1 << width) / 2);
            values[i] = static_cast<std::uint16_t>(values[i - 1] + step(random));
        }
        // The 8-byte long header, hence offset 8 when decoding; 132 values are 4 plain ones plus
        // 32 full groups.
        const QByteArray header = SimCameraScanEncoder::header(42, true, 1);
        QString error;
        const std::vector<int> decoded =
            CameraWire::compressedValues(SimCameraScanEncoder::compressedRecord(header, values), 8, 132, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(decoded, std::vector<int>(values.begin(), values.end())) << "round " << round;
    }
}

TEST(SimCameraScanEncoder, HeadersAndPackets)
{
    // Short headers are a 4-byte little-endian counter; long ones are 8 bytes, the counter then
    // the third argument.
    EXPECT_EQ(SimCameraScanEncoder::header(0x01020304, false, 1).toHex(), QByteArray("04030201"));
    EXPECT_EQ(SimCameraScanEncoder::header(7, true, 1).toHex(), QByteArray("0700000001000000"));
    EXPECT_EQ(SimCameraScanEncoder::longPacket(QByteArray("\x11\x22\x33", 3)).toHex(),
              QByteArray("080003000800030011" "2233"));
    // A last group short of four values is padded with zero deltas.
    const QByteArray record = SimCameraScanEncoder::compressedRecord(QByteArray(), withDeltas(9, {1, 1}));
    EXPECT_EQ(record.size(), 8 + 2);
    QString error;
    // No header, so decoding starts at offset 0.
    const std::vector<int> decoded = CameraWire::compressedValues(record, 0, 8, &error);
    EXPECT_EQ(decoded, (std::vector<int>{0, 0, 0, 9, 10, 11, 11, 11}));
}
