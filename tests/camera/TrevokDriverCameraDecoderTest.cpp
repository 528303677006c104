/*
 * Tests the two scan decoders, one for plain 16-bit records and one for delta-compressed records,
 * against records built here byte by byte. Helpers build camera info for a model and pixel count,
 * plain records, and compressed records from a small compressor; decode fills a
 * TrevokDriverResult, decodeCounts fills a vector of 16-bit counts, and both must agree for every
 * binning and orientation. Malformed records must raise TrevokDriverException with code 2 and a
 * fixed message, and every available block loop of the decompressor must give the same values or
 * the same failure.
 */
#include "QtTestPrinters.h"
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverException.h"
#include "TrevokDriverResult.h"
#include "TrevokDriverSensorConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds camera info whose sensor configuration reports pixelCount; the model pair and firmware
// choose the record layout the decoders expect.
TrevokDriverCameraInfo infoFor(USBModelPair model, USBFirmwareVersion firmware, int pixelCount = 2048)
{
    TrevokDriverSensorConfiguration sensor;
    sensor.set(TrevokDriverSensorConfiguration::PixelCount, pixelCount);
    return TrevokDriverCameraInfo(model, firmware, sensor);
}

// Appends the low 16 bits of value, low byte first.
void appendU16(QByteArray& bytes, int value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
}

QByteArray plainRecord(int headerLength, const std::vector<int>& values)
{
    // The header bytes are 0x55, not zeros, so header bytes read as pixels would not match the
    // values.
    QByteArray record(headerLength, '\x55');
    for (int value : values)
        appendU16(record, value);
    return record;
}

std::vector<double> realParts(const TrevokDriverResult& scan)
{
    std::vector<double> parts;
    // Every decoded value must be real; the imaginary part is checked on the way.
    for (const auto& value : scan.complexCopy()) {
        EXPECT_EQ(value.imag(), 0.0);
        parts.push_back(value.real());
    }
    return parts;
}

std::vector<int> ramp(int count, int start, int step)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(start + step * i);
    return values;
}

// A test-side compressor: four plain values, then one block per four deltas
// with the smallest preamble whose signed width holds all four.
QByteArray compressedRecord(int headerLength, const std::vector<int>& values, bool endMarker = true)
{
    QByteArray record(headerLength, '\x00');
    for (int i = 0; i < 4; ++i)
        appendU16(record, values[i]);
    // Only whole groups of four values after the first four are encoded; a trailing remainder of
    // one to three values is dropped.
    for (size_t i = 4; i + 4 <= values.size(); i += 4) {
        int deltas[4];
        int needed = 3;
        for (int j = 0; j < 4; ++j) {
            // Deltas wrap to 16 bits through short, so 65535 to 0 is +1, and the width grows in
            // odd steps 3, 5, ..., 17 until every delta of the group fits in that many signed
            // bits; -4 fits 3 bits, +4 needs 5.
            deltas[j] = static_cast<short>(values[i + j] - values[i + j - 1]);
            while (deltas[j] < -(1 << (needed - 1)) || deltas[j] >= (1 << (needed - 1)))
                needed += 2;
        }
        // Preamble and byte length follow from the width: 4 preamble bits plus four deltas of w
        // bits take 4 + 4w bits, so width 3 gives preamble 7 and 2 bytes, width 17 preamble 14 and
        // 9 bytes.
        const int preamble = (needed + 11) / 2;
        const int length = preamble - 5;
        // A 128-bit integer holds the widest block of 72 bits; the deltas follow the preamble
        // nibble, lowest first, and bytes are written low first.
        unsigned __int128 block = static_cast<unsigned>(preamble);
        for (int j = 0; j < 4; ++j)
            block |= static_cast<unsigned __int128>(static_cast<unsigned>(deltas[j]) & ((1u << needed) - 1))
                     << (4 + j * needed);
        for (int b = 0; b < length; ++b)
            record.append(static_cast<char>(static_cast<unsigned>(block >> (8 * b)) & 0xFF));
    }
    // The zero end marker is optional so that records without it can be tested.
    if (endMarker)
        record.append('\0');
    return record;
}

