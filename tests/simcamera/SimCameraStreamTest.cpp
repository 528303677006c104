/*
 * Drives a simulated camera through its raw wire protocol on a CameraBench and checks the records
 * it streams: counters, ramp values, replay, clamping, compressed decoding, binning, pacing,
 * trigger modes, stop commands and injected faults. Each test builds a bench from a
 * SimCameraConfig and sends a settings block and a start command through bench.host. It then reads
 * records back or watches the camera's own counters. CameraWire encodes the blocks and decodes
 * plain and compressed records on the host side, so every check runs against the bytes alone.
 */
#include "CameraBench.h"
#include "CameraWire.h"
#include "SimFtdiChip.h"

#include <gtest/gtest.h>

#include <thread>

using CameraWire::get;
using Kind = SimCameraConfig::Fault::Kind;
using std::chrono::milliseconds;

namespace {

// Builds a camera where pixel p in scan s reads 100 + 3p + 10s, the same formula as expectedRamp.
// A line rate of 0 leaves the stream unpaced, so records come as fast as the test reads them.
SimCameraConfig rampCamera(const QString& serial, int firmware, int pixels)
{
    SimCameraConfig config = CameraBench::config(serial, firmware);
    config.pixels = pixels;
    config.signal.shape = SimCameraConfig::Shape::Ramp;
    config.signal.level = 100;
    config.signal.slope = 3;
    config.signal.scanStep = 10;
    config.lineRateHz = 0.0;
    return config;
}

// Mirrors the ramp in rampCamera; for example, pixel 200 in scan 2 gives 100 + 600 + 20 = 720.
int expectedRamp(int pixel, int scan)
{
    return 100 + 3 * pixel + 10 * scan;
}

} // namespace

TEST(SimCameraStream, PlainRecordsCarryTheCounterAndTheRamp)
{
    CameraBench bench(rampCamera(QStringLiteral("KWBP024010001"), 1, 512));
    // Asks for 3 scans before starting; the checks after the loop show the camera stops at that
    // count.
    ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(3, 0, 100)).status, 0);
    ASSERT_EQ(bench.host->command(0x24).status, 0);
    for (int scan = 0; scan < 3; ++scan) {
        const QByteArray record = bench.host->scanRecord();
        // A plain record is a 4-byte scan counter followed by one 16-bit value per pixel: 4 + 2 *
        // 512 = 1028 bytes.
        ASSERT_EQ(record.size(), 4 + 2 * 512);
        EXPECT_EQ(get(record, 0, 4), static_cast<std::uint32_t>(scan));
        // Pixel values start right after the 4-byte counter.
        const std::vector<int> values = CameraWire::plainValues(record, 4);
        for (int p : {0, 1, 200, 511})
            EXPECT_EQ(values[static_cast<size_t>(p)], expectedRamp(p, scan)) << "pixel " << p << " scan " << scan;
    }
    // Only 3 scans were requested, so a fourth never comes and nothing more is readable.
    EXPECT_FALSE(bench.camera->waitForScans(4, milliseconds(30)));
    EXPECT_TRUE(bench.host->scanRecord(milliseconds(20)).isEmpty());
}

TEST(SimCameraStream, ReplayRepeatsTheFirstScansUnderRunningCountersFromEachStart)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP024010001"), 1, 64);
    // Pixel data repeats every 3 scans while the counter keeps counting. Scan 5 carries the ramp
    // of scan 2, so pixel 5 reads 100 + 15 + 20 = 135.
    config.replayScans = 3;
    CameraBench bench(config);
    // Two runs show the counter restarting at 0 on each start, while replay keeps its 3-scan
    // cycle.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(7, 0, 100)).status, 0);
        ASSERT_EQ(bench.host->command(0x24).status, 0);
        for (int scan = 0; scan < 7; ++scan) {
            const QByteArray record = bench.host->scanRecord();
            ASSERT_EQ(record.size(), 4 + 2 * 64);
            EXPECT_EQ(get(record, 0, 4), static_cast<std::uint32_t>(scan));
            EXPECT_EQ(CameraWire::plainValues(record, 4)[5], expectedRamp(5, scan % 3)) << "run " << run;
        }
        // waitForScans counts across runs, so the second run waits for 14 scans in all.
        ASSERT_TRUE(bench.camera->waitForScans(7 * (run + 1), milliseconds(1000)));
    }
}

