// Every instrument fault crossed with every operation it can strike:
// initialisation, a measurement run and a background capture. Each cell
// checks that the operation fails with its error code and a message naming
// the cause, that it ends soon after the time-out, that no device stays
// held, that no dump file is left behind, and that the same facade
// initialises and measures normally once the fault is gone.
//
// Cells left out, because the fault cannot strike that operation:
// - stall, corrupt stream byte, bad compressed preamble: nothing streams
//   during initialisation;
// - unplug: the bench unplugs a chip after a number of streamed scans, so
//   during a run or a capture only; an instrument missing at initialisation
//   is the "in use" cell (same look-up, same message);
// - device in use, EEPROM serial, firmware, information page and
//   calibration checksum: met only when devices are opened and initialised,
//   never again during a run or a capture;
// - unsupported firmware on a photodiode unit: units accept every firmware;
// - malformed photodiode packet: units send samples only during runs; they
//   take no part in background captures;
// - unplugging a photodiode unit during a background capture: likewise.
//
// A calibration block whose checksum does not match is not an error: the
// camera keeps its neutral calibration. Its cell expects success and checks
// that the spoilt block was not applied.
//
// Recovery: faults that fire once (busy, corrupt byte, bad preamble,
// malformed packet) are spent, so the same document and bench measure again
// at once. Stalls, unplugged chips and faulty identities or stored data are
// for good on a bench, so the facade is closed and a clean bench (the same
// instruments without the fault) is swapped in before it initialises again.
#include "E2eSupport.h"

#include "SimFtdiBus.h"
#include "USBFtdiBackendRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <memory>

