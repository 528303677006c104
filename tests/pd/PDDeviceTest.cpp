// A photodiode unit of the library against a small hand-written unit
// firmware on the virtual bus: finding and opening by serial number, the
// commands of a run, command failures, and sample packets that travel over
// the packet protocol into the unit's values and the packet processor's
// scan sets. Every wait has a limit.
#include "QtTestPrinters.h"
#include "StatusCode.h"
#include "ScanSet.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimInstrument.h"
#include "StatusCollector.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverICalculationNode.h"
#include "TrevokDriverPD.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverResult.h"
#include "TrevokPDDriverProcessSettings.h"
#include "USBFtdiBackendRegistry.h"
#include "USBIFtdiBackend.h"
#include "USBSerialNumber.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Answers the run commands; everything else is not recognised.
class TinyUnit : public SimInstrument
{
public:
    // Each of the four run commands gets an empty success answer; in the run test they arrive as
    // 34 trigger level, 32 settings, 36 start and 37 stop.
    explicit TinyUnit(const QString& serial) : SimInstrument(serial, QStringLiteral("PD unit"), 1, 0)
    {
        for (unsigned char command : {32, 34, 36, 37})
            setHandler(command, [](const Request&) { return Answer::ok(); });
    }

    // Keeps only requests numbered 32 or above, in arrival order, so the exact counts the tests
    // expect are not disturbed by the requests a unit gets while it is being found and opened.
    QList<Request> commands() const
    {
        QList<Request> run;
        for (const Request& request : requests()) {
            if (request.command >= 32)
                run.append(request);
        }
        return run;
    }
};

// Builds a sample packet: the flag byte, the counter as four little-endian bytes, then each sample
// as two little-endian bytes. For example flags 0x01, counter 4 and samples {100} give 01 04 00 00
// 00 64 00, seven bytes; with no samples the packet is five bytes.
QByteArray packet(quint8 flags, quint32 counter, const std::vector<quint16>& samples)
{
    QByteArray bytes;
    bytes.append(static_cast<char>(flags));
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((counter >> (8 * i)) & 0xFF));
    for (quint16 sample : samples) {
        bytes.append(static_cast<char>(sample & 0xFF));
        bytes.append(static_cast<char>(sample >> 8));
    }
    return bytes;
}

// Polls the condition about once a millisecond until it holds, and returns false once the limit
// has passed; a condition that already holds returns true at once without sleeping.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Keeps the photodiode part of every scan set.
class PDRecordingNode : public TrevokDriverICalculationNode
{
public:
    // One scan set's photodiode data, keyed by source key, which is the unit number times ten plus
    // the channel index.
    struct Seen
    {
        std::map<int, double> values;
        std::map<int, quint8> flags;
    };

    void setUp(const TrevokDriverIProcessingContext&) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    // Copies the scan set's photodiode values and flags under the lock, so seen() can read the
    // list while scan sets are still being evaluated.
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(Seen{scanSet.pdValues, scanSet.pdFlags});
        }
        // A single value of 1.0 as the calculation's result; the tests look only at what was
        // recorded.
        result = TrevokDriverResult(TrevokDriverResult::Values(1, TrevokDriverResult::Value(1.0, 0.0)));
    }
    int kind() const override { return 0; }
    std::set<int> referencedCalculations() const override { return {}; }
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext&) const override { return {}; }

    // Returns a copy taken under the lock, so the caller's list does not change afterwards.
    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

} // namespace

class PDDeviceTest : public ::testing::Test
{
protected:
    // Every test gets a fresh virtual bus, installed as the FTDI backend, so that opening a
    // photodiode unit searches the chips attached to it.
    void SetUp() override
    {
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
    }

    // The drivers go first, while the virtual bus is still installed, then the units; only then is
    // the backend removed, so no driver outlives the bus its chip is on.
    void TearDown() override
    {
        m_pds.clear();
        m_units.clear();
        USBFtdiBackendRegistry::install(nullptr);
    }

    // Attaches the unit as an FT232R chip and keeps it in m_units, so it lives until TearDown even
    // when a test drops its own pointer.
    std::shared_ptr<TinyUnit> addUnit(const QString& serial)
    {
        auto unit = std::make_shared<TinyUnit>(serial);
        m_bus->attach(USBIFtdiBackend::ChipFT232R, unit);
        m_units.push_back(unit);
        return unit;
    }

