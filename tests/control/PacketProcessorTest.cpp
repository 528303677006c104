#include "../processing/FakeProcessingContext.h"

#include "StatusCollector.h"
#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverVectorAddCalculationNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Values = TrevokDriverResult::Values;

// Records what every scan set held: the counter of each camera's scan and
// each photodiode key's sample. Yields camera 1's scan.
class RecordingNode : public TrevokDriverICalculationNode
{
public:
    void setUp(const TrevokDriverIProcessingContext&) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override
    {
        std::map<int, int> counters;
        for (const auto& scan : scanSet.scans)
            counters[scan.first] = scan.second.counter;
        scanCounters.push_back(counters);
        pdSamples.push_back(scanSet.pdValues);
        pdFlags.push_back(scanSet.pdFlags);
        const auto first = scanSet.scans.find(1);
        if (first != scanSet.scans.end())
            result = first->second.scan;
        else
            result.clear();
    }
    int kind() const override { return UsesCameraData; }
    std::set<int> referencedCalculations() const override { return {}; }
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext&) const override { return {1}; }

    std::vector<std::map<int, int>> scanCounters;
    std::vector<std::map<int, double>> pdSamples;
    std::vector<std::map<int, quint8>> pdFlags;
};

ScanRecord scan(int counter, double value = 0.0)
{
    ScanRecord record;
    record.counter = counter;
    record.scan = TrevokDriverResult(Values{{value, 0.0}});
    return record;
}

// Hands a scan over as a camera thread does (the processor gives back spent storage).
void deliver(TrevokDriverPacketProcessor& processor, int cameraNumber, ScanRecord scan)
{
    processor.deliverScan(cameraNumber, scan);
}

// Fails instead of hanging when a producer stays blocked.
void expectFinishes(std::future<void>& producer)
{
    ASSERT_EQ(producer.wait_for(5s), std::future_status::ready) << "producer blocked";
    producer.get();
}

class PacketProcessorTest : public ::testing::Test
{
protected:
    PacketProcessorTest()
    {
        m_processor.setStatusSink(&m_status);
        m_processor.addCalculation(TrevokDriverCalculation(m_recorder, QStringLiteral("record"),
                                                           TrevokDriverCalculation::Gating(), false));
    }

    std::shared_ptr<RecordingNode> m_recorder = std::make_shared<RecordingNode>();
    StatusCollector m_status;
    TrevokDriverPacketProcessor::Sources m_sources;
    TrevokDriverPacketProcessor m_processor;
};

TEST_F(PacketProcessorTest, PairsScansOfCamerasRunningAtDifferentSpeeds)
{
    m_sources.cameraNumbers = {1, 2};
    const int count = 40;
    m_processor.prepare(m_sources, count);
    // Both cameras deliver more scans than the run asks for; the surplus
    // comes after the end of the run and is dropped without blocking.
    auto fast = std::async(std::launch::async, [this] {
        for (int i = 0; i < count + 10; ++i)
            deliver(m_processor, 1, scan(i, i));
    });
    auto slow = std::async(std::launch::async, [this] {
        for (int i = 0; i < count + 10; ++i) {
            if (i % 4 == 0)
                std::this_thread::sleep_for(1ms);
            deliver(m_processor, 2, scan(100 + i));
        }
    });
    m_processor.run(count);
    expectFinishes(fast);
    expectFinishes(slow);

    EXPECT_TRUE(m_processor.status().isOk()) << m_processor.status().message().toStdString();
    ASSERT_EQ(m_recorder->scanCounters.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(m_recorder->scanCounters[static_cast<size_t>(i)], (std::map<int, int>{{1, i}, {2, 100 + i}}));
    // The calculation was finished as successful: camera 1's mean.
    EXPECT_DOUBLE_EQ(m_processor.getCalculations()[0].result().complexCopy().at(0).real(), (count - 1) / 2.0);
    EXPECT_FALSE(m_status.deviceFailed());
    EXPECT_FALSE(m_processor.isRunning());
}

TEST_F(PacketProcessorTest, ATimeOutEndsTheRunAndDiscardsTheDumpFile)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString dumpName = directory.filePath(QStringLiteral("scans.dat"));
    m_processor.setDumpFile(0, dumpName);
    m_sources.cameraNumbers = {1, 2};
    m_processor.setTimeout(30);
    m_processor.prepare(m_sources, 3);
    // Camera 2 never delivers: camera 1's scans pile up, and silence after
    // its last one runs into the time-out (counted from that last arrival).
    const auto started = std::chrono::steady_clock::now();
    auto producer = std::async(std::launch::async, [this] {
        for (int i = 0; i < 5; ++i)
            deliver(m_processor, 1, scan(i));
    });

    m_processor.run(3);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    expectFinishes(producer);

    const MeasurementStatus status = m_processor.status();
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.code(), 6);
    EXPECT_EQ(status.message().toStdString(), "Measurement encountered a time-out (waited longer than 30 ms).");
    EXPECT_TRUE(m_recorder->scanCounters.empty());
    EXPECT_FALSE(QFile::exists(dumpName));
    EXPECT_FALSE(QFile::exists(dumpName + QStringLiteral(".tmp")));
    EXPECT_FALSE(m_status.deviceFailed());
}