namespace {

const char* const Camera12 = "KWBP012010001"; // fixed 2048-pixel sensor, calibration in flash, FT232H
const char* const Camera18 = "KWBP018010001"; // compressed stream, alternate stop, FT2232H
const char* const Unit = "KWBP006010001";
const int Level = 1000;   // the constant signal every camera sees
const int TimeoutMs = 300;
// Normal runs wait as long as a host by default does, so that a loaded or
// instrumented machine does not turn a pause into a failure.
const int NormalTimeoutMs = 4000;
const int RunScans = 6;
const int BackgroundScans = 5;

enum class Operation { Initialise, Run, Background };
enum class Setup { Camera12, Camera18, Camera12WithUnit };

struct Cell
{
    const char* name;
    Operation operation;
    Setup setup;
    const char* cameraFirmware; // nullptr: the set-up's own
    const char* cameraFault;    // further camera keys of the faulty bench
    const char* unitFault;      // further unit keys of the faulty bench
    TrevokLibException::ErrorCode code; // NoError: the operation succeeds
    const char* message;                // the exact description, or
    bool exact;                         // false: a part of it that names the cause
    bool firesOnce;                     // the fault is spent once it has struck
};

void PrintTo(const Cell& cell, std::ostream* os)
{
    *os << cell.name;
}

const char* serialOf(Setup setup)
{
    return setup == Setup::Camera18 ? Camera18 : Camera12;
}

int pixelsOf(Setup setup)
{
    return setup == Setup::Camera18 ? 256 : 2048;
}

bool hasUnit(Setup setup)
{
    return setup == Setup::Camera12WithUnit;
}

const TrevokLibException::ErrorCode MeasurementFailed = TrevokLibException::MeasurementFailed;
const TrevokLibException::ErrorCode BackgroundFailed = TrevokLibException::BackgroundCaptureFailed;
const TrevokLibException::ErrorCode OpenFailed = TrevokLibException::DeviceOpenFailed;

const Cell cells[] = {
    // Stall: the stream stops for good.
    {"StallRun", Operation::Run, Setup::Camera12, nullptr, R"("faults": [{"kind": "stall", "afterScans": 2}])", "",
     MeasurementFailed, "Measurement encountered a time-out (waited longer than 300 ms).", true, false},
    {"StallBackground", Operation::Background, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "stall", "afterScans": 2}])", "", BackgroundFailed,
     "Background capture encountered a time-out (waited longer than 300 ms).", true, false},

    // A byte that starts no packet, in a plain and in a compressed stream.
    {"CorruptByteRun", Operation::Run, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "corruptStream", "afterScans": 2}])", "", MeasurementFailed,
     "Communication stream is corrupted.", true, true},
    {"CorruptByteRunCompressed", Operation::Run, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "corruptStream", "afterScans": 2}])", "", MeasurementFailed,
     "Communication stream is corrupted.", true, true},
    {"CorruptByteBackground", Operation::Background, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "corruptStream", "afterScans": 2}])", "", BackgroundFailed,
     "Communication stream is corrupted.", true, true},

    // A compressed block with preamble 15.
    {"BadPreambleRun", Operation::Run, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "badPreamble", "afterScans": 2}])", "", MeasurementFailed,
     "Stream decompression failed (incorrect preamble).", true, true},
    {"BadPreambleBackground", Operation::Background, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "badPreamble", "afterScans": 2}])", "", BackgroundFailed,
     "Stream decompression failed (incorrect preamble).", true, true},

    // Busy: the settings of a run or capture; at initialisation the sensor
    // configuration (read while the devices open) and the flash page that
    // holds the calibration (read while they initialise).
    {"BusySensorConfigurationInitialise", Operation::Initialise, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "busy", "afterScans": 0, "command": "readSensorConfiguration"}])", "", OpenFailed,
     "Target device is busy", true, true},
    {"BusyFlashPageInitialise", Operation::Initialise, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "busy", "afterScans": 0, "command": "readFlashPage"}])", "",
     TrevokLibException::DeviceInitialisationFailed, "Target device is busy", true, true},
    {"BusySettingsRun", Operation::Run, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "busy", "afterScans": 0, "command": "setProcessSettings"}])", "", MeasurementFailed,
     "Target device is busy", true, true},
    {"BusySettingsRunCompressed", Operation::Run, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "busy", "afterScans": 0, "command": "setProcessSettings"}])", "", MeasurementFailed,
     "Target device is busy", true, true},
    {"BusySettingsBackground", Operation::Background, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "busy", "afterScans": 0, "command": "setProcessSettings"}])", "", BackgroundFailed,
     "Target device is busy", true, true},

    // Unplugged in the middle of the stream.
    {"UnplugCameraRun", Operation::Run, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "unplug", "afterScans": 2}])", "", MeasurementFailed, "Communication error", true, false},
    {"UnplugCameraRunCompressed", Operation::Run, Setup::Camera18, nullptr,
     R"("faults": [{"kind": "unplug", "afterScans": 2}])", "", MeasurementFailed, "Communication error", true, false},
    {"UnplugUnitRun", Operation::Run, Setup::Camera12WithUnit, nullptr, "",
     R"("faults": [{"kind": "unplug", "afterScans": 2}])", MeasurementFailed, "Communication error", true, false},
    {"UnplugCameraBackground", Operation::Background, Setup::Camera12, nullptr,
     R"("faults": [{"kind": "unplug", "afterScans": 2}])", "", BackgroundFailed, "Communication error", true, false},

    // Held by another process.
    {"InUseCameraInitialise", Operation::Initialise, Setup::Camera12, nullptr, R"("inUse": true)", "", OpenFailed,
     "Camera KWBP012010001 was not found or is already in use.", true, false},
    {"InUseUnitInitialise", Operation::Initialise, Setup::Camera12WithUnit, nullptr, "", R"("inUse": true)",
     OpenFailed, "PD KWBP006010001 was not found or is already in use.", true, false},

    // An EEPROM serial number that does not parse: listed, but it does not open.
    {"EepromSerialCameraInitialise", Operation::Initialise, Setup::Camera18, nullptr,
     R"("eepromSerial": "garbage")", "", OpenFailed, "Camera KWBP018010001 was not found or is already in use.",
     true, false},
    {"EepromSerialUnitInitialise", Operation::Initialise, Setup::Camera12WithUnit, nullptr, "",
     R"("eepromSerial": "garbage")", OpenFailed, "PD KWBP006010001 was not found or is already in use.", true,
     false},

    {"UnsupportedFirmwareInitialise", Operation::Initialise, Setup::Camera18, "7.1", "", "", OpenFailed,
     "Camera KWBP018010001: Unsupported firmware version \"7.1\".", true, false},

    // Information pages that are not intact: wrong end bytes, no magic.
    {"InfoPageCameraInitialise", Operation::Initialise, Setup::Camera12, nullptr, R"("infoPage": "badEnd")", "",
     OpenFailed, "Camera KWBP012010001: Data from device is corrupt", true, false},
    {"InfoPageCompressedCameraInitialise", Operation::Initialise, Setup::Camera18, nullptr,
     R"("infoPage": "noMagic")", "", OpenFailed, "Camera KWBP018010001: Invalid serial number \"\" downloaded.",
     true, false},
    {"InfoPageUnitInitialise", Operation::Initialise, Setup::Camera12WithUnit, nullptr, "",
     R"("infoPage": "badEnd")", OpenFailed, "PD KWBP006010001: Data from device is corrupt", true, false},

    // A calibration whose checksum does not match: ignored, not an error.
    {"CalibrationChecksumInitialise", Operation::Initialise, Setup::Camera12, nullptr,
     R"("calibration": {"gainLow": 2, "offsetLow": 100, "corruptChecksum": true})", "", TrevokLibException::NoError,
     "", true, false},

    // A sample packet one byte too long.
    {"MalformedPacketRun", Operation::Run, Setup::Camera12WithUnit, nullptr, "",
     R"("faults": [{"kind": "malformedPacket", "afterScans": 1}])", MeasurementFailed,
     "PD KWBP006010001: Received a sample packet of", false, true},
};

