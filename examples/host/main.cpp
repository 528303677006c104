// A host application of the Trevok driver library. It uses only the exported
// header: it reads the library version and the USB tuning values, and shows
// how failures arrive as TrevokLibException.
//
// Run with a script file to initialise from it and measure:
//   trevok_host_example [SCRIPT.xml]
// It follows a 20,000-scan run's progress, cancels it from another thread
// once a tenth is done, and then measures again on the same document. (On
// the simulated bench: TREVOK_SIMULATION=examples/bench/demo.json with
// examples/scripts/demo.xml.)
// Exits 0 when every call behaved as the library documents.
#include <TrevokLibDocument.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

int s_failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::cerr << "unexpected: " << what << "\n";
        ++s_failures;
    }
}

void report(const TrevokLibException& e)
{
    std::cout << "  error " << e.getErrorCode() << ": " << e.getDescription() << " (" << e.getFileName() << ":"
              << e.getLineNumber() << ")\n";
}

// The progress of the run in progress, handed from the measuring thread to
// the thread that decides to cancel.
class ProgressMonitor
{
public:
    // The progress callback: runs on the measuring thread.
    void update(int done, int asked)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = done;
            m_asked = asked;
        }
        m_changed.notify_all();
    }

    // Blocks until `done` scans are reported.
    void waitFor(int done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= done; });
    }

    int done()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
    int m_asked = 0;
};

// Starts a 20,000-scan run, cancels it from another thread once 2,000 scans
// are done, then runs 100 scans on the same document.
void measureAndCancel(TrevokLibDocument& document)
{
    const int scans = 20000;
    ProgressMonitor monitor;
    document.setProgressCallback([&monitor](int done, int asked) { monitor.update(done, asked); });
    document.setScanCount(scans);
    std::thread canceller([&] {
        monitor.waitFor(scans / 10);
        document.cancelMeasurement();
    });
    try {
        document.runMeasurement();
        check(false, "the cancelled run ended normally");
    } catch (const TrevokLibException& e) {
        report(e);
        check(e.getErrorCode() == TrevokLibException::MeasurementCancelled, "MeasurementCancelled");
    }
    canceller.join();
    std::cout << "cancelled after " << monitor.done() << " of " << scans << " scans\n";
    check(monitor.done() < scans, "the run ended early");

    document.setProgressCallback({});
    document.setScanCount(100);
    document.runMeasurement();
    std::cout << "next run: calculation 0 has " << document.getResult(0).size() << " points\n";
}

} // namespace

int main(int argc, char** argv)
{
    int major = 0;
    int minor = 0;
    TrevokLibDocument::getVersion(&major, &minor);
    std::cout << "library version " << major << "." << minor << "\n";
    check(major == 9 && minor == 4, "version 9.4");

    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    std::cout << "USB latency " << latency << " ms, transfer size " << transferSize << ", block size "
              << blockSize << "\n";

    TrevokLibDocument document;
    if (argc > 1) {
        try {
            document.initialiseScript(argv[1]);
            // Several cameras, or cameras with photodiode units, measure on one
            // sync line; cameras that cannot keep free running.
            try {
                document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
            } catch (const TrevokLibException& e) {
                if (e.getErrorCode() != TrevokLibException::IntegrationModeInvalid)
                    throw;
            }
            measureAndCancel(document);
        } catch (const TrevokLibException& e) {
            report(e);
            return 1;
        }
        std::cout << (s_failures == 0 ? "host example: ok\n" : "host example: FAILED\n");
        return s_failures == 0 ? 0 : 1;
    }

    // Without a script the document is not initialised: every operation says so.
    try {
        document.runMeasurement();
        check(false, "runMeasurement without initialisation");
    } catch (const TrevokLibException& e) {
        report(e);
        check(e.getErrorCode() == TrevokLibException::NotInitialised, "NotInitialised");
        check(e.getDescription() == "Not initialised.", "the NotInitialised text");
    }
    try {
        document.setScanCount(10);
        check(false, "setScanCount without initialisation");
    } catch (const TrevokLibException& e) {
        check(e.getErrorCode() == TrevokLibException::NotInitialised, "NotInitialised from a setter");
    }
    document.close();
    document.close();

    std::cout << (s_failures == 0 ? "host example: ok\n" : "host example: FAILED\n");
    return s_failures == 0 ? 0 : 1;
}
