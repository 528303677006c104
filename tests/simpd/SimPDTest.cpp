/*
 * Drives a virtual photodiode unit through a raw host on a virtual FTDI bus, checking its command
 * answers, the settings it keeps, the sample packets it sends per sync tick, and its scripted
 * faults. Each test builds a PDBench: the unit attached to its own bus and sync line, an averaging
 * source read from an atomic, and a host opened by serial. The test ticks the line by hand. While
 * the unit runs, each tick is one scan that yields two to the power of the averaging short
 * packets, which the host queues until next() decodes them. Nothing is sampled before a start
 * command or after a stop.
 */
#include "PDWire.h"
#include "RawPDHost.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimPD.h"
#include "SimSyncLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One unit on its own bus and sync line; the test ticks the line itself and
// says which hardware averaging the (imaginary) driving camera received.
struct PDBench
{
    // The lambda captures this. The atomic member makes PDBench neither copyable nor movable, so
    // the captured pointer stays valid for the bench's life.
    explicit PDBench(const SimPDConfig& config = SimPDConfig())
    {
        // The unit goes onto the bus and line before the host is made, because the host opens the
        // chip by serial in its constructor and tests check isOpen right after.
        pd = std::make_shared<SimPD>(config);
        SimPD::attach(bus, pd);
        pd->setSyncLine(line);
        // The source is read each time the unit asks, so a test may set averaging after
        // construction, as long as it does so before ticking.
        pd->setAveragingSource([this] { return averaging.load(); });
        host = std::make_unique<RawPDHost>(bus, config.serial);
    }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            line->tick();
    }

    // Sends the settings and starts; the channels enabled as given.
    void start(bool enabled1, bool enabled2)
    {
        ASSERT_EQ(host->command(SimPD::ProcessSettingsCommand, PDWire::processBlock(enabled1, enabled2)).status, 0);
        ASSERT_EQ(host->command(SimPD::StartCommand).status, 0);
    }

    // Waits up to 500 ms for the next short packet and decodes it against the channels that were
    // enabled, which tells the decoder which channel fields to expect.
    PDWire::Sample next(bool enabled1, bool enabled2) { return PDWire::decode(host->shortPacket(500ms), enabled1, enabled2); }

    std::shared_ptr<SimFtdiBus> bus = std::make_shared<SimFtdiBus>();
    std::shared_ptr<SimSyncLine> line = std::make_shared<SimSyncLine>();
    std::atomic<int> averaging{0};
    std::shared_ptr<SimPD> pd;
    std::unique_ptr<RawPDHost> host;
};

// Gives the two channels distinct values so a swapped or missing channel shows. The shaping
// lambdas capture nothing, so they convert to this function pointer.
SimPDConfig configWith(void (*shape)(SimPDConfig&))
{
    SimPDConfig config;
    config.channel1 = 1234;
    config.channel2 = 4321;
    shape(config);
    return config;
}

} // namespace

// Commands -----------------------------------------------------------------

TEST(SimPDCommands, AnswersItsCommandsAndRefusesOthersAndWrongLengths)
{
    PDBench bench;
    ASSERT_TRUE(bench.host->isOpen());
    struct Case
    {
        unsigned char command;
        QByteArray payload;
        int status;
    };
    // Status 0 accepts, 3 refuses a payload of the wrong length, and 1 refuses an unknown command.
    // Command 32 takes exactly one process block (ten bytes or one extra byte are refused), 34
    // takes five bytes, and 36 and 37 take none.
    const Case cases[] = {
        {32, PDWire::processBlock(true, false), 0},
        {32, PDWire::processBlock(true, false).left(10), 3},
        {32, PDWire::processBlock(true, false) + QByteArray(1, '\0'), 3},
        {34, QByteArray::fromHex("c800c80000"), 0},
        {34, QByteArray::fromHex("c800c8"), 3},
        {36, QByteArray(), 0},
        {36, QByteArray(1, '\1'), 3},
        {37, QByteArray(), 0},
        {37, QByteArray(2, '\0'), 3},
        // Commands of the family that this unit does not take, and strangers.
        {33, QByteArray(), 1},
        {35, QByteArray(), 1},
        {38, QByteArray(), 1},
        {64, QByteArray(), 1},
        {68, QByteArray(), 1},
        {0, QByteArray(), 1},
        {255, QByteArray(3, 'x'), 1},
        // The bootloader's information command is the shared responder's.
        {20, QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " payload " << c.payload.toHex().constData());
        const RawPDHost::Answer answer = bench.host->command(c.command, c.payload);
        ASSERT_TRUE(answer.arrived);
        EXPECT_EQ(answer.status, c.status);
        // Only the bootloader information command answers with a payload; every other answer,
        // accepted or refused, is empty.
        if (c.command != 20) {
            EXPECT_TRUE(answer.payload.isEmpty());
        }
    }
    // Of the 36 and 37 cases only the empty-payload ones were accepted, so exactly one start and
    // one stop were counted; the refused ones were not.
    const SimPD::Received received = bench.pd->received();
    EXPECT_EQ(received.starts, 1);
    EXPECT_EQ(received.stops, 1);
}