TEST_F(PacketProcessorTest, EveryArrivalRestartsTheTimeOut)
{
    // Scans every 5 ms for 300 ms, twice the time-out: the run takes them
    // all and times out only once they stop.
    const int delivered = 60;
    m_sources.cameraNumbers = {1};
    m_processor.setTimeout(150);
    m_processor.prepare(m_sources, delivered + 1);
    std::atomic<std::chrono::steady_clock::rep> lastArrival{0};
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < delivered; ++i) {
            std::this_thread::sleep_for(5ms);
            lastArrival = std::chrono::steady_clock::now().time_since_epoch().count();
            deliver(m_processor, 1, scan(i));
        }
    });
    m_processor.run(delivered + 1);
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    expectFinishes(producer);
    EXPECT_EQ(m_processor.status().message().toStdString(),
              "Measurement encountered a time-out (waited longer than 150 ms).");
    EXPECT_EQ(m_recorder->scanCounters.size(), static_cast<size_t>(delivered));
    EXPECT_GE(ended - std::chrono::steady_clock::duration(lastArrival.load()), 150ms);
}

TEST_F(PacketProcessorTest, WithoutATimeLimitTheRunWaitsAcrossSlices)
{
    m_sources.cameraNumbers = {1};
    m_processor.setTimeout(-1);
    m_processor.prepare(m_sources, 1);
    auto producer = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(150ms);
        deliver(m_processor, 1, scan(7));
    });
    m_processor.run(1);
    expectFinishes(producer);
    EXPECT_TRUE(m_processor.status().isOk());
    ASSERT_EQ(m_recorder->scanCounters.size(), 1u);
    EXPECT_EQ(m_recorder->scanCounters[0].at(1), 7);
}

TEST_F(PacketProcessorTest, ADeviceErrorEndsTheRunAndNothingWaitsForTheConsumer)
{
    m_sources.cameraNumbers = {1, 2};
    m_processor.setTimeout(-1);
    m_processor.prepare(m_sources, 10);
    std::atomic<bool> stop(false);
    // Camera 1 delivers (a camera's pace), camera 2 nothing; then camera 2's
    // thread reports a failure.
    auto producer = std::async(std::launch::async, [this, &stop] {
        for (int i = 0; !stop; ++i) {
            deliver(m_processor, 1, scan(i));
            std::this_thread::sleep_for(100us);
        }
    });
    auto failure = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(50ms);
        m_status.addDeviceFailure(QStringLiteral("Camera 2 failed."), 4);
    });
    m_processor.run(10);
    expectFinishes(failure);
    // Packets after the end of the run are dropped at once.
    for (int i = 0; i < 1000; ++i)
        deliver(m_processor, 1, scan(i));
    stop = true;
    expectFinishes(producer);

    const MeasurementStatus status = m_processor.status();
    EXPECT_EQ(status.message().toStdString(), "Camera 2 failed.");
    EXPECT_EQ(status.code(), 4);
    EXPECT_TRUE(m_recorder->scanCounters.empty());
    EXPECT_TRUE(m_status.deviceFailed());
}

