// Scans per second and CPU time of a measurement through the libftdi
// backend, for devices emulated at the USB level:
//   trevok emulate examples/bench/demo.json -- build/bench/bench_usb_emulation
//     --script examples/scripts/demo.xml --scans 2000 --integration-mode 1
// With --backend virtual the same run goes over the simulated bench named
// by TREVOK_SIMULATION instead, for comparison.
// Prints the figures; the CPU time is this process's (the emulating
// process reports its own with /usr/bin/time).
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"
#include "USBLibFtdiBackend.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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
        document.setScanCount(scans);
        const double openSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - openStart).count();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        document.runMeasurement();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        std::cout << "backend " << backend << "\n";
        std::cout << "initialise: " << openSeconds << " s\n";
        std::cout << "run: " << scans << " scans in " << seconds << " s\n";
        std::cout << "scans/s: " << scans / seconds << "\n";
        std::cout << "CPU: " << cpu << " s (" << 100.0 * cpu / seconds << " % of one core)\n";
        std::cout << "result 0: " << document.getResult(0).size() << " values\n";
        document.close();
    } catch (const TrevokLibException& exception) {
        std::cerr << "error " << exception.getErrorCode() << ": " << exception.getDescription() << "\n";
        return 1;
    }
    USBFtdiBackendRegistry::install(nullptr);
    return 0;
}