using BlockLoop = TrevokDriverCameraDecompressDecoder::BlockLoop;

// The block loops this processor can run; each must decode every record alike.
std::vector<BlockLoop> blockLoops()
{
    // The portable loop is always tested, the spreading loop only where spreadingLoopAvailable
    // reports it.
    std::vector<BlockLoop> loops{BlockLoop::Portable};
    if (TrevokDriverCameraDecompressDecoder::spreadingLoopAvailable())
        loops.push_back(BlockLoop::Spreading);
    return loops;
}

const char* nameOf(BlockLoop loop)
{
    return loop == BlockLoop::Portable ? "portable loop" : "spreading loop";
}

// Runs decode and returns the exception it throws; if none is thrown, the test is marked failed
// and an exception with an empty message and code 0 comes back, so the caller's checks on code and
// message fail too.
TrevokDriverException decodeFailure(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const TrevokDriverException& e) {
        return e;
    }
    ADD_FAILURE() << "no TrevokDriverException";
    return TrevokDriverException(QString(), 0);
}

TEST(StraightDecoder, PlainRecordGivesEveryPixelInOrderOrReversed)
{
    const TrevokDriverCameraInfo info = infoFor({5, 1}, {2, 0}); // 1024 pixels, 4-byte header
    const std::vector<int> values = ramp(1024, 100, 3);
    // 4 header bytes plus 1024 two-byte values make 2052 bytes.
    const QByteArray record = plainRecord(4, values);
    ASSERT_EQ(record.size(), 2052);

    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    decoder.decode(record, info, 0, false, scan);
    EXPECT_TRUE(scan.isValid());
    ASSERT_EQ(scan.count(), 1024);
    EXPECT_EQ(realParts(scan), std::vector<double>(values.begin(), values.end()));

    // reverse flips the order: the first value out is the last one in.
    decoder.decode(record, info, 0, true, scan);
    EXPECT_EQ(scan.values().front().real(), values.back());
    EXPECT_EQ(scan.values().back().real(), values.front());

    // Two decodes of the 2052-byte record, each counted as the record size plus 8; without
    // compression the uncompressed count equals the transferred one, and resetCounters brings the
    // transferred count back to 0.
    EXPECT_EQ(decoder.transferredBytes(), 2u * (2052 + 8));
    EXPECT_EQ(decoder.uncompressedBytes(), decoder.transferredBytes());
    decoder.resetCounters();
    EXPECT_EQ(decoder.transferredBytes(), 0u);
}

TEST(StraightDecoder, BinningAveragesGroupsOfTwoAndFour)
{
    const TrevokDriverCameraInfo info = infoFor({12, 1}, {1, 0}); // 2048 pixels
    std::vector<int> values(2048);
    for (int i = 0; i < 2048; ++i)
        values[i] = (i % 4) * 11 + 1000 + i / 4; // groups of four: 1000+g, 1011+g, 1022+g, 1033+g
    const QByteArray record = plainRecord(4, values);

    // The means are whole: an odd sum loses its half.
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    // Binning 1 halves 2048 pixels to 1024 and binning 2 quarters them to 512; value 3 under
    // binning 2 is group 3, indices 12 to 15.
    decoder.decode(record, info, 1, false, scan);
    ASSERT_EQ(scan.count(), 1024);
    EXPECT_EQ(scan.values()[0].real(), 1005); // (1000 + 1011) / 2 = 1005.5
    EXPECT_EQ(scan.values()[1].real(), 1027); // (1022 + 1033) / 2 = 1027.5

    decoder.decode(record, info, 2, false, scan);
    ASSERT_EQ(scan.count(), 512);
    EXPECT_EQ(scan.values()[3].real(), 1019); // (1003 + 1014 + 1025 + 1036) / 4 = 1019.5
}

