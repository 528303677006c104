// Open-ended streams through the exported facade against the simulated
// bench: every scan set in order with its per-scan results, the latest set
// with a count of what was skipped, both forms (takeStreamSets and a
// callback), and every way a stream ends (stop, cancel, an instrument fault,
// a host too slow for every set, destruction), each leaving the instruments
// stopped and the document ready for the next run or stream.
#include "E2eSupport.h"

#include "SimBench.h"
#include "SimCamera.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Must match the serial written into the script below and the key that simCamera uses to find the
// simulated camera.
const char* const Serial = "KWBP005010001";
// Length that every result vector is checked to have, both in streamed sets and in the bounded run
// afterwards.
constexpr int Pixels = 1024;

// Pixel p of scan k reads 100 + 30 p + 2 k: each set's result tells which scan it is.
double expectedValue(int pixel, std::uint32_t counter)
{
    // Follows the ramp configured in useCamera (level 100, slope 30, scanStep 2): pixel 700 of
    // scan 3 reads 100 + 21000 + 6 = 21106.
    return 100.0 + 30.0 * pixel + 2.0 * static_cast<double>(counter);
}

// Each test gets a fresh bench, a script file and an initialised document; the document is held by
// pointer so that a test can destroy it and build another one.
class Stream : public BenchFixture
{
protected:
    // The default camera has no faults; StreamFault replaces this with an empty SetUp and calls
    // useCamera itself.
    void SetUp() override { useCamera(""); }

    // faults is appended inside the camera's JSON object right after the signal, so a non-empty
    // value must begin with a comma, as ", \"faults\": [...]" does.
    void useCamera(const std::string& faults)
    {
        useBench(bench({benchCamera(Serial, "2.0",
                                    "\"lineRateHz\": 2000, \"signal\": {\"shape\": \"ramp\", \"level\": 100, "
                                    "\"slope\": 30, \"scanStep\": 2}" +
                                        faults)}));
        // Names the bench camera as master number 1, with a single calculation, so every set
        // carries exactly one result.
        m_script = writeScript(script("<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                                      "<calculation name=\"spectrum\"><measurement camera=\"1\"/></calculation>\n"));
        m_document = std::make_unique<TrevokLibDocument>();
        ASSERT_TRUE(succeeds([&] { m_document->initialiseScript(m_script); }));
    }

    // Finds the simulated camera on the current bench by serial, so tests can read whether it
    // streams, how many scans it has made and the stops it has received.
    static std::shared_ptr<SimCamera> simCamera() { return SimBench::current()->camera(QLatin1String(Serial)); }
    static bool cameraStreams() { return simCamera()->isStreaming(); }

    // Takes `count` sets of the stream in order, checking that none is missing.
    ::testing::AssertionResult takeContiguous(int count, std::vector<TrevokLibDocument::StreamSet>& all)
    {
        // Filled again by every take; its elements are moved into all after each call.
        std::vector<TrevokLibDocument::StreamSet> sets;
        // A stream that delivers too few sets fails after 20 seconds instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // all may end up with more than count sets, because each take can return up to 50.
        while (static_cast<int>(all.size()) < count && std::chrono::steady_clock::now() < deadline) {
            try {
                m_document->takeStreamSets(sets, 50, 1000);
            } catch (const TrevokLibException& e) {
                // Turns a library exception into a failure that shows its code and description, so
                // the caller's ASSERT reports why the stream stopped.
                return ::testing::AssertionFailure() << "threw " << e.getErrorCode() << ": " << e.getDescription();
            }
            for (TrevokLibDocument::StreamSet& set : sets)
                all.push_back(std::move(set));
        }
        // The checks cover every set gathered, including those past count.
        for (size_t i = 0; i < all.size(); ++i) {
            const TrevokLibDocument::StreamSet& set = all[i];
            // Under every-set delivery nothing may be dropped: the set at position 3 must have
            // index 3 and skip nothing.
            if (set.index != static_cast<std::int64_t>(i) || set.skippedBefore != 0)
                return ::testing::AssertionFailure() << "set " << i << " has index " << set.index;
            // Consecutive sets must come from consecutive scans, so no scan is lost between two
            // sets.
            if (i > 0 && set.scanCounter != all[i - 1].scanCounter + 1)
                return ::testing::AssertionFailure() << "counter " << set.scanCounter << " after "
                                                     << all[i - 1].scanCounter;
            if (i > 0 && set.hostTimeSeconds < all[i - 1].hostTimeSeconds)
                return ::testing::AssertionFailure() << "host time went back at set " << i;
        }
        // Checked after the order checks, so a gap or a reordering is reported before a mere
        // shortfall.
        if (static_cast<int>(all.size()) < count)
            return ::testing::AssertionFailure() << "only " << all.size() << " sets arrived";
        return ::testing::AssertionSuccess();
    }

