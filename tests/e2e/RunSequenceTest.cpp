// Consecutive runs on instruments that differ in what their byte layouts
// leave open: when a camera answers its start, whether it keeps block
// requests made before a start, whether it counts every block request or
// only those made once a block is used up, and how late every answer
// comes. Each case runs five measurements after a first run, a failed run,
// a cancelled run or a background capture; every run must complete with
// every scan of its own measurement, in order, and nothing of an earlier one.
#include "E2eSupport.h"
#include "PairwiseCases.h"
#include "RunSequenceCase.h"

#include "SimBench.h"
#include "SimCamera.h"

#include <QString>

#include <future>
#include <mutex>
#include <thread>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace RunSequenceCase;

// Every value of every key for each kind; in the sanitizer builds, a set
// that still holds every pair of values.
std::vector<Case> cases()
{
    const std::vector<const char*> startAnswers = {"beforeData", "afterFirstRecord"};
    const std::vector<const char*> early = {"kept", "forgotten"};
    const std::vector<const char*> requests = {"counted", "whenUsedUp"};
    const std::vector<int> delays = {0, 3, 40};
    const std::vector<Before> befores = {Before::Nothing, Before::FailedRun, Before::CancelledRun,
                                         Before::BackgroundCapture};
    std::vector<Case> all;
    for (Kind kind : {Kind::BlockCamera, Kind::SingleInterfaceCamera, Kind::PhotodiodeUnit}) {
        const bool blocks = kind == Kind::BlockCamera;
        // Factors: start answer, early requests, block requests, delay, before.
        const std::vector<int> levels = {2, blocks ? 2 : 1, blocks ? 2 : 1, 3, 4};
        for (const std::vector<int>& row : PairwiseCases::rows(levels, !PairwiseCases::fullProduct())) {
            all.push_back(Case{kind, startAnswers[static_cast<size_t>(row[0])], early[static_cast<size_t>(row[1])],
                               requests[static_cast<size_t>(row[2])], delays[static_cast<size_t>(row[3])],
                               befores[static_cast<size_t>(row[4])]});
        }
    }
    return all;
}

class RunSequence : public BenchFixture, public ::testing::WithParamInterface<Case>
{
protected:
    void TearDown() override
    {
        m_document.close();
        BenchFixture::TearDown();
    }

    SmallBlocks m_smallBlocks;
    TrevokLibDocument m_document;
};

TEST_P(RunSequence, EveryRunCompletesWithItsOwnScans)
{
    const Case& c = GetParam();
    useBench(benchJson(c));
    ASSERT_TRUE(succeeds([&] { m_document.initialiseScript(writeScript(scriptXml(c))); }));
    Runner(m_document, c, SimBench::current()->camera(QString::fromStdString(cameraSerial(c)))).run();
}

INSTANTIATE_TEST_SUITE_P(OpenBehaviours, RunSequence, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return name(info.param); });

class RunOnBench : public BenchFixture
{
protected:
    TrevokLibDocument m_document;
};

TEST_F(RunOnBench, ACancelWhileASlaveStartsEndsTheRunAndTheNextRunTakesItsOwnScans)
{
    // The slave's answers come 100 ms after it took each command: the
    // cancel comes while the run waits for the slave's start, before the
    // master is started and before the run takes any scan.
    const std::string ramp = "\"lineRateHz\": 4000, \"signal\": {\"shape\": \"ramp\", \"level\": 100, \"scanStep\": 3}";
    const char* const slaveSerial = "KWBP012010002";
    useBench(bench({benchCamera(SyncedCameraSerial, "1.0", ramp),
                    benchCamera(slaveSerial, "1.0", ramp + ", \"answerDelayMs\": 100")}));
    ASSERT_TRUE(succeeds([&] {
        m_document.initialiseScript(writeScript(script(
            std::string("<camera serial=\"") + SyncedCameraSerial + "\" number=\"1\" master=\"1\"/>\n"
            "<camera serial=\"" + slaveSerial + "\" number=\"2\"/>\n"
            "<calculation name=\"scans\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n")));
        m_document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    }));
    const std::shared_ptr<SimCamera> slave = SimBench::current()->camera(QLatin1String(slaveSerial));
    ASSERT_TRUE(slave);
    auto started = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    slave->setRequestObserver([weak = std::weak_ptr<SimCamera>(slave), started, once](const SimInstrument::Request& request) {
        const std::shared_ptr<SimCamera> taken = weak.lock();
        if (taken && taken->model().actionOf(request.command) == SimCameraModel::StartMeasurement)
            std::call_once(*once, [&] { started->set_value(); });
    });
    std::thread canceller([&] {
        started->get_future().wait();
        m_document.cancelMeasurement();
    });
    m_document.setScanCount(1000);
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementCancelled,
                          "Measurement cancelled."));
    canceller.join();
    slave->setRequestObserver({});

    ASSERT_TRUE(succeeds([&] {
        m_document.setScanCount(ScansPerRun);
        m_document.runMeasurement();
    }));
    std::vector<std::vector<std::uint16_t>> scans;
    ASSERT_TRUE(succeeds([&] { scans = m_document.getAllScans(0); }));
    ASSERT_EQ(scans.size(), static_cast<size_t>(ScansPerRun));
    for (int k = 0; k < ScansPerRun; ++k)
        EXPECT_EQ(scans[static_cast<size_t>(k)][0], Level + Step * k) << "scan " << k;
}

TEST_F(RunOnBench, ARunWhoseProcessingLagsByTheWholeRunCompletesWithEveryScan)
{
    // The measuring thread is held up before its first scan set for longer
    // than the camera takes for the whole run: every scan waits.
    const int scans = 6000;
    useBench(bench({benchCamera(SingleCameraSerial, "1.0",
                                "\"pixels\": 64, \"lineRateHz\": 9000, "
                                "\"signal\": {\"shape\": \"ramp\", \"level\": 100, \"scanStep\": 3}")}));
    ASSERT_TRUE(succeeds([&] {
        m_document.initialiseScript(writeScript(script(std::string("<camera serial=\"") + SingleCameraSerial +
                                                       "\" number=\"1\" master=\"1\"/>\n"
                                                       "<calculation name=\"scans\" keepscans=\"1\">"
                                                       "<measurement camera=\"1\"/></calculation>\n")));
    }));
    const std::shared_ptr<SimCamera> camera = SimBench::current()->camera(QLatin1String(SingleCameraSerial));
    ASSERT_TRUE(camera);
    m_document.setProgressCallback([&](int done, int) {
        if (done == 0)
            camera->waitForScans(camera->scansStreamed() - camera->scansStreamedThisRun() + scans,
                                 std::chrono::seconds(10));
    });
    ASSERT_TRUE(succeeds([&] {
        m_document.setScanCount(scans);
        m_document.runMeasurement();
    }));
    m_document.setProgressCallback({});
    std::vector<std::vector<std::uint16_t>> kept;
    ASSERT_TRUE(succeeds([&] { kept = m_document.getAllScans(0); }));
    ASSERT_EQ(kept.size(), static_cast<size_t>(scans));
    for (int k = 0; k < scans; ++k)
        ASSERT_EQ(kept[static_cast<size_t>(k)][0], Level + Step * k) << "scan " << k;
}

} // namespace
