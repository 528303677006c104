// Runs, background captures and stream failures of one camera over the
// virtual bus: what reaches the packet processor, what is averaged, and how
// a broken stream ends the run.
#include "CameraDeviceFixture.h"
#include "StatusCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace CameraDevice;
using Kind = SimCameraConfig::Fault::Kind;

namespace {

// The mean of the 2^binning sensor pixels behind output value `index`,
// in the order the camera delivers them.
int expectedValue(int index, int outputCount, int binning, bool reverse, int scan)
{
    const int pixelIndex = reverse ? outputCount - 1 - index : index;
    const int group = 1 << binning;
    int sum = 0;
    for (int p = pixelIndex * group; p < (pixelIndex + 1) * group; ++p)
        sum += ramp(p, scan);
    return sum / group;
}

struct RunCase
{
    const char* serial;
    int firmware;
    int pixels;
    int binning;
    bool reverse;
    bool compressed;
};

std::ostream& operator<<(std::ostream& stream, const RunCase& c)
{
    return stream << c.serial << " firmware " << c.firmware << " binning " << c.binning
                  << (c.reverse ? " reversed" : "");
}

} // namespace

class CameraRunTest : public CameraDeviceFixture, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(CameraRunTest, DeliversTheStreamedScansThroughThePacketProcessor)
{
    const RunCase& c = GetParam();
    SimCameraConfig config = rampConfig(c.serial, c.firmware, c.pixels);
    config.aux = SimCameraConfig::Aux::Alternate;
    auto device = addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial), c.binning, c.reverse);
    // Applied in the order they were added: (value + 5) * 2.
    camera.addPreprocessor(std::make_shared<AddingPreprocessor>(5.0));
    camera.addPreprocessor(std::make_shared<ScalingPreprocessor>(2.0));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    ASSERT_EQ(camera.info().compressed(), c.compressed);
    EXPECT_FALSE(camera.hasProcessedScans());
    const int outputCount = camera.pixelCount();
    ASSERT_EQ(outputCount, device->pixelCount() >> c.binning);
    const bool longHeader = camera.info().longHeader();
    const std::uint64_t recordBytes = static_cast<std::uint64_t>(camera.info().dataSize()) + 8;

    const int scanCount = 5;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        const Run run = runScans(camera, scanCount);
        ASSERT_TRUE(run.status.isOk()) << run.status.message().toStdString();
        EXPECT_FALSE(run.deviceFailed);
        ASSERT_EQ(run.scans.size(), static_cast<size_t>(scanCount));
        for (int k = 0; k < scanCount; ++k) {
            const RecordingNode::Seen& seen = run.scans[static_cast<size_t>(k)];
            EXPECT_EQ(seen.counter, k);
            // Only the long header carries the auxiliary input.
            EXPECT_EQ(seen.gateFlag, longHeader ? k % 2 : 0) << "scan " << k;
            ASSERT_EQ(static_cast<int>(seen.values.size()), outputCount);
            for (int i = 0; i < outputCount; ++i) {
                ASSERT_EQ(seen.values[static_cast<size_t>(i)],
                          (expectedValue(i, outputCount, c.binning, c.reverse, k) + 5.0) * 2.0)
                    << "value " << i << " of scan " << k;
            }
        }
        // Counted over the camera's life, not per run.
        EXPECT_EQ(camera.processedScanCount(), static_cast<std::uint64_t>(round * scanCount));
        EXPECT_TRUE(camera.hasProcessedScans());
        // The byte counters start again with every run.
        EXPECT_EQ(camera.uncompressedBytes(), scanCount * recordBytes);
        if (c.compressed)
            EXPECT_LT(camera.transferredBytes(), camera.uncompressedBytes());
        else
            EXPECT_EQ(camera.transferredBytes(), camera.uncompressedBytes());
        EXPECT_EQ(device->scansStreamedThisRun(), scanCount);
        EXPECT_TRUE(camera.isIdle());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, CameraRunTest,
    ::testing::Values(
        // Plain records with an 8-byte header on a two-interface chip, software binning.
        RunCase{"KWBP018010001", 4, 64, 0, false, false}, RunCase{"KWBP018010001", 4, 64, 1, true, false},
        RunCase{"KWBP018010001", 3, 64, 2, false, false},
        // Plain records with a 4-byte header on a one-interface chip.
        RunCase{"KWBP024010001", 1, 48, 0, true, false}, RunCase{"KWBP012010001", 1, 0, 1, false, false},
        // Compressed records; firmware 6 on bins pixel pairs itself.
        RunCase{"KWBP018010001", 5, 64, 0, false, true}, RunCase{"KWBP018010001", 8, 64, 1, false, true},
        RunCase{"KWBP018020001", 9, 80, 2, true, true}, RunCase{"KWBP033010001", 1, 64, 0, true, true},
        RunCase{"KWBP033010001", 1, 64, 1, false, true}));