    // Each set's values are its own scan's, not a mean.
    static void expectPerScanResults(const TrevokLibDocument::StreamSet& set)
    {
        // One result for the script's single calculation, with a full spectrum and a single
        // counted entry equal to 1.
        ASSERT_EQ(set.results.size(), 1u);
        ASSERT_EQ(set.results[0].size(), static_cast<size_t>(Pixels));
        ASSERT_EQ(set.counted, std::vector<std::uint8_t>{1});
        EXPECT_TRUE(set.pdSynchronised.empty());
        // Each sample must match the ramp at the set's own scanCounter; a mean over several scans
        // would match a different counter instead.
        for (int pixel : {0, 1, 700})
            EXPECT_EQ(set.results[0][static_cast<size_t>(pixel)].real(), expectedValue(pixel, set.scanCounter))
                << "pixel " << pixel << " of counter " << set.scanCounter;
    }

    // The instruments are stopped and a bounded run measures as before.
    void expectCleanAfterwards()
    {
        // Whatever ended the stream, the simulated camera must have stopped.
        EXPECT_FALSE(cameraStreams());
        ASSERT_TRUE(succeeds([&] {
            // Five scans make a bounded run on the same document that streamed.
            m_document->setScanCount(5);
            m_document->runMeasurement();
        }));
        std::vector<double> result;
        ASSERT_TRUE(succeeds([&] { result = m_document->getResult(0); }));
        ASSERT_EQ(result.size(), static_cast<size_t>(Pixels));
        // Pixel 1 reads 130 plus 2 times the scan number, and the mean of the counters 0 to 4 is
        // 2, giving 134; this holds only if the run starts again from scan 0.
        EXPECT_EQ(result[1], 130.0 + 2.0 * 2.0); // the mean of scans 0 to 4
    }

    // Kept so that a new document can be initialised from the same file after the old one is
    // destroyed.
    std::string m_script;
    std::unique_ptr<TrevokLibDocument> m_document;
};

TEST_F(Stream, EverySetArrivesInOrderWithItsOwnResultUntilStopped)
{
    // Delivers every set through a buffer of 256.
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 256); }));
    std::vector<TrevokLibDocument::StreamSet> all;
    // 300 is more than the capacity of 256, so taking must keep pace with the camera for the sets
    // to arrive without a gap.
    ASSERT_TRUE(takeContiguous(300, all));
    // The first set delivered is the first scan.
    EXPECT_EQ(all.front().scanCounter, 0u);
    for (const TrevokLibDocument::StreamSet& set : all)
        expectPerScanResults(set);
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    // Once stopped, taking fails as it does when no stream was ever opened.
    EXPECT_TRUE(throwsLib([&] { m_document->takeStreamSets(all, 1, 0); }, TrevokLibException::MeasurementFailed,
                          "No stream is open."));
    expectCleanAfterwards();
}

TEST_F(Stream, RealPartsComeAsTheComplexValuesRealParts)
{
    // Two streams of the same scans, one of each form: set for set, the real
    // parts equal the complex values' real parts, and the other form is empty.
    std::vector<TrevokLibDocument::StreamSet> byForm[2];
    const TrevokLibDocument::StreamValueForm forms[] = {TrevokLibDocument::StreamComplexValues,
                                                        TrevokLibDocument::StreamRealParts};
    // Runs two streams back to back on one document, one for each value form, stopping each before
    // starting the next.
    for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 256, forms[f]); }));
        ASSERT_TRUE(takeContiguous(50, byForm[f]));
        ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    }
    for (const TrevokLibDocument::StreamSet& set : byForm[0]) {
        expectPerScanResults(set);
        EXPECT_TRUE(set.realResults.empty());
    }
    for (const TrevokLibDocument::StreamSet& set : byForm[1]) {
        // The real-parts form fills only realResults and leaves results empty, the reverse of the
        // complex form.
        EXPECT_TRUE(set.results.empty());
        ASSERT_EQ(set.realResults.size(), 1u);
        ASSERT_EQ(set.realResults[0].size(), static_cast<size_t>(Pixels));
        // Checks every pixel here, not just the three that expectPerScanResults samples.
        for (int pixel = 0; pixel < Pixels; ++pixel)
            ASSERT_EQ(set.realResults[0][static_cast<size_t>(pixel)], expectedValue(pixel, set.scanCounter))
                << "pixel " << pixel << " of counter " << set.scanCounter;
    }
    expectCleanAfterwards();
}