TEST(SimPDCommands, KeepsTheDecodedSettingsAndRefusedBlocksChangeNothing)
{
    PDBench bench;
    // Before any block arrives, both flags stay false, so readers must check them before using the
    // decoded fields.
    EXPECT_FALSE(bench.pd->received().hasProcessSettings);
    EXPECT_FALSE(bench.pd->received().hasTriggerLevel);

    // The library's default block.
    const QByteArray defaults = QByteArray::fromHex("0014000200010010270000");
    ASSERT_EQ(bench.host->command(32, defaults).status, 0);
    SimPD::Received received = bench.pd->received();
    ASSERT_TRUE(received.hasProcessSettings);
    EXPECT_EQ(received.processBlock, defaults);
    EXPECT_FALSE(received.processSettings.on);
    EXPECT_EQ(received.processSettings.window, 20);
    EXPECT_EQ(received.processSettings.scaling, 2);
    EXPECT_FALSE(received.processSettings.highGain1);
    EXPECT_FALSE(received.processSettings.highGain2);
    EXPECT_TRUE(received.processSettings.enabled1);
    EXPECT_FALSE(received.processSettings.enabled2);
    EXPECT_EQ(received.processSettings.rate, 10000u);

    // Every bit and a wide window and rate.
    const QByteArray full = QByteArray::fromHex("01e8030103030378563412");
    ASSERT_EQ(bench.host->command(32, full).status, 0);
    received = bench.pd->received();
    EXPECT_TRUE(received.processSettings.on);
    EXPECT_EQ(received.processSettings.window, 1000);
    EXPECT_EQ(received.processSettings.scaling, 1);
    EXPECT_TRUE(received.processSettings.highGain1);
    EXPECT_TRUE(received.processSettings.highGain2);
    EXPECT_TRUE(received.processSettings.enabled1);
    EXPECT_TRUE(received.processSettings.enabled2);
    EXPECT_TRUE(received.processSettings.option7);
    EXPECT_TRUE(received.processSettings.option8);
    EXPECT_EQ(received.processSettings.rate, 0x12345678u);

    // 1000 mV and 50 mV thresholds, flag set.
    ASSERT_EQ(bench.host->command(34, QByteArray::fromHex("c8000a0004")).status, 0);
    received = bench.pd->received();
    ASSERT_TRUE(received.hasTriggerLevel);
    EXPECT_EQ(received.triggerLevel.threshold1, 200);
    EXPECT_EQ(received.triggerLevel.millivolts1(), 1000);
    EXPECT_EQ(received.triggerLevel.threshold2, 10);
    EXPECT_EQ(received.triggerLevel.millivolts2(), 50);
    EXPECT_EQ(received.triggerLevel.flagByte, 4);

    // Refused blocks leave the last good ones.
    ASSERT_EQ(bench.host->command(32, defaults.left(7)).status, 3);
    ASSERT_EQ(bench.host->command(34, QByteArray::fromHex("0100")).status, 3);
    received = bench.pd->received();
    EXPECT_EQ(received.processBlock, full);
    EXPECT_EQ(received.triggerBlock, QByteArray::fromHex("c8000a0004"));
}

