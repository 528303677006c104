// Faults during runs: time-outs, corrupt streams, busy and vanished devices;
// each ends the run with MeasurementFailed and leaves the facade usable.
#include "E2eSupport.h"

#include "SimCamera.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "USBFtdiBackendRegistry.h"

#include <chrono>
#include <thread>

namespace {

class Faults : public BenchFixture
{
protected:
    // Writes a script that opens the camera with the given serial as camera 1 and master, with one
    // calculation named c that keeps its scans. The file name lets two scripts exist side by side
    // in one test.
    std::string singleCameraScript(const char* serial, const char* name = "script.xml")
    {
        return writeScript(script(std::string("<camera serial=\"") + serial +
                                  "\" number=\"1\" master=\"1\"/>\n"
                                  "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n"),
                           name);
    }

    // The virtual camera of the bench in use (once a facade has chosen the backend).
    static std::shared_ptr<SimCamera> simCamera(const char* serial)
    {
        // If the current backend is not a SimFtdiBus, the cast gives null and so does this helper.
        const auto bus = std::dynamic_pointer_cast<SimFtdiBus>(USBFtdiBackendRegistry::current());
        if (!bus)
            return nullptr;
        // Linear search over the bus's chips by serial. A matching chip whose instrument is not a
        // SimCamera also gives null, because the cast fails.
        for (const auto& chip : bus->chips()) {
            if (chip->serialNumber() == QLatin1String(serial))
                return std::dynamic_pointer_cast<SimCamera>(chip->instrument());
        }
        return nullptr;
    }

    // Sets the scan count, runs, and checks that calculation 0 kept exactly that many scans and
    // that a result can be read. Any library exception becomes a failure that carries its code and
    // description, so tests can wrap the call in ASSERT_TRUE or EXPECT_TRUE. Other exception types
    // are not caught.
    static ::testing::AssertionResult measures(TrevokLibDocument& document, int scans)
    {
        try {
            document.setScanCount(scans);
            document.runMeasurement();
            // getAllScans(0) works only when the script keeps scans, as singleCameraScript's does.
            if (document.getAllScans(0).size() != static_cast<size_t>(scans))
                return ::testing::AssertionFailure() << "wrong number of kept scans";
            // Only checks that reading the result does not throw; the values are not looked at.
            document.getResult(0);
        } catch (const TrevokLibException& e) {
            return ::testing::AssertionFailure() << e.getErrorCode() << ": " << e.getDescription();
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Faults, AStallEndsTheRunAfterTheTimeoutSetAndAFreshInitialiseMeasuresAgain)
{
    // Camera 1 stalls after its third scan, and camera 2 carries no fault. The second camera lets
    // the same facade move elsewhere after the failure.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"stall\", \"afterScans\": 3}]"),
                    benchCamera("KWBP012010002", "1.0", "\"lineRateHz\": 0")}));
    const std::string stalling = singleCameraScript("KWBP012010001", "stalling.xml");
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(stalling); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(300); }));
    // The two scans come before the stall, so this run succeeds. The fault's scan count goes on
    // across runs, so the next run gets only one scan: 2 + 1 = 3.
    ASSERT_TRUE(measures(document, 2));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(5); }));
    // Five scans are asked for, but nothing arrives after the third scan overall. The run
    // therefore ends once the 300 ms set above has passed, and the message quotes that value.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 300 ms)."));
    // The one scan of the failed run before the stall is kept.
    EXPECT_TRUE(succeeds([&] { document.getScan(0, 0); }));

    // The same facade on another camera of the bench.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010002", "other.xml")); }));
    // Four scans on the other camera show that the failure left neither the facade nor the bus
    // stuck.
    EXPECT_TRUE(measures(document, 4));
    // And back on the stalled camera: it is free again, and still stalled.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(stalling); }));
    // The time-out is set again after re-initialising, and the message must quote this new value.
    ASSERT_TRUE(succeeds([&] { document.setTimeout(200); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(1); }));
    // A single scan is enough to fail, because the camera already delivered its three scans before
    // the stall.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 200 ms)."));
}

