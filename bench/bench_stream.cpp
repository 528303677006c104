// Streams through the exported interface on a simulated bench, each figure
// beside its goal:
//
//   build/bench/bench_stream                (3 s per part)
//   build/bench/bench_stream --seconds 60   (60 s per part)
//
// One camera of 2,048 pixels paced at 9,000 scans/s, one calculation of its scans:
// 1. a bounded run of the same length: the library's CPU time per scan set;
// 2. a stream with the every-set policy, of real parts (as a host of real
//    spectra takes them, and Python by default) and of complex values: no set
//    lost (counters contiguous, as many sets as the camera made), and the
//    library's CPU per set against the bounded run's (goal at most 1.5 times);
// 3. a stream with the latest-set policy and a host that takes a set every
//    50 ms: the resident memory flat (goal: grows less than 8 MiB) and the
//    skipped count right (every gap in the set numbers is what was skipped).
//
// The simulated camera runs in this process: its threads ("sim-...") are
// left out of the library's CPU time.
#include "BenchCpu.h"
#include "BenchFiles.h"
#include "BenchStreamSetup.h"
#include "TrevokLibDocument.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using BenchStreamSetup::Rate;

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The library's CPU per scan set of bounded runs lasting `seconds` in all.
double boundedRun(TrevokLibDocument& document, double seconds)
{
    const long long total = static_cast<long long>(seconds * Rate);
    const double cpuStart = BenchCpu::librarySeconds();
    long long done = 0;
    while (done < total) {
        const int scans = static_cast<int>(std::min<long long>(60000, total - done));
        document.setScanCount(scans);
        document.runMeasurement();
        done += scans;
    }
    const double perSet = (BenchCpu::librarySeconds() - cpuStart) / static_cast<double>(total);
    std::printf("bounded run        %8lld sets: library CPU %6.1f us per set\n", total, perSet * 1e6);
    return perSet;
}

void everySet(TrevokLibDocument& document, double seconds, double boundedPerSet,
              TrevokLibDocument::StreamValueForm values)
{
    std::vector<TrevokLibDocument::StreamSet> sets;
    long long taken = 0;
    long long holes = 0;
    std::uint32_t next = 0;
    const double cpuStart = BenchCpu::librarySeconds();
    const auto start = std::chrono::steady_clock::now();
    document.startStream(TrevokLibDocument::StreamEverySet, 4096, values);
    while (secondsSince(start) < seconds) {
        document.takeStreamSets(sets, 1024, 100);
        for (const TrevokLibDocument::StreamSet& set : sets) {
            if (set.scanCounter != next)
                ++holes;
            next = set.scanCounter + 1;
        }
        taken += static_cast<long long>(sets.size());
    }
    document.stopStream();
    const double elapsed = secondsSince(start);
    const double perSet = (BenchCpu::librarySeconds() - cpuStart) / static_cast<double>(std::max<long long>(taken, 1));
    const double ratio = perSet / boundedPerSet;
    std::printf("every set, %-8s %8lld sets in %.1f s (%.0f sets/s), %lld gaps in the counters   goal 0 gaps: %s\n",
                values == TrevokLibDocument::StreamRealParts ? "real" : "complex", taken, elapsed,
                static_cast<double>(taken) / elapsed, holes, holes == 0 ? "met" : "MISSED");
    std::printf("                   library CPU %6.1f us per set, %.2f x the bounded run's            goal <= 1.5 x: %s\n",
                perSet * 1e6, ratio, ratio <= 1.5 ? "met" : "MISSED");
}

void latestSet(TrevokLibDocument& document, double seconds)
{
    std::vector<TrevokLibDocument::StreamSet> sets;
    document.startStream(TrevokLibDocument::StreamLatestSet, 1);
    const auto start = std::chrono::steady_clock::now();
    double memoryAtFirst = 0.0;
    std::int64_t previous = -1;
    std::int64_t skipped = 0;
    long long taken = 0;
    long long wrongCounts = 0;
    while (secondsSince(start) < seconds) {
        // The host's pace: one set every 50 ms, as a display draws.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (document.takeStreamSets(sets, 1, 1000) == 0)
            continue;
        const TrevokLibDocument::StreamSet& set = sets.front();
        if (set.index - previous - 1 != set.skippedBefore)
            ++wrongCounts;
        skipped += set.skippedBefore;
        previous = set.index;
        if (++taken == 2)
            memoryAtFirst = residentMiB();
    }
    const double growth = residentMiB() - memoryAtFirst;
    document.stopStream();
    std::printf("latest set         %8lld sets taken, %lld skipped, %lld wrong skip counts        goal 0 wrong: %s\n",
                taken, static_cast<long long>(skipped), wrongCounts, wrongCounts == 0 ? "met" : "MISSED");
    std::printf("                   resident memory grew %.2f MiB while streaming                  goal < 8 MiB: %s\n",
                growth, growth < 8.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = BenchStreamSetup::seconds(argc, argv, "bench_stream");
    if (seconds == 0.0)
        return 2;
    const std::string script = BenchStreamSetup::oneCameraScript("stream");
    std::printf("bench_stream: 2048 pixels at %d scans/s, %.0f s per part; build %s\n", Rate, seconds,
                TREVOK_BENCH_BUILD);
    try {
        TrevokLibDocument document;
        document.initialiseScript(script);
        const double boundedPerSet = boundedRun(document, seconds);
        everySet(document, seconds, boundedPerSet, TrevokLibDocument::StreamRealParts);
        everySet(document, seconds, boundedPerSet, TrevokLibDocument::StreamComplexValues);
        latestSet(document, seconds);
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        return 1;
    }
    return 0;
}