TEST(SimCameraStream, FixedSensorModelsStreamTheirOwnPixelCountClampedToTheConverter)
{
    // The model from this serial has its own 2048-pixel sensor, so the 100 pixels set here do not
    // apply.
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP020010001"), 1, 100);
    config.signal.slope = 4;
    CameraBench bench(config); // 2048 pixels, values up to 4095
    ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(1, 0, 100, true)).status, 0);
    ASSERT_EQ(bench.host->command(0x24).status, 0);
    const std::vector<int> values = CameraWire::plainValues(bench.host->scanRecord(), 4);
    ASSERT_EQ(values.size(), 2048u);
    // Pixel 10 reads 100 + 4 * 10 = 140. Pixel 2047 would read 100 + 8188 = 8288 and is clamped to
    // 4095.
    EXPECT_EQ(values[10], 140);
    EXPECT_EQ(values[2047], 4095);
}

TEST(SimCameraStream, CompressedRecordsDecodeToTheRampWithAuxInTheLongHeader)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP018010001"), 8, 256);
    config.signal.slope = 97; // deltas that need wider blocks than the first ones
    config.aux = SimCameraConfig::Aux::Alternate;
    CameraBench bench(config);
    // Asks for 4 scans; with firmware 8 the start command used here yields records with an 8-byte
    // header.
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(4, 0, 10000, 0, 0)).status, 0);
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    for (int scan = 0; scan < 4; ++scan) {
        const QByteArray record = bench.host->scanRecord();
        ASSERT_GT(record.size(), 8);
        // The record must be shorter than an uncompressed 8 + 2 * 256 = 520 bytes, even with the
        // steep slope.
        EXPECT_LT(record.size(), 8 + 2 * 256); // compressed
        EXPECT_EQ(get(record, 0, 4), static_cast<std::uint32_t>(scan));
        // With Aux::Alternate, the low bit of header byte 4 follows the scan's parity: 0, 1, 0, 1.
        EXPECT_EQ(record.at(4) & 1, scan % 2);
        QString error;
        // Decoding starts after the 8-byte header and must give all 256 pixels with no error. For
        // example, pixel 255 in scan 3 decodes to 100 + 24735 + 30 = 24865.
        const std::vector<int> values = CameraWire::compressedValues(record, 8, 256, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(values.size(), 256u);
        for (int p = 0; p < 256; ++p)
            ASSERT_EQ(values[static_cast<size_t>(p)], 100 + 97 * p + 10 * scan) << "pixel " << p;
    }
}

TEST(SimCameraStream, HardwareBinningStreamsTheMeanOfPixelPairs)
{
    // Binning the 64 sensor pixels in pairs gives 32 values.
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP033010001"), 1, 64);
    config.aux = SimCameraConfig::Aux::High;
    CameraBench bench(config);
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(1, 0, 10000, 1, 1)).status, 0);
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    const QByteArray record = bench.host->scanRecord();
    // Aux::High sets the low bit of header byte 4.
    EXPECT_EQ(record.at(4) & 1, 1);
    QString error;
    const std::vector<int> values = CameraWire::compressedValues(record, 8, 32, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(values.size(), 32u);
    // Each value is the integer mean of a pair, so value 0 is (100 + 103) / 2 = 101.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(values[static_cast<size_t>(i)], (expectedRamp(2 * i, 0) + expectedRamp(2 * i + 1, 0)) / 2);
}

