/*
 * Checks how TrevokDriverCalibration loads gain and offset curves from a flash data block and
 * derives binned curves from them. The helpers build the stream the loader reads: a big-endian
 * 32-bit version, then four curves, each a big-endian 32-bit count followed by big-endian doubles.
 * blockOf wraps that stream in a flash block laid out over 256-byte pages and reads it back
 * through TrevokDriverFlashDataBlock. Tests cover the neutral defaults (gain 1, offset 0 per
 * pixel), the order of the four curves, averaging for binning 1 and 2, and refusal of any stream
 * that does not give four curves of the pixel count.
 */
#include "TrevokDriverCalibration.h"
#include "TrevokDriverFlashDataBlock.h"
#include "TrevokDriverSensorConfiguration.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Curve = QVector<float>;

// Writes the low width bytes of value, most significant first: bigEndian(1, 4) gives 00 00 00 01.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes;
    for (int i = width - 1; i >= 0; --i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// The same bytes in the opposite order, as the flash block header holds its fields.
QByteArray littleEndian(quint64 value, int width)
{
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// A curve in the stream form: 32-bit count, then each element as a double.
QByteArray curveBytes(const QVector<double>& values, quint32 count)
{
    // The count is written as given, so a caller can announce a count that disagrees with the
    // values that follow.
    QByteArray bytes = bigEndian(count, 4);
    for (double value : values) {
        quint64 bits = 0;
        // Copies the double's bit pattern into an integer so it can be written out byte by byte.
        std::memcpy(&bits, &value, sizeof bits);
        bytes.append(bigEndian(bits, 8));
    }
    return bytes;
}

QByteArray curveBytes(const QVector<double>& values)
{
    return curveBytes(values, static_cast<quint32>(values.size()));
}

QVector<double> ramp(int count, double start, double step)
{
    QVector<double> values;
    for (int i = 0; i < count; ++i)
        values.append(start + i * step);
    return values;
}

// Narrows each value to float, the type the calibration's curves hold.
Curve floats(const QVector<double>& values)
{
    Curve curve;
    for (double value : values)
        curve.append(static_cast<float>(value));
    return curve;
}

// Lays data out over flash pages from page 0 and reads them back as the
// camera does.
TrevokDriverFlashDataBlock blockOf(const QByteArray& data, qint64 timeStamp = 1700000000000LL)
{
    // The first page holds 234 data bytes after the 22-byte header and each further page holds
    // 256; for 235 bytes this gives 1 + (1 + 255) / 256 = 2 pages.
    const int pageCount = data.size() <= 234 ? 1 : 1 + (data.size() - 234 + 255) / 256;
    // Header: a fixed six-byte prefix, then page count (2 bytes), data size (4), time stamp in
    // milliseconds (8) and the qChecksum of the data (2), all little-endian, followed by the data
    // itself.
    QByteArray content = QByteArray::fromHex("2345E21E3FC0") + littleEndian(static_cast<quint64>(pageCount), 2) +
                         littleEndian(static_cast<quint64>(data.size()), 4) +
                         littleEndian(static_cast<quint64>(timeStamp), 8) +
                         littleEndian(qChecksum(data.constData(), static_cast<uint>(data.size())), 2) + data;
    // Pads with zeros to whole pages so every slice taken below is exactly 256 bytes.
    content.append(QByteArray(pageCount * 256 - content.size(), '\0'));
    TrevokDriverFlashDataBlock block;
    // The first page is read on its own and the rest in one batch.
    block.start(0);
    block.readFirstPage(TrevokDriverFlashPage(0, content.left(256)));
    QList<TrevokDriverFlashPage> further;
    for (int number = 1; number < pageCount; ++number)
        further.append(TrevokDriverFlashPage(static_cast<quint16>(number), content.mid(number * 256, 256)));
    if (!further.isEmpty())
        block.readFurtherPages(further);
    // Every block built here must be valid, so a failed load in a test comes from the calibration
    // and not from the block.
    EXPECT_TRUE(block.isValid());
    return block;
}

TrevokDriverCameraInfo cameraWithPixels(int pixelCount)
{
    TrevokDriverSensorConfiguration sensor;
    sensor.set(TrevokDriverSensorConfiguration::PixelCount, pixelCount);
    // Only the pixel count set in the sensor configuration matters to these tests.
    return TrevokDriverCameraInfo({24, 1}, {1, 0}, sensor);
}

void expectNeutral(const TrevokDriverCalibration& calibration, int pixelCount)
{
    EXPECT_EQ(calibration.gainLow(), Curve(pixelCount, 1.0f));
    EXPECT_EQ(calibration.offsetLow(), Curve(pixelCount, 0.0f));
    EXPECT_EQ(calibration.gainHigh(), Curve(pixelCount, 1.0f));
    EXPECT_EQ(calibration.offsetHigh(), Curve(pixelCount, 0.0f));
}

TEST(Calibration, StartsNeutralWithThePixelCount)
{
    const TrevokDriverCalibration calibration(TrevokDriverCameraInfo({11, 1}, {1, 0}, TrevokDriverSensorConfiguration()));
    // Model 11/1 with a default sensor configuration gives 2048 pixels; binning 1 halves that to
    // 1024 and binning 2 quarters it to 512.
    expectNeutral(calibration, 2048);
    EXPECT_EQ(calibration.gainCurve(1, false), Curve(1024, 1.0f));
    EXPECT_EQ(calibration.offsetCurve(2, true), Curve(512, 0.0f));
}

TEST(Calibration, LoadsFourCurvesInStreamOrder)
{
    // Version 1, then low gain, low offset, high gain and high offset, four elements each.
    const QByteArray data = bigEndian(1, 4) + curveBytes({1.0, 2.0, 3.0, 4.0}) + curveBytes({0.5, -0.5, 8.0, 0.25}) +
                            curveBytes({10.0, 20.0, 30.0, 40.0}) + curveBytes({-1.0, -2.0, -3.0, -5.0});
    ASSERT_EQ(data.size(), 4 + 4 * (4 + 4 * 8));
    TrevokDriverCalibration calibration(cameraWithPixels(4));
    EXPECT_TRUE(calibration.load(blockOf(data)));
    EXPECT_EQ(calibration.gainLow(), Curve({1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(calibration.offsetLow(), Curve({0.5f, -0.5f, 8.0f, 0.25f}));
    EXPECT_EQ(calibration.gainHigh(), Curve({10.0f, 20.0f, 30.0f, 40.0f}));
    EXPECT_EQ(calibration.offsetHigh(), Curve({-1.0f, -2.0f, -3.0f, -5.0f}));
    // The default block time stamp of 1700000000000 ms after the epoch, read as UTC.
    EXPECT_EQ(calibration.timeStamp(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));

    struct Case
    {
        int binning;
        bool highGain;
        Curve gain;
        Curve offset;
    };
    // Binning 1 averages pairs and binning 2 averages groups of four: low gain {1, 2, 3, 4} gives
    // {1.5, 3.5} and {2.5}, and low offset {0.5, -0.5, 8, 0.25} gives {0, 4.125} and 8.25 / 4 =
    // 2.0625.
    const Case cases[] = {
        {0, false, {1.0f, 2.0f, 3.0f, 4.0f}, {0.5f, -0.5f, 8.0f, 0.25f}},
        {0, true, {10.0f, 20.0f, 30.0f, 40.0f}, {-1.0f, -2.0f, -3.0f, -5.0f}},
        {1, false, {1.5f, 3.5f}, {0.0f, 4.125f}},
        {1, true, {15.0f, 35.0f}, {-1.5f, -4.0f}},
        {2, false, {2.5f}, {2.0625f}},
        {2, true, {25.0f}, {-2.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "binning " << c.binning << (c.highGain ? " high" : " low"));
        EXPECT_EQ(calibration.gainCurve(c.binning, c.highGain), c.gain);
        EXPECT_EQ(calibration.offsetCurve(c.binning, c.highGain), c.offset);
    }
}

// A 2048-pixel block spans 257 pages.
TEST(Calibration, BinningTwoOfA2048ElementCurveAveragesGroupsOfFour)
{
    // The data is 4 + 4 * (4 + 2048 * 8) = 65556 bytes, so blockOf needs 1 + (65556 - 234 + 255) /
    // 256 = 257 pages.
    const QByteArray data = bigEndian(1, 4) + curveBytes(ramp(2048, 0.0, 1.0)) + curveBytes(ramp(2048, 0.0, -2.0)) +
                            curveBytes(ramp(2048, 1.0, 0.0)) + curveBytes(ramp(2048, 0.0, 0.0));
    TrevokDriverCalibration calibration(TrevokDriverCameraInfo({11, 1}, {1, 0}, TrevokDriverSensorConfiguration()));
    ASSERT_TRUE(calibration.load(blockOf(data)));
    EXPECT_EQ(calibration.gainLow(), floats(ramp(2048, 0.0, 1.0)));
    // Mean of 4k, 4k+1, 4k+2, 4k+3 is 4k + 1.5.
    EXPECT_EQ(calibration.gainCurve(2, false), floats(ramp(512, 1.5, 4.0)));
    // Offset element i is -2i, so each group of four averages -2(4k + 1.5) = -8k - 3.
    EXPECT_EQ(calibration.offsetCurve(2, false), floats(ramp(512, -3.0, -8.0)));
    // Elements 2k and 2k + 1 average to 2k + 0.5.
    EXPECT_EQ(calibration.gainCurve(1, false), floats(ramp(1024, 0.5, 2.0)));
}

// Anything that does not give four curves of the pixel count returns all
// four curves to neutral; the block's time stamp is taken all the same.
TEST(Calibration, UnusableBlocksLeaveNeutralCurves)
{
    const QByteArray good = curveBytes({1.0, 2.0, 3.0, 4.0});
    struct Case
    {
        const char* name;
        QByteArray data;
    };
    // Each case breaks one rule: a version other than 1, a curve length other than the 4 pixels,
    // fewer than four curves, a stream cut short, or a count larger than the bytes that follow.
    const Case cases[] = {
        {"version 2", bigEndian(2, 4) + good + good + good + good},
        {"version 0", bigEndian(0, 4) + good + good + good + good},
        {"curves of another length", bigEndian(1, 4) + good + good + good + curveBytes({1.0, 2.0, 3.0})},
        {"three curves", bigEndian(1, 4) + good + good + good},
        {"no curves", bigEndian(1, 4)},
        {"cut inside the version", QByteArray::fromHex("0000")},
        {"cut inside a count", bigEndian(1, 4) + good + QByteArray::fromHex("0000")},
        {"cut inside a curve", bigEndian(1, 4) + good + good + good + good.left(20)},
        {"corrupt huge count", bigEndian(1, 4) + curveBytes({1.0, 2.0, 3.0, 4.0}, 0x7FFFFFFF) + good + good + good},
        {"corrupt count of all ones", bigEndian(1, 4) + good + good + curveBytes({1.0, 2.0, 3.0, 4.0}, 0xFFFFFFFF) + good},
        {"count one past the data", bigEndian(1, 4) + good + good + good + curveBytes({1.0, 2.0, 3.0, 4.0}, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverCalibration calibration(cameraWithPixels(4));
        // The block's time stamp is 86400000 ms, one day after the epoch, and must be taken even
        // though the load fails.
        EXPECT_FALSE(calibration.load(blockOf(c.data, 86400000)));
        expectNeutral(calibration, 4);
        EXPECT_EQ(calibration.timeStamp(), QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
    }
}

TEST(Calibration, CurvesOfHalfThePixelCountAreRefused)
{
    // 1024 elements, half of the 2048 pixels model 11/1 has by default.
    const QVector<double> half = ramp(1024, 2.0, 0.0);
    const QByteArray data =
        bigEndian(1, 4) + curveBytes(half) + curveBytes(half) + curveBytes(half) + curveBytes(half);
    TrevokDriverCalibration calibration(TrevokDriverCameraInfo({11, 1}, {1, 0}, TrevokDriverSensorConfiguration()));
    EXPECT_FALSE(calibration.load(blockOf(data)));
    expectNeutral(calibration, 2048);
}

// Values beyond the float range narrow to infinities.
TEST(Calibration, HugeValuesBecomeInfinite)
{
    // 1e300 and -1e300 lie beyond the float range; the other three curves hold ordinary values.
    const QByteArray data = bigEndian(1, 4) + curveBytes({1e300, -1e300}) + curveBytes({0.0, 0.0}) +
                            curveBytes({1.0, 1.0}) + curveBytes({0.0, 0.0});
    TrevokDriverCalibration calibration(cameraWithPixels(2));
    ASSERT_TRUE(calibration.load(blockOf(data)));
    EXPECT_EQ(calibration.gainLow().at(0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(calibration.gainLow().at(1), -std::numeric_limits<float>::infinity());
}

TEST(Calibration, BinningAboveTwoHasNoCurve)
{
    // Binnings 0, 1 and 2 are supported; for any other value release builds return an empty curve,
    // while debug builds stop on an assertion whose text names isSupportedBinning.
    const TrevokDriverCalibration calibration(cameraWithPixels(8));
#ifdef NDEBUG
    EXPECT_TRUE(calibration.gainCurve(3, false).isEmpty());
    EXPECT_TRUE(calibration.offsetCurve(-1, true).isEmpty());
#else
    EXPECT_DEATH(calibration.gainCurve(3, false), "isSupportedBinning");
#endif
}

} // namespace