    // Drivers always get unit number 3 and report to m_status. Each driver lives on the heap
    // behind a unique_ptr, so the returned reference stays valid when later calls grow m_pds.
    TrevokDriverPD& makePD(const QString& serial, QSet<int> channels = {0}, QSet<int> highGain = {})
    {
        auto pd = std::make_unique<TrevokDriverPD>(channels, highGain);
        pd->setSerialNumber(USBSerialNumber::parse(serial));
        pd->setPDNumber(3);
        pd->setStatusCollector(&m_status);
        m_pds.push_back(std::move(pd));
        return *m_pds.back();
    }

    // False when the unit has no chip; otherwise whether its command port is open.
    static bool isOpen(const TinyUnit& unit)
    {
        const std::shared_ptr<SimFtdiChip> chip = unit.chip();
        return chip && chip->isOpen(chip->commandPort());
    }

    // Prepares the run with default settings and waits until the driver is idle, that is, until
    // its posted commands have finished; the assertion inside means callers wrap this in
    // ASSERT_NO_FATAL_FAILURE. An exponent of 1 gives groups of two samples, 0 groups of one.
    void prepare(TrevokDriverPD& pd, int averagingExponent, TrevokDriverPacketProcessor* processor = nullptr)
    {
        pd.prepare(TrevokPDDriverProcessSettings(), averagingExponent, 1000, processor);
        ASSERT_TRUE(waitFor([&] { return pd.isIdle(); })) << "the run's commands never finished";
    }

    // The unit's enabled channels as the sources of a run without cameras.
    static TrevokDriverPacketProcessor::Sources unitSources(const TrevokDriverPD& pd)
    {
        // Keys are unit number times ten plus channel index, sorted because set order is not
        // defined: unit 3 with channels {0, 1} gives 30 and 31, the keys seen in the recorded scan
        // sets.
        TrevokDriverPacketProcessor::Sources sources;
        for (int channel : pd.enabledChannels())
            sources.pdKeys.append(pd.pdNumber() * 10 + channel);
        std::sort(sources.pdKeys.begin(), sources.pdKeys.end());
        return sources;
    }

    std::shared_ptr<SimFtdiBus> m_bus;
    std::vector<std::shared_ptr<TinyUnit>> m_units;
    StatusCollector m_status;
    std::vector<std::unique_ptr<TrevokDriverPD>> m_pds;
};

// Three units on the bus: one of another model, one of the right model with another serial, and
// the wanted one.
TEST_F(PDDeviceTest, OpensTheUnitWithItsSerialAndSkipsOthers)
{
    auto camera = addUnit(QStringLiteral("KWBP005010001"));
    auto other = addUnit(QStringLiteral("KWAP006010001"));
    auto wanted = addUnit(QStringLiteral("KWAP006010002"));
    TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010002"));

    const USBResult result = pd.open();
    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_TRUE(camera->requests().isEmpty()) << "a device of another model is not opened";
    // The unit of the right model with the wrong serial is queried first but is left closed.
    EXPECT_FALSE(other->requests().isEmpty()) << "the first unit is identified first";
    EXPECT_FALSE(isOpen(*other));
    EXPECT_TRUE(isOpen(*wanted));
    EXPECT_TRUE(pd.isIdle());

    pd.close();
    EXPECT_FALSE(isOpen(*wanted));
}

TEST_F(PDDeviceTest, UnitsInUseAreSkipped)
{
    // Of three units of the model, the first is held by another process and the second is taken by
    // an earlier driver, so the wildcard serial can only open the third.
    auto held = addUnit(QStringLiteral("KWAP006010001"));
    held->chip()->setHeldByOtherProcess(true);
    auto taken = addUnit(QStringLiteral("KWAP006010002"));
    auto free = addUnit(QStringLiteral("KWAP006010003"));

    TrevokDriverPD& first = makePD(QStringLiteral("KWAP006010002"));
    ASSERT_TRUE(first.open().isOk());
    TrevokDriverPD& wildcard = makePD(QStringLiteral("KWAP00601XXXX"));
    const USBResult result = wildcard.open();
    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_TRUE(isOpen(*free));

    // With every matching unit held or open, a further wildcard finds none and fails with the
    // not-found text.
    TrevokDriverPD& none = makePD(QStringLiteral("KWAP00601XXXX"));
    EXPECT_EQ(none.open().text(), QStringLiteral("PD KWAP00601XXXX was not found or is already in use."));
}

