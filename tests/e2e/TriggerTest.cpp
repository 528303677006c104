// External triggers through the exported facade: trigger mode 1 takes one
// scan per pulse and ends in the time-out when the pulses stop; trigger mode 2
// waits without limit for its first pulse, past the time-out, and then runs at
// the camera's pace. Pulses come from the bench's generator or from the test.
#include "E2eSupport.h"

#include "SimBench.h"
#include "SimCamera.h"

#include <chrono>
#include <future>
#include <memory>

namespace {

const char* const Serial = "KWBP018010001";

// A ramp that tells the scans apart: scan k of a run reads 500 + 2 p + 7 k.
std::string triggeredCamera(const std::string& trigger)
{
    std::string extra = "\"pixels\": 256, \"signal\": {\"shape\": \"ramp\", \"level\": 500, \"slope\": 2, \"scanStep\": 7}";
    if (!trigger.empty())
        extra += ", " + trigger;
    return benchCamera(Serial, "8.0", extra);
}

class Triggers : public BenchFixture
{
protected:
    ::testing::AssertionResult initialise(TrevokLibDocument::TriggerMode mode, int timeout)
    {
        const std::string file = writeScript(script(std::string("<camera serial=\"") + Serial +
                                                    "\" number=\"1\" master=\"1\"/>\n"
                                                    "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/>"
                                                    "</calculation>\n"));
        return succeeds([&] {
            m_document.initialiseScript(file);
            m_document.setTriggerMode(mode);
            m_document.setTimeout(timeout);
        });
    }

    // The kept scans 0..count-1 are scans 0..count-1 of the camera's run.
    ::testing::AssertionResult keptScansInOrder(int count)
    {
        for (int k = 0; k < count; ++k) {
            std::vector<double> scan;
            ::testing::AssertionResult got = succeeds([&] { scan = m_document.getScan(0, k); });
            if (!got)
                return got << " (scan " << k << ")";
            if (scan.size() != 256 || scan[10] != 500 + 2 * 10 + 7 * k)
                return ::testing::AssertionFailure() << "scan " << k << " is not the camera's scan " << k;
        }
        return ::testing::AssertionSuccess();
    }

    // The camera of the bench the facade built, once the script is initialised.
    static std::shared_ptr<SimCamera> simCamera()
    {
        const std::shared_ptr<SimBench> bench = SimBench::current();
        return bench ? bench->camera(QLatin1String(Serial)) : nullptr;
    }

    // Fires `pulses` on the camera as soon as it waits for them, on another thread.
    static std::future<bool> fireWhenWaiting(const std::shared_ptr<SimCamera>& camera, int pulses)
    {
        return std::async(std::launch::async, [camera, pulses] {
            return camera->waitUntilAwaitingTrigger(std::chrono::seconds(10)) && camera->fireTrigger(pulses);
        });
    }

    TrevokLibDocument m_document;
};

TEST_F(Triggers, TheBenchsPulsesMakeCompleteRunsAndCapturesInModesOneAndTwo)
{
    struct Case
    {
        const char* name;
        std::string trigger;
        TrevokLibDocument::TriggerMode mode;
        bool capture; // a background capture rather than a run
    };
    // The time-out is 150 ms; in mode 2 the first pulse comes 400 ms after the start.
    const Case cases[] = {
        {"run, mode 1, 500 pulses per second", "\"externalTriggerHz\": 500", TrevokLibDocument::TriggerExternal, false},
        {"run, mode 1, listed pulses", "\"triggerTimesMs\": [0, 20, 40, 60, 80, 100]", TrevokLibDocument::TriggerExternal,
         false},
        {"run, mode 2, a first pulse after the time-out", "\"triggerTimesMs\": [400]",
         TrevokLibDocument::TriggerExternalWait, false},
        {"capture, mode 1, 500 pulses per second", "\"externalTriggerHz\": 500", TrevokLibDocument::TriggerExternal,
         true},
        {"capture, mode 2, a first pulse after the time-out", "\"triggerTimesMs\": [400]",
         TrevokLibDocument::TriggerExternalWait, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useBench(bench({triggeredCamera(c.trigger)}));
        ASSERT_TRUE(initialise(c.mode, 150));
        if (c.capture) {
            EXPECT_TRUE(succeeds([&] { m_document.captureBackground(6); }));
        } else {
            ASSERT_TRUE(succeeds([&] {
                m_document.setScanCount(6);
                m_document.runMeasurement();
            }));
            EXPECT_EQ(m_document.getAllScans(0).size(), 6u);
            EXPECT_TRUE(keptScansInOrder(6));
        }
        m_document.close();
    }
}

TEST_F(Triggers, ModeOneEndsInTheTimeOutWhenThePulsesStop)
{
    useBench(bench({triggeredCamera("\"triggerTimesMs\": [0, 10, 20]")}));
    ASSERT_TRUE(initialise(TrevokLibDocument::TriggerExternal, 200));
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(5); }));
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 200 ms)."));
    // The three triggered scans made it.
    EXPECT_TRUE(keptScansInOrder(3));
}

TEST_F(Triggers, PulsesFiredByTheTestDriveModesOneAndTwo)
{
    useBench(bench({triggeredCamera("")}));
    const struct
    {
        TrevokLibDocument::TriggerMode mode;
        int pulses;
    } cases[] = {{TrevokLibDocument::TriggerExternal, 4}, {TrevokLibDocument::TriggerExternalWait, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(initialise(c.mode, 2000));
        const std::shared_ptr<SimCamera> camera = simCamera();
        ASSERT_TRUE(camera);
        std::future<bool> fired = fireWhenWaiting(camera, c.pulses);
        ASSERT_TRUE(succeeds([&] {
            m_document.setScanCount(4);
            m_document.runMeasurement();
        }));
        EXPECT_TRUE(fired.get());
        EXPECT_TRUE(keptScansInOrder(4));
    }
}

} // namespace
