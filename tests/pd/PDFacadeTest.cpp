// Photodiode units through the exported facade: a script with a unit beside
// a virtual camera, the photodiode getters' checks in order, and a run whose
// scan sets wait for the unit's samples.
#include "BenchFixture.h"
#include "SimFtdiBus.h"
#include "SimInstrument.h"
#include "TrevokLibBackendSelection.h"
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"
#include "USBIFtdiBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every run command; on the start it answers first and then sends
// one channel 2 sample per value, as a unit triggered for each scan would.
class StreamingUnit : public SimInstrument
{
public:
    // The samples are kept for the start handler; commands 32, 34 and 37 get an empty success
    // answer.
    StreamingUnit(const QString& serial, std::vector<quint16> samples)
        : SimInstrument(serial, QStringLiteral("PD unit"), 1, 0), m_samples(std::move(samples))
    {
        for (unsigned char command : {32, 34, 37})
            setHandler(command, [](const Request&) { return Answer::ok(); });
        // On command 36 the start's answer goes out first, then one seven-byte packet per sample:
        // flag byte 0x01, the counter as four little-endian bytes, then the sample as two. The
        // handler returns Answer::none because the answer has already been sent.
        setHandler(36, [this](const Request& request) {
            sendAnswer(request.id, 0, QByteArray());
            quint32 counter = 0;
            for (quint16 sample : m_samples) {
                QByteArray packet;
                packet.append(char(0x01));
                // Incremented before use, so the first packet carries counter 1, the second 2.
                ++counter;
                for (int i = 0; i < 4; ++i)
                    packet.append(static_cast<char>((counter >> (8 * i)) & 0xFF));
                packet.append(static_cast<char>(sample & 0xFF));
                packet.append(static_cast<char>(sample >> 8));
                sendShortPacket(packet);
            }
            return Answer::none();
        });
    }

private:
    const std::vector<quint16> m_samples;
};

::testing::AssertionResult throwsLib(const std::function<void()>& call, TrevokLibException::ErrorCode code,
                                     const std::string& description)
{
    // Succeeds only when the call throws a TrevokLibException with both the expected code and
    // description. A mismatch reports what was thrown, other exception types pass through, and a
    // call that does not throw fails.
    try {
        call();
    } catch (const TrevokLibException& e) {
        if (e.getErrorCode() != code || e.getDescription() != description)
            return ::testing::AssertionFailure() << "code " << e.getErrorCode() << " \"" << e.getDescription() << "\"";
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "did not throw";
}

std::string script(const std::string& body)
{
    // Wraps the elements in the XML declaration, the TrevokScript doctype and the config root.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE TrevokScript>\n<config>\n" + body + "</config>\n";
}

// A bench of one virtual camera, serial KWBP012010001, which the scripts name as camera 1.
const char* const CameraBench =
    "{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"KWBP012010001\", \"firmware\": \"1.0\"}]}";

} // namespace

class PDFacade : public BenchFixture
{
protected:
    // Tests call useBench first; installing the backend selection here builds that bench now, and
    // the cast fails unless the bench is a virtual bus, so unit KWAP006010007 is attached to the
    // bus the camera is on.
    void addUnit(std::vector<quint16> samples)
    {
        // The bench of the file, built now so that the unit joins its bus.
        TrevokLibBackendSelection::install();
        auto bus = std::dynamic_pointer_cast<SimFtdiBus>(USBFtdiBackendRegistry::current());
        ASSERT_TRUE(bus) << "the bench is not a virtual bus";
        bus->attach(USBIFtdiBackend::ChipFT232R,
                    std::make_shared<StreamingUnit>(QStringLiteral("KWAP006010007"), std::move(samples)));
    }
};

