// Consecutive runs on instruments that differ in what their byte layouts
// leave open: when a camera answers its start, whether it keeps block
// requests made before a start, whether it counts every block request or
// only those made once a block is used up, and how late every answer
// comes. Each case runs five measurements after a first run, a failed run,
// a cancelled run or a background capture; every run must complete with
// every scan of its own measurement, in order, and nothing of an earlier one.
#include "E2eSupport.h"
#include "PairwiseCases.h"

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

enum class Kind { BlockCamera, SingleInterfaceCamera, PhotodiodeUnit };
enum class Before { Nothing, FailedRun, CancelledRun, BackgroundCapture };

struct Case
{
    Kind kind;
    const char* startAnswer;
    const char* earlyBlockRequests; // block cameras only
    const char* blockRequests;      // block cameras only
    int answerDelayMs;
    Before before;
};

const char* const BlockCameraSerial = "KWBP018010001";
const char* const SingleCameraSerial = "KWBP033010001";
const char* const SyncedCameraSerial = "KWBP012010001";
const char* const UnitSerial = "KWBP006010001";

const int RunsPerCase = 5;
const int ScansPerRun = 40;
// Blocks far smaller than a run, so that every run crosses several block boundaries.
const int SmallBlockSize = 256;
// Scan k of a measurement reads Level + Step·k at pixel 0.
const int Level = 100;
const int Step = 3;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::BlockCamera:
        return "BlockCamera";
    case Kind::SingleInterfaceCamera:
        return "SingleInterfaceCamera";
    case Kind::PhotodiodeUnit:
        return "PhotodiodeUnit";
    }
    return "";
}

