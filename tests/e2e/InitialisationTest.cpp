// Initialisation failures with their codes and messages, and the facade's
// state afterwards.
#include "E2eSupport.h"

#include <limits>

namespace {

class Initialisation : public BenchFixture
{
protected:
    // One working camera, so that a document can be initialised before the
    // failing call.
    void useWorkingBench(const std::string& extraCameras = std::string())
    {
        // The bench JSON is built by hand so that extra cameras can be spliced in after the
        // working one as a comma-separated list.
        useBench("{\"instruments\": [" +
                 benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0") +
                 (extraCameras.empty() ? std::string() : ", " + extraCameras) + "]}");
        // The working script does not keep scans, so only results are read from it.
        m_working = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                       "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                                "working.xml");
    }

    // The facade is initialised and measures.
    void expectMeasures(TrevokLibDocument& document)
    {
        // EXPECT rather than ASSERT, so all three steps are checked and reported even if one
        // fails.
        EXPECT_TRUE(succeeds([&] { document.setScanCount(2); }));
        EXPECT_TRUE(succeeds([&] { document.runMeasurement(); }));
        EXPECT_TRUE(succeeds([&] { document.getResult(0); }));
    }

    // Both a run and a setter must refuse with the same code and message.
    void expectUninitialised(TrevokLibDocument& document)
    {
        EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::NotInitialised,
                              "Not initialised."));
        EXPECT_TRUE(throwsLib([&] { document.setScanCount(2); }, TrevokLibException::NotInitialised,
                              "Not initialised."));
    }

    // Path of the working script, set by useWorkingBench and empty until then.
    std::string m_working;
};

struct ScriptFailure
{
    const char* name;
    const char* bench;  // extra bench cameras (JSON objects), may be empty
    const char* script; // body of <config>, or a whole file when it starts with '<' and not with '<camera'
    TrevokLibException::ErrorCode code;
    // A null message is passed to throwsLib as an empty string.
    const char* message;
};

void PrintTo(const ScriptFailure& c, std::ostream* os)
{
    *os << c.name;
}

class InitialisationFailure : public Initialisation, public ::testing::WithParamInterface<ScriptFailure>
{
};

TEST_P(InitialisationFailure, FailsWithItsCodeAndMessageAndLeavesTheFacadeUninitialised)
{
    const ScriptFailure& c = GetParam();
    useWorkingBench(c.bench);
    const std::string body = c.script;
    // A body is taken as a whole file only when it starts with an XML declaration or a DOCTYPE.
    // Anything else is wrapped by script().
    const bool whole = body.rfind("<?xml", 0) == 0 || body.rfind("<!DOCTYPE", 0) == 0;
    const std::string failing = writeScript(whole ? body : script(body), "failing.xml");

    TrevokLibDocument document;
    // Initialising a working script first shows that a failed re-initialisation also drops the
    // earlier state.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(failing); }, c.code, c.message ? c.message : ""));
    expectUninitialised(document);

    // Every device the failed attempt opened is free again.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    // The working camera opens and measures again, so the failed attempt kept nothing open.
    expectMeasures(document);
}