TEST(SimCameraStream, PacesAtTheTriggerFrequencyOrAThousandScansPerSecond)
{
    // Each case pairs a model and firmware with its settings block, its set and start commands, a
    // scan count and the rate in scans per second that pacing should follow.
    struct Case
    {
        const char* serial;
        int firmware;
        QByteArray block;
        unsigned char set, start;
        int scans;
        double rate;
    };
    // In block24, 2000 is the trigger frequency in tenths, which is 200 scans per second. The
    // block5 case gives no frequency and is expected to run at 1000 scans per second.
    const Case cases[] = {
        {"KWBP024010001", 1, CameraWire::block24(10, 0, 2000), 0x20, 0x24, 10, 200.0},
        {"KWBP005010001", 2, CameraWire::block5(30, 0), 0x21, 0x29, 30, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        SimCameraConfig config = CameraBench::config(QLatin1String(c.serial), c.firmware);
        config.pixels = 64;
        CameraBench bench(config);
        ASSERT_EQ(bench.host->command(c.set, c.block).status, 0);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(bench.host->command(c.start).status, 0);
        ASSERT_TRUE(bench.camera->waitForScans(c.scans, milliseconds(5000)));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The first scan leaves at once, so n scans take at least (n - 1) periods.
        EXPECT_GE(seconds, 0.9 * (c.scans - 1) / c.rate);
        // The lower bound checks real pacing, for example 0.9 * 9 / 200 = 40.5 ms for the first
        // case. The upper bound is loose, 20 * 10 / 200 + 1 = 2 s, to allow slow scheduling.
        EXPECT_LT(seconds, 20.0 * c.scans / c.rate + 1.0);
    }
}

TEST(SimCameraStream, LineRateOverridesThePaceAndZeroRunsAsFastAsTheHostReads)
{
    // rampCamera leaves lineRateHz at 0, and that overrides the slow trigger frequency set below.
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP018020001"), 9, 2048);
    CameraBench bench(config);
    // The host reads in 0x4000-byte blocks and sends the same size as a 4-byte value with command
    // 0x29.
    bench.host->setBlockSize(0x4000);
    QByteArray block;
    CameraWire::put(block, 0x4000, 4);
    ASSERT_EQ(bench.host->command(0x29, block).status, 0);
    // At 2.4 scans per second, 400 scans would take about 167 s, so finishing them within the read
    // loop shows the line rate wins.
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(400, 0, 24, 0, 0)).status, 0); // 2.4 scans/s
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    // Unpaced, the camera keeps about one block ahead of the host and no more.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_LT(bench.camera->scansStreamed(), 400);
    // The held data may reach one block plus about one record of 2048 16-bit values (4096 bytes)
    // with its header, which stays under the 4200 margin.
    EXPECT_LE(bench.camera->heldBytes(), 0x4000 + 4200);
    // Nothing waits in the chip's port A queue; the camera holds its data until the host reads.
    EXPECT_EQ(bench.chip->pendingBytes(SimFtdiChip::PortA), 0);
    // Reading all 400 records makes the camera keep refilling as the host drains it, until the
    // count is done.
    for (int scan = 0; scan < 400; ++scan)
        ASSERT_FALSE(bench.host->scanRecord().isEmpty()) << scan;
    EXPECT_EQ(bench.camera->scansStreamed(), 400);
}

TEST(SimCameraStream, TriggerModeOneWaitsForEachTriggerAndModeTwoForTheFirst)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP018010001"), 8, 64);
    // Clearing the line rate leaves pacing to the trigger settings.
    config.lineRateHz.reset();
    CameraBench bench(config);
    // A trigger before any run is refused.
    EXPECT_FALSE(bench.camera->fireTrigger());
    // In trigger mode 1 each trigger releases one scan, so nothing streams until fireTrigger is
    // called.
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(3, 1, 90000, 0, 0)).status, 0);
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    EXPECT_FALSE(bench.camera->waitForScans(1, milliseconds(30)));
    // Two triggers give exactly two scans, and the third scan waits for another trigger.
    EXPECT_TRUE(bench.camera->fireTrigger(2));
    EXPECT_TRUE(bench.camera->waitForScans(2, milliseconds(2000)));
    EXPECT_FALSE(bench.camera->waitForScans(3, milliseconds(30)));
    EXPECT_TRUE(bench.camera->fireTrigger());
    EXPECT_TRUE(bench.camera->waitForScans(3, milliseconds(2000)));

    // In trigger mode 2 one trigger releases all 5 scans, so the total count runs on from 3 to 8.
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(5, 2, 90000, 0, 0)).status, 0);
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    EXPECT_FALSE(bench.camera->waitForScans(4, milliseconds(30)));
    EXPECT_TRUE(bench.camera->fireTrigger());
    EXPECT_TRUE(bench.camera->waitForScans(8, milliseconds(2000)));
    EXPECT_FALSE(bench.camera->fireTrigger()); // already running
}

