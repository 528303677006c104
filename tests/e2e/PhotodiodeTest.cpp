// Photodiode units beside cameras on one bench: gating and normalisation by
// the unit's synchronisation flags, and the values and references the host
// reads back, all through the exported facade.
#include "E2eSupport.h"

namespace {

const char* const UnitSerial = "KWBP006010001";

std::string benchUnit(const std::string& extra = {})
{
    std::string json = std::string("{\"kind\": \"pd\", \"serial\": \"") + UnitSerial + "\"";
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

// A ramp camera (scan k reads 100 + p + 10·k) that a unit can follow.
std::string rampCamera(const char* serial)
{
    return benchCamera(serial, "1.0", "\"signal\": {\"shape\": \"ramp\", \"level\": 100, \"slope\": 1, \"scanStep\": 10}");
}

class Photodiode : public BenchFixture
{
protected:
    // Initialises `body` (wrapped in a script) and selects synchronised
    // integration, which makes the cameras drive the unit.
    ::testing::AssertionResult initialise(const std::string& body)
    {
        const std::string file = writeScript(script(body));
        return succeeds([&] {
            m_document.initialiseScript(file);
            m_document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
        });
    }

    ::testing::AssertionResult run(int scans)
    {
        return succeeds([&] {
            m_document.setScanCount(scans);
            m_document.runMeasurement();
        });
    }

    TrevokLibDocument m_document;
};

TEST_F(Photodiode, GatingCountsOnlyTheScansWhoseGroupIsSynchronised)
{
    useBench(bench({rampCamera("KWBP012010001"), benchUnit("\"channel1\": 1500, \"unsynced1\": [1, 3]")}));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"4\" ch1=\"1\"/>\n"
                           "<calculation name=\"gated\" keepscans=\"1\" pdgate=\"4:1\" gatestate=\"1\">"
                           "<measurement camera=\"1\"/></calculation>\n"
                           "<calculation name=\"inverse\" pdgate=\"4:1\" gatestate=\"0\">"
                           "<measurement camera=\"1\"/></calculation>\n"
                           "<calculation name=\"all\"><measurement camera=\"1\"/></calculation>\n"));
    ASSERT_TRUE(run(6));

    std::vector<double> gated;
    std::vector<double> inverse;
    std::vector<double> all;
    ASSERT_TRUE(succeeds([&] {
        gated = m_document.getResult(0);
        inverse = m_document.getResult(1);
        all = m_document.getResult(2);
    }));
    ASSERT_FALSE(gated.empty());
    // Scans 0, 2, 4 and 5 count (mean index 2.75); 1 and 3 only in the inverse gate.
    EXPECT_DOUBLE_EQ(gated[7], 100 + 7 + 27.5);
    EXPECT_DOUBLE_EQ(inverse[7], 100 + 7 + 20);
    EXPECT_DOUBLE_EQ(all[7], 100 + 7 + 25);
    // The count the means divide by: what the gate let through.
    EXPECT_EQ(m_document.getScansCounted(0), 4);
    EXPECT_EQ(m_document.getScansCounted(1), 2);
    EXPECT_EQ(m_document.getScansCounted(2), 6);
    // Every scan set has its kept slot; the gated-out ones hold zeros.
    for (int k = 0; k < 6; ++k) {
        std::vector<double> scan;
        ASSERT_TRUE(succeeds([&] { scan = m_document.getScan(0, k); }));
        EXPECT_DOUBLE_EQ(scan[7], k == 1 || k == 3 ? 0 : 100 + 7 + 10 * k) << "scan " << k;
    }

    // The unit's own record: one value per scan, 0 where the group lacked its
    // sample, and the default scaling of 2.
    EXPECT_EQ(m_document.getPDValues(4, 1), (std::vector<double>{3000, 0, 3000, 0, 3000, 3000}));
    EXPECT_EQ(m_document.getPDReference(4, 1), 3000);
}

TEST_F(Photodiode, ValuesFollowTheHardwareAveragingAndTheReferenceIsTheFirstSynchronisedValue)
{
    // The first group of the run lacks channel 2, so channel 2's reference
    // comes from the second scan.
    useBench(bench({rampCamera("KWBP012010001"),
                    benchUnit("\"channel1\": 1200, \"channel2\": 801, \"unsynced2\": [0], \"ignored\": [1, 2]")}));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"1\" ch1=\"1\" ch2=\"true\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    ASSERT_TRUE(succeeds([&] { m_document.setHardwareAveraging(static_cast<TrevokLibDocument::HardwareAveraging>(2)); }));
    ASSERT_TRUE(run(3));

    // Groups of four packets: the mean times 2. Ignored packets (samples of
    // 65535) change nothing.
    EXPECT_EQ(m_document.getPDValues(1, 1), (std::vector<double>{2400, 2400, 2400}));
    EXPECT_EQ(m_document.getPDValues(1, 2), (std::vector<double>{0, 1602, 1602}));
    EXPECT_EQ(m_document.getPDReference(1, 1), 2400);
    EXPECT_EQ(m_document.getPDReference(1, 2), 1602);

    // A second run starts a new record.
    ASSERT_TRUE(run(2));
    EXPECT_EQ(m_document.getPDValues(1, 2).size(), 2u);
}