struct BackgroundCase
{
    const char* serial;
    int firmware;
    int binning;
};

class CameraBackgroundTest : public CameraDeviceFixture, public ::testing::WithParamInterface<BackgroundCase>
{
};

TEST_P(CameraBackgroundTest, AveragesExactlyTheRequestedScansWithoutThePacketProcessor)
{
    const BackgroundCase& c = GetParam();
    auto device = addSimCamera(rampConfig(c.serial, c.firmware, 64));
    TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial), c.binning);
    camera.addPreprocessor(std::make_shared<AddingPreprocessor>(5.0));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    const int outputCount = camera.pixelCount();

    const Run before = runScans(camera, 2);
    ASSERT_TRUE(before.status.isOk()) << before.status.message().toStdString();
    ASSERT_EQ(camera.processedScanCount(), 2u);

    // A processor that collects while the capture runs: nothing may reach it.
    TrevokDriverPacketProcessor processor;
    processor.setStatusSink(&m_status);
    auto recorder = std::make_shared<RecordingNode>(camera.cameraNumber());
    processor.addCalculation(
        TrevokDriverCalculation(recorder, QStringLiteral("record"), TrevokDriverCalculation::Gating(), false));
    const int scanCount = 10;
    processor.prepare(TrevokDriverPacketProcessor::Sources{{camera.cameraNumber()}, {}}, scanCount);
    camera.startBackgroundCapture(TestMapper(scanCount), scanCount);
    ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); })) << "capture never finished";
    ASSERT_TRUE(m_status.merged().isOk()) << m_status.merged().message().toStdString();
    EXPECT_EQ(device->scansStreamedThisRun(), scanCount);

    const TrevokDriverResult::Values background = camera.backgroundData();
    ASSERT_EQ(static_cast<int>(background.size()), outputCount);
    for (int i = 0; i < outputCount; ++i) {
        double sum = 0.0;
        for (int k = 0; k < scanCount; ++k)
            sum += expectedValue(i, outputCount, c.binning, false, k) + 5.0;
        EXPECT_DOUBLE_EQ(background[static_cast<size_t>(i)].real(), sum / scanCount) << "value " << i;
        EXPECT_EQ(background[static_cast<size_t>(i)].imag(), 0.0);
    }
    EXPECT_EQ(camera.processedScanCount(), 2u);

    // Nothing waits in the processor's mailbox: its run finds no scan.
    processor.setTimeout(100);
    processor.run(1);
    EXPECT_EQ(processor.status().code(), StatusCode::TimedOut);
    EXPECT_TRUE(recorder->seen().empty());

    camera.clearBackground();
    EXPECT_TRUE(camera.backgroundData().empty());
}

INSTANTIATE_TEST_SUITE_P(Models, CameraBackgroundTest,
                         ::testing::Values(BackgroundCase{"KWBP018010001", 8, 1}, BackgroundCase{"KWBP024010001", 1, 0},
                                           BackgroundCase{"KWBP033010001", 1, 0}));

class CameraStreamFailureTest : public CameraDeviceFixture
{
};

TEST_F(CameraStreamFailureTest, DecoderFailureEndsTheRunAndTheCameraRecovers)
{
    struct Case
    {
        const char* serial;
        int firmware;
        bool alternateStop;
    };
    for (const Case& c : {Case{"KWBP033010001", 1, true}, Case{"KWBP018010001", 6, false}}) {
        SCOPED_TRACE(c.serial);
        m_status.clear();
        SimCameraConfig config = rampConfig(c.serial, c.firmware, 64);
        config.faults.push_back({Kind::BadPreamble, 3, 0});
        auto device = addSimCamera(config);
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        ASSERT_NO_FATAL_FAILURE(open(camera));

        const Run failed = runScans(camera, 10);
        EXPECT_FALSE(failed.status.isOk());
        EXPECT_EQ(failed.status.code(), 2);
        EXPECT_EQ(failed.status.message().toStdString(), "Stream decompression failed (incorrect preamble).");
        EXPECT_TRUE(failed.deviceFailed);
        // Scans before the failing one reach the calculations in order; the
        // run ends on the error even with scans still in hand, so at least
        // the first and at most three arrive.
        ASSERT_GE(failed.scans.size(), 1u);
        ASSERT_LE(failed.scans.size(), 3u);
        for (size_t k = 0; k < failed.scans.size(); ++k)
            EXPECT_EQ(failed.scans[k].counter, static_cast<int>(k));
        // The thread took the failing record and no other.
        EXPECT_EQ(camera.processedScanCount(), 4u);
        EXPECT_TRUE(camera.isIdle());
        const SimCamera::Received received = device->received();
        EXPECT_EQ(received.alternateStops, c.alternateStop ? 1 : 0);
        EXPECT_EQ(received.stops, c.alternateStop ? 0 : 1);

        // The next run starts afresh.
        const Run next = runScans(camera, 3);
        ASSERT_TRUE(next.status.isOk()) << next.status.message().toStdString();
        ASSERT_EQ(next.scans.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(next.scans[static_cast<size_t>(k)].counter, k);
            EXPECT_EQ(next.scans[static_cast<size_t>(k)].values.at(1), ramp(1, k));
        }
        camera.close();
    }
}

