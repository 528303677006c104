/*
 * Tests the bench-file parser for photodiode units, and a bench with a camera and a unit on one
 * sync line. The parser tests feed JSON to SimBenchFile::parse and check the fields it fills, the
 * per-scan sample function and the message for each bad key. The bench test builds a SimBench from
 * a parsed description and talks to both instruments through RawPDHost. It arms the unit before
 * starting the camera, then checks the unit's sample packets scan by scan.
 */
#include "PDWire.h"
#include "RawPDHost.h"
#include "SimBench.h"
#include "SimBenchFile.h"
#include "SimCamera.h"
#include "SimPD.h"
#include "SimSyncLine.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(SimPDBenchFile, ReadsEveryUnitKey)
{
    // The first unit sets every key, and the second sets only a serial so the defaults can be
    // checked.
    const QByteArray json = R"({"instruments": [
        {"kind": "pd", "serial": "KWBP006010007", "firmware": "2.3", "channel1": 100, "channel2": 65535,
         "unsynced1": [0, 5], "unsynced2": [7], "ignored": [3], "inUse": true,
         "faults": [{"kind": "malformedPacket", "afterScans": 4}, {"kind": "unplug", "afterScans": 9}]},
        {"kind": "pd", "serial": "KWBP006010008"}
    ]})";
    SimBenchFile bench;
    QString message;
    // parse returns false with a message on error, and the message is printed when the check
    // fails.
    ASSERT_TRUE(SimBenchFile::parse(json, &bench, &message)) << message.toStdString();
    ASSERT_EQ(bench.pds.size(), 2u);
    EXPECT_TRUE(bench.cameras.empty());
    const SimPDConfig& pd = bench.pds[0];
    EXPECT_EQ(pd.serial, QStringLiteral("KWBP006010007"));
    // Firmware "2.3" splits into major 2 and minor 3.
    EXPECT_EQ(pd.firmwareMajor, 2);
    EXPECT_EQ(pd.firmwareMinor, 3);
    EXPECT_EQ(pd.channel1, 100);
    EXPECT_EQ(pd.channel2, 65535);
    // Scan lists become sets of scan indices.
    EXPECT_EQ(pd.unsynced1, (std::set<long long>{0, 5}));
    EXPECT_EQ(pd.unsynced2, (std::set<long long>{7}));
    EXPECT_EQ(pd.ignored, (std::set<long long>{3}));
    EXPECT_TRUE(pd.inUse);
    ASSERT_EQ(pd.faults.size(), 2u);
    EXPECT_EQ(pd.faults[0].kind, SimPDConfig::Fault::Kind::MalformedPacket);
    EXPECT_EQ(pd.faults[0].afterScans, 4);
    EXPECT_EQ(pd.faults[1].kind, SimPDConfig::Fault::Kind::Unplug);
    EXPECT_EQ(pd.faults[1].afterScans, 9);
    // Defaults.
    const SimPDConfig& plain = bench.pds[1];
    // Unset keys match a default-built SimPDConfig.
    EXPECT_EQ(plain.firmwareMajor, SimPDConfig().firmwareMajor);
    EXPECT_TRUE(plain.unsynced1.empty());
    EXPECT_FALSE(plain.inUse);
    EXPECT_TRUE(plain.faults.empty());
    EXPECT_TRUE(plain.channel1Cycle.empty());
    EXPECT_EQ(plain.channel2Step, 0.0);
}

TEST(SimPDBenchFile, ChannelsTakeAListOfSamplesAndAStepPerScan)
{
    const QByteArray json = R"({"instruments": [
        {"kind": "pd", "serial": "KWBP006010007", "channel1": [10, 20, 30], "channel1Step": 0.5,
         "channel2": 65000, "channel2Step": 400}]})";
    SimBenchFile bench;
    QString message;
    ASSERT_TRUE(SimBenchFile::parse(json, &bench, &message)) << message.toStdString();
    const SimPDConfig& pd = bench.pds.at(0);
    // A list goes into channel1Cycle, while channel 2 takes a single value.
    EXPECT_EQ(pd.channel1Cycle, (std::vector<int>{10, 20, 30}));
    // Scan k: the list in turn plus the step, rounded and held to 16 bits.
    const int expected1[] = {10, 21, 31, 12, 22};
    const int expected2[] = {65000, 65400, 65535, 65535, 65535};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(pd.sample(1, k), expected1[k]) << "scan " << k;
        EXPECT_EQ(pd.sample(2, k), expected2[k]) << "scan " << k;
    }
}