// A camera without preprocessors hands its scans as 16-bit counts: they must
// be the values decode gives, for every binning and orientation, up to the
// top of the 16-bit range where a group's sum no longer fits 16 bits.
TEST(Decoders, CountsAreTheValuesOfTheScan)
{
    std::vector<int> values(2048);
    // The first 1024 values sit just below 65535, so sums of pairs and fours overflow 16 bits; the
    // rest spread over the whole range.
    for (int i = 0; i < 2048; ++i)
        values[i] = i < 1024 ? 65535 - (i % 7) : (i * 37) % 65536;
    struct Case
    {
        const char* name;
        std::shared_ptr<TrevokDriverCameraIDecoder> decoder;
        TrevokDriverCameraInfo info;
        QByteArray record;
    };
    // The same values go through both decoders: a plain record for 12/1 and a compressed one with
    // an 8-byte header for 18/1 firmware 5.
    const Case cases[] = {
        {"plain records", std::make_shared<TrevokDriverCameraStraightDecoder>(), infoFor({12, 1}, {1, 0}),
         plainRecord(4, values)},
        {"compressed records", std::make_shared<TrevokDriverCameraDecompressDecoder>(0), infoFor({18, 1}, {5, 0}),
         compressedRecord(8, values)},
    };
    for (const Case& c : cases) {
        for (int binning = 0; binning <= 2; ++binning) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", binning " + std::to_string(binning)
                             + (reverse ? ", reversed" : ""));
                TrevokDriverResult scan;
                c.decoder->decode(c.record, c.info, binning, reverse, scan);
                // counts starts with three stale entries of 7, so decodeCounts must replace the
                // vector's contents, not append to them.
                std::vector<quint16> counts(3, 7); // storage of an earlier scan
                c.decoder->decodeCounts(c.record, c.info, binning, reverse, counts);
                EXPECT_EQ(realParts(scan), std::vector<double>(counts.begin(), counts.end()));
            }
        }
    }
}

TEST(StraightDecoder, SensorReportingNoPixelsGivesEmptyScansInEveryOrientation)
{
    // A sensor configuration may report a pixel count of 0: the record is
    // its header alone, and no orientation or binning may step outside the
    // empty scan.
    const TrevokDriverCameraInfo info = infoFor({18, 2}, {6, 0}, 0);
    ASSERT_EQ(info.pixelCount(), 0);
    // With zero pixels, dataSize is the header alone, and the record is exactly that long.
    const QByteArray record(info.dataSize(), '\x55');
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    for (int binning : {0, 1, 2}) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "binning " << binning << ", reverse " << reverse);
            decoder.decode(record, info, binning, reverse, scan);
            EXPECT_TRUE(scan.isValid());
            EXPECT_EQ(scan.count(), 0);
        }
    }
}

TEST(StraightDecoder, RecordOfTheWrongLengthIsRefused)
{
    const TrevokDriverCameraInfo info = infoFor({5, 1}, {2, 0});
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    // Lengths one byte either side of the expected 2052 and far below it, including empty, are all
    // refused.
    for (int length : {0, 3, 2051, 2053}) {
        SCOPED_TRACE(length);
        const TrevokDriverException e =
            decodeFailure([&] { decoder.decode(QByteArray(length, '\1'), info, 0, false, scan); });
        EXPECT_EQ(e.code(), 2);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST(DecompressDecoder, PreambleSevenCarriesFourThreeBitDeltas)
{
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0}, 8); // compressed, 8-byte header
    // Values 500, 501, 502, 503, then deltas +1, -1, +3, -4 in one 2-byte block:
    // bits 0-3 preamble 7, then 001, 111, 011, 100 -> 0b100'011'111'001'0111.
    QByteArray record(8, '\0');
    for (int v : {500, 501, 502, 503})
        appendU16(record, v);
    const unsigned block = 0x7u | (0x1u << 4) | (0x7u << 7) | (0x3u << 10) | (0x4u << 13);
    record.append(static_cast<char>(block & 0xFF));
    record.append(static_cast<char>(block >> 8));
    record.append('\0');

    TrevokDriverCameraDecompressDecoder decoder(42);
    TrevokDriverResult scan;
    decoder.decode(record, info, 0, false, scan);
    EXPECT_EQ(realParts(scan), (std::vector<double>{500, 501, 502, 503, 504, 503, 506, 502}));
    // The transferred count uses the compressed record's size, the uncompressed count the info's
    // dataSize, each plus 8.
    EXPECT_EQ(decoder.transferredBytes(), static_cast<std::uint64_t>(record.size() + 8));
    EXPECT_EQ(decoder.uncompressedBytes(), static_cast<std::uint64_t>(info.dataSize() + 8));
}