class FaultMatrix : public BenchFixture, public ::testing::WithParamInterface<Cell>
{
protected:
    std::string benchFor(const Cell& cell, bool faulty) const
    {
        std::string cameraKeys = "\"pixels\": 256, \"signal\": {\"shape\": \"constant\", \"level\": " +
                                 std::to_string(Level) + "}";
        if (faulty && *cell.cameraFault)
            cameraKeys += std::string(", ") + cell.cameraFault;
        const char* firmware = cell.setup == Setup::Camera18 ? "8.0" : "1.0";
        if (faulty && cell.cameraFirmware)
            firmware = cell.cameraFirmware;
        std::vector<std::string> instruments = {benchCamera(serialOf(cell.setup), firmware, cameraKeys)};
        if (hasUnit(cell.setup)) {
            std::string unit = std::string("{\"kind\": \"pd\", \"serial\": \"") + Unit + "\"";
            if (faulty && *cell.unitFault)
                unit += std::string(", ") + cell.unitFault;
            instruments.push_back(unit + "}");
        }
        return bench(instruments);
    }

    std::string scriptFor(const Cell& cell)
    {
        std::string body = std::string("<camera serial=\"") + serialOf(cell.setup) +
                           "\" number=\"1\" master=\"1\"/>\n"
                           "<preprocessor camera=\"1\" type=\"calibrate\"/>\n";
        if (hasUnit(cell.setup))
            body += std::string("<pd serial=\"") + Unit + "\" number=\"1\" ch1=\"1\"/>\n";
        body += "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n";
        return writeScript(script(body));
    }

    // The bench in force, for what only it can tell.
    static std::shared_ptr<SimFtdiBus> currentBus()
    {
        return std::dynamic_pointer_cast<SimFtdiBus>(USBFtdiBackendRegistry::current());
    }

    std::string dumpDirectory() const { return path("dumps"); }
    std::string dumpFile() const { return dumpDirectory() + "/scans.bin"; }