TEST(SimPDBenchFile, NamesTheFirstProblem)
{
    struct Case
    {
        const char* unit; // the keys after "kind": "pd"
        const char* message;
    };
    // Each case is wrapped into a one-unit file, and only part of the message is matched, so an
    // expected text may leave out the instrument prefix. The case without a serial reports the
    // serial, not the firmware, as the first problem.
    const Case cases[] = {
        {R"("serial": "KWBP00601")", "instrument 1: \"serial\" must be 13 letters and digits"},
        {R"("firmware": "1")", "instrument 1: \"serial\" must be a string"},
        {R"("serial": "KWBP006010001", "firmware": "one")", "\"firmware\" must read \"major.minor\""},
        {R"("serial": "KWBP006010001", "channel1": 65536)", "\"channel1\" must be between 0 and 65535"},
        {R"("serial": "KWBP006010001", "channel2": 1.5)", "\"channel2\" must be a whole number"},
        {R"("serial": "KWBP006010001", "channel1": [])", "\"channel1\" must hold 1 to 100000 samples"},
        {R"("serial": "KWBP006010001", "channel2": [5, 70000])", "\"channel2\" must hold whole numbers from 0 to 65535"},
        {R"("serial": "KWBP006010001", "channel1": "high")", "\"channel1\" must be a number"},
        {R"("serial": "KWBP006010001", "channel1Step": 70000)", "\"channel1Step\" must be between -65535 and 65535"},
        {R"("serial": "KWBP006010001", "unsynced1": 3)", "\"unsynced1\" must be a list"},
        {R"("serial": "KWBP006010001", "unsynced2": [-1])", "\"unsynced2\" must hold scan indices"},
        {R"("serial": "KWBP006010001", "ignored": ["a"])", "\"ignored\" must hold scan indices"},
        {R"("serial": "KWBP006010001", "inUse": 1)", "\"inUse\" must be true or false"},
        {R"("serial": "KWBP006010001", "faults": [{"kind": "stall", "afterScans": 1}])",
         "instrument 1 fault 1: \"kind\" must be \"malformedPacket\" or \"unplug\""},
        {R"("serial": "KWBP006010001", "faults": [{"kind": "unplug"}])", "instrument 1 fault 1: \"afterScans\" must be a number"},
        {R"("serial": "KWBP006010001", "faults": [{"kind": "unplug", "afterScans": 1, "x": 1}])",
         "instrument 1 fault 1: unknown key \"x\""},
        {R"("serial": "KWBP006010001", "pixels": 64)", "instrument 1: unknown key \"pixels\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const QByteArray json = QByteArray(R"({"instruments": [{"kind": "pd", )") + c.unit + "}]}";
        SimBenchFile bench;
        QString message;
        ASSERT_FALSE(SimBenchFile::parse(json, &bench, &message));
        // The check only needs the expected text to appear somewhere in the message.
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
    }
    SimBenchFile bench;
    QString message;
    // An unknown kind is refused.
    ASSERT_FALSE(SimBenchFile::parse(R"({"instruments": [{"kind": "scope", "serial": "KWBP006010001"}]})", &bench, &message));
    EXPECT_TRUE(message.contains(QLatin1String("\"kind\" must be \"camera\" or \"pd\""))) << message.toStdString();
    // Serials are compared ignoring case, so the lower-case serial clashes and the error names
    // instrument 2.
    ASSERT_FALSE(SimBenchFile::parse(R"({"instruments": [
        {"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0"},
        {"kind": "pd", "serial": "kwbp018010001"}]})", &bench, &message));
    EXPECT_TRUE(message.contains(QLatin1String("instrument 2: serial \"kwbp018010001\" is used twice"))) << message.toStdString();
}