const char* beforeName(Before before)
{
    switch (before) {
    case Before::Nothing:
        return "FirstRun";
    case Before::FailedRun:
        return "AfterFailedRun";
    case Before::CancelledRun:
        return "AfterCancelledRun";
    case Before::BackgroundCapture:
        return "AfterBackgroundCapture";
    }
    return "";
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    std::string name = std::string(kindName(c.kind)) + "_" + c.startAnswer;
    if (c.kind == Kind::BlockCamera)
        name += std::string("_") + c.earlyBlockRequests + "_" + c.blockRequests;
    return name + "_delay" + std::to_string(c.answerDelayMs) + "_" + beforeName(c.before);
}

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
    void SetUp() override
    {
        TrevokLibDocument::getUSBParameters(&m_latency, &m_transferSize, &m_blockSize);
        TrevokLibDocument::setUSBParameters(m_latency, m_transferSize, SmallBlockSize);
    }

    void TearDown() override
    {
        m_document.close();
        TrevokLibDocument::setUSBParameters(m_latency, m_transferSize, m_blockSize);
        BenchFixture::TearDown();
    }

    std::string cameraSerial() const
    {
        switch (GetParam().kind) {
        case Kind::BlockCamera:
            return BlockCameraSerial;
        case Kind::SingleInterfaceCamera:
            return SingleCameraSerial;
        case Kind::PhotodiodeUnit:
            return SyncedCameraSerial;
        }
        return {};
    }

    std::string benchFile() const
    {
        const Case& c = GetParam();
        std::string keys = "\"pixels\": 64, \"lineRateHz\": 4000, \"signal\": {\"shape\": \"ramp\", \"level\": " +
                           std::to_string(Level) + ", \"scanStep\": " + std::to_string(Step) +
                           "}, \"startAnswer\": \"" + c.startAnswer + "\"";
        if (c.kind == Kind::BlockCamera)
            keys += std::string(", \"earlyBlockRequests\": \"") + c.earlyBlockRequests + "\", \"blockRequests\": \"" +
                    c.blockRequests + "\"";
        if (c.kind != Kind::PhotodiodeUnit)
            keys += ", \"answerDelayMs\": " + std::to_string(c.answerDelayMs);
        const std::string firmware = c.kind == Kind::BlockCamera ? "8.0" : "1.0";
        std::vector<std::string> instruments = {benchCamera(cameraSerial(), firmware, keys)};
        if (c.kind == Kind::PhotodiodeUnit)
            instruments.push_back(std::string("{\"kind\": \"pd\", \"serial\": \"") + UnitSerial +
                                  "\", \"channel1\": 1000, \"channel1Step\": 1, \"answerDelayMs\": " +
                                  std::to_string(c.answerDelayMs) + "}");
        return bench(instruments);
    }

    std::string scriptBody() const
    {
        std::string body = "<camera serial=\"" + cameraSerial() + "\" number=\"1\" master=\"1\"/>\n";
        if (GetParam().kind == Kind::PhotodiodeUnit)
            body += std::string("<pd serial=\"") + UnitSerial + "\" number=\"2\" ch1=\"1\"/>\n";
        return body + "<calculation name=\"scans\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n";
    }

    std::shared_ptr<SimCamera> simCamera() const
    {
        const std::shared_ptr<SimBench> simulated = SimBench::current();
        return simulated ? simulated->camera(QString::fromStdString(cameraSerial())) : nullptr;
    }

    // A run that ends on a broken stream part way through.
    void failRun()
    {
        const std::shared_ptr<SimCamera> camera = simCamera();
        ASSERT_TRUE(camera);
        SimCameraConfig::Fault fault;
        fault.kind = SimCameraConfig::Fault::Kind::CorruptByte;
        fault.afterScans = camera->scansStreamed() + 10;
        camera->armFault(fault);
        m_document.setScanCount(2000);
        EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementFailed));
    }

    void cancelRun()
    {
        m_document.setProgressCallback([this](int done, int) {
            if (done >= 10)
                m_document.cancelMeasurement();
        });
        m_document.setScanCount(20000);
        EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementCancelled));
        m_document.setProgressCallback({});
    }

    // The run's kept scans are scans 0, 1, 2... of its own measurement.
    void expectOwnScans(int run)
    {
        std::vector<std::vector<std::uint16_t>> scans;
        ASSERT_TRUE(succeeds([&] { scans = m_document.getAllScans(0); })) << "run " << run;
        ASSERT_EQ(scans.size(), static_cast<size_t>(ScansPerRun)) << "run " << run;
        for (int k = 0; k < ScansPerRun; ++k) {
            ASSERT_FALSE(scans[static_cast<size_t>(k)].empty());
            ASSERT_EQ(scans[static_cast<size_t>(k)][0], Level + Step * k) << "run " << run << ", scan " << k;
        }
        if (GetParam().kind != Kind::PhotodiodeUnit)
            return;
        // The unit's samples step by 1 per scan from its start.
        std::vector<double> values;
        ASSERT_TRUE(succeeds([&] { values = m_document.getPDValues(2, 1); }));
        ASSERT_EQ(values.size(), static_cast<size_t>(ScansPerRun)) << "run " << run;
        if (m_firstUnitValue < 0)
            m_firstUnitValue = values[0];
        const double step = values.size() > 1 ? values[1] - values[0] : 0.0;
        EXPECT_GT(step, 0.0);
        for (int k = 0; k < ScansPerRun; ++k)
            ASSERT_DOUBLE_EQ(values[static_cast<size_t>(k)], m_firstUnitValue + step * k)
                << "run " << run << ", sample " << k;
    }

    TrevokLibDocument m_document;
    int m_latency = 0;
    int m_transferSize = 0;
    int m_blockSize = 0;
    double m_firstUnitValue = -1.0;
};

TEST_P(RunSequence, EveryRunCompletesWithItsOwnScans)
{
    useBench(benchFile());
    ASSERT_TRUE(succeeds([&] {
        m_document.initialiseScript(writeScript(script(scriptBody())));
        if (GetParam().kind == Kind::PhotodiodeUnit)
            m_document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    }));

    switch (GetParam().before) {
    case Before::Nothing:
        break;
    case Before::FailedRun:
        ASSERT_NO_FATAL_FAILURE(failRun());
        break;
    case Before::CancelledRun:
        ASSERT_NO_FATAL_FAILURE(cancelRun());
        break;
    case Before::BackgroundCapture:
        ASSERT_TRUE(succeeds([&] { m_document.captureBackground(20); }));
        break;
    }

    for (int run = 1; run <= RunsPerCase; ++run) {
        ASSERT_TRUE(succeeds([&] {
            m_document.setScanCount(ScansPerRun);
            m_document.runMeasurement();
        })) << "run " << run;
        ASSERT_NO_FATAL_FAILURE(expectOwnScans(run));
    }
}

INSTANTIATE_TEST_SUITE_P(OpenBehaviours, RunSequence, ::testing::ValuesIn(cases()), caseName);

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
