// Following a run or a background capture through the progress callback, and
// ending one early with cancelMeasurement() from another thread or from the
// callback: the instruments stop, no dump file stays, the document measures
// again.
#include "E2eSupport.h"

#include "SimBench.h"
#include "SimCamera.h"

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Serial of the only camera on the bench; the script written in SetUp names the same serial, and
// cameraStreams looks the camera up by it.
const char* const Serial = "KWBP005010001";

// What a progress callback saw, for the test and for a thread that waits for it.
class ProgressLog
{
public:
    // Appends under the lock, and notifies only after the inner scope has released it, so a woken
    // waitFor can take the mutex without waiting for record to return.
    void record(int done, int asked)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.emplace_back(done, asked);
        }
        m_changed.notify_all();
    }

    // True once a call reported at least `done` scans; false after ten seconds.
    bool waitFor(int done)
    {
        // The predicate looks only at the last recorded call, so it relies on the reported scan
        // count never going down; it is rechecked on every notification and on spurious wakeups,
        // and its value at the timeout is what gets returned.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return !m_calls.empty() && m_calls.back().first >= done; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    // Returns a copy made under the lock, so a test can inspect it while the measuring thread may
    // still be appending.
    std::vector<std::pair<int, int>> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, int>> m_calls;
};

class ProgressAndCancel : public BenchFixture
{
protected:
    // Builds a one-camera bench, a script with that camera as master and one calculation, and
    // initialises the document; a failed initialisation stops SetUp before the recording callback
    // is installed.
    void SetUp() override
    {
        // 2000 scans a second: a long run lasts long enough to be cancelled.
        useBench(bench({benchCamera(Serial, "2.0",
                                    "\"lineRateHz\": 2000, \"signal\": {\"shape\": \"ramp\", \"level\": 100, "
                                    "\"slope\": 30, \"scanStep\": 0}")}));
        m_script = writeScript(script("<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                                      "<calculation name=\"spectrum\"><measurement camera=\"1\"/></calculation>\n"));
        ASSERT_TRUE(succeeds([&] { m_document.initialiseScript(m_script); }));
        m_document.setProgressCallback([this](int done, int asked) { m_log.record(done, asked); });
    }

    static bool exists(const std::string& name) { return QFileInfo::exists(QString::fromStdString(name)); }

    // False when no simulated bench is current, otherwise whether the camera with Serial is still
    // streaming; the tests use it to check that a cancelled or failed run stopped the instrument.
    bool cameraStreams() const
    {
        const std::shared_ptr<SimBench> simulated = SimBench::current();
        return simulated && simulated->camera(QLatin1String(Serial))->isStreaming();
    }

    // The document measures normally afterwards.
    void expectNextRunSucceeds()
    {
        // The callback is removed first so the check run adds nothing to m_log.
        m_document.setProgressCallback({});
        ASSERT_TRUE(succeeds([&] {
            m_document.setScanCount(5);
            m_document.runMeasurement();
        }));
        std::vector<double> result;
        ASSERT_TRUE(succeeds([&] { result = m_document.getResult(0); }));
        ASSERT_EQ(result.size(), 1024u);
        // 130 matches level 100 plus one slope step of 30 at pixel 1; with scanStep 0 every scan
        // is alike, so the mean over five scans is the same value.
        EXPECT_EQ(result[1], 130.0);
    }

    std::string m_script;
    // Declared before m_document, so it is destroyed after the document whose callback captures it
    // through this.
    ProgressLog m_log;
    TrevokLibDocument m_document;
};

// From (0, asked) to (asked, asked), never backwards, for a run and for a capture.
void expectProgressFromZeroToAll(const std::vector<std::pair<int, int>>& calls, int asked)
{
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(0, asked));
    EXPECT_EQ(calls.back(), std::make_pair(asked, asked));
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, asked);
        EXPECT_GE(calls[i].first, calls[i - 1].first) << "call " << i;
    }
}

TEST_F(ProgressAndCancel, ARunReportsItsScanSetsFromZeroToTheCount)
{
    ASSERT_TRUE(succeeds([&] {
        m_document.setScanCount(40);
        m_document.runMeasurement();
    }));
    expectProgressFromZeroToAll(m_log.calls(), 40);
}

TEST_F(ProgressAndCancel, ABackgroundCaptureReportsItsScansFromZeroToTheCount)
{
    ASSERT_TRUE(succeeds([&] { m_document.captureBackground(30); }));
    expectProgressFromZeroToAll(m_log.calls(), 30);
}

TEST_F(ProgressAndCancel, ARemovedCallbackIsNotCalled)
{
    m_document.setProgressCallback({});
    ASSERT_TRUE(succeeds([&] {
        m_document.setScanCount(5);
        m_document.runMeasurement();
    }));
    EXPECT_TRUE(m_log.calls().empty());
}