TEST_F(CameraStreamFailureTest, ByteThatStartsNoPacketIsACommunicationError)
{
    SimCameraConfig config = rampConfig("KWBP018010001", 4, 64);
    config.faults.push_back({Kind::CorruptByte, 2, 0});
    addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));

    const Run run = runScans(camera, 10);
    EXPECT_FALSE(run.status.isOk());
    EXPECT_EQ(run.status.code(), StatusCode::CommunicationError) << run.status.message().toStdString();
    EXPECT_LE(run.scans.size(), 2u);
    EXPECT_FALSE(m_status.hasPending());
    EXPECT_TRUE(camera.isIdle());
}

TEST_F(CameraStreamFailureTest, DecoderFailureDuringABackgroundCaptureEndsIt)
{
    SimCameraConfig config = rampConfig("KWBP033010001", 1, 64);
    config.faults.push_back({Kind::BadPreamble, 4, 0});
    addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP033010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));

    camera.startBackgroundCapture(TestMapper(10), 10);
    ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); })) << "capture never finished";
    const MeasurementStatus status = m_status.merged();
    EXPECT_EQ(status.code(), 2);
    EXPECT_EQ(status.message().toStdString(), "Stream decompression failed (incorrect preamble).");
    EXPECT_TRUE(m_status.deviceFailed());
    EXPECT_TRUE(camera.backgroundData().empty());
    camera.stopAcquisition(true);
    EXPECT_TRUE(camera.isIdle());
}

TEST_F(CameraStreamFailureTest, StalledCameraEndsTheRunWithATimeOut)
{
    SimCameraConfig config = rampConfig("KWBP018010001", 8, 64);
    config.faults.push_back({Kind::Stall, 2, 0});
    addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));

    const Run run = runScans(camera, 10, 200);
    EXPECT_EQ(run.status.code(), StatusCode::TimedOut);
    EXPECT_EQ(run.status.message().toStdString(), "Measurement encountered a time-out (waited longer than 200 ms).");
    EXPECT_EQ(run.scans.size(), 2u);
    EXPECT_FALSE(run.deviceFailed);
    EXPECT_TRUE(camera.isIdle());
}

TEST_F(CameraStreamFailureTest, RefusedCommandEndsTheRun)
{
    auto device = addSimCamera(rampConfig("KWBP024010001", 1, 64));
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP024010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    // The settings of the run are the next command: the camera answers busy
    // and does not take them.
    device->armFault({Kind::Status, 0, 2});

    const Run run = runScans(camera, 5);
    EXPECT_EQ(run.status.code(), StatusCode::CommandFailed);
    EXPECT_EQ(run.status.message().toStdString(), "Target device is busy");
    EXPECT_TRUE(camera.isIdle());
    EXPECT_FALSE(m_status.hasPending());
}

TEST_F(CameraStreamFailureTest, UnpluggedCameraEndsTheRunAndStopsWithoutHanging)
{
    struct Case
    {
        const char* serial;
        int firmware;
    };
    for (const Case& c : {Case{"KWBP018010001", 8}, Case{"KWBP024010001", 1}}) {
        SCOPED_TRACE(c.serial);
        m_status.clear();
        SimCameraConfig config = rampConfig(c.serial, c.firmware, 64);
        config.faults.push_back({Kind::Unplug, 3, 0});
        addSimCamera(config);
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        ASSERT_NO_FATAL_FAILURE(open(camera));

        const Run run = runScans(camera, 10, 1000);
        EXPECT_FALSE(run.status.isOk());
        EXPECT_LE(run.scans.size(), 3u);
        EXPECT_TRUE(camera.isIdle());
        camera.close();
    }
}