TEST_F(Stream, AWaitingHostIsWokenBySetsNotByItsTimeOut)
{
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 256); }));
    std::vector<TrevokLibDocument::StreamSet> sets;
    // The camera scans at 2 kHz: each take finds sets within milliseconds,
    // unless the stream forms them without waking the host.
    const auto start = std::chrono::steady_clock::now();
    // Each take must return at least one set. Three takes that each sat out their 10000 time-out
    // would run far past the 5-second bound below.
    for (int take = 0; take < 3; ++take)
        ASSERT_TRUE(succeeds([&] { EXPECT_GE(m_document->takeStreamSets(sets, 1000, 10000), 1); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
}

TEST_F(Stream, TheCallbackSeesEverySetUntilItReturnsFalse)
{
    std::vector<std::uint32_t> counters;
    ASSERT_TRUE(succeeds([&] {
        // stream blocks and calls the callback once per set, with a buffer of 64, until the
        // callback returns false.
        m_document->stream(TrevokLibDocument::StreamEverySet, 64, [&](const TrevokLibDocument::StreamSet& set) {
            expectPerScanResults(set);
            counters.push_back(set.scanCounter);
            // Returns false on the 150th set; the exact size checked below shows that no call
            // follows a false.
            return counters.size() < 150;
        });
    }));
    ASSERT_EQ(counters.size(), 150u);
    // Counters 0 to 149 in order: the callback form skips no set either.
    for (size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(counters[i], i);
    expectCleanAfterwards();
}

TEST_F(Stream, TheCallbackCannotUseItsDocumentAndAnExceptionStopsTheStream)
{
    std::vector<TrevokLibException::ErrorCode> refused;
    // The callback form with latest-set delivery; the callback throws on its first call.
    EXPECT_THROW(m_document->stream(TrevokLibDocument::StreamLatestSet, 1,
                                    [&](const TrevokLibDocument::StreamSet&) -> bool {
                                        try {
                                            // Calling the document from inside its own callback is
                                            // refused with CalledFromProgressCallback, and the
                                            // catch records the code so the test can check it.
                                            m_document->runMeasurement();
                                        } catch (const TrevokLibException& e) {
                                            refused.push_back(e.getErrorCode());
                                        }
                                        // stream must end the stream and let this exception
                                        // through with its type intact, which EXPECT_THROW checks.
                                        throw std::runtime_error("host failure");
                                    }),
                 std::runtime_error);
    // Exactly one refusal shows that the callback ran once: the exception ended the stream.
    EXPECT_EQ(refused, std::vector<TrevokLibException::ErrorCode>{TrevokLibException::CalledFromProgressCallback});
    expectCleanAfterwards();
}

TEST_F(Stream, TheLatestSetCountsWhatItSkippedForASlowHost)
{
    // Latest-set delivery with capacity 1 keeps only the newest set.
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamLatestSet, 1); }));
    std::vector<TrevokLibDocument::StreamSet> sets;
    std::int64_t previous = -1;
    std::int64_t skipped = 0;
    for (int take = 0; take < 5; ++take) {
        // The host looks away while the camera makes 40 more scans.
        ASSERT_TRUE(simCamera()->waitForScans(simCamera()->scansStreamed() + 40, std::chrono::seconds(10)));
        // Asks for up to 10 sets, but latest-set delivery yields just one.
        ASSERT_TRUE(succeeds([&] { m_document->takeStreamSets(sets, 10, 5000); }));
        ASSERT_EQ(sets.size(), 1u);
        const TrevokLibDocument::StreamSet& set = sets.front();
        // Nothing went unaccounted: the gap in the numbers is what was skipped.
        EXPECT_EQ(set.index - previous - 1, set.skippedBefore) << "take " << take;
        // The stream starts at scan 0, so a set's index equals its scan counter.
        EXPECT_EQ(set.scanCounter, static_cast<std::uint32_t>(set.index));
        expectPerScanResults(set);
        skipped += set.skippedBefore;
        previous = set.index;
    }
    // Five takes with 40 or more new scans each leave well over 150 skipped.
    EXPECT_GE(skipped, 5 * 30);
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    expectCleanAfterwards();
}