TEST_F(Faults, TheDefaultTimeoutIsFourSeconds)
{
    // With afterScans 0 the stall comes before the first scan. No setTimeout is called, so the
    // message names the default of 4000 ms.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"stall\", \"afterScans\": 0}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(1); }));
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 4000 ms)."));
    // A failed run counts as no run: the result getter reports NoMeasurementData rather than a
    // partial result.
    EXPECT_TRUE(throwsLib([&] { document.getResult(0); }, TrevokLibException::NoMeasurementData,
                          "Measurement was not run. No data is available."));
}

TEST_F(Faults, TheLastTimeoutSetStaysInForceForLaterRuns)
{
    // The stall comes after two scans, so the first run of two succeeds and every later run fails.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"stall\", \"afterScans\": 2}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(250); }));
    ASSERT_TRUE(measures(document, 2));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(1); }));
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 250 ms)."));
    // The second failed run quotes the same 250 ms. Neither the earlier success nor the failure
    // resets the time-out.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 250 ms)."));
}

TEST_F(Faults, ExternalTriggerWithoutTriggersTimesOut)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(200); }));
    // The bench supplies no triggers, so even two scans wait out the 200 ms.
    ASSERT_TRUE(succeeds([&] { document.setTriggerMode(TrevokLibDocument::TriggerExternal); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 200 ms)."));
    // Switching back to internal triggering, without re-initialising, is enough for a run to
    // succeed.
    ASSERT_TRUE(succeeds([&] { document.setTriggerMode(TrevokLibDocument::TriggerInternal); }));
    EXPECT_TRUE(measures(document, 2));
}

TEST_F(Faults, ACorruptStreamFailsOneRunAndTheNextRunsSucceed)
{
    // A 512-pixel camera on firmware 8.0 whose stream is corrupted after three scans.
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 512, \"lineRateHz\": 0, "
                                "\"faults\": [{\"kind\": \"corruptStream\", \"afterScans\": 3}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP018010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(1000); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(8); }));
    // Eight scans are asked for. The corruption after the third ends the run with the stream
    // message, not with a time-out.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Communication stream is corrupted."));
    // Later runs of five and three scans both succeed, so the corruption does not come back.
    EXPECT_TRUE(measures(document, 5));
    EXPECT_TRUE(measures(document, 3));
}

TEST_F(Faults, ABadCompressedBlockFailsTheRunWithTheDecoderMessage)
{
    // The badPreamble fault breaks the compressed data after two scans, and the decoder's own text
    // becomes the run's message.
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 512, \"lineRateHz\": 0, "
                                "\"faults\": [{\"kind\": \"badPreamble\", \"afterScans\": 2}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP018010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(1000); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(6); }));
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Stream decompression failed (incorrect preamble)."));
    // A following run of four scans succeeds on the same facade.
    EXPECT_TRUE(measures(document, 4));
}

TEST_F(Faults, ABusyAnswerFailsTheRunAndTheNextRunSucceeds)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"busy\", \"afterScans\": 2}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(1000); }));
    // The camera streams its scans; the command after its second scan, the
    // stop at the end of the run, is answered busy.
    ASSERT_TRUE(succeeds([&] { document.setScanCount(4); }));
    // The device's busy text is passed through as the failure message of the whole run.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Target device is busy"));
    // Three scans succeed, so the camera accepts a new start after the busy answer.
    EXPECT_TRUE(measures(document, 3));
}

TEST_F(Faults, AnUnpluggedCameraFailsTheRunAndTheFacadeCloses)
{
    // The camera vanishes after three scans of a ten-scan run.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"unplug\", \"afterScans\": 3}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(500); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(10); }));
    // Only the code is checked here; the message is not pinned.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed));
    // A second run also fails with MeasurementFailed and not with NotInitialised, so the facade
    // still counts as initialised on the vanished camera.
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed));
    // Nothing catches here, so close() must not throw on a facade whose camera has gone.
    document.close();
    // Re-initialising cannot find the serial, because the unplugged camera stays off the bench.
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); },
                          TrevokLibException::DeviceOpenFailed,
                          "Camera KWBP012010001 was not found or is already in use."));
}

