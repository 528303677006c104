// Each setter's limits for several models and combinations of cameras:
// accepted values and rejected ones with their exact codes and messages.
#include "E2eSupport.h"

#include <functional>
#include <map>

namespace {

using Code = TrevokLibException::ErrorCode;
// Expected code for a check that must succeed; any other code makes the check expect a library
// exception carrying that code and its message.
const Code Accepted = TrevokLibException::NoError;

// One setter call: the setter's name in setters(), the value to pass, and the expected outcome;
// message is nullptr for accepted values, because only rejections compare a message.
struct Check
{
    // Key into setters(); a name missing from the table stops the test through the ASSERT_NE in
    // the loop.
    const char* setter;
    // Held as double so that fractional frequencies such as 2.4 fit; the lambda in setters()
    // converts it to the setter's own parameter type.
    double value;
    Code code;
    const char* message;
};

// One test instance: a camera set for the bench and the checks to run against a single document
// initialised from it.
struct SetterCase
{
    // Used both as the instance's test name and by PrintTo, so it must be unique and made only of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> cameras; // bench camera objects; the first is the master
    // Run in order on the same document, so a value accepted by an earlier check is still set when
    // later checks and the final run happen.
    std::vector<Check> checks;
};

// googletest finds this PrintTo through argument-dependent lookup and prints only the name, not
// the camera objects, when it reports a parameter.
void PrintTo(const SetterCase& c, std::ostream* os)
{
    *os << c.name;
}

using Setter = std::function<void(TrevokLibDocument&, double)>;

// Maps each setter name used in a Check to a lambda that casts the double to the setter's
// parameter type and calls it; only InternalTriggerFrequency receives the double unchanged.
const std::map<std::string, Setter>& setters()
{
    // The function-local static is built once, on the first call, and the reference returned below
    // stays valid for the rest of the program.
    static const std::map<std::string, Setter> table = {
        {"HardwareAveraging",
         [](TrevokLibDocument& d, double v) { d.setHardwareAveraging(static_cast<TrevokLibDocument::HardwareAveraging>(v)); }},
        {"Resolution", [](TrevokLibDocument& d, double v) { d.setResolution(static_cast<TrevokLibDocument::Resolution>(v)); }},
        {"ScanCount", [](TrevokLibDocument& d, double v) { d.setScanCount(static_cast<int>(v)); }},
        {"TriggerMode", [](TrevokLibDocument& d, double v) { d.setTriggerMode(static_cast<TrevokLibDocument::TriggerMode>(v)); }},
        {"IntegrationMode",
         [](TrevokLibDocument& d, double v) { d.setIntegrationMode(static_cast<TrevokLibDocument::IntegrationMode>(v)); }},
        {"SyncOutMode", [](TrevokLibDocument& d, double v) { d.setSyncOutMode(static_cast<TrevokLibDocument::OutPortMode>(v)); }},
        {"AuxOutMode", [](TrevokLibDocument& d, double v) { d.setAuxOutMode(static_cast<TrevokLibDocument::OutPortMode>(v)); }},
        {"OutCycleCount", [](TrevokLibDocument& d, double v) { d.setOutCycleCount(static_cast<int>(v)); }},
        {"ScanClockSpeed",
         [](TrevokLibDocument& d, double v) { d.setScanClockSpeed(static_cast<TrevokLibDocument::ScanClockSpeed>(v)); }},
        {"TriggerDelay", [](TrevokLibDocument& d, double v) { d.setTriggerDelay(static_cast<int>(v)); }},
        {"IntegrationTime", [](TrevokLibDocument& d, double v) { d.setIntegrationTime(static_cast<int>(v)); }},
        {"InternalTriggerFrequency", [](TrevokLibDocument& d, double v) { d.setInternalTriggerFrequency(v); }},
    };
    return table;
}

// Combines the bench fixture with a SetterCase parameter; the test body does all of the work.
class SetterLimits : public BenchFixture, public ::testing::WithParamInterface<SetterCase>
{
};

// Builds a bench and script from the case's cameras, checks every listed value in order, then
// shows that the document can still run a measurement.
TEST_P(SetterLimits, AcceptAndRejectWithTheModelsLimits)
{
    const SetterCase& c = GetParam();
    // The bench must hold the case's camera objects before the script that names their serials is
    // initialised.
    useBench(bench(c.cameras));
    // Serial numbers are read back from the bench objects.
    std::string body;
    // Writes one camera element per bench object, numbered from 1 in list order. For
    // Model18WithModel12 this gives camera 1 as master and camera 2 without a master attribute.
    for (size_t i = 0; i < c.cameras.size(); ++i) {
        const std::string& camera = c.cameras[i];
        // Adding 11 skips the length of the `"serial": "` pattern, so start lands on the first
        // character of the serial value.
        const size_t start = camera.find("\"serial\": \"") + 11;
        // Takes 13 characters, the length of every serial in the cases, for example KWBP012010001;
        // only the first camera, i == 0, gets master="1".
        body += "<camera serial=\"" + camera.substr(start, 13) + "\" number=\"" + std::to_string(i + 1) + "\"" +
                (i == 0 ? " master=\"1\"" : "") + "/>\n";
    }
    // A single calculation that measures camera 1 gives the final runMeasurement something to do.
    body += "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n";
    const std::string file = writeScript(script(body));

    TrevokLibDocument document;
    // The limits that the checks probe come from the cameras named in the script, so
    // initialisation must succeed before any setter is called.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    for (const Check& check : c.checks) {
        const auto setter = setters().find(check.setter);
        // A misspelled setter in the table fails here and prints the name, instead of silently
        // skipping the check.
        ASSERT_NE(setter, setters().end()) << check.setter;
        // Captures the document and the iterator by reference; it is called at once, inside
        // succeeds or throwsLib.
        const auto call = [&] { setter->second(document, check.value); };
        // A zero code means the value must be taken; otherwise both the code and the exact message
        // must match, and the failure text shows the setter and the value.
        if (check.code == Accepted)
            EXPECT_TRUE(succeeds(call)) << check.setter << "(" << check.value << ")";
        else
            EXPECT_TRUE(throwsLib(call, check.code, check.message)) << check.setter << "(" << check.value << ")";
    }
    // Whatever was accepted, the last accepted values still make a run.
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    // Together with the scan count above, this replaces whatever earlier checks left set for these
    // two, so the run depends only on the other accepted values.
    ASSERT_TRUE(succeeds([&] { document.setTriggerMode(TrevokLibDocument::TriggerInternal); }));
    // Proves that accepting every value in the case left the document in a state that can still
    // measure.
    EXPECT_TRUE(succeeds([&] { document.runMeasurement(); }));
}