// Each callback invocation tries six document calls and records each refusal; cancelMeasurement is
// the one call it is expected to make successfully.
TEST_F(ProgressAndCancel, TheCallbackCannotUseItsOwnDocumentButMayCancelIt)
{
    std::vector<TrevokLibException::ErrorCode> refused;
    m_document.setProgressCallback([&](int done, int) {
        const std::vector<std::function<void()>> calls = {
            [&] { m_document.getCalculationCount(); },
            [&] { m_document.setScanCount(3); },
            [&] { m_document.runMeasurement(); },
            [&] { m_document.close(); },
            [&] { m_document.setProgressCallback({}); },
            [&] { m_document.getInstruments(); },
        };
        for (const auto& call : calls) {
            try {
                call();
            } catch (const TrevokLibException& e) {
                refused.push_back(e.getErrorCode());
                EXPECT_STREQ(e.what(), "The document cannot be used from its own progress callback.");
            }
        }
        if (done >= 10)
            m_document.cancelMeasurement();
    });
    // At 2000 scans a second, 60000 scans would take thirty seconds, so only the cancel ends this
    // run within the test.
    m_document.setScanCount(60000);
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementCancelled,
                          "Measurement cancelled."));
    ASSERT_FALSE(refused.empty());
    // A call that does not throw is not recorded, so a count that is a multiple of six means that,
    // in each invocation, all six calls were refused.
    EXPECT_EQ(refused.size() % 6, 0u);
    for (TrevokLibException::ErrorCode code : refused)
        EXPECT_EQ(code, TrevokLibException::CalledFromProgressCallback);
    expectNextRunSucceeds();
}

TEST_F(ProgressAndCancel, AnExceptionLeavingTheCallbackCancelsTheRun)
{
    // Once three scans are reported, the callback throws a non-library exception; runMeasurement
    // must turn this into MeasurementCancelled rather than pass the runtime_error on.
    m_document.setProgressCallback([](int done, int) {
        if (done >= 3)
            throw std::runtime_error("host failure");
    });
    m_document.setScanCount(60000);
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementCancelled,
                          "Measurement cancelled."));
    EXPECT_FALSE(cameraStreams());
    expectNextRunSucceeds();
}

TEST_F(ProgressAndCancel, ACancelFromAnotherThreadEndsARunWithoutLeavingItsDumpFile)
{
    const std::string dump = path("scans.bin");
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, dump); }));
    m_document.setScanCount(60000);
    // Cancels only after at least 20 scans have been reported; if that wait times out, it does not
    // cancel, the run goes on to its full count, and the expectation below fails.
    std::thread canceller([&] {
        if (m_log.waitFor(20))
            m_document.cancelMeasurement();
    });
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementCancelled,
                          "Measurement cancelled."));
    // Joined before the log is read and before scope exit; destroying a joinable std::thread would
    // terminate the process.
    canceller.join();
    // A last count below 60000 shows that the run really ended early.
    EXPECT_LT(m_log.calls().back().first, 60000);
    EXPECT_FALSE(cameraStreams());
    EXPECT_FALSE(exists(dump));
    // Neither the dump file nor its .tmp companion may remain after the cancel.
    EXPECT_FALSE(exists(dump + ".tmp"));

    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, ""); }));
    expectNextRunSucceeds();
}

TEST_F(ProgressAndCancel, ACancelFromAnotherThreadEndsABackgroundCapture)
{
    std::thread canceller([&] {
        if (m_log.waitFor(20))
            m_document.cancelMeasurement();
    });
    EXPECT_TRUE(throwsLib([&] { m_document.captureBackground(60000); }, TrevokLibException::MeasurementCancelled,
                          "Measurement cancelled."));
    canceller.join();
    EXPECT_FALSE(cameraStreams());

    // Cleared so that the follow-up capture's progress is checked on its own, without the calls
    // from the cancelled capture.
    m_log.clear();
    ASSERT_TRUE(succeeds([&] { m_document.captureBackground(5); }));
    expectProgressFromZeroToAll(m_log.calls(), 5);
    expectNextRunSucceeds();
}

// A cancel on an uninitialised document, repeated cancels on an idle one, and a cancel after a
// finished run must all do nothing and not throw.
TEST_F(ProgressAndCancel, ACancelWithoutARunInProgressDoesNothing)
{
    TrevokLibDocument uninitialised;
    uninitialised.cancelMeasurement();

    m_document.cancelMeasurement();
    m_document.cancelMeasurement();
    ASSERT_TRUE(succeeds([&] {
        m_document.setScanCount(5);
        m_document.runMeasurement();
    }));
    m_document.cancelMeasurement();
    ASSERT_TRUE(succeeds([&] { m_document.captureBackground(5); }));
    // Ending at (5, 5) shows that the capture after the stray cancel ran to completion rather than
    // being cut short.
    EXPECT_EQ(m_log.calls().back(), std::make_pair(5, 5));
}

} // namespace