TEST_F(Stream, AHostTooSlowForEverySetGetsEverySetBeforeAClearError)
{
    // Counts the stops before the stream, so the library's own stop shows up as an increase.
    const int stopsBefore = simCamera()->received().stops;
    // A buffer of only 8, with nothing taken, fills up and makes the library end the stream.
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 8); }));
    // The host looks away until the library has stopped the camera: the
    // stream ended without it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins until the camera has received a stop or 10 seconds have passed, without taking
    // anything.
    while (simCamera()->received().stops == stopsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(simCamera()->received().stops, stopsBefore);
    std::vector<TrevokLibDocument::StreamSet> all;
    std::vector<TrevokLibDocument::StreamSet> sets;
    std::string message;
    // Keeps taking until the error; the 8 buffered sets must all come out before it.
    try {
        for (;;) {
            m_document->takeStreamSets(sets, 3, 5000);
            for (TrevokLibDocument::StreamSet& set : sets)
                all.push_back(std::move(set));
        }
    } catch (const TrevokLibException& e) {
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::MeasurementFailed);
        message = e.getDescription();
    }
    // rfind at position 0 tests that the message starts with this text; the 8 matches the
    // capacity.
    EXPECT_EQ(message.rfind("The host fell behind the stream: 8 scan sets (", 0), 0u) << message;
    // Exactly the capacity of 8 sets, scans 0 to 7, reach the host.
    ASSERT_EQ(all.size(), 8u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].scanCounter, i);
    expectCleanAfterwards();
}

TEST_F(Stream, ACancelFromAnotherThreadEndsTheStream)
{
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 256); }));
    std::mutex mutex;
    std::condition_variable changed;
    size_t taken = 0;
    // The other thread waits, by predicate, until 20 sets have been taken, then cancels; the
    // predicate guards against a notification that comes before the wait and against spurious
    // wake-ups.
    std::thread canceller([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return taken >= 20; }))
            m_document->cancelMeasurement();
    });
    std::vector<TrevokLibDocument::StreamSet> sets;
    EXPECT_TRUE(throwsLib(
        [&] {
            // Leaves the loop only through an exception; cancellation must make the next take
            // throw MeasurementCancelled.
            for (;;) {
                const int count = m_document->takeStreamSets(sets, 5, 5000);
                // The taking thread locks only after a take returns, so the canceller can hold the
                // lock while it cancels without blocking a take in progress.
                std::lock_guard<std::mutex> lock(mutex);
                taken += static_cast<size_t>(count);
                changed.notify_all();
            }
        },
        TrevokLibException::MeasurementCancelled, "Measurement cancelled."));
    // Joined before taken is read, so no other thread touches it any more.
    canceller.join();
    EXPECT_GE(taken, 20u);
    expectCleanAfterwards();
}

TEST_F(Stream, OneStreamAtATimeAndNoRunBesideIt)
{
    std::vector<TrevokLibDocument::StreamSet> sets;
    // Taking with no stream open fails.
    EXPECT_TRUE(throwsLib([&] { m_document->takeStreamSets(sets, 1, 0); }, TrevokLibException::MeasurementFailed,
                          "No stream is open."));
    // Capacity outside [1 .. 65536] is refused.
    EXPECT_TRUE(throwsLib([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 0); },
                          TrevokLibException::MeasurementFailed, "Stream capacity must be in the range [1 .. 65536]."));
    // An out-of-range policy value is refused before anything starts.
    EXPECT_TRUE(throwsLib([&] { m_document->startStream(static_cast<TrevokLibDocument::StreamPolicy>(7), 16); },
                          TrevokLibException::MeasurementFailed, "Invalid stream policy value."));
    EXPECT_TRUE(throwsLib(
        [&] {
            m_document->startStream(TrevokLibDocument::StreamEverySet, 16,
                                    static_cast<TrevokLibDocument::StreamValueForm>(2));
        },
        TrevokLibException::MeasurementFailed, "Invalid stream value form."));
    // A valid start, so the refusals that follow are caused by the open stream.
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 16); }));
    EXPECT_TRUE(throwsLib([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 16); },
                          TrevokLibException::MeasurementFailed, "A stream is open: stop it first."));
    EXPECT_TRUE(throwsLib([&] { m_document->runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "A stream is open: stop it first."));
    // Background capture is refused for the same reason, but with its own error code.
    EXPECT_TRUE(throwsLib([&] { m_document->captureBackground(3); }, TrevokLibException::BackgroundCaptureFailed,
                          "A stream is open: stop it first."));
    // A count of 0 is refused even while a stream is open.
    EXPECT_TRUE(throwsLib([&] { m_document->takeStreamSets(sets, 0, 0); }, TrevokLibException::MeasurementFailed,
                          "The number of sets to take must be 1 or more."));
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    // A second stop, with no stream open, also succeeds.
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    expectCleanAfterwards();
}

