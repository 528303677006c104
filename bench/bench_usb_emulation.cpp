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
#include "BenchCpu.h"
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
        const double cpuBefore = BenchCpu::processSeconds();
        const double simulatorBefore = BenchCpu::simulatorSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < scans;) {
            const int run = std::min(MaximumRunScans, scans - done);
            document.setScanCount(run);
            document.runMeasurement();
            done += run;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = BenchCpu::processSeconds() - cpuBefore;
        const double simulator = BenchCpu::simulatorSeconds() - simulatorBefore;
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
