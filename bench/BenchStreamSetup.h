// What the stream benchmarks share: their --seconds option, and a bench of
// one 2,048-pixel camera paced at 9,000 scans/s with a script of one
// calculation of its scans, made the simulated bench of this process.
#ifndef BENCHSTREAMSETUP_H
#define BENCHSTREAMSETUP_H

#include "BenchFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace BenchStreamSetup {

constexpr int Rate = 9000;

// The seconds asked for with --seconds S (3 by default); 0 after a usage error, which it prints.
inline double seconds(int argc, char** argv, const char* program)
{
    double seconds = 3.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S]\n", program);
            return 0.0;
        }
    }
    if (!(seconds > 0.0))
        std::fprintf(stderr, "%s: --seconds takes a number above 0\n", program);
    return seconds > 0.0 ? seconds : 0.0;
}

// Writes the bench and the script, sets TREVOK_SIMULATION and returns the script's file name.
inline std::string oneCameraScript(const char* program)
{
    const std::string bench = BenchFiles::write(
        program, "bench.json",
        R"({"instruments": [{"kind": "camera", "serial": "KWBP018010001", "firmware": "4.0", "pixels": 2048,
            "lineRateHz": 9000, "signal": {"shape": "fringes", "level": 20000, "amplitude": 3000, "depths": [200]}}]})");
    setenv("TREVOK_SIMULATION", bench.c_str(), 1);
    return BenchFiles::write(program, "script.xml",
                             R"(<!DOCTYPE TrevokScript><config><camera serial="KWBP018010001" number="1" master="1"/>)"
                             R"(<calculation name="c"><measurement camera="1"/></calculation></config>)");
}

} // namespace BenchStreamSetup

#endif
