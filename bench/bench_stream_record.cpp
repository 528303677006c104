// Recording a stream to an HDF5 file on the local disk, as `trevok record`
// does: every set taken on the host's thread and appended to the file.
//
//   build/bench/bench_stream_record                (3 s)
//   build/bench/bench_stream_record --seconds 60   (60 s)
//
// One camera of 2,048 pixels paced at 9,000 scans/s, one calculation of its
// scans, the every-set policy: no set lost (the stream never reports the host
// behind, the counters are contiguous and the file holds every set taken),
// and the writer's CPU time per set (the host thread's, in append and finish).
#include "BenchFiles.h"
#include "BenchStreamSetup.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"
#include "TrevokStreamFileWriter.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using BenchStreamSetup::Rate;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double fileMiB(const std::string& fileName)
{
    struct stat status{};
    return stat(fileName.c_str(), &status) == 0 ? static_cast<double>(status.st_size) / (1024.0 * 1024.0) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = BenchStreamSetup::seconds(argc, argv, "bench_stream_record");
    if (seconds == 0.0)
        return 2;
    const std::string script = BenchStreamSetup::oneCameraScript("stream-record");
    const std::string out = BenchFiles::write("stream-record", "record.h5", "");
    std::printf("bench_stream_record: 2048 pixels at %d scans/s, %.0f s; build %s\n", Rate, seconds,
                TREVOK_BENCH_BUILD);
    long long taken = 0;
    long long holes = 0;
    double writerSeconds = 0.0;
    std::string failure;
    double elapsed = 0.0;
    try {
        TrevokRunRecorder recorder;
        recorder.initialisingScript(script);
        TrevokLibDocument document;
        document.initialiseScript(script);
        recorder.runStarting();
        TrevokStreamFileWriter writer(out, document, recorder.record(), TrevokLibDocument::StreamEverySet);
        std::vector<TrevokLibDocument::StreamSet> sets;
        std::uint32_t next = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        document.startStream(TrevokLibDocument::StreamEverySet, 4096);
        try {
            while (since() < seconds) {
                document.takeStreamSets(sets, 1024, 100);
                const double writeStart = threadCpuSeconds();
                for (const TrevokLibDocument::StreamSet& set : sets) {
                    if (set.scanCounter != next)
                        ++holes;
                    next = set.scanCounter + 1;
                    writer.append(set);
                }
                writerSeconds += threadCpuSeconds() - writeStart;
                taken += static_cast<long long>(sets.size());
            }
        } catch (const TrevokLibException& e) {
            failure = e.getDescription(); // the host fell behind, or the camera failed
        }
        document.stopStream();
        elapsed = since();
        const double finishStart = threadCpuSeconds();
        writer.finish(elapsed, failure.empty() ? "stopped" : failure);
        writerSeconds += threadCpuSeconds() - finishStart;
        if (writer.sets() != taken)
            failure = "the file holds " + std::to_string(writer.sets()) + " sets of " + std::to_string(taken);
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    const bool lost = !failure.empty() || holes != 0;
    std::printf("recorded           %8lld sets in %.1f s (%.0f sets/s), %lld gaps, %.0f MiB   goal none lost: %s%s%s\n",
                taken, elapsed, static_cast<double>(taken) / elapsed, holes, fileMiB(out), lost ? "MISSED" : "met",
                failure.empty() ? "" : ": ", failure.c_str());
    std::printf("                   the writer's CPU %6.1f us per set (%.1f MB/s of scans)       (stated)\n",
                writerSeconds / static_cast<double>(std::max<long long>(taken, 1)) * 1e6,
                static_cast<double>(taken) * 2048 * 8 / std::max(elapsed, 1e-9) / 1e6);
    std::remove(out.c_str());
    return lost ? 3 : 0;
}