TEST_F(Faults, ABackgroundCaptureThatReceivesNothingTimesOutLikeARun)
{
    // A constant level of 900 on every pixel makes any subtracted background show up as an exact
    // drop.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 900}")}));
    // The script adds a background-subtraction preprocessor on camera 1. It does not keep scans,
    // so only results are read.
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                                "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(200); }));
    // Waiting for external triggers that never come.
    ASSERT_TRUE(succeeds([&] { document.setTriggerMode(TrevokLibDocument::TriggerExternal); }));
    // Background capture has its own code and wording but uses the time-out set above.
    EXPECT_TRUE(throwsLib([&] { document.captureBackground(3); }, TrevokLibException::BackgroundCaptureFailed,
                          "Background capture encountered a time-out (waited longer than 200 ms)."));

    // The camera is usable again, and the failed capture left no background.
    ASSERT_TRUE(succeeds([&] { document.setTriggerMode(TrevokLibDocument::TriggerInternal); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    // With no background stored, pixel 3 reads the raw level of 900.
    EXPECT_EQ(result[3], 900);
    // A capture under internal triggering succeeds, and the next run subtracts it: 900 - 900 = 0.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(3); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    EXPECT_EQ(result[3], 0);
}

TEST_F(Faults, AStallDuringABackgroundCaptureEndsItWithTheTimeout)
{
    // The stall comes after two scans, so a capture of five gets two scans and then waits out the
    // 300 ms.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"faults\": [{\"kind\": \"stall\", \"afterScans\": 2}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP012010001")); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(300); }));
    EXPECT_TRUE(throwsLib([&] { document.captureBackground(5); }, TrevokLibException::BackgroundCaptureFailed,
                          "Background capture encountered a time-out (waited longer than 300 ms)."));
    // A capture is no measurement.
    EXPECT_TRUE(throwsLib([&] { document.getResult(0); }, TrevokLibException::NoMeasurementData));
}

// A capture that fails on its first command returns at once; the commands
// that followed it must neither start the camera behind the next run's back
// nor open or close its stream. The virtual camera (on an FT2232H, whose
// command interface goes on while its data interface is stopped) takes
// 150 ms over the delay settings that follow the refused settings, so that
// they and the capture's start are still on their way when the run starts.
TEST_F(Faults, CommandsOfAFailedBackgroundCaptureDoNotReachTheNextRun)
{
    // The busy fault targets setProcessSettings with afterScans 0, so the capture's first settings
    // command is refused. The ramp gives pixel p of scan k the value 100 + p + 50k, as the check
    // at the end relies on.
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 64, \"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 100, "
                                "\"slope\": 1, \"scanStep\": 50}, \"faults\": [{\"kind\": \"busy\", \"afterScans\": 0, "
                                "\"command\": \"setProcessSettings\"}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript("KWBP018010001")); }));
    // Looked up only after initialiseScript, since the backend is chosen by the facade.
    const std::shared_ptr<SimCamera> camera = simCamera("KWBP018010001");
    ASSERT_TRUE(camera);
    // The observer sees each request and delays only delay-settings commands. It holds camera by
    // reference, which is fine because it is removed before camera goes out of scope.
    camera->setRequestObserver([&camera](const SimInstrument::Request& request) {
        if (camera->model().actionOf(request.command) == SimCameraModel::SetDelaySettings)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    EXPECT_TRUE(throwsLib([&] { document.captureBackground(5); }, TrevokLibException::BackgroundCaptureFailed,
                          "Target device is busy"));

    // The run starts while the delayed commands of the failed capture may still be on their way.
    ASSERT_TRUE(succeeds([&] { document.setScanCount(4); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    // Removed before the scans are read, so no later request is delayed.
    camera->setRequestObserver(nullptr);
    std::vector<std::vector<std::uint16_t>> all;
    ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
    ASSERT_EQ(all.size(), 4u);
    // Each run's scans must follow the ramp from scan 0; for example, scan 2 at pixel 9 reads 100
    // + 9 + 100 = 209. Any scan streamed before the run would show up here as extra or shifted
    // scans.
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(all[k][9], 100 + 9 + 50 * k) << "scan " << k;
}

// After a failed run the next run starts clean: its scans are its own,
// numbered from the start, with nothing left over from the failed one.
struct RecoveryCase
{
    // Also used as the instance's test name.
    const char* name;
    // Serial and firmware select which simulated camera the case runs on.
    const char* serial;
    const char* firmware;
    // Fault kind injected after three scans.
    const char* fault;
    // Expected length of every kept scan.
    int pixels;
    const char* message; // of the failed run
};

// gtest uses this overload to print a parameter, so failure output shows the case name.
void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecoveryAfterFault : public Faults, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryAfterFault, TheNextRunHoldsOnlyItsOwnScans)
{
    const RecoveryCase& c = GetParam();
    // The bench is built from the case: the same ramp as the capture test, plus the case's fault
    // after three scans of a twelve-scan run.
    useBench(bench({benchCamera(c.serial, c.firmware,
                                std::string("\"pixels\": ") + std::to_string(c.pixels) +
                                    ", \"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 100, "
                                    "\"slope\": 1, \"scanStep\": 50}, \"faults\": [{\"kind\": \"" +
                                    c.fault + "\", \"afterScans\": 3}]")}));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(singleCameraScript(c.serial)); }));
    ASSERT_TRUE(succeeds([&] { document.setTimeout(500); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(12); }));
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::MeasurementFailed, c.message));
    // Three runs of 4, 5 and 6 scans follow the failure. Each must hold exactly its own count,
    // with the ramp starting again at scan 0.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(succeeds([&] { document.setScanCount(4 + run); })) << run;
        ASSERT_TRUE(succeeds([&] { document.runMeasurement(); })) << run;
        std::vector<std::vector<std::uint16_t>> all;
        ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
        ASSERT_EQ(all.size(), static_cast<size_t>(4 + run));
        for (size_t k = 0; k < all.size(); ++k) {
            ASSERT_EQ(all[k].size(), static_cast<size_t>(c.pixels));
            // For example, run 1, scan 4, pixel 9 must read 100 + 9 + 200 = 309.
            EXPECT_EQ(all[k][9], 100 + 9 + 50 * k) << "run " << run << " scan " << k;
        }
    }
}

// The cases cover the 2048-pixel KWBP012 camera and the 512-pixel KWBP018 camera on firmware 8.0,
// 6.0 and 5.0, each paired with its fault's message.
const RecoveryCase recoveryCases[] = {
    {"CorruptPlainStream", "KWBP012010001", "1.0", "corruptStream", 2048, "Communication stream is corrupted."},
    {"CorruptCompressedStream", "KWBP018010001", "8.0", "corruptStream", 512, "Communication stream is corrupted."},
    {"CorruptCompressedStreamWithoutAlternateStop", "KWBP018010001", "6.0", "corruptStream", 512,
     "Communication stream is corrupted."},
    {"BadPreamble", "KWBP018010001", "8.0", "badPreamble", 512, "Stream decompression failed (incorrect preamble)."},
    {"BadPreambleWithoutAlternateStop", "KWBP018010001", "5.0", "badPreamble", 512,
     "Stream decompression failed (incorrect preamble)."},
};

// Each instance is named after its case's name field, which must therefore be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Faults, RecoveryAfterFault, ::testing::ValuesIn(recoveryCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST_F(Faults, ResettingAllDevicesUninitialisesEveryFacade)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0"),
                    benchCamera("KWBP012010002", "1.0", "\"lineRateHz\": 0")}));
    TrevokLibDocument first;
    TrevokLibDocument second;
    ASSERT_TRUE(succeeds([&] { first.initialiseScript(singleCameraScript("KWBP012010001", "one.xml")); }));
    ASSERT_TRUE(succeeds([&] { second.initialiseScript(singleCameraScript("KWBP012010002", "two.xml")); }));
    // Both resets are tried in turn through plain function pointers. They are called with no
    // object, so they act on every facade at once.
    for (const auto reset : {&TrevokLibDocument::resetAllDevices, &TrevokLibDocument::resetAllPorts}) {
        reset();
        // After a reset, both a run and a getter report NotInitialised, even though neither facade
        // was closed.
        EXPECT_TRUE(throwsLib([&] { first.runMeasurement(); }, TrevokLibException::NotInitialised));
        EXPECT_TRUE(throwsLib([&] { second.getResult(0); }, TrevokLibException::NotInitialised));
        // Every camera is free again.
        ASSERT_TRUE(succeeds([&] { second.initialiseScript(singleCameraScript("KWBP012010001", "one.xml")); }));
        EXPECT_TRUE(measures(second, 2));
        // The first facade likewise takes the camera the second one held before the reset.
        ASSERT_TRUE(succeeds([&] { first.initialiseScript(singleCameraScript("KWBP012010002", "two.xml")); }));
        EXPECT_TRUE(measures(first, 2));
    }
}

} // namespace