TEST(DecompressDecoder, EveryBlockWidthRoundTrips)
{
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0}, 2048);
    // Steps that need every width from 3 to 17 bits, with 16-bit wrap-around.
    std::vector<int> values(2048);
    int v = 30000;
    for (int i = 0; i < 2048; ++i) {
        // The width cycles through 3, 5, ..., 17 once per group of four; steps alternate sign with
        // size 2^(width-2) plus 0 to 2, and & 0xFFFF keeps values in 16 bits, so large steps wrap.
        const int width = 3 + 2 * ((i / 4) % 8);
        const int step = (i % 2 ? -1 : 1) * ((1 << (width - 2)) + i % 3);
        v = (v + step) & 0xFFFF;
        values[i] = v;
    }
    TrevokDriverCameraDecompressDecoder decoder(0);
    TrevokDriverResult scan;
    // Decoded reversed, so the scan must equal the values read backwards.
    decoder.decode(compressedRecord(8, values), info, 0, true, scan);
    ASSERT_EQ(scan.count(), 2048);
    EXPECT_EQ(scan.values()[0].real(), values[2047]);
    EXPECT_EQ(scan.values()[2047].real(), values[0]);
    std::vector<double> expected(values.rbegin(), values.rend());
    EXPECT_EQ(realParts(scan), expected);
}