// The Bad... texts go with values outside a setter's known values, and the No... texts with known
// values that the camera set does not support: in Model12, TriggerMode 2 gets NoTrigger while 3
// and -1 get BadTrigger.
const char* const HwRange8 = "HW averaging must be in the range [0 .. 8].";
const char* const NoResolution = "Resolution not supported by device.";
const char* const BadTrigger = "Invalid trigger mode value.";
const char* const NoTrigger = "Unsupported trigger mode value.";
const char* const BadIntegrationMode = "Invalid integration mode value.";
const char* const NoIntegrationMode = "Unsupported integration mode value.";
const char* const BadSync = "Invalid Sync out mode value.";
const char* const NoSync = "Unsupported Sync out mode value.";
const char* const BadAux = "Invalid Aux out mode value.";
const char* const NoAux = "Unsupported Aux out mode value.";
// Cycle counting rejects every value, 0 and 2 alike, when the camera set has no support for it;
// the range text applies only where it is supported.
const char* const NoCycles = "Cycle counting not supported.";
const char* const BadCycles = "Cycle count out of range.";
// Unlike the other texts it has no final full stop, and the table expects it exactly as written.
const char* const NoClock = "Unsupported clock speed";
const char* const BadClock = "Invalid clock speed value.";

// The default extra object holds only lineRateHz 0; callers that pass their own extra repeat that
// field, as Model18WithoutSensorFlag1 does.
std::string camera(const char* serial, const char* firmware, const std::string& extra = "\"lineRateHz\": 0")
{
    return benchCamera(serial, firmware, extra);
}

