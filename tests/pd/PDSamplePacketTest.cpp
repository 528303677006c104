// Sample packets of a photodiode unit turned into channel values: group
// averaging with scaling, the synchronisation rule, references, ignored
// packets and packets that break the length rule. The unit is prepared
// without a device; packets go straight to its packet handler.
#include "StatusCollector.h"
#include "StatusCode.h"
#include "TrevokDriverPD.h"
#include "TrevokPDDriverCommRequest.h"
#include "TrevokPDDriverProcessSettings.h"
#include "USBSerialNumber.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const quint8 Ch1 = TrevokDriverPD::Channel1Flag;
const quint8 Ch2 = TrevokDriverPD::Channel2Flag;
const quint8 Ignore = TrevokDriverPD::IgnoreFlag;

// A sample packet as the unit sends it: flags, 32-bit time counter, then the
// 16-bit samples that are present, all little-endian.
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

// A sample packet as the unit's receive thread hands it over.
void receive(TrevokDriverPD& pd, const QByteArray& bytes)
{
    pd.packetReceived(0, bytes.constData(), bytes.size());
}

// The unit's answer to its start command, as its receive thread hands it over.
void acknowledgeStart(TrevokDriverPD& pd, const USBResult& result = USBResult())
{
    USBIProtocol::QueueEntry entry;
    entry.request = std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::Start);
    entry.requestId = pd.pendingStartRequestId();
    pd.requestFinished(entry, result);
}

struct Unit
{
    // averagingExponent: the document's hardware averaging (group of 2^n);
    // scaling: the document's PD scaling selector.
    Unit(QSet<int> channels, int averagingExponent, int scaling)
        : pd(std::make_unique<TrevokDriverPD>(channels, QSet<int>()))
    {
        pd->setSerialNumber(USBSerialNumber::parse(QStringLiteral("KWAP006010001")));
        pd->setPDNumber(3);
        TrevokPDDriverProcessSettings pdSettings;
        pdSettings.set(TrevokPDDriverProcessSettings::Scaling, scaling);
        pd->prepare(pdSettings, averagingExponent, 1000, nullptr);
        // Only the packets are of interest here, not the commands that
        // could not be sent without a device.
        pd->setStatusCollector(&collector);
        acknowledgeStart(*pd);
    }

    void send(const QByteArray& bytes) { pd->packetReceived(0, bytes.constData(), bytes.size()); }

    StatusCollector collector;
    std::unique_ptr<TrevokDriverPD> pd;
};

} // namespace