    QStringList dumpDirectoryEntries() const
    {
        return QDir(QString::fromStdString(dumpDirectory()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Settings every run of a cell uses, after an initialisation.
    static void prepare(TrevokLibDocument& document, const Cell& cell, const std::string& dump, int scans)
    {
        document.setTimeout(TimeoutMs);
        // The cameras drive the unit only in synchronised integration.
        if (hasUnit(cell.setup))
            document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
        document.enableWriteScansToFile(0, dump);
        document.setScanCount(scans);
    }

    // A normal run on an initialised document: every scan kept, the level
    // measured, and the dump file under its final name only.
    ::testing::AssertionResult measuresNormally(TrevokLibDocument& document, const Cell& cell)
    {
        const int scans = 3;
        std::vector<double> result;
        std::vector<std::vector<std::uint16_t>> kept;
        try {
            prepare(document, cell, dumpFile(), scans);
            document.setTimeout(NormalTimeoutMs);
            document.runMeasurement();
            result = document.getResult(0);
            kept = document.getAllScans(0);
        } catch (const TrevokLibException& e) {
            return ::testing::AssertionFailure() << "code " << e.getErrorCode() << ": " << e.getDescription();
        }
        const size_t pixels = static_cast<size_t>(pixelsOf(cell.setup));
        if (result.size() != pixels || kept.size() != static_cast<size_t>(scans))
            return ::testing::AssertionFailure() << result.size() << " values, " << kept.size() << " kept scans";
        for (double value : result) {
            if (value != Level)
                return ::testing::AssertionFailure() << "a value of " << value << " instead of " << Level;
        }
        const QStringList entries = dumpDirectoryEntries();
        if (entries != QStringList{QStringLiteral("scans.bin")})
            return ::testing::AssertionFailure()
                   << "dump directory holds " << entries.join(QLatin1Char(' ')).toStdString();
        const qint64 size = QFileInfo(QString::fromStdString(dumpFile())).size();
        if (size != 4 + 2 * static_cast<qint64>(pixels) * scans)
            return ::testing::AssertionFailure() << "dump file of " << size << " bytes";
        QFile::remove(QString::fromStdString(dumpFile()));
        return ::testing::AssertionSuccess();
    }
};

TEST_P(FaultMatrix, FailsNamingTheCauseInTimeReleasesDevicesAndRecovers)
{
    const Cell& cell = GetParam();
    useBench(benchFor(cell, true));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dumpDirectory())));
    const std::string file = scriptFor(cell);
    TrevokLibDocument document;
    const std::shared_ptr<SimFtdiBus> faultyBus = currentBus();
    ASSERT_TRUE(faultyBus);

    if (cell.operation != Operation::Initialise) {
        ASSERT_TRUE(succeeds([&] {
            document.initialiseScript(file);
            prepare(document, cell, dumpFile(), cell.operation == Operation::Run ? RunScans : BackgroundScans);
        }));
    }

    // The operation under the fault.
    const auto started = std::chrono::steady_clock::now();
    bool threw = false;
    TrevokLibException caught;
    try {
        switch (cell.operation) {
        case Operation::Initialise:
            document.initialiseScript(file);
            break;
        case Operation::Run:
            document.runMeasurement();
            break;
        case Operation::Background:
            document.captureBackground(BackgroundScans);
            break;
        }
    } catch (const TrevokLibException& e) {
        threw = true;
        caught = e;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    if (cell.code == TrevokLibException::NoError) {
        EXPECT_FALSE(threw) << "code " << caught.getErrorCode() << ": " << caught.getDescription();
    } else {
        ASSERT_TRUE(threw) << "no failure";
        EXPECT_EQ(caught.getErrorCode(), cell.code) << caught.getDescription();
        if (cell.exact)
            EXPECT_EQ(caught.getDescription(), cell.message);
        else
            EXPECT_NE(caught.getDescription().find(cell.message), std::string::npos) << caught.getDescription();
        EXPECT_FALSE(caught.getFileName().empty());
        EXPECT_GT(caught.getLineNumber(), 0);
    }
    EXPECT_LE(elapsed.count(), TimeoutMs + 1000);
    // No dump file under either name: the operation failed, or was no run.
    EXPECT_TRUE(dumpDirectoryEntries().isEmpty()) << dumpDirectoryEntries().join(QLatin1Char(' ')).toStdString();

    if (cell.operation == Operation::Initialise && threw) {
        // A failed initialisation leaves the facade uninitialised and every device closed.
        EXPECT_EQ(faultyBus->openHandleCount(), 0);
        EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::NotInitialised,
                              "Not initialised."));
    } else if (!threw || cell.firesOnce) {
        // The fault is spent: the document measures again as it is.
        EXPECT_TRUE(measuresNormally(document, cell));
    }
    document.close();
    EXPECT_EQ(faultyBus->openHandleCount(), 0);

    // The same facade, once the fault is gone.
    if (!cell.firesOnce)
        useBench(benchFor(cell, false));
    const std::shared_ptr<SimFtdiBus> bus = currentBus();
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    EXPECT_TRUE(measuresNormally(document, cell));
    document.close();
    EXPECT_EQ(bus->openHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(cells),
                         [](const ::testing::TestParamInfo<Cell>& info) { return std::string(info.param.name); });

} // namespace