// The cases span the codes ScriptLoadFailed, DeviceOpenFailed and ScriptValidationFailed.
// DeviceInUse marks a bench camera as in use, and the two cases with a null message check only
// their code.
const ScriptFailure scriptFailures[] = {
    {"BadXml", "", "<?xml version=\"1.0\"?>\n<config>\n<camera serial=\"KWBP012010001\" number=\"1\">\n</config>\n",
     TrevokLibException::ScriptLoadFailed, "Opening and ending tag mismatch.(4)"},
    {"TwoTopLevelElements", "", "<!DOCTYPE TrevokScript><config/><config/>", TrevokLibException::ScriptLoadFailed,
     nullptr},
    {"BadCameraAttribute", "", "<camera serial=\"KWBP012010001\" number=\"1\" master=\"yes\"/>\n",
     TrevokLibException::ScriptLoadFailed,
     "Invalid value for \"yes\" (4). Expected \"true\", \"1\", \"false\" or \"0\"."},
    {"CameraNotFound", "",
     "<camera serial=\"KWBP012010009\" number=\"1\" master=\"1\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::DeviceOpenFailed, "Camera KWBP012010009 was not found or is already in use."},
    {"DeviceInUse", "{\"kind\": \"camera\", \"serial\": \"KWBP013010002\", \"firmware\": \"1.0\", \"inUse\": true}",
     "<camera serial=\"KWBP013010002\" number=\"1\" master=\"1\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::DeviceOpenFailed, "Camera KWBP013010002 was not found or is already in use."},
    {"UnsupportedFirmware", "{\"kind\": \"camera\", \"serial\": \"KWBP018010002\", \"firmware\": \"7.1\"}",
     "<camera serial=\"KWBP018010002\" number=\"1\" master=\"1\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::DeviceOpenFailed, "Camera KWBP018010002: Unsupported firmware version \"7.1\"."},
    {"NoMaster", "",
     "<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::ScriptValidationFailed, "No master camera was defined."},
    {"TwoMasters", "{\"kind\": \"camera\", \"serial\": \"KWBP012010002\", \"firmware\": \"1.0\"}",
     "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
     "<camera serial=\"KWBP012010002\" number=\"2\" master=\"1\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::ScriptValidationFailed, "More than one master camera was defined."},
    // Model 13 has no integration mode 1; the check comes before the master check.
    {"TwoCamerasWithoutBeatLock", "{\"kind\": \"camera\", \"serial\": \"KWBP013010002\", \"firmware\": \"1.0\"}",
     "<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
     "<camera serial=\"KWBP013010002\" number=\"2\"/>\n"
     "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n",
     TrevokLibException::ScriptValidationFailed,
     "Combining multiple cameras or using Trevok-PDs in a script, requires BeatLock support."},
    {"CalculationMixingCameraAndReference", "",
     "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
     "<calculation name=\"a\"><measurement camera=\"1\"/></calculation>\n"
     "<calculation name=\"mixed\"><add><measurement camera=\"1\"/><reference calculation=\"a\"/></add></calculation>\n",
     TrevokLibException::ScriptLoadFailed,
     "Calculation references both a camera measurement and another calculation. This is not supported (6)."},
    {"DifferentPixelCounts", "{\"kind\": \"camera\", \"serial\": \"KWBP005010002\", \"firmware\": \"2.0\"}",
     "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
     "<camera serial=\"KWBP005010002\" number=\"2\"/>\n"
     "<calculation name=\"both\"><add><measurement camera=\"1\"/><measurement camera=\"2\"/></add></calculation>\n",
     TrevokLibException::DeviceOpenFailed, nullptr},
};

// Each instance is named after its case, as in the recovery suite.
INSTANTIATE_TEST_SUITE_P(Scripts, InitialisationFailure, ::testing::ValuesIn(scriptFailures),
                         [](const ::testing::TestParamInfo<ScriptFailure>& info) { return std::string(info.param.name); });

TEST_F(Initialisation, MissingScriptFileUninitialisesAnInitialisedFacade)
{
    useWorkingBench();
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    // A missing file gets its own message and also drops the earlier initialisation.
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(path("nothing-here.xml")); },
                          TrevokLibException::ScriptLoadFailed, "Unable to find script file."));
    expectUninitialised(document);
}

TEST_F(Initialisation, ADirectoryIsNoScriptFile)
{
    useWorkingBench();
    TrevokLibDocument document;
    try {
        // path("") names the test's directory, not a file. Only the code is checked, and the
        // facade must end up uninitialised.
        document.initialiseScript(path(""));
        ADD_FAILURE() << "a directory was taken for a script";
    } catch (const TrevokLibException& e) {
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::ScriptLoadFailed) << e.getDescription();
    }
    expectUninitialised(document);
}

