// Soak run: many cycles of initialise, background capture, measurement and
// close through the exported interface, on a simulated bench of two cameras
// and a photodiode unit in synchronised integration.
//
//   build/bench/soak [CYCLES]        (default 200; a report every 50 cycles)
//
// After every report interval it prints the process's threads, the virtual
// FTDI handles the host holds open and the resident memory. It exits with
// status 1 when, after the first interval, the threads or open handles differ
// from the first interval's figures, or the resident memory has grown by more
// than a small allowance (allocator and Qt caches settle during the first
// cycles, so those are the reference).
#include "BenchFiles.h"
#include "SimFtdiBus.h"
#include "TrevokLibBackendSelection.h"
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

const int ReportEvery = 50;
const long HeapAllowanceKiB = 1024;
const long RssAllowanceKiB = 4096;

std::string writeFile(const std::string& name, const std::string& text)
{
    return BenchFiles::write("soak", name, text);
}

const char* const Bench = R"({"instruments": [
  {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0", "lineRateHz": 5000,
   "signal": {"shape": "ramp", "level": 1000, "slope": 4, "noise": 2, "seed": 7},
   "calibration": {"gainLow": 1.5, "offsetLow": 10}},
  {"kind": "camera", "serial": "KWBP018010002", "firmware": "8.0", "pixels": 2048, "lineRateHz": 5000,
   "signal": {"shape": "fringes", "level": 20000, "amplitude": 4000, "depths": [120, 400]}},
  {"kind": "pd", "serial": "KWBP006010003", "channel1": 1500, "channel2": 700}
]})";

const char* const Script = R"(<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config>
  <camera serial="KWBP012010001" number="1"/>
  <camera serial="KWBP018010002" number="2" master="1"/>
  <pd serial="KWBP006010003" number="1" ch1="1" ch2="1"/>
  <preprocessor camera="1" type="subtract_background"/>
  <preprocessor camera="1" type="calibrate"/>
  <calculation name="Spectrum">
    <normalise pdnorm="1:1"><measurement camera="1"/></normalise>
  </calculation>
  <calculation name="Depth profile" pdgate="1:2" gatestate="1">
    <magnitude><measurement camera="2" ifft="1"/></magnitude>
  </calculation>
</config>
)";

int threadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(tasks);
    }
    return count;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Bytes the program holds from the allocator: what a leak would raise, while
// the resident size also moves with the allocator's own caching.
long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int openHandles()
{
    const auto bus = std::dynamic_pointer_cast<SimFtdiBus>(USBFtdiBackendRegistry::current());
    return bus ? bus->openHandleCount() : -1;
}

void cycle(const std::string& script)
{
    TrevokLibDocument document;
    document.initialiseScript(script);
    document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    document.setTimeout(2000);
    document.captureBackground(20);
    document.setScanCount(200);
    document.runMeasurement();
    if (document.getResult(0).empty() || document.getResult(1).empty() || document.getPDValues(1, 1).size() != 200)
        throw std::runtime_error("a result is missing");
    document.close();
}

} // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
    if (cycles < ReportEvery) {
        std::fprintf(stderr, "usage: soak [CYCLES >= %d]\n", ReportEvery);
        return 2;
    }
    const std::string bench = writeFile("bench.json", Bench);
    const std::string script = writeFile("script.xml", Script);
    setenv("TREVOK_SIMULATION", bench.c_str(), 1);
    // The bench is built on first use; counting handles must not come first.
    TrevokLibBackendSelection::install();

    std::printf("%8s %8s %8s %12s %12s %10s\n", "cycles", "threads", "handles", "rss KiB", "heap KiB", "s/cycle");
    std::printf("%8d %8d %8d %12ld %12ld %10s\n", 0, threadCount(), openHandles(), residentKiB(), heapInUseKiB(),
                "-");
    int firstThreads = -1;
    int firstHandles = -1;
    long firstRss = -1;
    long firstHeap = -1;
    bool grew = false;
    auto intervalStart = std::chrono::steady_clock::now();
    try {
        for (int done = 1; done <= cycles; ++done) {
            cycle(script);
            if (done % ReportEvery != 0)
                continue;
            const auto now = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(now - intervalStart).count() / ReportEvery;
            intervalStart = now;
            const int threads = threadCount();
            const int handles = openHandles();
            const long rss = residentKiB();
            const long heap = heapInUseKiB();
            std::printf("%8d %8d %8d %12ld %12ld %10.3f\n", done, threads, handles, rss, heap, seconds);
            std::fflush(stdout);
            if (firstThreads < 0) {
                firstThreads = threads;
                firstHandles = handles;
                firstRss = rss;
                firstHeap = heap;
            } else if (threads != firstThreads || handles != firstHandles || heap > firstHeap + HeapAllowanceKiB ||
                       rss > firstRss + RssAllowanceKiB) {
                grew = true;
            }
        }
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "cycle failed: %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        grew = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cycle failed: %s\n", e.what());
        grew = true;
    }
    std::remove(bench.c_str());
    std::remove(script.c_str());
    if (grew) {
        std::printf("FAILED: threads, open handles or resident memory grew (or a cycle failed)\n");
        return 1;
    }
    std::printf("flat: threads, open handles and resident memory did not grow\n");
    return 0;
}
