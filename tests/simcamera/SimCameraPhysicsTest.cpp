// What the settings a camera was sent do to its stream: integration time and
// hardware averaging shape the signal, the test-mode byte replaces it, the
// trigger delay and the bench's trigger source pace it, and a host that stops
// reading holds it back. Checked on the wire with the raw host.
#include "CameraBench.h"
#include "CameraWire.h"
#include "SimBenchFile.h"
#include "SimCameraSignal.h"
#include "SimFtdiChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using CameraWire::get;
using std::chrono::milliseconds;

namespace {

// Command bytes the raw host sends. The start byte depends on firmware: the firmware 4 case in
// TestPatternsReplaceTheLightInEveryRecord uses StartSensor, every other case uses StartBlock.
const unsigned char SetSettings = 0x21;
const unsigned char SetDelay = 0x22;
const unsigned char SetTestMode = 0x26;
const unsigned char StartBlock = 0x2C;  // block-command firmware (type 18 from firmware 5, type 33)
const unsigned char StartSensor = 0x2B; // type 18 before firmware 5
const unsigned char Stop = 0x2D;

// A model 18 camera whose light is a ramp of 1000 + 10 counts per pixel index. With lineRateHz at
// 0, scans come as fast as the host asks. Tests override shape, level, dark level and trigger
// settings on the returned copy.
SimCameraConfig camera18(int firmware, int pixels)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP018010001"), firmware);
    config.pixels = pixels;
    config.signal.shape = SimCameraConfig::Shape::Ramp;
    config.signal.level = 1000;
    config.signal.slope = 10;
    config.lineRateHz = 0.0;
    return config;
}

// The values of a record of model 18 firmware 8 (compressed, long header).
std::vector<int> values18(const QByteArray& record, int count)
{
    // The 8 is the byte offset where compressed data starts, past the long record header, as in
    // SimCameraScanEncoderTest. A decode error is only an EXPECT, so the values come back anyway
    // and callers still check their count.
    QString error;
    std::vector<int> values = CameraWire::compressedValues(record, 8, count, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return values;
}

// Four-byte payload for SetDelay, written with CameraWire::put; 80000 stands for the 80 ms in
// ScansComeTheTriggerDelayAfterTheirPulse.
QByteArray delayBlock(std::uint32_t microseconds)
{
    QByteArray block;
    CameraWire::put(block, microseconds, 4);
    return block;
}

} // namespace

TEST(SimCameraPhysics, IntegrationTimeScalesTheLightAboveTheDarkLevelUntilItSaturates)
{
    struct Case
    {
        // Unset means the shape's values are used as they are, whatever the integration time (gain
        // 1 below).
        std::optional<double> countsPerMicrosecond;
        std::uint32_t integration;
    };
    // Level 1000 and slope 10 per pixel, dark level 100: the light is
    // (1000 + 10 p) * c * t / 1000.
    const Case cases[] = {{20.0, 10}, {20.0, 1000}, {20.0, 3000}, {std::nullopt, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.integration << " us, counts per us "
                                        << (c.countsPerMicrosecond ? *c.countsPerMicrosecond : -1));
        SimCameraConfig config = camera18(8, 64);
        config.signal.dark = 100;
        config.signal.countsPerMicrosecond = c.countsPerMicrosecond;
        CameraBench bench(config);
        // One scan (first block18 argument) with the integration time in microseconds as the last
        // argument.
        ASSERT_EQ(bench.host->command(SetSettings, CameraWire::block18(1, 0, 10000, 0, 0, false, 0, c.integration))
                      .status,
                  0);
        ASSERT_EQ(bench.host->command(StartBlock).status, 0);
        const std::vector<int> values = values18(bench.host->scanRecord(), 64);
        ASSERT_EQ(values.size(), 64u);
        // Gain is c * t / 1000. For c 20: at t 10 the gain is 0.2 and pixel 0 is 100 + 0.2 * 1000
        // = 300; at t 1000 the gain is 20 and pixel 0 is 20100; at t 3000 the gain is 60, so pixel
        // 9 is 100 + 60 * 1090 = 65500 but pixel 10 is 66100. Without c, pixel 63 is only 100 +
        // 1630 = 1730.
        const double gain = c.countsPerMicrosecond ? *c.countsPerMicrosecond * c.integration / 1000.0 : 1.0;
        int saturated = 0;
        for (int p = 0; p < 64; ++p) {
            // Round first, then clamp to the 16-bit converter top, matching a saturated value of
            // exactly 65535.
            const double expected = std::min(65535.0, std::round(100 + gain * (1000 + 10 * p)));
            EXPECT_EQ(values[static_cast<size_t>(p)], expected) << "pixel " << p;
            saturated += values[static_cast<size_t>(p)] == 65535;
        }
        // At 3000 us the light reaches the converter's top from pixel 10 on.
        EXPECT_EQ(saturated, c.countsPerMicrosecond && c.integration == 3000 ? 54 : 0);
    }
}