TEST_F(Initialisation, SingleDeviceTypesOutOfRangeLeaveTheDocumentWorking)
{
    useWorkingBench();
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    // The cast lets 7 and 1000 above the range and -1 below it reach the library unchanged.
    for (int type : {7, -1, 1000}) {
        EXPECT_TRUE(throwsLib([&] {
            document.initialiseSingleDevice(static_cast<TrevokLibDocument::SingleDeviceType>(type), false, false);
        }, TrevokLibException::DeviceTypeUnsupported, "Supported devices types are: 1 (Trevok-I), 2 (Trevok-S)"))
            << type;
    }
    // The refused call keeps the earlier initialisation, unlike a failing initialiseScript.
    expectMeasures(document);
}

TEST_F(Initialisation, SingleDeviceFindsAnyCameraOfItsFamily)
{
    // The serial differs from the working one, and the ramp gives pixel p the value 10 + p.
    useBench(bench({benchCamera("KWBP012010042", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 10, \"slope\": 1}")}));
    TrevokLibDocument document;
    // With both flags true the scan getters work and the scan comes back reversed, as the checks
    // below show. With both flags false no scans are kept.
    ASSERT_TRUE(succeeds([&] { document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceTrevokS, true, true); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<double> scan;
    // Scan 1 is the second of the two scans.
    ASSERT_TRUE(succeeds([&] { scan = document.getScan(0, 1); }));
    ASSERT_EQ(scan.size(), 2048u);
    // Reversed: the last value is pixel 0.
    EXPECT_EQ(scan.back(), 10);
    // The front holds pixel 2047, so it reads 10 + 2047 = 2057.
    EXPECT_EQ(scan.front(), 10 + 2047);

    // A type whose family is not on the bench.
    EXPECT_TRUE(throwsLib([&] { document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceTrevokI, false, false); },
                          TrevokLibException::DeviceOpenFailed));
    // A failed single-device initialisation drops the earlier one as well.
    expectUninitialised(document);
}

TEST_F(Initialisation, SingleDeviceWithoutKeptScansRefusesScanGetters)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceTrevokS, false, false); }));
    // The result getters need a run; the scan getters need kept scans first.
    EXPECT_TRUE(throwsLib([&] { document.getResult(0); }, TrevokLibException::NoMeasurementData,
                          "Measurement was not run. No data is available."));
    // Index 99 is never checked against a count, because the no-scans message comes first.
    EXPECT_TRUE(throwsLib([&] { document.getScan(0, 99); }, TrevokLibException::IndexOutOfRange,
                          "No scans stored. Enable \"keepscans\" in the script file."));
    // Single-device mode has one calculation, so both 1 and -1 are out of range.
    EXPECT_TRUE(throwsLib([&] { document.getResult(1); }, TrevokLibException::IndexOutOfRange,
                          "Calculation index out of range."));
    EXPECT_TRUE(throwsLib([&] { document.getResult(-1); }, TrevokLibException::IndexOutOfRange,
                          "Calculation index out of range."));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    EXPECT_TRUE(throwsLib([&] { document.getAllScans(0); }, TrevokLibException::IndexOutOfRange,
                          "No scans stored. Enable \"keepscans\" in the script file."));
    // This setup has no PDs, so every PD lookup reports PDNotAvailable.
    EXPECT_TRUE(throwsLib([&] { document.getPDValues(1, 1); }, TrevokLibException::PDNotAvailable, "PD not found."));
    EXPECT_TRUE(throwsLib([&] { document.getPDReference(1, 3); }, TrevokLibException::PDNotAvailable, "PD not found."));
}