TEST_F(Photodiode, SamplesThatChangeFromScanToScanReachTheValuesTheReferenceAndTheNormalisedRun)
{
    // Channel 1 goes through a list, channel 2 climbs by 10 a scan; both
    // reach the host doubled (the default scaling of one-packet groups).
    useBench(bench({rampCamera("KWBP012010001"),
                    benchUnit("\"channel1\": [1000, 1500, 2000], \"channel2\": 700, \"channel2Step\": 10")}));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"2\" ch1=\"1\" ch2=\"1\"/>\n"
                           "<calculation name=\"normalised\" keepscans=\"1\"><normalise pdnorm=\"2:1,2:2\">"
                           "<measurement camera=\"1\"/></normalise></calculation>\n"));
    ASSERT_TRUE(run(4));
    EXPECT_EQ(m_document.getPDValues(2, 1), (std::vector<double>{2000, 3000, 4000, 2000}));
    EXPECT_EQ(m_document.getPDValues(2, 2), (std::vector<double>{1400, 1420, 1440, 1460}));
    EXPECT_EQ(m_document.getPDReference(2, 1), 2000);
    EXPECT_EQ(m_document.getPDReference(2, 2), 1400);
    // The unit hands the calculations a factor of 1 for every synchronised
    // group, whatever its samples: the normalised scans are the camera's.
    for (int k = 0; k < 4; ++k) {
        std::vector<double> scan;
        ASSERT_TRUE(succeeds([&] { scan = m_document.getScan(0, k); }));
        EXPECT_DOUBLE_EQ(scan[7], 100 + 7 + 10 * k) << "scan " << k;
    }
    // A second run starts the list and the climb again.
    ASSERT_TRUE(run(2));
    EXPECT_EQ(m_document.getPDValues(2, 2), (std::vector<double>{1400, 1420}));
}

TEST_F(Photodiode, NormalisationFailsTheRunWhenAGroupLacksItsSample)
{
    useBench(bench({rampCamera("KWBP012010001"), benchUnit("\"unsynced2\": [2]")}));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"3\" ch1=\"1\" ch2=\"1\"/>\n"
                           "<calculation name=\"plain\"><measurement camera=\"1\" pdnorm=\"3:1\"/></calculation>\n"
                           "<calculation name=\"normalised\"><normalise pdnorm=\"3:1,3:2\">"
                           "<measurement camera=\"1\"/></normalise></calculation>\n"));
    // Normalisation multiplies by the constant the unit hands on: the plain
    // camera values come through while every group is synchronised.
    ASSERT_TRUE(run(2));
    std::vector<double> normalised;
    ASSERT_TRUE(succeeds([&] { normalised = m_document.getResult(1); }));
    ASSERT_FALSE(normalised.empty());
    EXPECT_DOUBLE_EQ(normalised[3], 100 + 3 + 5);

    // The unit's run counter restarts with every run, so the third scan of
    // this run is the one whose group lacks channel 2.
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(5); }));
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "PD 3, channel 2 is not synchronised. Unable to normalise measurement."));

    // Without the unsynchronised channel in the list the same bench measures.
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"3\" ch1=\"1\" ch2=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\" pdnorm=\"3:1\"/></calculation>\n"));
    EXPECT_TRUE(run(5));
}

