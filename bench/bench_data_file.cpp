// The HDF5 run file of a long kept run: 60,000 scans of 2,048 pixels, kept,
// from one camera paced at 9,000 scans per second (6.7 s), written with
// TrevokDataFileWriter as trevok measure --out FILE.h5 writes it.
//
//   build/bench/bench_data_file [SCANS]     (default 60000)
//
// Prints, each beside its goal: the file's size over the size of the values
// it holds (no space that grows faster than the rows), the time the write
// takes over the time the run took, and the write's rate for half the scans
// and for all of them (a write that grows with the square of the rows slows
// down as the file grows).
#include "BenchFiles.h"
#include "TrevokDataFileWriter.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

const int Pixels = 2048;

std::string writeFile(const std::string& name, const std::string& text)
{
    return BenchFiles::write("bench_data_file", name, text);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system CPU time of the process so far.
std::pair<double, double> cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

struct Written
{
    double runSeconds;
    double writeSeconds;
    double fileBytes;
    double writeUserSeconds;   // the writer's own work
    double writeSystemSeconds; // the system's: pages for the file
};

Written runAndWrite(const std::string& script, int scans)
{
    TrevokLibDocument document;
    TrevokRunRecorder recorder;
    recorder.initialisingScript(script);
    document.initialiseScript(script);
    document.setScanCount(scans);
    recorder.applied("scan_count", scans);
    recorder.runStarting();
    const auto runStart = std::chrono::steady_clock::now();
    document.runMeasurement();
    const double runSeconds = secondsSince(runStart);
    recorder.runCompleted();

    const std::string file = writeFile("run.h5", "");
    const auto writeStart = std::chrono::steady_clock::now();
    const auto cpuStart = cpuSeconds();
    TrevokDataFileWriter::write(file, document, recorder.record());
    const double writeSeconds = secondsSince(writeStart);
    const auto cpuEnd = cpuSeconds();
    struct stat status{};
    stat(file.c_str(), &status);
    std::remove(file.c_str());
    return {runSeconds, writeSeconds, static_cast<double>(status.st_size), cpuEnd.first - cpuStart.first,
            cpuEnd.second - cpuStart.second};
}

} // namespace

int main(int argc, char** argv)
{
    const int scans = argc > 1 ? std::atoi(argv[1]) : 60000;
    if (scans < 2 || scans > 60000) {
        std::fprintf(stderr, "usage: bench_data_file [SCANS]   (2 to 60000)\n");
        return 2;
    }
    setenv("TREVOK_SIMULATION",
           writeFile("bench.json", R"({"instruments": [{"kind": "camera", "serial": "KWBP018010001",
               "firmware": "4.0", "pixels": 2048, "lineRateHz": 9000,
               "signal": {"shape": "fringes", "level": 20000, "amplitude": 3000, "depths": [200]}}]})")
               .c_str(),
           1);
    const std::string script = writeFile(
        "script.xml", R"(<!DOCTYPE TrevokScript><config><camera serial="KWBP018010001" number="1" master="1"/>
            <calculation name="spectrum" keepscans="1"><measurement camera="1"/></calculation></config>)");
    try {
        const Written half = runAndWrite(script, scans / 2);
        const Written all = runAndWrite(script, scans);
        // Kept scans and the result, and the two axes, as float64 and int64.
        const double values = (static_cast<double>(scans) + 3) * Pixels * 8;
        const double halfRate = scans / 2 * Pixels * 8 / half.writeSeconds / 1e6;
        const double allRate = scans * Pixels * 8.0 / all.writeSeconds / 1e6;
        std::printf("%d kept scans of %d pixels: run %.2f s, write %.2f s (CPU: %.2f s user, %.2f s system), "
                    "file %.1f MB\n",
                    scans, Pixels, all.runSeconds, all.writeSeconds, all.writeUserSeconds, all.writeSystemSeconds,
                    all.fileBytes / 1e6);
        std::printf("%-34s %8.4f   goal <= 1.01\n", "file size / size of the values", all.fileBytes / values);
        std::printf("%-34s %8.3f   goal <= 0.15\n", "write time / run time", all.writeSeconds / all.runSeconds);
        std::printf("%-34s %8.3f   goal <= 0.05\n", "writer's user CPU / run time",
                    all.writeUserSeconds / all.runSeconds);
        std::printf("%-34s %8.0f MB/s (%d scans), %.0f MB/s (%d scans)   goal: no slower for more scans (>= 0.8x)\n",
                    "write rate", allRate, scans, halfRate, scans / 2);
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