TEST_F(Initialisation, ANewFacadeAndAClosedOneAreUninitialised)
{
    useWorkingBench();
    TrevokLibDocument document;
    expectUninitialised(document);
    EXPECT_TRUE(throwsLib([&] { document.getResult(0); }, TrevokLibException::NotInitialised, "Not initialised."));
    EXPECT_TRUE(throwsLib([&] { document.setTimeout(10); }, TrevokLibException::NotInitialised, "Not initialised."));
    // Even a capture of zero scans checks initialisation first.
    EXPECT_TRUE(throwsLib([&] { document.captureBackground(0); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
    // close() on a never-initialised facade does not throw.
    document.close();
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    document.close();
    // A second close() in a row is harmless too.
    document.close();
    expectUninitialised(document);

    // The camera the closed document held opens again elsewhere.
    TrevokLibDocument other;
    // The camera is free for a new facade once the old one has closed it.
    ASSERT_TRUE(succeeds([&] { other.initialiseScript(m_working); }));
    expectMeasures(other);
}

// The names are the script's name attributes in its order, in UTF-8, empty
// for an unnamed calculation; each initialisation brings its own.
TEST_F(Initialisation, CalculationNamesAreTheScriptsInItsOrder)
{
    useWorkingBench();
    const std::string named = writeScript(
        script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
               "<calculation name=\"Spectrum\"><measurement camera=\"1\"/></calculation>\n"
               "<calculation><measurement camera=\"1\"/></calculation>\n"
               "<calculation name=\"Gr\xC3\xB6\xC3\x9F" "e &amp; \xCE\xBCm\"><measurement camera=\"1\"/></calculation>\n"),
        "named.xml");
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(named); }));
    EXPECT_EQ(document.getCalculationCount(), 3);
    EXPECT_EQ(document.getCalculationName(0), "Spectrum");
    EXPECT_EQ(document.getCalculationName(1), "");
    EXPECT_EQ(document.getCalculationName(2), "Gr\xC3\xB6\xC3\x9F" "e & \xCE\xBCm");
    // The int extremes must also give IndexOutOfRange.
    for (int index : {-1, 3, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(throwsLib([&] { document.getCalculationName(index); }, TrevokLibException::IndexOutOfRange,
                              "Calculation index out of range."));
    }

    // Re-initialising replaces the three names with the working script's single c.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_working); }));
    EXPECT_EQ(document.getCalculationCount(), 1);
    EXPECT_EQ(document.getCalculationName(0), "c");
    ASSERT_TRUE(succeeds([&] { document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceTrevokS, false, false); }));
    EXPECT_EQ(document.getCalculationCount(), 1);
    // In single-device mode the library names its one calculation itself.
    EXPECT_EQ(document.getCalculationName(0), "Camera 1");

    // A failed initialisation leaves nothing to name.
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(path("missing.xml")); },
                          TrevokLibException::ScriptLoadFailed));
    // Even the count getter refuses after the failed initialisation.
    EXPECT_TRUE(throwsLib([&] { document.getCalculationCount(); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
    EXPECT_TRUE(throwsLib([&] { document.getCalculationName(0); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
}

TEST_F(Initialisation, TwoFacadesCannotShareOneCamera)
{
    useWorkingBench();
    TrevokLibDocument first;
    TrevokLibDocument second;
    ASSERT_TRUE(succeeds([&] { first.initialiseScript(m_working); }));
    // The second facade is refused while the first one holds the camera.
    EXPECT_TRUE(throwsLib([&] { second.initialiseScript(m_working); }, TrevokLibException::DeviceOpenFailed,
                          "Camera KWBP012010001 was not found or is already in use."));
    // The refusal leaves the first facade's camera working.
    expectMeasures(first);
}

TEST_F(Initialisation, AnInvalidBenchNamesItsProblem)
{
    // The firmware field is not a version number, so the bench itself is invalid.
    useBench("{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"KWBP012010001\", \"firmware\": \"one\"}]}");
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    try {
        document.initialiseScript(file);
        ADD_FAILURE() << "initialised on an invalid bench";
    } catch (const TrevokLibException& e) {
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::DeviceOpenFailed);
        // The description begins with the usual not-found text and a space, followed by more
        // detail that must mention firmware.
        EXPECT_EQ(e.getDescription().rfind("Camera KWBP012010001 was not found or is already in use. ", 0), 0u)
            << e.getDescription();
        EXPECT_NE(e.getDescription().find("firmware"), std::string::npos) << e.getDescription();
    }
}

} // namespace