TEST_F(CameraStreamFailureTest, PlainRecordOfTheWrongLengthEndsTheRun)
{
    auto device = addSimCamera(rampConfig("KWBP018010001", 4, 64));
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    const int dataSize = camera.info().dataSize();

    // External trigger: one scan per pulse, so that the short record comes
    // between two scans of the run.
    auto running = std::async(std::launch::async, [&] { return runScans(camera, 5, 3000, 1); });
    ASSERT_TRUE(waitFor([&] { return device->fireTrigger(1); })) << "the camera never waited for a trigger";
    ASSERT_TRUE(waitFor([&] { return camera.processedScanCount() == 1; }));
    device->sendLongPacket(QByteArray(20, char(1)), device->dataPort());
    device->fireTrigger(1);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the run never ended";
    const Run run = running.get();

    EXPECT_EQ(run.status.code(), 2);
    EXPECT_EQ(run.status.message(),
              QStringLiteral("Scan record has an unexpected length (20 bytes, expected %1).").arg(dataSize));
    EXPECT_TRUE(run.deviceFailed);
    EXPECT_LE(run.scans.size(), 1u);
    EXPECT_EQ(camera.processedScanCount(), 2u);
    EXPECT_TRUE(camera.isIdle());
}

// A camera may send the start's first blocks before the host sees the
// answer (it may still hold block requests from before the start): once the
// camera has taken a start, the host never purges the data interface of
// that measurement.
TEST_F(CameraDeviceFixture, TheDataInterfaceIsPurgedBeforeTheStartAndNeverAfter)
{
    auto device = addSimCamera(rampConfig("KWBP018010001", 8, 64));
    std::atomic<int> purgesAtStart{-1};
    const std::weak_ptr<SimCamera> weak = device;
    device->setRequestObserver([weak, &purgesAtStart](const SimInstrument::Request& request) {
        const std::shared_ptr<SimCamera> camera = weak.lock();
        if (!camera || camera->model().actionOf(request.command) != SimCameraModel::StartMeasurement)
            return;
        if (const std::shared_ptr<SimFtdiChip> chip = camera->chip())
            purgesAtStart = chip->settings(chip->dataPort()).purgeCount;
    });
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    for (int run = 0; run < 3; ++run) {
        const int purgesBefore = device->chip()->settings(device->chip()->dataPort()).purgeCount;
        const Run result = runScans(camera, 5);
        ASSERT_TRUE(result.status.isOk()) << result.status.message().toStdString();
        const int purgesAfter = device->chip()->settings(device->chip()->dataPort()).purgeCount;
        EXPECT_EQ(purgesAtStart.load(), purgesBefore + 1) << "run " << run;
        EXPECT_EQ(purgesAfter, purgesAtStart.load()) << "run " << run;
    }
    device->setRequestObserver({});
    camera.close();
}

// Whatever ends a run, nothing the camera sent before its stop reaches the
// next run, however late the host reads it: here the host's reads of the
// scan data are held for 300 ms from the moment the camera takes the stop,
// long after the stop is acknowledged and the next run has started.
struct LeftoverCase
{
    const char* name;
    const char* serial;
    int firmware;
    bool corruptStream; // the run fails on a corrupt stream; else it ends early, successfully
};

void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraLeftoverTest : public CameraDeviceFixture, public ::testing::WithParamInterface<LeftoverCase>
{
};

TEST_P(CameraLeftoverTest, TheNextRunStartsWithItsOwnFirstScan)
{
    const LeftoverCase& c = GetParam();
    SimCameraConfig config = rampConfig(c.serial, c.firmware, 64);
    // The corrupt byte comes before the third scan, which the run needs.
    if (c.corruptStream)
        config.faults.push_back({Kind::CorruptByte, 2, 0});
    auto device = addSimCamera(config);
    holdReadsAtStop(device, std::chrono::milliseconds(300));
    TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
    ASSERT_NO_FATAL_FAILURE(open(camera));

    // The camera is told to stream 40 scans; the run takes 3 (or fails after 3).
    const Run first = runScans(camera, 3, 3000, 0, 40);
    EXPECT_EQ(first.status.isOk(), !c.corruptStream) << first.status.message().toStdString();

    m_status.clear();
    const Run next = runScans(camera, 4);
    ASSERT_TRUE(next.status.isOk()) << next.status.message().toStdString();
    ASSERT_EQ(next.scans.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(next.scans[static_cast<size_t>(k)].counter, k) << "scan " << k;
        EXPECT_EQ(next.scans[static_cast<size_t>(k)].values.at(1), ramp(1, k)) << "scan " << k;
    }
    camera.close();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CameraLeftoverTest,
    ::testing::Values(LeftoverCase{"CorruptStreamOnADataInterface", "KWBP018010001", 6, true},
                      LeftoverCase{"CorruptStreamOnADataInterfaceWithAlternateStop", "KWBP018010001", 8, true},
                      LeftoverCase{"RunEndedEarlyOnADataInterface", "KWBP018010001", 6, false},
                      LeftoverCase{"CorruptStreamOnASingleInterface", "KWBP012010001", 1, true},
                      LeftoverCase{"RunEndedEarlyOnASingleInterface", "KWBP012010001", 1, false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });
