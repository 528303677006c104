/*
 * Checks the shared sync line between two simulated type-18 cameras. The camera started last in
 * integration mode 1 drives the line, and every camera and listener on it scans once per tick.
 * Trigger mode 1 on the driver gates the ticks, and integration mode 0 keeps a camera off the
 * line. SyncBench attaches both cameras to one bus and one line, then opens a raw host for each by
 * serial.
 */
#include "CameraWire.h"
#include "RawCameraHost.h"
#include "SimCamera.h"
#include "SimSyncLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using std::chrono::milliseconds;

namespace {

// Two type-18 cameras on one bus, both wired to one sync line.
struct SyncBench
{
    SyncBench()
    {
        // Long enough that the second camera always starts before the first one's settle time runs out.
        line->setSettleTime(milliseconds(200));
        for (const char* serial : {"KWBP018010001", "KWBP018010002"}) {
            SimCameraConfig config;
            config.serial = QLatin1String(serial);
            config.firmwareMajor = 8;
            config.pixels = 64;
            auto camera = std::make_shared<SimCamera>(config);
            camera->setSyncLine(line);
            SimCamera::attach(bus, camera);
            cameras.push_back(camera);
        }
        // Hosts are opened only after both cameras are on the bus, one per camera and in the same
        // order.
        for (const auto& camera : cameras)
            hosts.push_back(std::make_unique<RawCameraHost>(bus, camera->config().serial));
    }

    // Sends the settings block and then the start command to one camera; the order of calls across
    // cameras decides which one drives.
    void start(int index, const QByteArray& block)
    {
        ASSERT_EQ(hosts[static_cast<size_t>(index)]->command(0x21, block).status, 0);
        ASSERT_EQ(hosts[static_cast<size_t>(index)]->command(0x2C).status, 0);
    }

    std::shared_ptr<SimFtdiBus> bus = std::make_shared<SimFtdiBus>();
    std::shared_ptr<SimSyncLine> line = std::make_shared<SimSyncLine>();
    std::vector<std::shared_ptr<SimCamera>> cameras;
    std::vector<std::unique_ptr<RawCameraHost>> hosts;
};

} // namespace

TEST(SimSyncLine, TheCameraStartedLastDrivesAndEveryListenerScansOncePerTick)
{
    SyncBench bench;
    std::atomic<int> sampled{0};
    // A plain listener counts ticks, and its returned id is used later to remove it.
    const int photodiode = bench.line->addListener([&sampled](std::uint64_t) { ++sampled; });

    bench.start(0, CameraWire::block18(10, 0, 1000, 1, 0)); // slave: 100 scans/s, 10 scans
    bench.start(1, CameraWire::block18(5, 0, 5000, 1, 0));  // master: 500 scans/s, 5 scans
    // The camera started last owns the line.
    EXPECT_EQ(bench.line->driver(), bench.cameras[1].get());
    ASSERT_TRUE(bench.line->waitForTicks(5, milliseconds(3000)));
    ASSERT_TRUE(bench.cameras[0]->waitForScans(5, milliseconds(3000)));
    ASSERT_TRUE(bench.cameras[1]->waitForScans(5, milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(40));
    // The slave scans on ticks only, so it stops with the master's count.
    EXPECT_EQ(bench.line->tickCount(), 5u);
    EXPECT_EQ(bench.cameras[0]->scansStreamed(), 5);
    EXPECT_EQ(bench.cameras[1]->scansStreamed(), 5);
    // The listener saw exactly the master's 5 ticks.
    EXPECT_EQ(sampled.load(), 5);
    // Both hosts read counters 0 to 4 in order.
    for (int scan = 0; scan < 5; ++scan) {
        for (auto& host : bench.hosts)
            EXPECT_EQ(CameraWire::get(host->scanRecord(), 0, 4), static_cast<std::uint32_t>(scan));
    }

    // Stopping the driver leaves the line without one; the slave waits.
    ASSERT_EQ(bench.hosts[1]->command(0x2D).status, 0);
    EXPECT_EQ(bench.line->driver(), nullptr);
    EXPECT_FALSE(bench.cameras[0]->waitForScans(6, milliseconds(30)));
    ASSERT_EQ(bench.hosts[0]->command(0x2D).status, 0);
    bench.line->removeListener(photodiode);
    // With both cameras stopped and the listener removed, no listener is left.
    EXPECT_EQ(bench.line->listenerCount(), 0);
}

TEST(SimSyncLine, DriverInTriggerModeOneTicksOncePerTrigger)
{
    SyncBench bench;
    // Camera 1 starts last, in trigger mode 1, so it drives and the line stays silent until a
    // trigger.
    bench.start(0, CameraWire::block18(3, 0, 90000, 1, 0));
    bench.start(1, CameraWire::block18(3, 1, 90000, 1, 0));
    EXPECT_FALSE(bench.line->waitForTicks(1, milliseconds(40)));
    // Two triggers give two ticks, and the slave scans on each of them.
    EXPECT_TRUE(bench.cameras[1]->fireTrigger(2));
    ASSERT_TRUE(bench.line->waitForTicks(2, milliseconds(2000)));
    EXPECT_TRUE(bench.cameras[0]->waitForScans(2, milliseconds(2000)));
    EXPECT_FALSE(bench.line->waitForTicks(3, milliseconds(30)));
}

TEST(SimSyncLine, CamerasInIntegrationModeZeroIgnoreTheLine)
{
    SyncBench bench;
    // In integration mode 0 the camera scans at its own pace, and the line has no tick, listener
    // or driver.
    bench.start(0, CameraWire::block18(4, 0, 90000, 0, 0));
    ASSERT_TRUE(bench.cameras[0]->waitForScans(4, milliseconds(2000)));
    EXPECT_EQ(bench.line->tickCount(), 0u);
    EXPECT_EQ(bench.line->listenerCount(), 0);
    EXPECT_EQ(bench.line->driver(), nullptr);
}