TEST(SimCameraStream, StopCommandsEndTheStream)
{
    const struct
    {
        const char* serial;
        int firmware;
        unsigned char stop;
    } cases[] = {{"KWBP018010001", 8, 0x2D}, {"KWBP018010001", 8, 0x2B}, {"KWBP013010001", 2, 0x2A}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop);
        SimCameraConfig config = rampCamera(QLatin1String(c.serial), c.firmware, 64);
        // At 2000 lines per second, three scans come within milliseconds and the stream keeps
        // running until the stop.
        config.lineRateHz = 2000.0;
        CameraBench bench(config);
        const unsigned char set = 0x21;
        const unsigned char start = c.firmware == 8 ? 0x2C : 0x29;
        // A scan count of 0 keeps the stream going until the stop, as the checks below show. For
        // firmware 2 the block5 bytes are extended by hand: a 2-byte 10000 and a 1-byte 0 are
        // appended, then two zero bytes are inserted at offset 6.
        const QByteArray block = c.firmware == 8 ? CameraWire::block18(0, 0, 10000, 0, 0) : [] {
            QByteArray b = CameraWire::block5(0, 0);
            CameraWire::put(b, 10000, 2);
            CameraWire::put(b, 0, 1);
            b.insert(6, QByteArray(2, char(0))); // integration time is 32-bit from firmware 2
            return b;
        }();
        ASSERT_EQ(bench.host->command(set, block).status, 0);
        ASSERT_EQ(bench.host->command(start).status, 0);
        ASSERT_TRUE(bench.camera->waitForScans(3, milliseconds(2000)));
        EXPECT_TRUE(bench.camera->isStreaming());
        ASSERT_EQ(bench.host->command(c.stop).status, 0);
        // The stream has ended by the time the stop's answer arrives, and the count stays frozen
        // 20 ms later.
        EXPECT_FALSE(bench.camera->isStreaming());
        const long long streamed = bench.camera->scansStreamed();
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(bench.camera->scansStreamed(), streamed);
    }
}

TEST(SimCameraStream, AlternateStopDropsTheHeldStreamWhereTheFirmwareHasIt)
{
    const struct
    {
        int firmware;
        bool drops;
    } cases[] = {{8, true}, {6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        CameraBench bench(rampCamera(QStringLiteral("KWBP018010001"), c.firmware, 512));
        // The settings block is cut to 22 bytes for firmware 8 and to 21 bytes for firmware 6.
        ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(0, 0, 10000, 0, 0).left(c.firmware == 8 ? 22 : 21))
                      .status,
                  0);
        ASSERT_EQ(bench.host->command(0x2C).status, 0);
        // The unpaced stream fills the camera's hold because the host reads nothing.
        ASSERT_TRUE(bench.camera->waitForScans(5, milliseconds(2000)));
        EXPECT_GT(bench.camera->heldBytes(), 0); // nobody asked for a block
        ASSERT_EQ(bench.host->command(0x2B).status, 0);
        EXPECT_EQ(bench.camera->received().alternateStops, 1);
        EXPECT_FALSE(bench.camera->isStreaming());
        // Firmware 8 drops the held bytes on 0x2B; firmware 6 keeps them.
        EXPECT_EQ(bench.camera->heldBytes() == 0, c.drops);
        // What is left is whole packets: the next byte the host reads starts one.
        if (!c.drops)
            EXPECT_FALSE(bench.host->scanRecord().isEmpty());
        else
            EXPECT_TRUE(bench.host->scanRecord(milliseconds(20)).isEmpty());
    }
}