TEST_F(PacketProcessorTest, AnErrorEndsAWaitWithoutPackets)
{
    // No packet ever comes and there is no time limit: only the status
    // collector can end the wait.
    m_sources.cameraNumbers = {1};
    m_processor.setTimeout(-1);
    m_processor.prepare(m_sources, 1);
    auto run = std::async(std::launch::async, [this] { m_processor.run(1); });
    std::this_thread::sleep_for(20ms);
    m_status.add(QStringLiteral("Stream decompression failed (too few pixels streamed)."), 2);
    expectFinishes(run);
    EXPECT_EQ(m_processor.status().code(), 2);
}

TEST_F(PacketProcessorTest, PacketsOutsideARunNeverEnterIt)
{
    m_sources.cameraNumbers = {1};
    // Before any run nothing is accepted, and nothing blocks.
    auto early = std::async(std::launch::async, [this] {
        for (int i = 0; i < 100; ++i)
            deliver(m_processor, 1, scan(1000 + i));
    });
    expectFinishes(early);

    // A packet left in the mailbox when a run ends is not carried into the next.
    m_processor.prepare(m_sources, 1);
    deliver(m_processor, 1, scan(2000));
    m_processor.prepare(m_sources, 1);
    auto producer = std::async(std::launch::async, [this] { deliver(m_processor, 1, scan(3)); });
    m_processor.run(1);
    expectFinishes(producer);
    // Nor do packets from cameras that are not part of the run.
    m_processor.prepare(m_sources, 1);
    auto mixed = std::async(std::launch::async, [this] {
        deliver(m_processor, 9, scan(99));
        deliver(m_processor, 1, scan(4));
    });
    m_processor.run(1);
    expectFinishes(mixed);

    ASSERT_EQ(m_recorder->scanCounters.size(), 2u);
    EXPECT_EQ(m_recorder->scanCounters[0], (std::map<int, int>{{1, 3}}));
    EXPECT_EQ(m_recorder->scanCounters[1], (std::map<int, int>{{1, 4}}));
    EXPECT_TRUE(m_processor.status().isOk());
}

TEST_F(PacketProcessorTest, PhotodiodeQueuesFollowTheEnabledChannels)
{
    m_sources.cameraNumbers = {1};
    // Unit 3 has only its second channel enabled; unit 5 both.
    // Unit 3 with channel 2 only, unit 5 with both channels.
    m_sources.pdKeys = {31, 50, 51};
    const int count = 10;
    m_processor.prepare(m_sources, count);
    auto cameraThread = std::async(std::launch::async, [this] {
        for (int i = 0; i < count; ++i)
            deliver(m_processor, 1, scan(i));
    });
    auto pd3 = std::async(std::launch::async, [this] {
        for (int i = 0; i < count; ++i) {
            m_processor.deliverPDSample(30, -1.0, 1); // channel 1 is not enabled
            m_processor.deliverPDSample(31, 31.0 + i, static_cast<quint8>(i % 2));
        }
    });
    auto pd5 = std::async(std::launch::async, [this] {
        for (int i = 0; i < count; ++i) {
            m_processor.deliverPDSample(50, 50.0 + i, 1);
            m_processor.deliverPDSample(51, 51.0 + i, 0);
        }
    });
    m_processor.run(count);
    expectFinishes(cameraThread);
    expectFinishes(pd3);
    expectFinishes(pd5);

    EXPECT_TRUE(m_processor.status().isOk());
    ASSERT_EQ(m_recorder->pdSamples.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_recorder->pdSamples[static_cast<size_t>(i)],
                  (std::map<int, double>{{31, 31.0 + i}, {50, 50.0 + i}, {51, 51.0 + i}}));
        EXPECT_EQ(m_recorder->pdFlags[static_cast<size_t>(i)],
                  (std::map<int, quint8>{{31, static_cast<quint8>(i % 2)}, {50, 1}, {51, 0}}));
    }
}