TEST(SimPDCommands, ListsAsAPhotodiodeUnitOnASingleInterfaceChip)
{
    PDBench bench;
    unsigned count = 0;
    bench.bus->createDeviceInfoList(&count);
    // Only one device is listed, because the unit is a single-interface chip; a two-interface chip
    // would list more.
    ASSERT_EQ(count, 1u);
    std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
    bench.bus->getDeviceInfoList(nodes.data(), count, &count);
    EXPECT_STREQ(nodes[0].serialNumber, "KWBP006010001");
    // The command and data ports are the same port, which is what single-interface means here.
    EXPECT_EQ(bench.pd->commandPort(), bench.pd->dataPort());
}

TEST(SimPDCommands, AUnitInUseDoesNotOpen)
{
    SimPDConfig config;
    config.inUse = true;
    PDBench bench(config);
    // A unit marked in use refuses to open, so the host's constructor leaves it closed.
    EXPECT_FALSE(bench.host->isOpen());
}

// Sample packets -------------------------------------------------------------

TEST(SimPDSamples, NothingBeforeTheStartOrAfterTheStop)
{
    PDBench bench;
    // Settings alone do not start sampling; ticks before the start command are dropped.
    ASSERT_EQ(bench.host->command(32, PDWire::processBlock(true, true)).status, 0);
    bench.ticks(3);
    EXPECT_EQ(bench.host->pending(), 0);
    EXPECT_EQ(bench.pd->packetsSent(), 0);

    ASSERT_EQ(bench.host->command(36).status, 0);
    EXPECT_TRUE(bench.pd->isRunning());
    bench.ticks(2);
    ASSERT_EQ(bench.host->command(37).status, 0);
    EXPECT_FALSE(bench.pd->isRunning());
    // The answer to the stop came after the two packets, which wait in the host.
    EXPECT_EQ(bench.host->pending(), 2);
    bench.ticks(3);
    // Ticks after the stop add nothing: the two queued packets are the only ones sent.
    EXPECT_EQ(bench.host->pending(), 2);
    EXPECT_EQ(bench.pd->packetsSent(), 2);
    EXPECT_EQ(bench.pd->scansSampled(), 2);
}

TEST(SimPDSamples, OnePacketPerExposureAndTwoToTheNPerTick)
{
    struct Case
    {
        bool enabled1;
        bool enabled2;
        int averaging;
    };
    const Case cases[] = {{true, false, 0}, {true, true, 2}, {false, true, 3}, {false, false, 1}, {true, true, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << c.enabled1 << c.enabled2 << " averaging " << c.averaging);
        PDBench bench(configWith([](SimPDConfig&) {}));
        bench.averaging = c.averaging;
        bench.start(c.enabled1, c.enabled2);
        const int ticks = 3;
        bench.ticks(ticks);
        // Out-of-range averaging from the camera is held to 15.
        const int perTick = 1 << std::min(c.averaging, 15);
        std::uint32_t lastTime = 0;
        for (int i = 0; i < ticks * perTick; ++i) {
            const PDWire::Sample s = bench.next(c.enabled1, c.enabled2);
            ASSERT_TRUE(s.wellFormed) << "packet " << i;
            // Bit 0x02 marks channel 1 and bit 0x01 marks channel 2; a disabled channel decodes as
            // -1. The case with neither channel enabled gives flags 0.
            EXPECT_EQ(s.flags, (c.enabled1 ? 0x02 : 0) | (c.enabled2 ? 0x01 : 0));
            EXPECT_EQ(s.channel1, c.enabled1 ? 1234 : -1);
            EXPECT_EQ(s.channel2, c.enabled2 ? 4321 : -1);
            // The time counter never goes backwards between packets, even within one tick's group.
            EXPECT_GE(s.time, lastTime);
            lastTime = s.time;
        }
        EXPECT_EQ(bench.host->pending(), 0);
        // One tick is one scan, whatever the averaging, so the run counts exactly three scans.
        EXPECT_EQ(bench.pd->scansSampledThisRun(), ticks);
    }
}