TEST_F(Stream, AStreamLeavesTheLastRunsResultsAlone)
{
    ASSERT_TRUE(succeeds([&] {
        m_document->setScanCount(5);
        m_document->runMeasurement();
    }));
    // Keeps the bounded run's result to compare after the stream.
    const std::vector<double> before = m_document->getResult(0);
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 64); }));
    std::vector<TrevokLibDocument::StreamSet> all;
    ASSERT_TRUE(takeContiguous(20, all));
    ASSERT_TRUE(succeeds([&] { m_document->stopStream(); }));
    // Streaming leaves the result of the last run unchanged.
    EXPECT_EQ(m_document->getResult(0), before);
}

TEST_F(Stream, DestroyingTheDocumentStopsItsStream)
{
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 64); }));
    std::vector<TrevokLibDocument::StreamSet> all;
    ASSERT_TRUE(takeContiguous(10, all));
    // Destroys the document while its stream is running; the camera must stop streaming.
    m_document.reset();
    EXPECT_FALSE(cameraStreams());
    // The camera is free for a new document.
    m_document = std::make_unique<TrevokLibDocument>();
    // Initialising a new document from the same script succeeds only if the old document let go of
    // the camera.
    ASSERT_TRUE(succeeds([&] { m_document->initialiseScript(m_script); }));
    expectCleanAfterwards();
}

// An instrument fault mid-stream: the sets before it, then its error.
struct FaultCase
{
    // Test name for the instance.
    const char* name;
    // JSON objects placed inside the camera's faults array.
    const char* faults;
    // The error description must start with this text.
    const char* messageStart;
    // Only when true does the test go on to prove that a bounded run works after the fault.
    bool measuresAfterwards;
};

class StreamFault : public Stream, public ::testing::WithParamInterface<FaultCase>
{
protected:
    // Skips Stream::SetUp, so the bench is built once, in the test, with this case's faults.
    void SetUp() override {}
};

TEST_P(StreamFault, EndsTheStreamWithItsErrorAfterTheSetsBeforeIt)
{
    const FaultCase& fault = GetParam();
    useCamera(std::string(", \"faults\": [") + fault.faults + "]");
    // A 300 time-out lets the stall case fail quickly, and that value appears in its expected
    // message.
    ASSERT_TRUE(succeeds([&] { m_document->setTimeout(300); }));
    // Capacity 1024 is far above the 20 scans before the fault, so the error comes from the fault,
    // not from a full buffer.
    ASSERT_TRUE(succeeds([&] { m_document->startStream(TrevokLibDocument::StreamEverySet, 1024); }));
    std::vector<TrevokLibDocument::StreamSet> sets;
    std::vector<std::uint32_t> counters;
    std::string message;
    try {
        for (;;) {
            m_document->takeStreamSets(sets, 100, 5000);
            for (const TrevokLibDocument::StreamSet& set : sets)
                counters.push_back(set.scanCounter);
        }
    } catch (const TrevokLibException& e) {
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::MeasurementFailed);
        message = e.getDescription();
    }
    EXPECT_EQ(message.rfind(fault.messageStart, 0), 0u) << message;
    // Between 1 and 20 sets: the faults take effect after 20 scans, and sets must start at scan 0
    // with no gaps.
    ASSERT_GE(counters.size(), 1u);
    EXPECT_LE(counters.size(), 20u);
    for (size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(counters[i], i);
    // Every fault leaves the camera stopped, even in the cases that do not measure afterwards.
    EXPECT_FALSE(cameraStreams());
    // Only corruptStream measures afterwards; stall and unplug stop here.
    if (fault.measuresAfterwards)
        expectCleanAfterwards();
}

// Each fault becomes its own test, named after the case, for example
// Faults/StreamFault.EndsTheStreamWithItsErrorAfterTheSetsBeforeIt/stall.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFault,
    ::testing::Values(FaultCase{"stall", "{\"kind\": \"stall\", \"afterScans\": 20}",
                                "Measurement encountered a time-out (waited longer than 300 ms).", false},
                      FaultCase{"corruptStream", "{\"kind\": \"corruptStream\", \"afterScans\": 20}",
                                "Communication stream is corrupted.", true},
                      FaultCase{"unplug", "{\"kind\": \"unplug\", \"afterScans\": 20}", "Communication error", false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