TEST_F(PacketProcessorTest, ACalculationFailureIsRecordedAndEndsTheRun)
{
    // A second calculation normalises on a photodiode channel that is not
    // part of the run; a third one still sees the failing scan set.
    m_processor.addCalculation(TrevokDriverCalculation(
        std::make_shared<TrevokDriverNormalisationCalculationNode>(std::make_shared<TrevokDriverCameraCalculationNode>(1),
                                                                   QList<int>{20}),
        QStringLiteral("normalised"), TrevokDriverCalculation::Gating(), false));
    auto third = std::make_shared<RecordingNode>();
    m_processor.addCalculation(
        TrevokDriverCalculation(third, QStringLiteral("after"), TrevokDriverCalculation::Gating(), false));
    m_sources.cameraNumbers = {1};
    m_processor.setTimeout(-1);
    m_processor.prepare(m_sources, 100);
    std::atomic<bool> stop(false);
    auto producer = std::async(std::launch::async, [this, &stop] {
        for (int i = 0; !stop; ++i) {
            deliver(m_processor, 1, scan(i, 2.0));
            std::this_thread::sleep_for(100us);
        }
    });
    m_processor.run(100);
    stop = true;
    expectFinishes(producer);

    const MeasurementStatus status = m_processor.status();
    EXPECT_EQ(status.code(), 3);
    EXPECT_EQ(status.message().toStdString(), "PD 2, channel 1 was not found. Unable to normalise measurement.");
    ASSERT_EQ(m_recorder->scanCounters.size(), 1u);
    EXPECT_EQ(third->scanCounters.size(), 1u);
    EXPECT_EQ(m_processor.getCalculations()[0].countedScanCount(), 1);
    EXPECT_EQ(m_processor.getCalculations()[1].countedScanCount(), 0);
    EXPECT_FALSE(m_status.deviceFailed());
}

// A consumer that falls behind never makes a producer wait; past the queue's
// limit the run ends with an error naming the source and its backlog.
TEST_F(PacketProcessorTest, ARunKeepsRoomForItsWholeScanCountAndDropsOnlySurplus)
{
    // Camera 2 and the unit hand in everything before camera 1 hands in
    // anything: far more than any fixed queue would hold (the consumer
    // lags by the whole run). The unit's samples beyond the run are
    // surplus and end nothing, also under a tight opt-in limit.
    const int count = 6000;
    for (int limit : {0, 8}) {
        SCOPED_TRACE(limit);
        m_status.clear();
        m_recorder->scanCounters.clear();
        m_processor.setQueueLimit(limit);
        m_processor.setTimeout(-1);
        m_sources.cameraNumbers = {1, 2};
        m_sources.pdKeys = {31};
        m_processor.prepare(m_sources, limit == 0 ? count : 5);
        const int scans = limit == 0 ? count : 5;
        auto producer = std::async(std::launch::async, [this, scans] {
            for (int i = 0; i < scans; ++i)
                deliver(m_processor, 2, scan(i));
            for (int i = 0; i < 3 * scans; ++i)
                m_processor.deliverPDSample(31, 1.0, 1);
            for (int i = 0; i < scans; ++i)
                deliver(m_processor, 1, scan(i));
        });
        m_processor.run(scans);
        expectFinishes(producer);
        EXPECT_TRUE(m_processor.status().isOk()) << m_processor.status().message().toStdString();
        ASSERT_EQ(m_recorder->scanCounters.size(), static_cast<size_t>(scans));
        EXPECT_EQ(m_recorder->scanCounters.back(), (std::map<int, int>{{1, scans - 1}, {2, scans - 1}}));
    }
}