TEST(PDSamplePacket, GroupsAreAveragedAndScaled)
{
    struct Case
    {
        const char* name;
        int exponent;
        int scaling;
        std::vector<quint16> samples;
        QList<double> values;
    };
    const Case cases[] = {
        {"GroupOf4Prefactor1", 2, 0, {100, 200, 300, 400}, {250.0}},
        {"GroupOf4Prefactor2", 2, 2, {100, 200, 300, 400}, {500.0}},
        {"GroupOf4Prefactor4", 2, 1, {100, 200, 300, 400}, {1000.0}},
        {"GroupOf1", 0, 0, {7, 65535}, {7.0, 65535.0}},
        {"TwoGroupsOf2", 1, 0, {1, 2, 10, 20}, {1.5, 15.0}},
        {"IncompleteGroupGivesNothing", 2, 0, {100, 200, 300}, {}},
        // Exponents beyond 15 are held at 15; below 0 at 0.
        {"NegativeExponent", -3, 0, {8}, {8.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit({0}, c.exponent, c.scaling);
        quint32 counter = 0;
        for (quint16 sample : c.samples)
            unit.send(packet(Ch1, ++counter, {sample}));
        EXPECT_EQ(unit.pd->values(0), c.values);
        EXPECT_TRUE(unit.pd->values(1).isEmpty());
        EXPECT_FALSE(unit.collector.hasErrors()) << unit.collector.merged().message().toStdString();
    }
}

TEST(PDSamplePacket, TimeStampOfEachGroupFromItsLastPacket)
{
    Unit unit({0}, 1, 0);
    unit.send(packet(Ch1, 10, {1}));
    unit.send(packet(Ch1, 11, {1}));
    unit.send(packet(Ch1, 0xFFFFFFFFu, {1}));
    unit.send(packet(Ch1, 0xFFFFFFFFu, {1}));
    EXPECT_EQ(unit.pd->timeStamps(), (QList<double>{2.75, 4294967295.0 * 0.25}));
}

TEST(PDSamplePacket, BothChannelsInOnePacket)
{
    Unit unit({0, 1}, 1, 0);
    unit.send(packet(Ch1 | Ch2, 1, {100, 1000}));
    unit.send(packet(Ch1 | Ch2, 2, {300, 3000}));
    EXPECT_EQ(unit.pd->values(0), QList<double>{200.0});
    EXPECT_EQ(unit.pd->values(1), QList<double>{2000.0});
}

TEST(PDSamplePacket, OnlyChannel2ReadsItsSampleAtOffset5)
{
    Unit unit({1}, 0, 0);
    unit.send(packet(Ch2, 1, {1234}));
    // Channel 1 is not active in the run: its bit does not make a sample.
    unit.send(packet(Ch1 | Ch2, 2, {4321}));
    EXPECT_EQ(unit.pd->values(1), (QList<double>{1234.0, 4321.0}));
    EXPECT_TRUE(unit.pd->values(0).isEmpty());
    EXPECT_FALSE(unit.collector.hasErrors());
}

TEST(PDSamplePacket, AGroupWithAMissingSampleIsZeroAndTheNextGroupCountsAgain)
{
    Unit unit({0, 1}, 2, 0);
    // The second packet lacks channel 1: that group is 0 for channel 1 only.
    unit.send(packet(Ch1 | Ch2, 1, {100, 10}));
    unit.send(packet(Ch2, 2, {20}));
    unit.send(packet(Ch1 | Ch2, 3, {300, 30}));
    unit.send(packet(Ch1 | Ch2, 4, {400, 40}));
    for (quint32 i = 0; i < 4; ++i)
        unit.send(packet(Ch1 | Ch2, 5 + i, {8, 4}));
    EXPECT_EQ(unit.pd->values(0), (QList<double>{0.0, 8.0}));
    EXPECT_EQ(unit.pd->values(1), (QList<double>{25.0, 4.0}));
}

TEST(PDSamplePacket, ReferenceIsTheFirstSynchronisedValue)
{
    Unit unit({0, 1}, 0, 0);
    unit.send(packet(Ch2, 1, {5}));           // channel 1 not synchronised: 0
    unit.send(packet(Ch1 | Ch2, 2, {40, 6})); // first synchronised channel 1 value
    unit.send(packet(Ch1 | Ch2, 3, {50, 7}));
    EXPECT_EQ(unit.pd->values(0), (QList<double>{0.0, 40.0, 50.0}));
    EXPECT_EQ(unit.pd->reference(0), 40.0);
    EXPECT_EQ(unit.pd->reference(1), 5.0);
}

TEST(PDSamplePacket, ANewRunStartsWithNoValuesAndTakesItsOwnReference)
{
    Unit unit({0}, 0, 0);
    unit.send(packet(Ch1, 1, {40}));
    unit.pd->prepare(TrevokPDDriverProcessSettings(), 0, 1000, nullptr);
    acknowledgeStart(*unit.pd);
    EXPECT_TRUE(unit.pd->values(0).isEmpty());
    EXPECT_TRUE(unit.pd->timeStamps().isEmpty());
    EXPECT_EQ(unit.pd->reference(0), 0.0);
    // The default document scaling selector 2 doubles each value.
    unit.send(packet(Ch1, 2, {60}));
    EXPECT_EQ(unit.pd->reference(0), 120.0);
}

TEST(PDSamplePacket, ARunsValuesEndWithItsScanCount)
{
    // Groups that come while the cameras stop belong to no scan of the run.
    TrevokDriverPD pd({0}, {});
    pd.prepare(TrevokPDDriverProcessSettings(), 0, 2, nullptr);
    for (quint32 time = 1; time <= 4; ++time)
        receive(pd, packet(Ch1, time, {static_cast<quint16>(10 * time)}));
    EXPECT_EQ(pd.values(0), (QList<double>{20.0, 40.0})); // doubled by the default scaling
    EXPECT_EQ(pd.timeStamps(), (QList<double>{0.25, 0.5}));
}

TEST(PDSamplePacket, IgnoredPacketsChangeNothing)
{
    Unit unit({0}, 1, 0);
    unit.send(packet(Ch1, 1, {100}));
    // Neither counted towards the group nor clearing the synchronisation,
    // however long it is.
    unit.send(packet(Ignore, 2, {}));
    unit.send(packet(Ignore | Ch1, 3, {9999}));
    unit.send(packet(Ignore, 4, {1, 2, 3, 4, 5}));
    unit.send(packet(Ch1, 5, {300}));
    EXPECT_EQ(unit.pd->values(0), QList<double>{200.0});
    EXPECT_EQ(unit.pd->timeStamps(), QList<double>{1.25});
    EXPECT_FALSE(unit.collector.hasErrors());
}

TEST(PDSamplePacket, PacketsCountFromTheStartUntilTheStopOrARefusedStart)
{
    TrevokDriverPD pd({0}, {});
    receive(pd, packet(Ch1, 1, {100}));
    EXPECT_TRUE(pd.values(0).isEmpty());

    // The run's samples count from its start, also those the unit sends
    // before it answers; an answer to an earlier start changes nothing.
    pd.prepare(TrevokPDDriverProcessSettings(), 0, 1000, nullptr);
    const int firstStart = pd.pendingStartRequestId();
    pd.prepare(TrevokPDDriverProcessSettings(), 0, 1000, nullptr);
    receive(pd, packet(Ch1, 1, {100}));
    USBIProtocol::QueueEntry earlier;
    earlier.request = std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::Start);
    earlier.requestId = firstStart;
    pd.requestFinished(earlier, USBResult());
    receive(pd, packet(Ch1, 2, {100}));
    EXPECT_EQ(pd.values(0).size(), 2);
    // A refused start ends them.
    acknowledgeStart(pd, USBResult::failure(QStringLiteral("Target device is busy")));
    receive(pd, packet(Ch1, 3, {100}));
    EXPECT_EQ(pd.values(0).size(), 2);

    Unit unit({0}, 0, 0);
    unit.pd->stop();
    unit.send(packet(Ch1, 1, {100}));
    EXPECT_TRUE(unit.pd->values(0).isEmpty());
}

TEST(PDSamplePacket, OnlyPacketId0IsTaken)
{
    TrevokDriverPD pd({0}, {});
    EXPECT_TRUE(pd.acceptsPacket(0));
    EXPECT_FALSE(pd.acceptsPacket(1));
    EXPECT_FALSE(pd.acceptsPacket(7));
}

TEST(PDSamplePacket, APacketThatBreaksTheLengthRuleIsACommunicationError)
{
    struct Case
    {
        const char* name;
        QSet<int> channels;
        QByteArray bytes;
        const char* message;
    };
    const Case cases[] = {
        {"Empty", {0}, QByteArray(), "PD KWAP006010001: Received an empty sample packet."},
        {"HeaderOnly", {0}, QByteArray(1, char(Ch1)),
         "PD KWAP006010001: Received a sample packet of 1 bytes where 7 bytes were expected."},
        {"SampleMissing", {0}, packet(Ch1, 1, {}),
         "PD KWAP006010001: Received a sample packet of 5 bytes where 7 bytes were expected."},
        {"SecondSampleMissing", {0, 1}, packet(Ch1 | Ch2, 1, {5}),
         "PD KWAP006010001: Received a sample packet of 7 bytes where 9 bytes were expected."},
        {"ExtraBytes", {0}, packet(Ch1, 1, {5, 6}),
         "PD KWAP006010001: Received a sample packet of 9 bytes where 7 bytes were expected."},
        {"SampleOfAClearedBit", {0}, packet(0, 1, {5}),
         "PD KWAP006010001: Received a sample packet of 7 bytes where 5 bytes were expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit(c.channels, 0, 0);
        unit.send(c.bytes);
        const MeasurementStatus status = unit.collector.merged();
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(status.code(), StatusCode::CommunicationError);
        EXPECT_EQ(status.message().toStdString(), c.message);
        EXPECT_TRUE(unit.pd->values(0).isEmpty());
        // The rest of the run's stream is not trusted: later packets are not read.
        unit.send(packet(Ch1 | Ch2, 2, {1, 2}));
        unit.send(packet(Ch1, 2, {1}));
        EXPECT_TRUE(unit.pd->values(0).isEmpty());
        EXPECT_TRUE(unit.pd->values(1).isEmpty());
    }
}

TEST(PDSamplePacket, PacketOfUnsynchronisedGroupWithoutSampleIsFive)
{
    // A cleared bit means no sample: 5 bytes are right and the group is 0.
    Unit unit({0}, 0, 0);
    unit.send(packet(0, 1, {}));
    EXPECT_EQ(unit.pd->values(0), QList<double>{0.0});
    EXPECT_FALSE(unit.collector.hasErrors());
}
