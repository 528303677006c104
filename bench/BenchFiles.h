// Scripts and bench files that a benchmark writes for the library to read.
#ifndef BENCHFILES_H
#define BENCHFILES_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace BenchFiles {

// Writes text to $TMPDIR (or /tmp) under "trevok_PROGRAM_PID_NAME" and returns the path;
// the process ID keeps two benchmarks running at once apart.
inline std::string write(const std::string& program, const std::string& name, const std::string& text)
{
    const char* directory = std::getenv("TMPDIR");
    const std::string path = std::string(directory ? directory : "/tmp") + "/trevok_" + program + "_" +
                             std::to_string(getpid()) + "_" + name;
    std::ofstream(path) << text;
    return path;
}

} // namespace BenchFiles

#endif