TEST_F(PacketProcessorTest, ABatchWakesTheRunOnce)
{
    // A camera hands over the scans of a read as one batch, and the sink
    // wakes its consumer for all of them, also when the batch ends with a
    // scan beyond the run's count. The batch comes once the run has taken a
    // first set and waits again.
    struct Case
    {
        const char* name;
        int batchSize; // scans 1 .. batchSize; the run needs scans 0 .. 2
    };
    for (const Case c : {Case{"a batch that completes the run", 2}, Case{"a batch that ends with a surplus scan", 3}}) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<RecordingNode>();
        StatusCollector status;
        TrevokDriverPacketProcessor processor;
        processor.setStatusSink(&status);
        processor.addCalculation(
            TrevokDriverCalculation(recorder, QStringLiteral("record"), TrevokDriverCalculation::Gating(), false));
        processor.setTimeout(-1);
        TrevokDriverPacketProcessor::Sources sources;
        sources.cameraNumbers = {1};
        processor.prepare(sources, 3);
        std::promise<void> firstSetTaken;
        processor.setProgressListener([&firstSetTaken](int done, int) {
            if (done == 1)
                firstSetTaken.set_value();
        });
        auto run = std::async(std::launch::async, [&processor] { processor.run(3); });
        deliver(processor, 1, scan(0));
        firstSetTaken.get_future().wait();
        // Time to fall asleep again: without it the run may find the batch
        // before it sleeps, and the test proves nothing (it cannot fail by it).
        std::this_thread::sleep_for(20ms);
        std::vector<ScanRecord> batch;
        for (int i = 1; i <= c.batchSize; ++i)
            batch.push_back(scan(i));
        processor.deliverScans(1, batch.data(), batch.size());
        const bool finished = run.wait_for(5s) == std::future_status::ready;
        if (!finished)
            processor.cancel();
        run.get();
        processor.setProgressListener({});
        EXPECT_TRUE(finished) << "the run slept through its scans";
        EXPECT_EQ(recorder->scanCounters.size(), 3u);
    }
}

TEST_F(PacketProcessorTest, ACameraQueueBeyondTheOptInLimitEndsTheRunNamingTheCamera)
{
    m_processor.setQueueLimit(8);
    m_processor.setTimeout(-1);
    m_sources.cameraNumbers = {1, 2};
    m_processor.prepare(m_sources, 50);
    // Camera 1 never delivers, so nothing is taken from camera 2's queue.
    auto producer = std::async(std::launch::async, [this] {
        for (int i = 0; i < 20; ++i)
            deliver(m_processor, 2, scan(i));
    });
    m_processor.run(50);
    expectFinishes(producer);
    EXPECT_EQ(m_processor.status().message().toStdString(),
              "Processing fell behind camera 2: 8 scans were waiting to be processed.");
    EXPECT_FALSE(m_processor.isRunning());
}

TEST(TrevokDriverPacketProcessor, SetsUpAndValidatesItsCalculationsInOrder)
{
    TrevokDriverPacketProcessor processor;
    auto camera = [](int number) { return std::make_shared<TrevokDriverCameraCalculationNode>(number); };
    const TrevokDriverCalculation::Gating none;
    processor.addCalculation(TrevokDriverCalculation(camera(1), QStringLiteral("one"), none, false));
    processor.addCalculation(TrevokDriverCalculation(
        std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(3)), QStringLiteral("mixed"), none, false));
    processor.addCalculation(TrevokDriverCalculation(camera(5), QStringLiteral("unused"), none, false));
    FakeProcessingContext context;
    context.cameras[1].pixelCount = 1024;
    context.cameras[3].pixelCount = 2048;
    context.cameras[5].pixelCount = 4;
    context.calculations = &processor.getCalculations();

    processor.bind(context);
    QString message;
    EXPECT_FALSE(processor.validate(context, message));
    EXPECT_EQ(message.toStdString(), "Calculation \"mixed\" uses data from cameras with different pixel counts: 1024, 2048.");
    EXPECT_EQ(processor.getCalculations()[0].pixelCount(), 1024);
    // Validation stopped at the first failure.
    EXPECT_EQ(processor.getCalculations()[2].pixelCount(), 0);
}

} // namespace