// Blocks written out byte by byte from the record layout, one row per
// preamble: three blocks of deltas +1, -1 and the largest and smallest the
// width holds (the 9-byte block: a last delta whose bits 9 to 16 lie in its
// ninth byte). The first blocks are read as whole words, the last one near the
// record's end byte by byte; with and without the end marker.
TEST(DecompressDecoder, EveryPreambleDecodesItsBytesAsLaidOut)
{
    const struct
    {
        // Each row holds three blocks of preamble minus 5 bytes each, following four plain values,
        // for 16 pixels in all; values lists those pixels in decode order.
        int preamble;
        std::vector<unsigned char> blocks;
        std::vector<double> values;
    } cases[] = {
        {7, {0x97, 0x8F, 0x97, 0x8F, 0x97, 0x8F},
         {1000, 1001, 1002, 1003, 1004, 1003, 1006, 1002, 1003, 1002, 1005, 1001, 1002, 1001, 1004, 1000}},
        {8, {0x18, 0xFE, 0x83, 0x18, 0xFE, 0x83, 0x18, 0xFE, 0x83},
         {1000, 1001, 1002, 1003, 1004, 1003, 1018, 1002, 1003, 1002, 1017, 1001, 1002, 1001, 1016, 1000}},
        {9, {0x19, 0xF8, 0xFF, 0x80, 0x19, 0xF8, 0xFF, 0x80, 0x19, 0xF8, 0xFF, 0x80},
         {1000, 1001, 1002, 1003, 1004, 1003, 1066, 1002, 1003, 1002, 1065, 1001, 1002, 1001, 1064, 1000}},
        {10, {0x1A, 0xE0, 0xFF, 0x3F, 0x80, 0x1A, 0xE0, 0xFF, 0x3F, 0x80, 0x1A, 0xE0, 0xFF, 0x3F, 0x80},
         {1000, 1001, 1002, 1003, 1004, 1003, 1258, 1002, 1003, 1002, 1257, 1001, 1002, 1001, 1256, 1000}},
        {11, {0x1B, 0x80, 0xFF, 0xFF, 0x0F, 0x80, 0x1B, 0x80, 0xFF, 0xFF, 0x0F, 0x80, 0x1B, 0x80, 0xFF, 0xFF, 0x0F, 0x80},
         {1000, 1001, 1002, 1003, 1004, 1003, 2026, 1002, 1003, 1002, 2025, 1001, 1002, 1001, 2024, 1000}},
        {12, {0x1C, 0x00, 0xFE, 0xFF, 0xFF, 0x03, 0x80, 0x1C, 0x00, 0xFE, 0xFF, 0xFF, 0x03, 0x80, 0x1C, 0x00, 0xFE, 0xFF, 0xFF, 0x03, 0x80},
         {1000, 1001, 1002, 1003, 1004, 1003, 5098, 1002, 1003, 1002, 5097, 1001, 1002, 1001, 5096, 1000}},
        {13, {0x1D, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x1D, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x1D, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x80},
         {1000, 1001, 1002, 1003, 1004, 1003, 17386, 1002, 1003, 1002, 17385, 1001, 1002, 1001, 17384, 1000}},
        {14, {0x1E, 0x00, 0xE0, 0xFF, 0xBF, 0x96, 0x16, 0x68, 0xC5, 0x1E, 0x00, 0xE0, 0xFF, 0xBF, 0x96, 0x16, 0x68, 0xC5, 0x1E, 0x00, 0xE0, 0xFF, 0xBF, 0x96, 0x16, 0x68, 0xC5},
         {1000, 1001, 1002, 1003, 1004, 1003, 24133, 59669, 59670, 59669, 17263, 52799, 52800, 52799, 10393, 45929}},

    };
    for (const BlockLoop loop : blockLoops()) {
        for (const auto& c : cases) {
            // Every row runs with and without the zero end marker, through every available loop.
            for (const bool endMarker : {true, false}) {
                QByteArray record(8, '\0');
                for (int i = 0; i < 4; ++i)
                    appendU16(record, static_cast<int>(c.values[static_cast<size_t>(i)]));
                record.append(reinterpret_cast<const char*>(c.blocks.data()), static_cast<int>(c.blocks.size()));
                if (endMarker)
                    record.append('\0');
                const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0}, static_cast<int>(c.values.size()));
                TrevokDriverCameraDecompressDecoder decoder(0, loop);
                TrevokDriverResult scan;
                decoder.decode(record, info, 0, false, scan);
                EXPECT_EQ(realParts(scan), c.values)
                    << nameOf(loop) << ", preamble " << c.preamble << (endMarker ? "" : ", no end marker");
            }
        }
    }
}

TEST(DecompressDecoder, BinningFollowsHardwareHalving)
{
    std::vector<int> values(2048);
    // Within a group of four the values rise by 5, and each group starts 1 above the last: 1000,
    // 1005, 1010, 1015, then 1001, 1006 and so on.
    for (int i = 0; i < 2048; ++i)
        values[i] = 1000 + (i % 4) * 5 + i / 4;

    // Firmware 5: no hardware halving; binning 1 averages pairs, binning 2
    // groups of four, in whole numbers (an odd sum loses its half).
    const TrevokDriverCameraInfo fullStream = infoFor({18, 1}, {5, 0}, 2048);
    TrevokDriverCameraDecompressDecoder decoder(0);
    TrevokDriverResult scan;
    decoder.decode(compressedRecord(8, values), fullStream, 1, false, scan);
    ASSERT_EQ(scan.count(), 1024);
    EXPECT_EQ(scan.values()[0].real(), 1002); // (1000 + 1005) / 2 = 1002.5
    decoder.decode(compressedRecord(8, values), fullStream, 2, false, scan);
    ASSERT_EQ(scan.count(), 512);
    // The mean of four, as the straight decoder gives it.
    EXPECT_EQ(scan.values()[0].real(), 1007); // (1000 + 1005 + 1010 + 1015) / 4 = 1007.5

    // Firmware 6: the camera streams 1024 halved pixels for binning 1 and 2.
    const TrevokDriverCameraInfo halved = infoFor({18, 1}, {6, 0}, 2048);
    // With firmware 6 the record holds the first 1024 values; binning 1 passes them through
    // unchanged and binning 2 averages pairs of them.
    const std::vector<int> streamed(values.begin(), values.begin() + 1024);
    decoder.decode(compressedRecord(8, streamed), halved, 1, false, scan);
    EXPECT_EQ(realParts(scan), std::vector<double>(streamed.begin(), streamed.end()));
    decoder.decode(compressedRecord(8, streamed), halved, 2, false, scan);
    ASSERT_EQ(scan.count(), 512);
    EXPECT_EQ(scan.values()[1].real(), 1012); // (1010 + 1015) / 2 = 1012.5
}

// The block loops against each other, into raw values and straight into a
// binned scan, on records of every block width, long runs of one width,
// lengths that end a block loop near the record's end or the pixel count, and
// the same records with bytes changed or cut off: the same values, or the same
// failure.
TEST(DecompressDecoder, BlockLoopsAgreeOnEveryRecord)
{
    if (!TrevokDriverCameraDecompressDecoder::spreadingLoopAvailable())
        GTEST_SKIP() << "this processor runs the portable loop only";
    // A fixed seed makes every run decode the same 3000 records, so a failing trial number can be
    // repeated.
    std::mt19937 random(20261214);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int decoded = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Pixel counts are multiples of four: up to 2048 on every fourth trial and up to 96
        // otherwise, so block loops often end near the pixel count.
        const int pixels = 4 * (1 + below(trial % 4 == 0 ? 512 : 24));
        std::vector<int> values(static_cast<size_t>(pixels));
        int v = below(65536);
        int width = 3 + 2 * below(8);
        for (int i = 0; i < pixels; ++i) {
            // Every third trial keeps a width for about 40 groups on average, giving long runs of
            // one width; the other trials change the width about every third group.
            if (i % 4 == 0 && below(trial % 3 == 0 ? 40 : 3) == 0)
                width = 3 + 2 * below(8);
            const int half = 1 << (width - 1);
            // Steps are drawn from -half to half - 1, so each delta fits the current width.
            v = (v + below(2 * half) - half) & 0xFFFF;
            values[static_cast<size_t>(i)] = v;
        }
        // One record in four leaves out the end marker.
        QByteArray record = compressedRecord(8, values, below(4) != 0);
        // The record is kept as it is, has one byte past the header overwritten, loses 1 to 12
        // bytes from its end without reaching the header, or gains up to 11 random bytes.
        switch (below(4)) {
        case 0:
            break;
        case 1:
            record[8 + below(record.size() - 8)] = static_cast<char>(below(256));
            break;
        case 2:
            record.chop(1 + below(std::min(12, record.size() - 8)));
            break;
        default:
            record.append(QByteArray(below(12), static_cast<char>(below(256))));
            break;
        }
        const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0}, pixels);
        // Per binning, the counts through the raw values and the scan that
        // takes its values as they are decompressed, from each loop.
        for (int binning = 0; binning <= 2; ++binning) {
            // results[loop][0] holds the counts from decodeCounts and results[loop][1] the decoded
            // scan, as text, or the exception message when decoding fails; index 0 is the portable
            // loop.
            std::string results[2][2];
            for (const BlockLoop loop : {BlockLoop::Portable, BlockLoop::Spreading}) {
                TrevokDriverCameraDecompressDecoder decoder(0, loop);
                std::string* result = results[loop == BlockLoop::Spreading];
                try {
                    std::vector<quint16> counts;
                    decoder.decodeCounts(record, info, binning, false, counts);
                    for (quint16 count : counts)
                        result[0] += std::to_string(count) + ' ';
                } catch (const TrevokDriverException& e) {
                    result[0] = e.message().toStdString();
                }
                try {
                    TrevokDriverResult scan;
                    decoder.decode(record, info, binning, false, scan);
                    for (double value : realParts(scan))
                        result[1] += std::to_string(static_cast<int>(value)) + ' ';
                } catch (const TrevokDriverException& e) {
                    result[1] = e.message().toStdString();
                }
            }
            const std::string where = "trial " + std::to_string(trial) + ", " + std::to_string(pixels)
                                      + " pixels, binning " + std::to_string(binning);
            // All four texts must match, so both loops and both outputs give the same values or
            // the same message.
            ASSERT_EQ(results[0][0], results[1][0]) << where << ", counts";
            ASSERT_EQ(results[0][0], results[0][1]) << where << ", portable loop's scan";
            ASSERT_EQ(results[0][0], results[1][1]) << where << ", spreading loop's scan";
            // A binning-0 result that does not start with "Stream", as the failure messages do,
            // counts as a decoded record.
            decoded += binning == 0 && results[0][0].rfind("Stream", 0) != 0;
        }
    }
    // Both outcomes must be common, or the table tests only one of them.
    EXPECT_GT(decoded, 1000);
    EXPECT_LT(decoded, 2800);
}