TEST(SimCameraStream, StallFaultStopsTheStreamForGood)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP024010001"), 1, 64);
    // The stall fires after 2 of the 5 requested scans.
    config.faults.push_back({Kind::Stall, 2, 0});
    CameraBench bench(config);
    ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(5, 0, 100)).status, 0);
    ASSERT_EQ(bench.host->command(0x24).status, 0);
    EXPECT_FALSE(bench.host->scanRecord().isEmpty());
    EXPECT_FALSE(bench.host->scanRecord().isEmpty());
    // Two records arrive, then nothing within 40 ms.
    EXPECT_TRUE(bench.host->scanRecord(milliseconds(40)).isEmpty());
    EXPECT_TRUE(bench.camera->isStalled());
    ASSERT_EQ(bench.host->command(0x24).status, 0); // commands still answered
    EXPECT_TRUE(bench.host->scanRecord(milliseconds(40)).isEmpty());
    // The count stays at the 2 scans sent before the stall.
    EXPECT_EQ(bench.camera->scansStreamed(), 2);
}

TEST(SimCameraStream, CorruptByteFollowsTheNthScanOnce)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP018010001"), 4, 64); // plain, long header
    // A CorruptByte fault after 1 scan sends one extra byte after the first packet.
    config.faults.push_back({Kind::CorruptByte, 1, 0});
    CameraBench bench(config);
    // Firmware 4 takes the block up to the control byte.
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(3, 0, 10000, 0, 0).left(19)).status, 0);
    ASSERT_EQ(bench.host->command(0x2B).status, 0);
    // The test counts each packet as 8 + 8 + 2 * 64 = 144 bytes.
    const int packet = 8 + 8 + 2 * 64;
    // Reads 3 packets plus one byte, because the stray byte shifts every later packet by one.
    const QByteArray bytes = bench.host->readData(3 * packet + 1, milliseconds(2000));
    ASSERT_EQ(bytes.size(), 3 * packet + 1);
    EXPECT_EQ(bytes.at(0), 0x08);
    // 0xA5 sits at offset 144, right after the first packet. The second packet starts at 145 and
    // the third at 289, so the fault fires only once.
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(packet)), 0xA5);
    EXPECT_EQ(bytes.at(packet + 1), 0x08);
    EXPECT_EQ(bytes.at(2 * packet + 1), 0x08);
}

TEST(SimCameraStream, BadPreambleFaultSpoilsOneCompressedRecord)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP018010001"), 6, 64);
    // A BadPreamble fault after 1 scan spoils the second record only.
    config.faults.push_back({Kind::BadPreamble, 1, 0});
    CameraBench bench(config);
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(3, 0, 10000, 0, 0).left(21)).status, 0);
    ASSERT_EQ(bench.host->command(0x2C).status, 0);
    for (int scan = 0; scan < 3; ++scan) {
        QString error;
        CameraWire::compressedValues(bench.host->scanRecord(), 8, 64, &error);
        // Only scan 1 fails to decode, with the decoder's preamble error; scans 0 and 2 decode
        // cleanly.
        EXPECT_EQ(error, scan == 1 ? QStringLiteral("preamble 15") : QString()) << scan;
    }
}

TEST(SimCameraStream, UnplugFaultTakesTheChipOffTheBus)
{
    SimCameraConfig config = rampCamera(QStringLiteral("KWBP024010001"), 1, 64);
    config.lineRateHz = 1000.0;
    CameraBench bench(config);
    // armFault arms the fault on the built camera instead of through the config; it unplugs after
    // 2 of the 10 scans.
    bench.camera->armFault({Kind::Unplug, 2, 0});
    ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(10, 0, 100)).status, 0);
    ASSERT_EQ(bench.host->command(0x24).status, 0);
    ASSERT_TRUE(bench.camera->waitForScans(2, milliseconds(2000)));
    // Gives the unplug time to reach the bus.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(bench.chip->isUnplugged());
    EXPECT_TRUE(bench.bus->chips().empty());
    EXPECT_EQ(bench.camera->scansStreamed(), 2);
    // With the chip gone, a command gets no answer and the host's last backend status is IoError.
    EXPECT_FALSE(bench.host->command(0x25).arrived);
    EXPECT_EQ(bench.host->lastStatus(), USBIFtdiBackend::IoError);
}