TEST(SimCameraPhysics, AveragingDividesTheNoiseBySqrtOfTheExposuresAndKeepsTheMean)
{
    // 16 scans of 4096 pixels: N = 65536 draws per case. The standard error
    // of a sample standard deviation is about sigma / sqrt(2 (N - 1)), that
    // of the mean sigma / sqrt(N); bounds of 8 standard errors fail by chance
    // with a probability below 1e-14.
    const int pixels = 4096;
    const int scans = 16;
    // 4096 * 16 = 65536 draws, kept as a double for the variance formulas.
    const double n = static_cast<double>(pixels) * scans;
    const double sigma = 100.0;
    for (int averaging : {0, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "averaging " << averaging);
        SimCameraConfig::Signal flat;
        flat.shape = SimCameraConfig::Shape::Constant;
        flat.level = 30000;
        flat.noise = sigma;
        flat.seed = 5;
        // Arguments after the signal: wavelength range 1 to 2, pixel count, converter top. No
        // camera bench is needed to test the signal itself.
        SimCameraSignal signal(flat, 1.0, 2.0, pixels, 65535);
        SimCameraSignal::Exposure exposure;
        // The averaging value is an exponent: it means 2^averaging exposures, so 8 means 256 and
        // divides the variance by 256.
        exposure.averaging = averaging;
        double sum = 0.0;
        double squares = 0.0;
        for (int k = 0; k < scans; ++k) {
            for (std::uint16_t v : signal.scan(k, exposure)) {
                sum += v;
                squares += static_cast<double>(v) * v;
            }
        }
        const double mean = sum / n;
        // Sample standard deviation from the running sums, (sum of v^2 - n * mean^2) / (n - 1), so
        // no scan needs to be kept.
        const double deviation = std::sqrt((squares - n * mean * mean) / (n - 1));
        // Rounding to whole counts adds a variance of 1/12.
        const double expected = std::sqrt(sigma * sigma / std::pow(2.0, averaging) + 1.0 / 12.0);
        // Worked bounds: at averaging 0 the expected spread is about 100.0, the spread tolerance
        // about 8 * 100 / 362 = 2.2 and the mean tolerance 8 * 100 / 256 = 3.1. At averaging 8 the
        // spread is sqrt(39.06 + 0.08) = 6.26 with a tolerance near 0.14.
        EXPECT_NEAR(deviation, expected, 8.0 * expected / std::sqrt(2.0 * (n - 1)));
        EXPECT_NEAR(mean, 30000.0, 8.0 * expected / std::sqrt(n));
    }
}

TEST(SimCameraPhysics, AveragingReachesTheStreamFromTheSettingsBlock)
{
    // The same seed with and without averaging: the averaged scan lies closer
    // to the noiseless level at every statistic that matters, here the spread.
    const auto spread = [](int averaging) {
        SimCameraConfig config = camera18(8, 1024);
        config.signal.shape = SimCameraConfig::Shape::Constant;
        config.signal.level = 20000;
        config.signal.noise = 200;
        CameraBench bench(config);
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void, and this lambda returns the spread. Averaging is block18's seventh
        // argument.
        EXPECT_EQ(bench.host->command(SetSettings, CameraWire::block18(1, 0, 10000, 0, 0, false, averaging)).status, 0);
        EXPECT_EQ(bench.host->command(StartBlock).status, 0);
        double squares = 0.0;
        for (int v : values18(bench.host->scanRecord(), 1024))
            squares += (v - 20000.0) * (v - 20000.0);
        // RMS distance from the noiseless level 20000 over the 1024 pixels of one scan.
        return std::sqrt(squares / 1024);
    };
    // Same draws scaled by 1/16 (2^8 exposures): the spread shrinks sixteenfold, up to rounding.
    const double single = spread(0);
    // With noise 200 the single spread is near 200, so the averaged one is near 12.5. The 0.35
    // leaves room for rounding each value to whole counts.
    EXPECT_NEAR(spread(8), single / 16.0, 0.35);
}