TEST(SimPDSamples, EveryPacketOfAGroupCarriesItsScansSamplesWhichChangeScanByScan)
{
    PDBench bench(configWith([](SimPDConfig& c) {
        c.channel1Cycle = {500, 600};
        c.channel2Step = -100;
    }));
    bench.averaging = 1;
    bench.start(true, true);
    bench.ticks(3);
    // channel1Cycle repeats per scan (500, 600, 500), and channel2Step adds -100 per scan from the
    // configured 4321. With averaging 1, each scan's value appears in both of its two packets.
    const int channel1[] = {500, 600, 500};
    const int channel2[] = {4321, 4221, 4121};
    for (int k = 0; k < 3; ++k) {
        for (int exposure = 0; exposure < 2; ++exposure) {
            const PDWire::Sample s = bench.next(true, true);
            ASSERT_TRUE(s.wellFormed);
            EXPECT_EQ(s.channel1, channel1[k]) << "scan " << k;
            EXPECT_EQ(s.channel2, channel2[k]) << "scan " << k;
        }
    }
    // A new run starts the list and the step again.
    ASSERT_EQ(bench.host->command(SimPD::StartCommand).status, 0);
    // The restart began the step again, so the first scan's channel 2 is back at 4321 and not
    // 4021.
    bench.ticks(1);
    EXPECT_EQ(bench.next(true, true).channel2, 4321);
}

TEST(SimPDSamples, TheTimeCounterCountsQuarterMillisecondsFromTheStart)
{
    PDBench bench;
    bench.start(true, false);
    std::this_thread::sleep_for(20ms);
    bench.ticks(1);
    const PDWire::Sample s = bench.next(true, false);
    ASSERT_TRUE(s.wellFormed);
    // After 20 ms at four counts per millisecond, the counter is at least 80. The upper bound of
    // 16000 counts is 4 s.
    EXPECT_GE(s.time, 80u);
    EXPECT_LT(s.time, 4000u * 4);
}

TEST(SimPDSamples, UnsyncedScansLackTheChannelInTheirGroupsLastPacket)
{
    PDBench bench(configWith([](SimPDConfig& c) {
        c.unsynced1 = {1, 3};
        c.unsynced2 = {2, 3};
    }));
    bench.averaging = 1;
    bench.start(true, true);
    bench.ticks(5);
    for (int scan = 0; scan < 5; ++scan) {
        for (int exposure = 0; exposure < 2; ++exposure) {
            SCOPED_TRACE(testing::Message() << "scan " << scan << " exposure " << exposure);
            const PDWire::Sample s = bench.next(true, true);
            ASSERT_TRUE(s.wellFormed);
            // With averaging 1 each group has two packets; only the second, last one lacks an
            // unsynced channel.
            const bool last = exposure == 1;
            const bool lacks1 = last && (scan == 1 || scan == 3);
            const bool lacks2 = last && (scan == 2 || scan == 3);
            EXPECT_EQ(s.flags, (lacks1 ? 0 : 0x02) | (lacks2 ? 0 : 0x01));
            EXPECT_EQ(s.channel1, lacks1 ? -1 : 1234);
            EXPECT_EQ(s.channel2, lacks2 ? -1 : 4321);
        }
    }
}

TEST(SimPDSamples, AChannelThatIsNotEnabledIsNeverSampledEvenWhenUnsynced)
{
    // The unsynced entry names channel 2 on scan 0, but channel 2 is disabled, so only the channel
    // 1 bit is set and no lack shows.
    PDBench bench(configWith([](SimPDConfig& c) { c.unsynced2 = {0}; }));
    bench.start(true, false);
    bench.ticks(1);
    const PDWire::Sample s = bench.next(true, false);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(s.flags, 0x02);
    EXPECT_EQ(s.channel1, 1234);
}

TEST(SimPDSamples, IgnoredScansArePrecededByOneExtraIgnoredPacket)
{
    PDBench bench(configWith([](SimPDConfig& c) { c.ignored = {0, 2}; }));
    bench.averaging = 2;
    bench.start(true, true);
    bench.ticks(3);
    int ignored = 0;
    int counted = 0;
    // Averaging 2 gives 4 packets per scan over 3 scans, plus one extra for each of the two
    // ignored scans: 14 packets.
    for (int i = 0; i < 3 * 4 + 2; ++i) {
        const PDWire::Sample s = bench.next(true, true);
        ASSERT_TRUE(s.wellFormed) << "packet " << i;
        // Flag 0x80 marks the extra ignored packet, whose channel 1 does not carry the configured
        // value.
        if (s.flags & 0x80) {
            // First of scans 0 and 2: packets 0 and 4 + 1 + 4 = 9.
            EXPECT_TRUE(i == 0 || i == 9) << "packet " << i;
            EXPECT_NE(s.channel1, 1234);
            ++ignored;
        } else {
            EXPECT_EQ(s.channel1, 1234);
            ++counted;
        }
    }
    EXPECT_EQ(ignored, 2);
    EXPECT_EQ(counted, 12);
    EXPECT_EQ(bench.host->pending(), 0);
}