TEST_F(PDDeviceTest, OpenFailures)
{
    addUnit(QStringLiteral("KWAP006010001"));
    // A driver without a serial number fails to open with code 2 and the script text.
    TrevokDriverPD unset({0}, {});
    const USBResult invalid = unset.open();
    EXPECT_EQ(invalid.code(), 2);
    EXPECT_EQ(invalid.text(), QStringLiteral("Invalid serial number specified for PD in script file."));

    // A serial that is absent from the bus gives the same code 2 with the not-found text.
    TrevokDriverPD& missing = makePD(QStringLiteral("KWAP006010009"));
    const USBResult notFound = missing.open();
    EXPECT_EQ(notFound.code(), 2);
    EXPECT_EQ(notFound.text(), QStringLiteral("PD KWAP006010009 was not found or is already in use."));
}

TEST_F(PDDeviceTest, ARunSendsTriggerLevelSettingsAndStartThenStop)
{
    auto unit = addUnit(QStringLiteral("KWAP006010001"));
    // Two channels, with channel 2 in high gain, plus a trigger level and a window; the run must
    // send exactly four commands, in order.
    TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010001"), {0, 1}, {1});
    pd.setTriggerLevel(1000.0);
    pd.setWindow(300);
    ASSERT_TRUE(pd.open().isOk());

    ASSERT_NO_FATAL_FAILURE(prepare(pd, 0));
    pd.stop();
    ASSERT_TRUE(waitFor([&] { return pd.isIdle(); }));

    // Trigger level first, then the settings, then the start with an empty payload, and last the
    // stop from pd.stop().
    const QList<SimInstrument::Request> commands = unit->commands();
    ASSERT_EQ(commands.size(), 4);
    EXPECT_EQ(commands[0].command, 34);
    EXPECT_EQ(commands[0].payload.toHex(' ').toStdString(), "c8 00 c8 00 00");
    EXPECT_EQ(commands[1].command, 32);
    // Active, window 300, scaling 2, channel 2 high gain, both enabled, rate 1000000.
    EXPECT_EQ(commands[1].payload.toHex(' ').toStdString(), "01 2c 01 02 02 03 00 40 42 0f 00");
    EXPECT_EQ(commands[2].command, 36);
    EXPECT_TRUE(commands[2].payload.isEmpty());
    EXPECT_EQ(commands[3].command, 37);
    EXPECT_TRUE(m_status.merged().isOk()) << m_status.merged().message().toStdString();
}

TEST_F(PDDeviceTest, WithoutTriggerLevelTheUnitKeepsItsOwn)
{
    auto unit = addUnit(QStringLiteral("KWAP006010001"));
    TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010001"));
    ASSERT_TRUE(pd.open().isOk());
    ASSERT_NO_FATAL_FAILURE(prepare(pd, 0));
    const QList<SimInstrument::Request> commands = unit->commands();
    // With no trigger level set, command 34 is never sent, which leaves only the settings and the
    // start.
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].command, 32);
    // The default window of a unit is 10.
    EXPECT_EQ(commands[0].payload.toHex(' ').toStdString(), "01 0a 00 02 00 01 00 40 42 0f 00");
    EXPECT_EQ(commands[1].command, 36);
}