// A malformed-record case: the record is built when the test runs, and message is the exact text
// the exception must carry.
struct MalformedCase
{
    const char* name;
    int pixelCount;
    std::function<QByteArray()> record;
    const char* message;
};

class MalformedCompressedRecordTest : public testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedCompressedRecordTest, RaisesCodeTwoWithItsMessage)
{
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0}, GetParam().pixelCount);
    for (const BlockLoop loop : blockLoops()) {
        SCOPED_TRACE(nameOf(loop));
        TrevokDriverCameraDecompressDecoder decoder(0, loop);
        TrevokDriverResult scan;
        const QByteArray record = GetParam().record();
        const TrevokDriverException e = decodeFailure([&] { decoder.decode(record, info, 0, false, scan); });
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message(), QString::fromLatin1(GetParam().message));
        // Bytes are counted even when decoding throws: the transferred count is the failed
        // record's size plus 8.
        EXPECT_EQ(decoder.transferredBytes(), static_cast<std::uint64_t>(record.size() + 8));
    }
}

QByteArray sixteenValues()
{
    // Sixteen values 10 to 25: an 8-byte header, four plain values up to byte 15, three 2-byte
    // blocks from byte 16, then the end marker.
    return compressedRecord(8, ramp(16, 10, 1));
}

QByteArray withPreamble(int preamble)
{
    QByteArray record = sixteenValues();
    // Replaces the preamble nibble of the first block and keeps its delta bits; 6 and 15 lie
    // outside the 7 to 14 that compressedRecord produces.
    record[16] = static_cast<char>((record[16] & 0xF0) | preamble);
    return record;
}

// Twelve values for 16 pixels end early with the marker but read as incomplete without it;
// left(17) cuts the first block after one byte, and 5 bytes do not hold the 8-byte header.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedCompressedRecordTest,
    testing::Values(
        MalformedCase{"EndsEarly", 16, [] { return compressedRecord(8, ramp(12, 10, 1)); },
                      "Stream decompression failed (too few pixels streamed)."},
        MalformedCase{"NoEndMarkerAndTooShort", 16, [] { return compressedRecord(8, ramp(12, 10, 1), false); },
                      "Stream decompression failed (incomplete data stream)."},
        MalformedCase{"PreambleSix", 16, [] { return withPreamble(6); },
                      "Stream decompression failed (incorrect preamble)."},
        MalformedCase{"PreambleFifteen", 16, [] { return withPreamble(15); },
                      "Stream decompression failed (incorrect preamble)."},
        MalformedCase{"CutInsideABlock", 16, [] { return sixteenValues().left(17); },
                      "Stream decompression failed (incomplete data stream)."},
        MalformedCase{"ShorterThanItsHeader", 16, [] { return QByteArray(5, '\1'); },
                      "Stream decompression failed (incomplete data stream)."},
        // 18 pixels: four plain values and three blocks leave two; a fourth block would overrun.
        MalformedCase{"BlocksPastThePixelCount", 18, [] { return compressedRecord(8, ramp(20, 10, 1)); },
                      "Stream decompression failed (too many pixels streamed)."}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

} // namespace