// Each entry probes both sides of every limit: for Model12, ScanCount 1 and 60000 pass while 0 and
// 60001 fail with [1 .. 60000]. Entries with two cameras show the limits combining. In
// Model18WithModel12 the frequency minimum 2.4 comes from one camera and the maximum 0 from the
// other, so the range [2.4 .. 0] is empty and even 2.4 is rejected.
const SetterCase setterCases[] = {
    {"Model12",
     {camera("KWBP012010001", "1.0")},
     {{"ScanCount", 1, Accepted, nullptr},
      {"ScanCount", 60000, Accepted, nullptr},
      {"ScanCount", 0, TrevokLibException::ScanCountOutOfRange, "Scan count must be in the range [1 .. 60000]."},
      {"ScanCount", 60001, TrevokLibException::ScanCountOutOfRange, "Scan count must be in the range [1 .. 60000]."},
      {"TriggerDelay", 0, Accepted, nullptr},
      {"TriggerDelay", 100000, Accepted, nullptr},
      {"TriggerDelay", -1, TrevokLibException::TriggerDelayOutOfRange,
       "Trigger delay must be in the range [0 .. 100000] us."},
      {"TriggerDelay", 100001, TrevokLibException::TriggerDelayOutOfRange,
       "Trigger delay must be in the range [0 .. 100000] us."},
      {"IntegrationTime", 2, Accepted, nullptr},
      {"IntegrationTime", 5000, Accepted, nullptr},
      {"IntegrationTime", 1, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 5000] us."},
      {"IntegrationTime", 5001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 5000] us."},
      {"HardwareAveraging", 0, Accepted, nullptr},
      {"HardwareAveraging", 8, Accepted, nullptr},
      {"HardwareAveraging", 9, TrevokLibException::HardwareAveragingOutOfRange, HwRange8},
      {"HardwareAveraging", -1, TrevokLibException::HardwareAveragingOutOfRange, HwRange8},
      {"Resolution", 0, TrevokLibException::ResolutionUnsupported, NoResolution},
      {"Resolution", 7, TrevokLibException::ResolutionUnsupported, NoResolution},
      {"TriggerMode", 0, Accepted, nullptr},
      {"TriggerMode", 1, Accepted, nullptr},
      {"TriggerMode", 2, TrevokLibException::TriggerModeInvalid, NoTrigger},
      {"TriggerMode", 3, TrevokLibException::TriggerModeInvalid, BadTrigger},
      {"TriggerMode", -1, TrevokLibException::TriggerModeInvalid, BadTrigger},
      {"IntegrationMode", 1, Accepted, nullptr},
      {"IntegrationMode", 0, TrevokLibException::IntegrationModeInvalid, NoIntegrationMode},
      {"IntegrationMode", 2, TrevokLibException::IntegrationModeInvalid, BadIntegrationMode},
      {"SyncOutMode", 2, Accepted, nullptr},
      {"SyncOutMode", 0, TrevokLibException::SyncOutModeInvalid, NoSync},
      {"SyncOutMode", 6, TrevokLibException::SyncOutModeInvalid, BadSync},
      {"SyncOutMode", -1, TrevokLibException::SyncOutModeInvalid, BadSync},
      {"AuxOutMode", 0, TrevokLibException::AuxOutModeInvalid, NoAux},
      {"AuxOutMode", 5, TrevokLibException::AuxOutModeInvalid, NoAux},
      {"AuxOutMode", 6, TrevokLibException::AuxOutModeInvalid, BadAux},
      {"OutCycleCount", 2, TrevokLibException::CycleCountingUnsupported, NoCycles},
      {"OutCycleCount", 0, TrevokLibException::CycleCountingUnsupported, NoCycles},
      {"ScanClockSpeed", 0, Accepted, nullptr},
      {"ScanClockSpeed", 1, Accepted, nullptr},
      {"ScanClockSpeed", 2, TrevokLibException::ScanClockSpeedInvalid, BadClock},
      // Model 12 has no internal trigger frequency: its range is empty.
      {"InternalTriggerFrequency", 1.0, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [0 .. 0] us."}}},
    {"Model5",
     {camera("KWBP005010001", "2.0")},
     {{"HardwareAveraging", 15, Accepted, nullptr},
      {"HardwareAveraging", 16, TrevokLibException::HardwareAveragingOutOfRange,
       "HW averaging must be in the range [0 .. 15]."},
      {"IntegrationTime", 5001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 5000] us."},
      {"SyncOutMode", 2, Accepted, nullptr},
      {"SyncOutMode", 1, TrevokLibException::SyncOutModeInvalid, NoSync}}},
    {"Model18Firmware8",
     {camera("KWBP018010001", "8.0")},
     {{"IntegrationTime", 400000, Accepted, nullptr},
      {"IntegrationTime", 400001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 400000] us."},
      {"HardwareAveraging", 8, Accepted, nullptr},
      {"HardwareAveraging", 9, TrevokLibException::HardwareAveragingOutOfRange, HwRange8},
      {"Resolution", 0, Accepted, nullptr},
      {"Resolution", 3, Accepted, nullptr},
      {"Resolution", 7, Accepted, nullptr},
      {"Resolution", -1, Accepted, nullptr},
      {"TriggerMode", 2, Accepted, nullptr},
      {"TriggerMode", 3, TrevokLibException::TriggerModeInvalid, BadTrigger},
      {"IntegrationMode", 0, Accepted, nullptr},
      {"IntegrationMode", 1, Accepted, nullptr},
      {"SyncOutMode", 4, Accepted, nullptr},
      {"SyncOutMode", 5, TrevokLibException::SyncOutModeInvalid, NoSync},
      {"AuxOutMode", 0, Accepted, nullptr},
      {"AuxOutMode", 5, Accepted, nullptr},
      {"AuxOutMode", 6, TrevokLibException::AuxOutModeInvalid, BadAux},
      {"OutCycleCount", 1, Accepted, nullptr},
      {"OutCycleCount", 31, Accepted, nullptr},
      {"OutCycleCount", 32, TrevokLibException::CycleCountOutOfRange, BadCycles},
      {"OutCycleCount", 0, TrevokLibException::CycleCountOutOfRange, BadCycles},
      {"ScanClockSpeed", 0, Accepted, nullptr},
      {"ScanClockSpeed", 5, TrevokLibException::ScanClockSpeedInvalid, BadClock},
      {"InternalTriggerFrequency", 2.4, Accepted, nullptr},
      {"InternalTriggerFrequency", 9000, Accepted, nullptr},
      {"InternalTriggerFrequency", 9000.5, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 9000] us."},
      {"InternalTriggerFrequency", 2.3, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 9000] us."}}},
    {"Model18Firmware5",
     {camera("KWBP018010001", "5.0")},
     {{"TriggerMode", 2, TrevokLibException::TriggerModeInvalid, NoTrigger},
      {"Resolution", 2, Accepted, nullptr}}},
    {"Model18Firmware4",
     {camera("KWBP018010001", "4.0")},
     {{"Resolution", 0, TrevokLibException::ResolutionUnsupported, NoResolution},
      {"IntegrationTime", 400000, Accepted, nullptr}}},
    {"Model18WithoutSensorFlag1",
     {camera("KWBP018010001", "8.0", "\"lineRateHz\": 0, \"sensorFlags\": 0")},
     {{"IntegrationMode", 0, TrevokLibException::IntegrationModeInvalid, NoIntegrationMode},
      {"IntegrationMode", 1, Accepted, nullptr},
      {"ScanClockSpeed", 0, TrevokLibException::ScanClockSpeedUnsupported, NoClock},
      {"ScanClockSpeed", 2, TrevokLibException::ScanClockSpeedUnsupported, NoClock}}},
    {"Model18SensorType4",
     {camera("KWBP018010001", "8.0", "\"lineRateHz\": 0, \"sensorType\": 4")},
     {{"InternalTriggerFrequency", 2300, Accepted, nullptr},
      {"InternalTriggerFrequency", 2301, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 2300] us."}}},
    {"Model18SensorType7",
     {camera("KWBP018010001", "8.0", "\"lineRateHz\": 0, \"sensorType\": 7")},
     {{"InternalTriggerFrequency", 4600, Accepted, nullptr},
      {"InternalTriggerFrequency", 4601, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 4600] us."}}},
    {"Model20",
     {camera("KWBP020010001", "1.0")},
     {{"IntegrationTime", 40, Accepted, nullptr},
      {"IntegrationTime", 39, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [40 .. 250000] us."},
      {"HardwareAveraging", 0, Accepted, nullptr},
      {"HardwareAveraging", 1, TrevokLibException::HardwareAveragingOutOfRange,
       "HW averaging must be in the range [0 .. 0]."},
      {"InternalTriggerFrequency", 0.5, Accepted, nullptr},
      {"InternalTriggerFrequency", 50, Accepted, nullptr},
      {"InternalTriggerFrequency", 0.4, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [0.5 .. 50] us."},
      {"SyncOutMode", 0, Accepted, nullptr},
      {"SyncOutMode", 1, TrevokLibException::SyncOutModeInvalid, NoSync},
      {"IntegrationMode", 1, TrevokLibException::IntegrationModeInvalid, NoIntegrationMode}}},
    {"Model24",
     {camera("KWBP024010001", "1.0", "\"lineRateHz\": 0, \"pixels\": 1024")},
     {{"IntegrationTime", 2000000, Accepted, nullptr},
      {"IntegrationTime", 29, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [30 .. 2000000] us."},
      {"InternalTriggerFrequency", 100, Accepted, nullptr},
      {"InternalTriggerFrequency", 100.5, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [0.5 .. 100] us."}}},
    {"Model33",
     {camera("KWBP033010001", "1.0")},
     {{"IntegrationTime", 1600000, Accepted, nullptr},
      {"IntegrationTime", 1600001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 1600000] us."},
      {"TriggerMode", 2, Accepted, nullptr},
      {"Resolution", 1, Accepted, nullptr}}},
    {"Model13Firmware1",
     {camera("KWBP013010001", "1.0")},
     {{"IntegrationTime", 50000, Accepted, nullptr},
      {"IntegrationTime", 50001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 50000] us."},
      {"TriggerMode", 2, Accepted, nullptr},
      {"InternalTriggerFrequency", 4000, Accepted, nullptr},
      {"InternalTriggerFrequency", 4001, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 4000] us."}}},
    {"Model13Firmware2",
     {camera("KWBP013010001", "2.0")},
     {{"IntegrationTime", 800000, Accepted, nullptr},
      {"IntegrationTime", 800001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 800000] us."}}},
    {"Model11Firmware3",
     {camera("KWBP011010001", "3.0")},
     {{"SyncOutMode", 1, Accepted, nullptr},
      {"SyncOutMode", 2, TrevokLibException::SyncOutModeInvalid, NoSync},
      {"IntegrationTime", 400000, Accepted, nullptr}}},
    {"Model11Firmware1",
     {camera("KWBP011010001", "1.0")},
     {{"SyncOutMode", 2, Accepted, nullptr},
      {"IntegrationTime", 5001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 5000] us."},
      {"InternalTriggerFrequency", 2.4, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [0 .. 0] us."}}},
    // Limits combine over the cameras: ranges narrow, mode sets intersect,
    // resolutions unite.
    {"Model18WithModel12",
     {camera("KWBP018010001", "8.0"), camera("KWBP012010002", "1.0")},
     {{"IntegrationTime", 5000, Accepted, nullptr},
      {"IntegrationTime", 5001, TrevokLibException::IntegrationTimeOutOfRange,
       "Integration time must be in the range [2 .. 5000] us."},
      {"Resolution", 0, Accepted, nullptr},
      {"SyncOutMode", 2, Accepted, nullptr},
      {"SyncOutMode", 3, TrevokLibException::SyncOutModeInvalid, NoSync},
      {"OutCycleCount", 5, TrevokLibException::CycleCountingUnsupported, NoCycles},
      {"AuxOutMode", 0, TrevokLibException::AuxOutModeInvalid, NoAux},
      {"TriggerMode", 2, TrevokLibException::TriggerModeInvalid, NoTrigger},
      {"IntegrationMode", 0, TrevokLibException::IntegrationModeInvalid, NoIntegrationMode},
      {"HardwareAveraging", 8, Accepted, nullptr},
      {"ScanClockSpeed", 1, Accepted, nullptr},
      {"InternalTriggerFrequency", 2.4, TrevokLibException::TriggerFrequencyOutOfRange,
       "Internal trigger frequency must be in the range [2.4 .. 0] us."}}},
    {"Model12WithModel5",
     {camera("KWBP012010001", "1.0"), camera("KWBP005010002", "2.0", "\"lineRateHz\": 0")},
     {{"HardwareAveraging", 8, Accepted, nullptr},
      {"HardwareAveraging", 9, TrevokLibException::HardwareAveragingOutOfRange, HwRange8},
      {"Resolution", 3, TrevokLibException::ResolutionUnsupported, NoResolution}}},
};

// The name generator turns each case into its own test, for example
// Models/SetterLimits.AcceptAndRejectWithTheModelsLimits/Model12; googletest rejects duplicate or
// non-identifier names.
INSTANTIATE_TEST_SUITE_P(Models, SetterLimits, ::testing::ValuesIn(setterCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

} // namespace