TEST(SimPDSamples, ANewStartCountsScansAgain)
{
    // Averaging stays 0, so each tick yields one packet that is both first and last of its group.
    // Scan 0 therefore lacks channel 1 and has flags 0.
    PDBench bench(configWith([](SimPDConfig& c) { c.unsynced1 = {0}; }));
    bench.start(true, false);
    bench.ticks(2);
    EXPECT_EQ(bench.next(true, false).flags, 0x00);
    EXPECT_EQ(bench.next(true, false).flags, 0x02);
    ASSERT_EQ(bench.host->command(37).status, 0);
    ASSERT_EQ(bench.host->command(36).status, 0);
    bench.ticks(1);
    // The stop and start reset the run's scan count, so the new run's scan 0 is unsynced again.
    // scansSampled keeps the total of 3.
    EXPECT_EQ(bench.next(true, false).flags, 0x00);
    EXPECT_EQ(bench.pd->scansSampled(), 3);
    EXPECT_EQ(bench.pd->scansSampledThisRun(), 1);
}

TEST(SimPDSamples, WithoutAnAveragingSourceOnePacketPerTick)
{
    PDBench bench;
    // With no averaging source the unit sends one packet per tick, as with averaging 0.
    bench.pd->setAveragingSource(nullptr);
    bench.start(true, false);
    bench.ticks(2);
    EXPECT_TRUE(bench.next(true, false).wellFormed);
    EXPECT_TRUE(bench.next(true, false).wellFormed);
    EXPECT_EQ(bench.host->pending(), 0);
}

TEST(SimPDSamples, OffTheLineNoTicksReachTheUnit)
{
    PDBench bench;
    bench.start(true, false);
    // Detaching the sync line removes the unit as a listener, so a running unit gets no ticks.
    bench.pd->setSyncLine(nullptr);
    EXPECT_EQ(bench.line->listenerCount(), 0);
    bench.ticks(2);
    EXPECT_EQ(bench.host->pending(), 0);
}

// Faults ---------------------------------------------------------------------

TEST(SimPDFaults, AMalformedPacketFollowsTheNthScanOnce)
{
    // Averaging 0 gives one packet per tick. Four ticks give four good packets, and one malformed
    // packet is slipped in after the second scan, making five in all.
    PDBench bench(configWith([](SimPDConfig& c) {
        c.faults.push_back({SimPDConfig::Fault::Kind::MalformedPacket, 2});
    }));
    bench.start(true, true);
    bench.ticks(4);
    std::vector<bool> wellFormed;
    for (int i = 0; i < 5; ++i)
        wellFormed.push_back(bench.next(true, true).wellFormed);
    EXPECT_EQ(wellFormed, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(bench.host->pending(), 0);
}

TEST(SimPDFaults, UnplugAfterTheNthScanTakesTheChipOffTheBus)
{
    // The unplug comes after the second scan, so the last two ticks are not sampled and the unit
    // stops running.
    PDBench bench(configWith([](SimPDConfig& c) { c.faults.push_back({SimPDConfig::Fault::Kind::Unplug, 2}); }));
    bench.start(true, false);
    bench.ticks(4);
    EXPECT_FALSE(bench.pd->isRunning());
    EXPECT_EQ(bench.pd->scansSampled(), 2);
    // The host's handle now fails, and the bus lists no unit.
    EXPECT_FALSE(bench.host->command(36).arrived);
    // The count starts at 99 so that a call which fails to write it cannot pass as an empty list.
    unsigned count = 99;
    bench.bus->createDeviceInfoList(&count);
    EXPECT_EQ(count, 0u);
}
