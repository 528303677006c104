// The behaviours the camera's byte layouts leave open, as the bench keys
// choose them, seen from a raw host on the wire.
#include "CameraBench.h"
#include "CameraWire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using std::chrono::milliseconds;

namespace {

const int BlockSize = 1024;

SimCameraConfig blockCamera(SimCameraConfig::BlockRequests requests, SimCameraConfig::EarlyBlockRequests early)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP018010001"), 8);
    config.pixels = 512;
    config.signal.shape = SimCameraConfig::Shape::Ramp;
    config.signal.level = 100;
    config.signal.slope = 3;
    config.lineRateHz = 0.0; // as fast as the host asks
    config.blockRequests = requests;
    config.earlyBlockRequests = early;
    return config;
}

// Block size, then settings for a stream until stopped.
void configure(CameraBench& bench)
{
    QByteArray size;
    CameraWire::put(size, BlockSize, 4);
    ASSERT_EQ(bench.host->command(0x29, size).status, 0);
    ASSERT_EQ(bench.host->command(0x21, CameraWire::block18(0, 0, 10000, 0, 0)).status, 0);
}

// The camera made a block ahead and holds it: it sends nothing more unless
// the host asks.
::testing::AssertionResult holdsABlock(CameraBench& bench)
{
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
    while (bench.camera->heldBytes() < BlockSize) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "the camera holds " << bench.camera->heldBytes() << " bytes";
        std::this_thread::sleep_for(milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(SimCameraOpenBehaviours, BlockRequestsAddUpOrCountOnlyOnceTheGrantedBlockIsSent)
{
    using Requests = SimCameraConfig::BlockRequests;
    const struct
    {
        Requests requests;
        int blocksSent;
    } cases[] = {{Requests::Counted, 2}, {Requests::WhenUsedUp, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocksSent);
        CameraBench bench(blockCamera(c.requests, SimCameraConfig::EarlyBlockRequests::Kept));
        ASSERT_NO_FATAL_FAILURE(configure(bench));
        ASSERT_EQ(bench.host->command(0x2C).status, 0);
        ASSERT_TRUE(holdsABlock(bench));
        EXPECT_EQ(bench.host->dataQueued(), 0);
        // Two requests at once: the second comes while the first block is due.
        bench.host->requestBlocks(2);
        ASSERT_TRUE(holdsABlock(bench));
        EXPECT_EQ(bench.host->dataQueued(), c.blocksSent * BlockSize);
    }
}

TEST(SimCameraOpenBehaviours, ARequestBeforeTheStartGrantsABlockOfTheMeasurementOrIsForgotten)
{
    using Early = SimCameraConfig::EarlyBlockRequests;
    const struct
    {
        Early early;
        int bytesSent;
    } cases[] = {{Early::Kept, BlockSize}, {Early::Forgotten, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytesSent);
        CameraBench bench(blockCamera(SimCameraConfig::BlockRequests::WhenUsedUp, c.early));
        ASSERT_NO_FATAL_FAILURE(configure(bench));
        bench.host->requestBlocks(1);
        ASSERT_EQ(bench.host->command(0x2C).status, 0);
        ASSERT_TRUE(holdsABlock(bench));
        EXPECT_EQ(bench.host->dataQueued(), c.bytesSent);
        // What it sent is the new measurement's, from its first scan.
        if (c.bytesSent > 0) {
            const QByteArray record = bench.host->scanRecord();
            ASSERT_GE(record.size(), 4);
            EXPECT_EQ(CameraWire::get(record, 0, 4), 0u);
        }
    }
}

TEST(SimCameraOpenBehaviours, TheStartIsAnsweredBeforeTheFirstRecordOrAfterIt)
{
    using StartAnswer = SimCameraConfig::StartAnswer;
    for (StartAnswer answer : {StartAnswer::BeforeData, StartAnswer::AfterFirstRecord}) {
        const bool after = answer == StartAnswer::AfterFirstRecord;
        SCOPED_TRACE(after);
        // A single interface carries answers and records in the order they leave.
        SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP024010001"), 1);
        config.lineRateHz = 0.0;
        config.startAnswer = answer;
        CameraBench bench(config);
        ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(3, 0, 100)).status, 0);
        ASSERT_EQ(bench.host->command(0x24).status, 0);
        EXPECT_EQ(bench.host->scansWaiting() > 0, after);
        for (std::uint32_t scan = 0; scan < 3; ++scan)
            EXPECT_EQ(CameraWire::get(bench.host->scanRecord(), 0, 4), scan);
    }
}

TEST(SimCameraOpenBehaviours, EveryCommandTakesEffectAtOnceAndIsAnsweredTheDelayLater)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP024010001"), 1);
    config.lineRateHz = 0.0;
    config.answerDelayMs = 40;
    config.startAnswer = SimCameraConfig::StartAnswer::AfterFirstRecord;
    CameraBench bench(config);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(bench.host->command(0x20, CameraWire::block24(3, 0, 100)).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(40));
    ASSERT_EQ(bench.host->command(0x24).status, 0);
    // The measurement ran while its answer waited: all three scans came first.
    EXPECT_EQ(bench.host->scansWaiting(), 3);
}