TEST_F(PDDeviceTest, RefusedCommandsReachTheStatusCollector)
{
    // Each status the unit may return for the start command, with the text the collector must
    // report under CommandFailed.
    const struct
    {
        unsigned char status;
        const char* message;
    } cases[] = {
        {1, "Instruction was not recognised by target device"},
        {2, "Target device is busy"},
        {32, "Device is busy"},
        {9, "Instruction stream was corrupted (unexpected return value [9])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from an empty collector and a new unit with the same serial; closing
        // the driver and removing the chip afterwards leaves the next case's unit as the only
        // match.
        m_status.clear();
        auto unit = addUnit(QStringLiteral("KWAP006010001"));
        unit->forceStatus(36, c.status);
        TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010001"));
        ASSERT_TRUE(pd.open().isOk());
        ASSERT_NO_FATAL_FAILURE(prepare(pd, 0));
        const MeasurementStatus status = m_status.merged();
        EXPECT_EQ(status.code(), StatusCode::CommandFailed);
        EXPECT_EQ(status.message().toStdString(), c.message);
        pd.close();
        m_bus->removeChip(unit->chip());
    }
}

TEST_F(PDDeviceTest, SamplePacketsBecomeValuesAndScanSets)
{
    auto unit = addUnit(QStringLiteral("KWAP006010001"));
    // Two channels on unit 3 with averaging exponent 1, so two counted packets make a group and
    // each group gives one scan set.
    TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010001"), {0, 1});
    ASSERT_TRUE(pd.open().isOk());

    TrevokDriverPacketProcessor processor;
    processor.setStatusSink(&m_status);
    processor.setTimeout(3000);
    auto recorder = std::make_shared<PDRecordingNode>();
    processor.addCalculation(
        TrevokDriverCalculation(recorder, QStringLiteral("pd"), TrevokDriverCalculation::Gating(), false));
    processor.prepare(unitSources(pd), 1000);
    // Groups of 2; the document's default scaling selector doubles the mean.
    ASSERT_NO_FATAL_FAILURE(prepare(pd, 1, &processor));

    const quint8 ch1 = TrevokDriverPD::Channel1Flag;
    const quint8 ch2 = TrevokDriverPD::Channel2Flag;
    // Trace: the ignore-flagged packet is skipped, so counters 4 and 6 form group one, with
    // channel 1 at (100+300)/2 = 200, doubled to 400, and channel 2 at (10+30)/2 = 20, doubled to
    // 40. Counters 8 and 10 form group two: channel 2 is (20+2)/2 = 11, doubled to 22, while
    // channel 1 has no sample in counter 8 and reads 0.0.
    unit->sendShortPacket(packet(ch1 | ch2, 4, {100, 10}));
    unit->sendShortPacket(packet(TrevokDriverPD::IgnoreFlag, 5, {}));
    unit->sendShortPacket(packet(ch1 | ch2, 6, {300, 30}));
    unit->sendShortPacket(packet(ch2, 8, {20}));
    unit->sendShortPacket(packet(ch1 | ch2, 10, {1, 2}));
    // Two scan sets, one per group, before the stop.
    processor.run(2);
    pd.stop();

    const MeasurementStatus status = processor.status();
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    EXPECT_EQ(pd.values(0), (QList<double>{400.0, 0.0}));
    EXPECT_EQ(pd.values(1), (QList<double>{40.0, 22.0}));
    // The references are the first group's values.
    EXPECT_EQ(pd.reference(0), 400.0);
    EXPECT_EQ(pd.reference(1), 40.0);
    EXPECT_EQ(pd.timeStamps(), (QList<double>{1.5, 2.5}));

    const std::vector<PDRecordingNode::Seen> seen = recorder->seen();
    ASSERT_EQ(seen.size(), 2u);
    // The processor is handed the constant 1.0 and the synchronisation flag.
    EXPECT_EQ(seen[0].values, (std::map<int, double>{{30, 1.0}, {31, 1.0}}));
    EXPECT_EQ(seen[0].flags, (std::map<int, quint8>{{30, 1}, {31, 1}}));
    // Channel 1's flag is 0 in the second scan set, the group in which one packet lacked its
    // sample.
    EXPECT_EQ(seen[1].flags, (std::map<int, quint8>{{30, 0}, {31, 1}}));

    // The stop reached the unit.
    ASSERT_TRUE(waitFor([&] { return pd.isIdle(); }));
    // The last run command the unit received is 37, the stop.
    EXPECT_EQ(unit->commands().last().command, 37);
}

TEST_F(PDDeviceTest, ABrokenSamplePacketEndsTheRun)
{
    auto unit = addUnit(QStringLiteral("KWAP006010001"));
    // Only channel 2 (index 1) is enabled, and exponent 0 makes each packet its own group.
    TrevokDriverPD& pd = makePD(QStringLiteral("KWAP006010001"), {1});
    ASSERT_TRUE(pd.open().isOk());

    TrevokDriverPacketProcessor processor;
    processor.setStatusSink(&m_status);
    processor.setTimeout(3000);
    auto recorder = std::make_shared<PDRecordingNode>();
    processor.addCalculation(
        TrevokDriverCalculation(recorder, QStringLiteral("pd"), TrevokDriverCalculation::Gating(), false));
    processor.prepare(unitSources(pd), 1000);
    ASSERT_NO_FATAL_FAILURE(prepare(pd, 0, &processor));

    // A valid seven-byte packet: sample 5, which the default scaling doubles to 10.
    unit->sendShortPacket(packet(TrevokDriverPD::Channel2Flag, 1, {5}));
    // Channel 2's bit without its sample.
    unit->sendShortPacket(packet(TrevokDriverPD::Channel2Flag, 2, {}));
    // Five scan sets are asked for, but the five-byte packet ends the run first with a
    // CommunicationError.
    processor.run(5);

    const MeasurementStatus status = processor.status();
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.code(), StatusCode::CommunicationError);
    EXPECT_EQ(status.message(),
              QStringLiteral("PD KWAP006010001: Received a sample packet of 5 bytes where 7 bytes were expected."));
    // The value from the valid packet is kept after the failure.
    EXPECT_EQ(pd.values(1), QList<double>{10.0});
    // The first packet's scan set may or may not be evaluated before the failure ends the run, so
    // at most one is recorded.
    EXPECT_LE(recorder->seen().size(), 1u);
}
