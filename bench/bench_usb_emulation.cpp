// Scans per second and CPU time of a measurement through the libftdi
// backend, for devices emulated at the USB level:
//   trevok emulate examples/bench/demo.json -- build/bench/bench_usb_emulation
//     --script examples/scripts/demo.xml --scans 2000 --integration-mode 1
// With --backend virtual the same run goes over the simulated bench named
// by TREVOK_SIMULATION instead, for comparison; the bench's threads then run
// in this process, and the figures say how long its chips held their
// instruments back (trevok emulate --report says it for emulated chips).
// More scans than a run takes (60,000) are measured in consecutive runs.
// Prints the figures; the CPU time is this process's (the emulating
// process reports its own with /usr/bin/time), also without the threads of
// the simulated bench (named sim-...).
#include "SimBench.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"
#include "USBLibFtdiBackend.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string firstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// CPU seconds of the simulated bench's threads, which live as long as the bench.
double simulatorSeconds()
{
    double total = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return total;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        if (firstLine(task + "/comm").rfind("sim-", 0) == 0)
            total += std::strtod(firstLine(task + "/schedstat").c_str(), nullptr) * 1e-9;
    }
    closedir(tasks);
    return total;
}

// The longest run the library takes.
const int MaximumRunScans = 60000;

int usage()
{
    std::cerr << "usage: bench_usb_emulation --script FILE [--scans N] [--integration-mode M] [--backend libftdi|virtual]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string script;
    int scans = 1000;
    int integrationMode = 0;
    std::string backend = "libftdi";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--script")
            script = value;
        else if (option == "--scans")
            scans = std::atoi(value);
        else if (option == "--integration-mode")
            integrationMode = std::atoi(value);
        else if (option == "--backend")
            backend = value;
        else
            return usage();
    }
    if (script.empty() || scans <= 0 || (backend != "libftdi" && backend != "virtual") || argc % 2 == 0)
        return usage();
    if (backend == "libftdi")
        USBFtdiBackendRegistry::install(std::make_shared<USBLibFtdiBackend>());

    try {
        TrevokLibDocument document;
        const auto openStart = std::chrono::steady_clock::now();
        document.initialiseScript(script);
        document.setIntegrationMode(static_cast<TrevokLibDocument::IntegrationMode>(integrationMode));
        const double openSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - openStart).count();
        const double cpuBefore = cpuSeconds();
        const double simulatorBefore = simulatorSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < scans;) {
            const int run = std::min(MaximumRunScans, scans - done);
            document.setScanCount(run);
            document.runMeasurement();
            done += run;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        const double simulator = simulatorSeconds() - simulatorBefore;
        std::cout << "backend " << backend << "\n";
        std::cout << "initialise: " << openSeconds << " s\n";
        std::cout << "run: " << scans << " scans in " << seconds << " s\n";
        std::cout << "scans/s: " << scans / seconds << "\n";
        std::cout << "CPU: " << cpu << " s (" << 100.0 * cpu / seconds << " % of one core)\n";
        std::cout << "CPU without the simulated bench: " << cpu - simulator << " s\n";
        if (const std::shared_ptr<SimBench> bench = backend == "virtual" ? SimBench::current() : nullptr) {
            for (const std::shared_ptr<SimFtdiChip>& chip : bench->bus()->chips()) {
                for (int port = 0; port < chip->portCount(); ++port)
                    std::cout << "held back: " << chip->serialNumber().toStdString() << " " << char('A' + port) << " "
                              << chip->heldBackMs(port) << " ms, longest " << chip->longestHoldBackMs(port) << " ms\n";
            }
        }
        std::cout << "result 0: " << document.getResult(0).size() << " values\n";
        document.close();
    } catch (const TrevokLibException& exception) {
        std::cerr << "error " << exception.getErrorCode() << ": " << exception.getDescription() << "\n";
        return 1;
    }
    USBFtdiBackendRegistry::install(nullptr);
    return 0;
}
