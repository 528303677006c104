// End-to-end throughput through the exported interface on a simulated bench.
//
//   build/bench/bench_end_to_end            (all three measurements)
//   build/bench/bench_end_to_end rate       (20,000 scans as fast as the host reads)
//   build/bench/bench_end_to_end cpu        (9,000 scans per second for 10 s)
//
// 1. 20,000 scans of one camera (2048 pixels, plain records, unpaced) through a
//    one-node calculation, then through an inverse-FFT measurement: scans/s.
// 2. The same camera paced at 9,000 scans per second for 10 s: CPU time of the
//    process per second of run. The simulated camera runs in this process, so
//    the figure includes the firmware's own work.
#include "BenchFiles.h"
#include "TrevokLibDocument.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string writeFile(const std::string& name, const std::string& text)
{
    return BenchFiles::write("bench", name, text);
}

std::string bench(const char* lineRate)
{
    // Model 18 firmware 4 streams plain records through the block interface.
    return std::string(R"({"instruments": [{"kind": "camera", "serial": "KWBP018010001", "firmware": "4.0",
        "pixels": 2048, "lineRateHz": )") +
           lineRate + R"(, "signal": {"shape": "fringes", "level": 20000, "amplitude": 3000, "depths": [200]}}]})";
}

std::string script(bool ifft)
{
    return std::string(R"(<!DOCTYPE TrevokScript><config><camera serial="KWBP018010001" number="1" master="1"/>)") +
           "<calculation name=\"c\">" +
           (ifft ? R"(<magnitude><measurement camera="1" ifft="1"/></magnitude>)" : R"(<measurement camera="1"/>)") +
           "</calculation></config>";
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void measureRate(bool ifft)
{
    const int scans = 20000;
    TrevokLibDocument document;
    document.initialiseScript(writeFile(ifft ? "ifft.xml" : "plain.xml", script(ifft)));
    document.setScanCount(scans);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    document.runMeasurement();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuStart;
    std::printf("%-28s %6d scans in %6.3f s: %8.0f scans/s, CPU %.2f s\n",
                ifft ? "inverse-FFT measurement" : "one-node calculation", scans, seconds, scans / seconds, cpu);
}

void measureCpu()
{
    const int runs = 2;
    const int scansPerRun = 45000; // 9,000 scans/s for 10 s in all
    TrevokLibDocument document;
    document.initialiseScript(writeFile("cpu.xml", script(false)));
    document.setScanCount(scansPerRun);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    for (int run = 0; run < runs; ++run)
        document.runMeasurement();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuStart;
    std::printf("paced at 9000 scans/s        %6d scans in %6.3f s: %8.0f scans/s, CPU %.3f s per second\n",
                runs * scansPerRun, seconds, runs * scansPerRun / seconds, cpu / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string which = argc > 1 ? argv[1] : "all";
    try {
        if (which == "all" || which == "rate") {
            setenv("TREVOK_SIMULATION", writeFile("fast.json", bench("0")).c_str(), 1);
            measureRate(false);
            measureRate(true);
        }
        if (which == "all" || which == "cpu") {
            // The bench is read once per process: the paced run needs its own.
            if (which == "all") {
                std::fflush(stdout);
                const std::string self = std::string(argv[0]) + " cpu";
                return std::system(self.c_str()) == 0 ? 0 : 1;
            }
            setenv("TREVOK_SIMULATION", writeFile("paced.json", bench("9000")).c_str(), 1);
            measureCpu();
        }
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        return 1;
    }
    return 0;
}