TEST_F(Photodiode, GettersCheckTheUnitTheChannelAndWhetherItIsEnabled)
{
    useBench(bench({rampCamera("KWBP012010001"), benchUnit()}));
    EXPECT_TRUE(throwsLib([&] { m_document.getPDValues(2, 1); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
    EXPECT_TRUE(throwsLib([&] { m_document.getPDReference(2, 1); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"2\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"2\" ch2=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"2\"/></calculation>\n"));
    ASSERT_TRUE(run(2));

    const struct
    {
        int unit;
        int channel;
        TrevokLibException::ErrorCode code;
        const char* message;
    } failures[] = {
        // A camera number is not a unit number.
        {1, 1, TrevokLibException::PDNotAvailable, "PD not found."},
        {-1, 1, TrevokLibException::PDNotAvailable, "PD not found."},
        {2, 0, TrevokLibException::PDChannelInvalid, "Invalid PD channel."},
        {2, 3, TrevokLibException::PDChannelInvalid, "Invalid PD channel."},
        {2, 1, TrevokLibException::PDNotAvailable, "Requested PD channel not enabled."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::to_string(f.unit) + ":" + std::to_string(f.channel));
        EXPECT_TRUE(throwsLib([&] { m_document.getPDValues(f.unit, f.channel); }, f.code, f.message));
        EXPECT_TRUE(throwsLib([&] { m_document.getPDReference(f.unit, f.channel); }, f.code, f.message));
    }
    EXPECT_EQ(m_document.getPDValues(2, 2), (std::vector<double>{4000, 4000}));
    EXPECT_EQ(m_document.getPDReference(2, 2), 4000);
}

TEST_F(Photodiode, AUnitRequiresCamerasThatSupportSynchronisedIntegration)
{
    // Model 11 has no synchronised integration mode; models 12 and 18 have.
    useBench(bench({benchCamera("KWBP011010001", "1.0"), rampCamera("KWBP012010002"), benchUnit()}));
    const std::string unit = "<pd serial=\"KWBP006010001\" number=\"1\" ch1=\"1\"/>\n";
    const std::string calculation = "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n";
    const std::string withoutSupport =
        writeScript(script("<camera serial=\"KWBP011010001\" number=\"1\" master=\"1\"/>\n" + unit + calculation),
                    "without.xml");
    EXPECT_TRUE(throwsLib([&] { m_document.initialiseScript(withoutSupport); },
                          TrevokLibException::ScriptValidationFailed,
                          "Combining multiple cameras or using Trevok-PDs in a script, requires BeatLock support."));
    // The same camera alone is fine, and so is the unit with a camera that has the mode.
    EXPECT_TRUE(succeeds([&] {
        m_document.initialiseScript(
            writeScript(script("<camera serial=\"KWBP011010001\" number=\"1\" master=\"1\"/>\n" + calculation),
                        "alone.xml"));
    }));
    EXPECT_TRUE(initialise("<camera serial=\"KWBP012010002\" number=\"1\" master=\"1\"/>\n" + unit + calculation));
    EXPECT_TRUE(run(2));
}

TEST_F(Photodiode, AUnitHeldElsewhereIsNotFound)
{
    useBench(bench({rampCamera("KWBP012010001"), benchUnit("\"inUse\": true")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                                "<pd serial=\"KWBP006010001\" number=\"1\" ch1=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    EXPECT_TRUE(throwsLib([&] { m_document.initialiseScript(file); }, TrevokLibException::DeviceOpenFailed,
                          "PD KWBP006010001 was not found or is already in use."));
    // The camera the failed initialisation opened is free again.
    EXPECT_TRUE(succeeds([&] {
        m_document.initialiseScript(writeScript(
            script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                   "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
            "camera.xml"));
    }));
}

TEST_F(Photodiode, TwoCamerasAndAUnitStayInStep)
{
    useBench(bench({rampCamera("KWBP012010001"),
                    benchCamera("KWBP018010002", "8.0", "\"pixels\": 2048, \"lineRateHz\": 4000, "
                                "\"signal\": {\"shape\": \"ramp\", \"level\": 50, \"slope\": 0, \"scanStep\": 1}"),
                    benchUnit("\"unsynced1\": [2]")}));
    ASSERT_TRUE(initialise("<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
                           "<camera serial=\"KWBP018010002\" number=\"2\" master=\"1\"/>\n"
                           "<pd serial=\"KWBP006010001\" number=\"1\" ch1=\"1\"/>\n"
                           "<calculation name=\"c\" keepscans=\"1\" pdgate=\"1:1\" gatestate=\"1\">"
                           "<add><measurement camera=\"1\"/><measurement camera=\"2\"/></add></calculation>\n"));
    ASSERT_TRUE(run(4));
    // Scan sets 0, 1 and 3 count; in each, scan k of one camera meets scan k
    // of the other. Set 2 is gated out and kept as zeros.
    for (int k = 0; k < 4; ++k) {
        std::vector<double> scan;
        ASSERT_TRUE(succeeds([&] { scan = m_document.getScan(0, k); }));
        EXPECT_DOUBLE_EQ(scan[0], k == 2 ? 0 : (100 + 10 * k) + (50 + k)) << "scan " << k;
    }
    std::vector<double> sum;
    ASSERT_TRUE(succeeds([&] { sum = m_document.getResult(0); }));
    EXPECT_DOUBLE_EQ(sum[0], (100 + 10 * 4.0 / 3) + (50 + 4.0 / 3));
    EXPECT_EQ(m_document.getPDValues(1, 1), (std::vector<double>{2000, 2000, 0, 2000}));
}

} // namespace