TEST_F(PDFacade, GettersCheckUnitThenChannelThenEnabledChannel)
{
    useBench(CameraBench);
    ASSERT_NO_FATAL_FAILURE(addUnit({100, 300}));
    const std::string file = writeScript(
        script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
               "<pd serial=\"KWAP006010007\" number=\"2\" ch2=\"1\"/>\n"
               "<calculation name=\"c\" pdgate=\"2:2\" gatestate=\"1\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    // Before a script is loaded, a getter call fails as not initialised.
    EXPECT_TRUE(throwsLib([&] { document.getPDValues(2, 2); }, TrevokLibException::NotInitialised, "Not initialised."));
    try {
        document.initialiseScript(file);
    } catch (const TrevokLibException& e) {
        FAIL() << e.getDescription();
    }

    // Each pair trips exactly one check. Unit 5 does not exist and unit 1 is the camera, so both
    // fail the unit check, even unit 1 with the bad channel 2. Channels 0 and 3 fail the range
    // check, and channel 1 passes it but is not enabled.
    const struct
    {
        int unit;
        int channel;
        TrevokLibException::ErrorCode code;
        const char* message;
    } failures[] = {
        {5, 0, TrevokLibException::PDNotAvailable, "PD not found."},
        {1, 2, TrevokLibException::PDNotAvailable, "PD not found."},
        {2, 0, TrevokLibException::PDChannelInvalid, "Invalid PD channel."},
        {2, 3, TrevokLibException::PDChannelInvalid, "Invalid PD channel."},
        {2, 1, TrevokLibException::PDNotAvailable, "Requested PD channel not enabled."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::to_string(f.unit) + ":" + std::to_string(f.channel));
        EXPECT_TRUE(throwsLib([&] { document.getPDValues(f.unit, f.channel); }, f.code, f.message));
        // getPDReference applies the same checks, with the same results.
        EXPECT_TRUE(throwsLib([&] { document.getPDReference(f.unit, f.channel); }, f.code, f.message));
    }
    // No run yet: nothing measured, and no failure either.
    EXPECT_TRUE(document.getPDValues(2, 2).empty());
    EXPECT_EQ(document.getPDReference(2, 2), 0.0);
}

TEST_F(PDFacade, ARunWaitsForTheUnitsSamples)
{
    useBench(CameraBench);
    ASSERT_NO_FATAL_FAILURE(addUnit({100, 300}));
    const std::string file = writeScript(
        script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
               "<pd serial=\"KWAP006010007\" number=\"2\" ch2=\"1\"/>\n"
               "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    try {
        document.initialiseScript(file);
        // Synchronised integration with two scans; the unit's two samples, 100 and 300, are
        // streamed after it answers the start.
        document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
        document.setScanCount(2);
        document.runMeasurement();
    } catch (const TrevokLibException& e) {
        FAIL() << e.getDescription();
    }
    // Groups of one sample; the default scaling doubles each.
    EXPECT_EQ(document.getPDValues(2, 2), (std::vector<double>{200.0, 600.0}));
    // The reference is the first scan's value, 100 doubled.
    EXPECT_EQ(document.getPDReference(2, 2), 200.0);
}

TEST_F(PDFacade, AUnitNeedsBeatLockSupportOfTheCameras)
{
    // The camera of this model has no synchronised integration mode.
    useBench("{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"KWBP011010001\", \"firmware\": \"1.0\"}]}");
    ASSERT_NO_FATAL_FAILURE(addUnit({}));
    const std::string withUnit =
        writeScript(script("<camera serial=\"KWBP011010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWAP006010007\" number=\"2\" ch1=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                    "unit.xml");
    TrevokLibDocument document;
    // Loading fails at validation with the BeatLock text even though a matching unit is on the
    // bus.
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(withUnit); }, TrevokLibException::ScriptValidationFailed,
                          "Combining multiple cameras or using Trevok-PDs in a script, requires BeatLock support."));
}

TEST_F(PDFacade, AMissingUnitFailsTheOpenAfterTheCameras)
{
    useBench(CameraBench);
    // No unit is attached, so after the camera opens, the unit's open fails and its not-found text
    // becomes the DeviceOpenFailed description.
    const std::string file =
        writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWAP006010009\" number=\"2\" ch1=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(file); }, TrevokLibException::DeviceOpenFailed,
                          "PD KWAP006010009 was not found or is already in use."));
}