TEST(SimCameraPhysics, TestPatternsReplaceTheLightInEveryRecord)
{
    using Value = std::function<int(int i, int k)>;
    // Each pattern gives the expected value from the value index i and the scan counter k.
    // Checkerboard flips with k, and walking one moves its bit by one per scan, e.g. i 15, k 0
    // gives 32768, and i 15, k 1 gives 1.
    const Value index = [](int i, int) { return i; };
    const Value complement = [](int i, int) { return 65535 - i; };
    const Value checkerboard = [](int i, int k) { return (i + k) % 2 == 0 ? 0 : 65535; };
    const Value walkingOne = [](int i, int k) { return 1 << ((i + k) % 16); };
    // The ramp from camera18 plus scanStep 3 per scan: what a record holds when no pattern
    // replaces the light.
    const Value light = [](int i, int k) { return 1000 + 10 * i + 3 * k; };
    const Value binnedIndex = [](int i, int) { return i; }; // index of the binned record
    struct Case
    {
        const char* serial;
        int firmware;
        int testMode;
        bool binning;
        Value value;
        const char* name;
    };
    const Case cases[] = {
        {"KWBP018010001", 8, 0x01, false, index, "index"},
        {"KWBP018010001", 8, 0x02, false, complement, "complement"},
        {"KWBP018010001", 8, 0x0B, false, checkerboard, "checkerboard, flag A set"},
        {"KWBP018010001", 8, 0x14, false, walkingOne, "walking one, flag B set"},
        {"KWBP018010001", 8, 0x07, false, light, "no pattern 7"},
        {"KWBP018010001", 4, 0x06, false, complement, "two-bit field, flag in bit 2"},
        {"KWBP018010001", 4, 0x07, false, checkerboard, "two-bit field: 3"},
        {"KWBP033010001", 1, 0x01, true, binnedIndex, "after hardware binning"},
        {"KWBP018010001", 8, 0x00, false, light, "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCameraConfig config = camera18(c.firmware, 64);
        config.serial = QLatin1String(c.serial);
        config.signal.scanStep = 3;
        CameraBench bench(config);
        // Two scans; the fifth argument turns hardware binning on for the model 33 case.
        QByteArray block = CameraWire::block18(2, 0, 10000, 0, c.binning ? 1 : 0);
        // Firmware 4 takes the first 19 bytes of the settings block.
        if (c.firmware == 4)
            block = block.left(19); // no model byte, binning or gain byte before firmware 5
        ASSERT_EQ(bench.host->command(SetSettings, block).status, 0);
        ASSERT_EQ(bench.host->command(SetTestMode, QByteArray(1, char(c.testMode))).status, 0);
        // Firmware 4 answers StartSensor and sends plain records, decoded with plainValues below;
        // the rest send compressed records.
        ASSERT_EQ(bench.host->command(c.firmware == 4 ? StartSensor : StartBlock).status, 0);
        // Binning halves the 64 pixels to 32 values, and the pattern is counted over those 32.
        const int count = c.binning ? 32 : 64;
        for (int k = 0; k < 2; ++k) {
            const QByteArray record = bench.host->scanRecord();
            const std::vector<int> values =
                c.firmware == 4 ? CameraWire::plainValues(record, 8) : values18(record, count);
            ASSERT_EQ(values.size(), static_cast<size_t>(count)) << "scan " << k;
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(values[static_cast<size_t>(i)], c.value(i, k)) << "value " << i << " scan " << k;
        }
    }
}

TEST(SimCameraPhysics, AShutterClosedForTheFirstRunsKeepsTheirLightOutAndThenOpensForGood)
{
    // Fringes at depth 3 over a level of 1000, dark level 100. Runs one and
    // two have the shutter closed, run three does not.
    const auto fringes = [](int p) {
        // Wavelength runs from 1 at pixel 0 to 2 at pixel 63. Position maps 1/lambda linearly back
        // onto 0..63, so pixel 0 sits at position 63 and pixel 63 at position 0. Depth 3 then
        // gives three periods over 64 positions, and pixel 63 is 1100 + 400 * cos 0 = 1500.
        const double lambda = 1.0 + p / 63.0;
        const double position = (1.0 / lambda - 0.5) / (0.5 / 63.0);
        return std::round(100 + 1000 + 400 * std::cos(2.0 * std::acos(-1.0) * 3 * position / 64));
    };
    using Blocks = SimCameraConfig::Shutter::Blocks;
    struct Case
    {
        std::optional<Blocks> blocks; // none: no shutter
        std::function<double(int p)> closed;
        const char* name;
    };
    const Case cases[] = {
        {Blocks::Light, [](int) { return 100.0; }, "light: the dark level alone"},
        {Blocks::SampleArm, [](int) { return 1100.0; }, "sample arm: the reference light, no fringes"},
        {std::nullopt, fringes, "no shutter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCameraConfig config = camera18(8, 64);
        config.signal.shape = SimCameraConfig::Shape::Fringes;
        config.signal.amplitude = 400;
        config.signal.depths = {3};
        config.signal.dark = 100;
        // One interface: a fresh start needs no fresh block request of the host.
        config.chip = USBIFtdiBackend::ChipFT232H;
        if (c.blocks)
            config.shutter = {*c.blocks, 2};
        CameraBench bench(config);
        ASSERT_EQ(bench.host->command(SetSettings, CameraWire::block18(1, 0, 10000, 0, 0)).status, 0);
        // Each run starts, reads one scan and stops, so the shutter count advances once per start.
        for (int run = 1; run <= 3; ++run) {
            ASSERT_EQ(bench.host->command(StartBlock).status, 0) << "run " << run;
            const std::vector<int> values = values18(bench.host->scanRecord(), 64);
            ASSERT_EQ(values.size(), 64u) << "run " << run;
            for (int p = 0; p < 64; ++p)
                ASSERT_EQ(values[static_cast<size_t>(p)], run <= 2 ? c.closed(p) : fringes(p))
                    << "run " << run << " pixel " << p;
            ASSERT_EQ(bench.host->command(Stop).status, 0);
        }
    }
}

TEST(SimCameraPhysics, TheBenchsTriggerSourceDrivesModesOneAndTwo)
{
    struct Case
    {
        const char* name;
        std::optional<double> hz;
        std::vector<double> timesMs;
        int triggerMode;
        int scanCount;
        int expectedScans;
    };
    const Case cases[] = {
        {"mode 1: one scan per listed pulse, then none", std::nullopt, {20, 0, 10}, 1, 5, 3},
        {"mode 1: a pulse generator", 400.0, {}, 1, 6, 6},
        {"mode 2: the first pulse starts the paced stream", std::nullopt, {15}, 2, 6, 6},
        {"mode 0: the generator changes nothing", std::nullopt, {}, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCameraConfig config = camera18(8, 64);
        // No line rate of its own: scans are paced only by the trigger source and the mode in the
        // settings block.
        config.lineRateHz.reset();
        config.externalTriggerHz = c.hz;
        config.triggerTimesMs = c.timesMs;
        CameraBench bench(config);
        ASSERT_EQ(bench.host->command(SetSettings, CameraWire::block18(c.scanCount, c.triggerMode, 10000, 0, 0)).status,
                  0);
        ASSERT_EQ(bench.host->command(StartBlock).status, 0);
        for (int k = 0; k < c.expectedScans; ++k) {
            const QByteArray record = bench.host->scanRecord();
            ASSERT_GT(record.size(), 8) << "scan " << k;
            // The record counter starts at 0 and rises by one per scan, so a missed or doubled
            // trigger shows as a wrong counter.
            EXPECT_EQ(get(record, 0, 4), static_cast<std::uint32_t>(k));
        }
        // When pulses run out before the scan count, a 60 ms read must come back empty while the
        // stream stays open.
        if (c.expectedScans < c.scanCount) {
            EXPECT_TRUE(bench.host->scanRecord(milliseconds(60)).isEmpty());
            EXPECT_TRUE(bench.camera->isStreaming()); // still waiting for pulses
        }
    }
}

TEST(SimCameraPhysics, ScansComeTheTriggerDelayAfterTheirPulse)
{
    SimCameraConfig config = camera18(8, 64);
    config.lineRateHz.reset();
    CameraBench bench(config);
    ASSERT_EQ(bench.host->command(SetDelay, delayBlock(80000)).status, 0); // 80 ms
    // One scan in trigger mode 1, started after the 80 ms delay is set.
    ASSERT_EQ(bench.host->command(SetSettings, CameraWire::block18(1, 1, 10000, 0, 0)).status, 0);
    ASSERT_EQ(bench.host->command(StartBlock).status, 0);
    // Wait until the camera awaits a pulse, so the pulse is not fired before the camera can see
    // it.
    ASSERT_TRUE(bench.camera->waitUntilAwaitingTrigger(milliseconds(2000)));
    ASSERT_TRUE(bench.camera->fireTrigger());
    // A camera is never early: nothing within 40 ms of the pulse, the scan by 2 s.
    EXPECT_FALSE(bench.camera->waitForScans(1, milliseconds(40)));
    EXPECT_TRUE(bench.camera->waitForScans(1, milliseconds(2000)));
}

TEST(SimCameraPhysics, AHostThatStopsReadingHoldsTheStreamBackWithinTheChipsBuffer)
{
    for (double rate : {0.0, 5000.0}) {
        SCOPED_TRACE(testing::Message() << "line rate " << rate);
        SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP024010001"), 1); // FT232H, plain records
        config.pixels = 2048;
        config.signal.shape = SimCameraConfig::Shape::Ramp;
        config.signal.slope = 1;
        config.lineRateHz = rate;
        CameraBench bench(config);
        // 4108 bytes per record on the wire. The chip's capacity, 1024 + 65536 = 66560, holds 16
        // whole records (66560 / 4108 = 16.2), so at most 17 scans can be made before the camera
        // is held back.
        const int record = 8 + 4 + 2 * 2048; // packet header, record header, values
        ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(0, 0, 100)).status, 0); // until stopped
        ASSERT_EQ(bench.host->command(0x24).status, 0);
        ASSERT_TRUE(bench.camera->waitUntilHeldBackByHost(milliseconds(5000)));
        const int port = bench.chip->dataPort();
        const int capacity = bench.chip->transmitCapacity(port);
        EXPECT_EQ(capacity, 1024 + 64 * 1024);
        EXPECT_GE(bench.chip->queuedBytes(port), capacity);
        // The queue may overshoot its capacity by less than one record: the camera stops once the
        // buffer is full rather than dropping or piling up records.
        EXPECT_LT(bench.chip->peakQueuedBytes(port), capacity + record);
        const long long made = bench.camera->scansStreamed();
        EXPECT_LE(made, capacity / record + 1);
        // Reading lets it go on, with no scan missing from the counter.
        for (int k = 0; k < 3 * made; ++k) {
            const QByteArray scan = bench.host->scanRecord();
            ASSERT_EQ(scan.size(), record - 8) << "scan " << k;
            ASSERT_EQ(get(scan, 0, 4), static_cast<std::uint32_t>(k));
        }
        EXPECT_LT(bench.chip->peakQueuedBytes(port), capacity + record);
        EXPECT_EQ(bench.host->command(0x25).status, 0); // the stop's answer gets through
    }
}

TEST(SimCameraPhysics, BenchFileReadsTheTriggerAndExposureKeysAndNamesTheirProblems)
{
    // One SimBenchFile is reused for every parse below, the failing ones included.
    SimBenchFile bench;
    QString message;
    ASSERT_TRUE(SimBenchFile::parse(R"({"instruments": [
        {"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0", "externalTriggerHz": 250,
         "signal": {"shape": "constant", "level": 400, "countsPerMicrosecond": 2.5, "dark": 90}},
        {"kind": "camera", "serial": "KWBP018010002", "firmware": "8.0", "triggerTimesMs": [30, 0.5],
         "shutter": {"closedRuns": 3, "blocks": "sampleArm"}},
        {"kind": "camera", "serial": "KWBP018010003", "firmware": "8.0"}]})",
                                    &bench, &message))
        << message.toStdString();
    ASSERT_EQ(bench.cameras.size(), 3u);
    EXPECT_EQ(bench.cameras[0].externalTriggerHz, 250.0);
    EXPECT_EQ(bench.cameras[0].signal.countsPerMicrosecond, 2.5);
    EXPECT_EQ(bench.cameras[0].signal.dark, 90.0);
    EXPECT_EQ(bench.cameras[1].triggerTimesMs, (std::vector<double>{30, 0.5}));
    EXPECT_EQ(bench.cameras[1].shutter.closedRuns, 3);
    EXPECT_EQ(bench.cameras[1].shutter.blocks, SimCameraConfig::Shutter::Blocks::SampleArm);
    // Defaults: no generator, the shape's values whatever the integration time.
    EXPECT_FALSE(bench.cameras[2].externalTriggerHz);
    EXPECT_TRUE(bench.cameras[2].triggerTimesMs.empty());
    EXPECT_FALSE(bench.cameras[2].signal.countsPerMicrosecond);
    EXPECT_EQ(bench.cameras[2].signal.dark, 0.0);
    EXPECT_EQ(bench.cameras[2].shutter.closedRuns, 0);

    struct Case
    {
        // Each entry is spliced into a camera object after serial and firmware, so only that key
        // can cause the failure.
        const char* keys; // after serial and firmware
        const char* message;
    };
    const Case cases[] = {
        {R"("externalTriggerHz": 0)", "\"externalTriggerHz\" must be between 0.001 and 1e+06"},
        {R"("externalTriggerHz": "fast")", "\"externalTriggerHz\" must be a number"},
        {R"("triggerTimesMs": 5)", "\"triggerTimesMs\" must be a list"},
        {R"("triggerTimesMs": [1, -2])", "\"triggerTimesMs\" must hold times in milliseconds from 0 to 1e9"},
        {R"("externalTriggerHz": 5, "triggerTimesMs": [1])",
         "\"triggerTimesMs\" cannot be given with \"externalTriggerHz\""},
        {R"("signal": {"shape": "constant", "level": 0, "countsPerMicrosecond": 3})",
         "signal: \"countsPerMicrosecond\" needs a \"level\" above 0"},
        {R"("signal": {"shape": "ramp", "countsPerMicrosecond": -1})",
         "\"countsPerMicrosecond\" must be between 0 and 1e+09"},
        {R"("signal": {"shape": "ramp", "dark": "low"})", "\"dark\" must be a number"},
        {R"("startAnswer": "late")", "\"startAnswer\" must be \"beforeData\" or \"afterFirstRecord\""},
        {R"("earlyBlockRequests": true)", "\"earlyBlockRequests\" must be a string"},
        {R"("earlyBlockRequests": "lost")", "\"earlyBlockRequests\" must be \"kept\" or \"forgotten\""},
        {R"("blockRequests": "each")", "\"blockRequests\" must be \"counted\" or \"whenUsedUp\""},
        {R"("answerDelayMs": 101)", "\"answerDelayMs\" must be"},
        {R"("answerDelayMs": 2.5)", "\"answerDelayMs\" must be"},
        {R"("shutter": {"blocks": "light"})", "shutter: \"closedRuns\" must be a number"},
        {R"("shutter": {"closedRuns": -1})", "\"closedRuns\" must be between 0 and 1e+06"},
        {R"("shutter": {"closedRuns": 1, "blocks": "lens"})", "\"blocks\" must be \"light\" or \"sampleArm\""},
        {R"("shutter": {"closedRuns": 1, "open": true})", "shutter: unknown key \"open\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_FALSE(SimBenchFile::parse(
            QByteArray(R"({"instruments": [{"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0", )") +
                c.keys + "}]}",
            &bench, &message));
        // The check is a substring match, so a message prefix such as "\"answerDelayMs\" must be"
        // passes whatever range wording follows it.
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
    }
}
