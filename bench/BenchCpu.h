// CPU time for the benchmarks: the process's, and that of the simulated
// bench's threads (named sim-...), which live as long as the bench, so that
// differences of their sum over a run are theirs and the rest is the library's.
#ifndef BENCHCPU_H
#define BENCHCPU_H

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace BenchCpu {

inline std::string firstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Threads that have ended included.
inline double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double simulatorSeconds()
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

inline double librarySeconds()
{
    return processSeconds() - simulatorSeconds();
}

} // namespace BenchCpu

#endif