namespace {

// A type-18 camera's settings block: hardware averaging, scan count, 1000
// scans per second of internal trigger, integration mode 1 (sync line).
QByteArray cameraBlock(int averaging, int scanCount)
{
    // The result is 22 bytes: 1 + 2 + 1 + 4 + 4 for the first five fields plus one byte for each
    // of the other ten.
    QByteArray b;
    PDWire::put(b, static_cast<std::uint32_t>(averaging), 1);
    PDWire::put(b, static_cast<std::uint32_t>(scanCount), 2);
    PDWire::put(b, 0, 1);     // trigger mode
    PDWire::put(b, 10, 4);    // integration time
    PDWire::put(b, 10000, 4); // trigger frequency in tenths
    PDWire::put(b, 2, 1);     // sync-out mode
    PDWire::put(b, 1, 1);     // sync-out enable
    PDWire::put(b, 0, 1);     // aux-out mode
    PDWire::put(b, 0, 1);     // aux-out enable
    PDWire::put(b, 2, 1);     // out cycle count
    PDWire::put(b, 1, 1);     // integration mode
    PDWire::put(b, 3, 1);     // control byte
    PDWire::put(b, 3, 1);     // model byte
    PDWire::put(b, 0, 1);     // binning
    PDWire::put(b, 1, 1);     // low gain
    return b;
}

} // namespace

TEST(SimPDBench, TheUnitFollowsTheDrivingCameraGroupByScan)
{
    SimBenchFile description;
    QString message;
    ASSERT_TRUE(SimBenchFile::parse(R"({"instruments": [
        {"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0", "pixels": 64},
        {"kind": "pd", "serial": "KWBP006010001", "channel1": 777, "unsynced1": [1]}]})",
                                    &description, &message))
        << message.toStdString();
    // SimBench puts every described instrument on one bus and hands the unit the bench's sync
    // line.
    SimBench bench(description);
    // Lookup by serial ignores case, and an unknown serial gives null.
    const std::shared_ptr<SimPD> pd = bench.pd(QStringLiteral("kwbp006010001"));
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->syncLine(), bench.syncLine());
    EXPECT_EQ(bench.pd(QStringLiteral("KWBP006010002")), nullptr);

    RawPDHost pdHost(bench.bus(), QStringLiteral("KWBP006010001"));
    RawPDHost cameraHost(bench.bus(), QStringLiteral("KWBP018010001"));
    ASSERT_TRUE(pdHost.isOpen());
    ASSERT_TRUE(cameraHost.isOpen());
    // No camera drives yet, so the driving averaging reads 0.
    EXPECT_EQ(bench.driverAveraging(), 0);

    // The unit is armed first, the camera (the master) last.
    ASSERT_EQ(pdHost.command(32, PDWire::processBlock(true, false)).status, 0);
    // The process block enables channel 1 only, which matches decode(…, true, false) below.
    ASSERT_EQ(pdHost.command(36).status, 0);
    const int scans = 3;
    ASSERT_EQ(cameraHost.command(0x21, cameraBlock(2, scans)).status, 0);
    ASSERT_EQ(cameraHost.command(0x2C).status, 0);
    ASSERT_TRUE(pd->waitForScans(scans, 3000ms));
    // Once the camera drives, the bench reports the averaging of 2 from cameraBlock.
    EXPECT_EQ(bench.driverAveraging(), 2);
    ASSERT_TRUE(bench.camera(QStringLiteral("KWBP018010001"))->waitForScans(scans, 3000ms));

    for (int scan = 0; scan < scans; ++scan) {
        // The test reads four sample packets for each scan.
        for (int exposure = 0; exposure < 4; ++exposure) {
            const PDWire::Sample s = PDWire::decode(pdHost.shortPacket(1000ms), true, false);
            ASSERT_TRUE(s.wellFormed) << "scan " << scan << " exposure " << exposure;
            // unsynced1 [1] takes channel 1 out of the last packet of scan 1. That packet stays
            // well formed with flag bit 0x02 clear, so channel1 decodes as -1.
            const bool lacks = scan == 1 && exposure == 3;
            EXPECT_EQ(s.channel1, lacks ? -1 : 777);
        }
    }
    // The camera's run is over: no more ticks, no more packets.
    std::this_thread::sleep_for(20ms);
    // No bytes or queued packets remain, and the unit counted exactly 3 scans.
    EXPECT_EQ(pdHost.pending(), 0);
    EXPECT_EQ(pd->scansSampled(), scans);
}
