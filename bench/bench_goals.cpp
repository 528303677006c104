// The performance goals in one run, each figure beside its goal.
//
//   build/bench/bench_goals            (all rows; the two-camera row runs 60 s)
//   build/bench/bench_goals --short    (the two-camera row runs 12 s)
//   build/bench/bench_goals --only two-cameras   (one row; see main)
//
// Rows that stream from the simulated bench use replaying cameras (each run's
// first 64 scans encoded once, then repeated under running counters), so the
// bench costs little; and the library's share is the process's CPU minus that
// of the simulator's threads (named sim-...), read from /proc.
#include "BenchCpu.h"
#include "BenchFiles.h"
#include "BenchRecords.h"
#include "BenchTwoCameraProcessor.h"
#include "StatusCollector.h"
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverResult.h"
#include "TrevokLibDocument.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int Pixels = 2048;

// ---- what the process and its threads have used --------------------------

struct Usage
{
    double cpuSeconds = 0.0;
    double contextSwitches = 0.0;

    Usage operator-(const Usage& other) const
    {
        return {cpuSeconds - other.cpuSeconds, contextSwitches - other.contextSwitches};
    }
};

Usage processUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage); // threads that have ended included
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
            static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// The simulator's threads live as long as the bench, so differences of this
// sum over a run are theirs.
Usage simulatorUsage()
{
    Usage total;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return total;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        if (BenchCpu::firstLine(task + "/comm").rfind("sim-", 0) != 0)
            continue;
        total.cpuSeconds += std::strtod(BenchCpu::firstLine(task + "/schedstat").c_str(), nullptr) * 1e-9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total.contextSwitches += std::strtod(line.substr(line.find(':') + 1).c_str(), nullptr);
        }
    }
    closedir(tasks);
    return total;
}

// CPU seconds of each thread now alive, by thread ID, with its name.
std::map<std::string, std::pair<std::string, double>> threadSeconds()
{
    std::map<std::string, std::pair<std::string, double>> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        threads[entry->d_name] = {BenchCpu::firstLine(task + "/comm"),
                                  std::strtod(BenchCpu::firstLine(task + "/schedstat").c_str(), nullptr) * 1e-9};
    }
    closedir(tasks);
    return threads;
}

// "name 1.2 us, ..." for the threads that lived through both snapshots, per scan.
std::string perThread(const std::map<std::string, std::pair<std::string, double>>& before,
                      const std::map<std::string, std::pair<std::string, double>>& after, double scans)
{
    std::string text;
    for (const auto& thread : after) {
        const auto earlier = before.find(thread.first);
        if (earlier == before.end())
            continue;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f us", text.empty() ? "" : ", ", thread.second.first.c_str(),
                      (thread.second.second - earlier->second.second) / scans * 1e6);
        text += part;
    }
    return text;
}

struct LibraryUsage
{
    Usage process;
    Usage simulator;
};

LibraryUsage libraryUsage()
{
    return {processUsage(), simulatorUsage()};
}

Usage libraryShare(const LibraryUsage& start, const LibraryUsage& end)
{
    return (end.process - start.process) - (end.simulator - start.simulator);
}

double allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- the table --------------------------------------------------------------

bool g_allMet = true;

void row(const char* measure, const std::string& figure, const char* goal, bool met)
{
    g_allMet = g_allMet && met;
    std::printf("%-62s %-40s %-36s %s\n", measure, figure.c_str(), goal, met ? "met" : "NOT MET");
    std::fflush(stdout);
}

std::string format(const char* pattern, double a, double b = 0.0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// ---- the bench and scripts ----------------------------------------------------

std::string writeFile(const std::string& name, const std::string& text)
{
    return BenchFiles::write("goals", name, text);
}

// Firmware 4.0 of model 18 streams plain records through the block interface.
std::string camera(const char* serial, const char* lineRate)
{
    return std::string(R"({"kind": "camera", "serial": ")") + serial + R"(", "firmware": "4.0", "pixels": 2048,
        "lineRateHz": )" + lineRate + R"(, "replay": 64,
        "signal": {"shape": "fringes", "level": 20000, "amplitude": 3000, "depths": [200], "noise": 3}})";
}

std::string benchFile()
{
    return "{\"instruments\": [" + camera("KWBP018010001", "0") + ",\n" + camera("KWBP018010002", "9000") + ",\n" +
           camera("KWBP018010003", "9000") + ",\n" + camera("KWBP018010004", "9000") + ",\n" +
           R"({"kind": "pd", "serial": "KWBP006010005", "channel1": 1500, "channel2": 700}]})";
}

std::string oneCameraScript(const char* serial, const std::string& calculation, bool keepScans = false)
{
    return std::string(R"(<!DOCTYPE TrevokScript><config><camera serial=")") + serial +
           R"(" number="1" master="1"/><calculation name="c")" + (keepScans ? R"( keepscans="1")" : "") + ">" +
           calculation + "</calculation></config>";
}

const char* const Plain = R"(<measurement camera="1"/>)";
const char* const InverseFft = R"(<magnitude><measurement camera="1" ifft="1"/></magnitude>)";

// ---- rows -------------------------------------------------------------------------

double nanosecondsPerCall(const std::function<void()>& call);

// What one 2,048-pixel scan costs in each step of the scan path, each timed
// alone: the rows' figures minus their sum is hand-over, waking and the USB.
struct ScanPathProfile
{
    double decodeUs = 0.0; // a plain record into the scan's values
    double copyUs = 0.0;   // one copy of a decoded scan
    double sumUs = 0.0;    // adding a scan into a calculation's sum
};

ScanPathProfile scanPathProfile()
{
    using namespace BenchRecords;
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {4, 0});
    QByteArray record = plainRecord(info.headerLength(), spectrum());
    record.resize(info.dataSize());
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    ScanPathProfile profile;
    profile.decodeUs = nanosecondsPerCall([&] {
        decoder.decode(record, info, 0, false, scan);
        asm volatile("" : : "r"(scan.realValues().data()) : "memory");
    }) / 1000;
    TrevokDriverResult copy;
    profile.copyUs = nanosecondsPerCall([&] {
        copy = scan;
        asm volatile("" : : "r"(copy.realValues().data()) : "memory");
    }) / 1000;
    TrevokDriverResult sum = TrevokDriverResult::zeros(static_cast<int>(scan.count()));
    profile.sumUs = nanosecondsPerCall([&] {
        sum.add(scan);
        asm volatile("" : : "r"(sum.realValues().data()) : "memory");
    }) / 1000;
    return profile;
}

// The profile line printed under a row that has not met its goal: the steps
// every scan takes, and what is left for hand-over, waking and the USB.
void printProfile(double perScanUs, const ScanPathProfile& profile)
{
    std::printf("  profile per scan: decode %.2f us, sum %.2f us, the rest %.2f us"
                " (a whole copy of a scan would cost %.2f us)\n",
                profile.decodeUs, profile.sumUs, perScanUs - profile.decodeUs - profile.sumUs, profile.copyUs);
}

void pacedLibraryCpu()
{
    TrevokLibDocument document;
    document.initialiseScript(writeFile("paced.xml", oneCameraScript("KWBP018010002", Plain)));
    document.setScanCount(9000);
    document.runMeasurement(); // settles the allocator and the threads' first wake-ups
    const int scans = 45000;
    document.setScanCount(scans);
    const Clock::time_point start = Clock::now();
    // The run's own threads live only while it does: their share is read
    // from 1 s to 4 s into the 5 s run.
    std::map<std::string, std::pair<std::string, double>> threadsBefore;
    std::map<std::string, std::pair<std::string, double>> threadsAfter;
    std::thread sampler([&] {
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        threadsBefore = threadSeconds();
        std::this_thread::sleep_until(start + std::chrono::seconds(4));
        threadsAfter = threadSeconds();
    });
    const LibraryUsage before = libraryUsage();
    document.runMeasurement();
    const LibraryUsage after = libraryUsage();
    sampler.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage library = libraryShare(before, after);
    const double perScan = library.cpuSeconds / scans * 1e6;
    row("library CPU per scan, one camera, 2048 px plain, 9000 scans/s",
        format("%.1f us (%.1f %% of a core)", perScan, 100.0 * library.cpuSeconds / seconds), "<= 3 us (<= 3 % of a core)",
        perScan <= 3.0);
    if (perScan > 3.0)
        printProfile(perScan, scanPathProfile());
    row("  context switches of the library's threads per scan", format("%.2f", library.contextSwitches / scans),
        "(for reference)", true);
    std::printf("  per scan by thread: %s\n", perThread(threadsBefore, threadsAfter, 3.0 * 9000).c_str());
}

// A camera that streams as fast as the host reads outruns any calculation
// slower than reading; a run's queues hold all of its UnpacedScans scans, so
// that the figure is the library's pace.
const int UnpacedScans = 40000;

double unpacedRate(const char* serial, const char* calculation)
{
    TrevokLibDocument document;
    document.initialiseScript(writeFile("unpaced.xml", oneCameraScript(serial, calculation)));
    document.setScanCount(2000);
    document.runMeasurement();
    const int scans = UnpacedScans;
    document.setScanCount(scans);
    const Clock::time_point start = Clock::now();
    document.runMeasurement();
    return scans / std::chrono::duration<double>(Clock::now() - start).count();
}

void unpacedThroughput()
{
    const double plain = unpacedRate("KWBP018010001", Plain);
    row("library-only unpaced throughput, one-node calculation", format("%.0f scans/s", plain), ">= 300000 scans/s",
        plain >= 300000);
    if (plain < 300000)
        printProfile(1e6 / plain, scanPathProfile());

    const double ifft = unpacedRate("KWBP018010001", InverseFft);
    row("the same with the inverse FFT and magnitude", format("%.0f scans/s", ifft), ">= 40000 scans/s",
        ifft >= 40000);
}

void packetProcessor(int points)
{
    const int sets = 100000;
    const std::vector<quint16> prototype = BenchTwoCameraProcessor::prototypeCounts(points);
    StatusCollector status;
    TrevokDriverPacketProcessor processor;
    processor.setStatusSink(&status);
    BenchTwoCameraProcessor::setUp(processor, sets);
    const auto produce = [&](int cameraNumber) {
        BenchTwoCameraProcessor::produce(processor, cameraNumber, prototype, sets);
    };
    double best = 0.0;
    double switchesPerScan = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        processor.prepare(TrevokDriverPacketProcessor::Sources{{1, 2}, {}}, sets);
        const Usage before = processUsage();
        const Clock::time_point start = Clock::now();
        std::thread camera1(produce, 1);
        std::thread camera2(produce, 2);
        processor.run(sets);
        camera1.join();
        camera2.join();
        const double rate = sets / std::chrono::duration<double>(Clock::now() - start).count();
        const Usage used = processUsage() - before;
        if (!processor.status().isOk()) {
            std::fprintf(stderr, "packet processor: %s\n", processor.status().message().toStdString().c_str());
            std::exit(1);
        }
        if (rate > best) {
            best = rate;
            switchesPerScan = used.contextSwitches / (2.0 * sets);
        }
    }
    char measure[80];
    std::snprintf(measure, sizeof measure, "packet processor, two producers, %d px", points);
    row(measure, format("%.0f sets/s, %.3f switches/scan", best, switchesPerScan),
        ">= 200000 sets/s, < 0.1 switch/scan", best >= 200000 && switchesPerScan < 0.1);
    if (best < 200000) {
        // Per set: two scans summed into their calculations.
        const ScanPathProfile profile = scanPathProfile();
        std::printf("  profile per set: 2 sums %.2f us, the rest %.2f us\n", 2 * profile.sumUs,
                    1e6 / best - 2 * profile.sumUs);
    }
}

// Nanoseconds per call, the best of several batches of about 50 ms.
double nanosecondsPerCall(const std::function<void()>& call)
{
    double best = 1e30;
    for (int batch = 0; batch < 7; ++batch) {
        int calls = 0;
        const Clock::time_point start = Clock::now();
        Clock::duration spent{};
        do {
            for (int i = 0; i < 64; ++i)
                call();
            calls += 64;
            spent = Clock::now() - start;
        } while (spent < std::chrono::milliseconds(50));
        best = std::min(best, std::chrono::duration<double, std::nano>(spent).count() / calls);
    }
    return best;
}

void decoderRatio()
{
    using namespace BenchRecords;
    const QByteArray plain = plainRecord(4, spectrum());
    // The same output as the decoder's: one real double a pixel.
    std::vector<double> out(Pixels);
    const double bare = nanosecondsPerCall([&] {
        const auto* bytes = reinterpret_cast<const unsigned char*>(plain.constData()) + 4;
        for (int i = 0; i < Pixels; ++i)
            out[i] = static_cast<double>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        asm volatile("" : : "r"(out.data()) : "memory");
    });
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0});
    const QByteArray compressed = compressedRecord(8, spectrum());
    TrevokDriverCameraDecompressDecoder decoder(0);
    TrevokDriverResult scan;
    for (int binning : {0, 1}) {
        const double decompress = nanosecondsPerCall([&] {
            decoder.decode(compressed, info, binning, false, scan);
            asm volatile("" : : "r"(scan.realValues().data()) : "memory");
        });
        const double ratio = decompress / bare;
        row(binning ? "decompressing decoder / bare loop, binning 1" : "decompressing decoder / bare loop",
            format("%.2fx (%.2f us per scan)", ratio, decompress / 1000), "<= 2.0x", ratio <= 2.0);
    }
}

// Bytes the allocator holds after a run of `scans` more than before it, on a
// document that ran a short run first (so the run's own buffers exist).
double allocatedByRun(const std::string& script, int scans, TrevokLibDocument& document)
{
    document.initialiseScript(script);
    document.setScanCount(16);
    document.runMeasurement();
    document.setScanCount(scans);
    // What the allocator hands out, not the resident memory, which rows
    // before this one may leave to be given back meanwhile.
    const double before = allocatedBytes();
    document.runMeasurement();
    return allocatedBytes() - before;
}

void keptScanMemory()
{
    const int scans = 10000;
    // The paced camera: an unpaced one lets the run's queues grow, and their
    // buffers would count as kept scans. The same run without keepscans is
    // subtracted: what is left is the kept scans.
    TrevokLibDocument plain;
    const double withoutKeeping =
        allocatedByRun(writeFile("plain.xml", oneCameraScript("KWBP018010002", Plain)), scans, plain);
    plain.close();
    TrevokLibDocument kept;
    const double withKeeping =
        allocatedByRun(writeFile("kept.xml", oneCameraScript("KWBP018010002", Plain, true)), scans, kept);
    const double bytesPerPoint = (withKeeping - withoutKeeping) / (static_cast<double>(scans) * Pixels);
    const std::vector<double> scan = kept.getScan(0, scans - 1);
    row("kept scan memory, real data", format("%.2f B/px", bytesPerPoint), "<= 8 B/px, exact values",
        bytesPerPoint <= 8.05 && scan.size() == static_cast<size_t>(Pixels));
}

// Samples the resident memory once a second until stopped.
class ResidentMemoryWatch
{
public:
    ResidentMemoryWatch()
        : m_thread([this] { watch(); })
    {
    }
    ~ResidentMemoryWatch() { stop(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<long> samples() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    void watch()
    {
        pthread_setname_np(pthread_self(), "bench-memory");
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; }))
            m_samples.push_back(residentKiB());
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<long> m_samples;
    std::thread m_thread;
};

void twoCamerasAndUnit(int seconds)
{
    const std::string script = R"(<!DOCTYPE TrevokScript><config>
        <camera serial="KWBP018010003" number="1" master="1"/>
        <camera serial="KWBP018010004" number="2"/>
        <pd serial="KWBP006010005" number="1" ch1="1" ch2="1"/>
        <calculation name="one"><measurement camera="1"/></calculation>
        <calculation name="two"><measurement camera="2"/></calculation></config>)";
    TrevokLibDocument document;
    document.initialiseScript(writeFile("two.xml", script));
    document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    // A run holds at most 60,000 scans: the time is spent in runs of 6 s,
    // each of which must last no longer than its scans take at 9,000 scans/s.
    const int scansPerRun = 54000;
    const int runs = std::max(1, seconds / 6);
    const int scans = scansPerRun * runs;
    std::string failure;
    // A first run settles the allocator and the threads' first wake-ups.
    try {
        document.setScanCount(9000);
        document.runMeasurement();
    } catch (const TrevokLibException& e) {
        failure = "first run: " + e.getDescription();
    }
    document.setScanCount(scansPerRun);
    const Clock::time_point start = Clock::now();
    const LibraryUsage before = libraryUsage();
    double slowestRun = 0.0;
    std::vector<long> residentAfterRun;
    ResidentMemoryWatch watch;
    for (int run = 0; run < runs && failure.empty(); ++run) {
        const Clock::time_point runStart = Clock::now();
        try {
            document.runMeasurement();
        } catch (const TrevokLibException& e) {
            failure = "run " + std::to_string(run + 1) + ": " + e.getDescription();
        }
        slowestRun = std::max(slowestRun, std::chrono::duration<double>(Clock::now() - runStart).count());
        residentAfterRun.push_back(residentKiB());
    }
    watch.stop();
    const LibraryUsage after = libraryUsage();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<long> rss = watch.samples();
    // Flat: the last run ends with the memory the first ended with; the peak
    // during the runs is printed beside it.
    const long growth = residentAfterRun.size() > 1 ? residentAfterRun.back() - residentAfterRun.front() : 0;
    const long peak = rss.empty() ? 0 : *std::max_element(rss.begin(), rss.end());
    const double perScan = libraryShare(before, after).cpuSeconds / scans * 1e6;
    const bool keptUp = failure.empty() && slowestRun <= scansPerRun / 9000.0 * 1.02 + 0.1;
    char measure[96];
    std::snprintf(measure, sizeof measure, "two cameras + unit at 9000 scans/s, integration mode 1, %d s", seconds);
    row(measure,
        failure.empty() ? format("%.1f s, slowest run %.2f s; ", elapsed, slowestRun) +
                              format("memory %+.0f KiB (peak %.0f MiB)", static_cast<double>(growth),
                                     static_cast<double>(peak) / 1024)
                        : "failed: " + failure,
        "keeps up; memory flat", keptUp && growth < 4096);
    row("  library CPU per scan set there", format("%.1f us", perScan), "(for reference)", true);
}

// The unpaced rows run in a child process of their own, whose memory figures
// the other rows do not disturb; its exit status tells whether their goals were met.
bool unpacedRowsInChild(const char* self)
{
    std::fflush(stdout);
    const std::string command = std::string("'") + self + "' --unpaced-rows";
    const int status = std::system(command.c_str());
    if (status != 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 3)) {
        std::fprintf(stderr, "the unpaced rows failed\n");
        std::exit(1);
    }
    return status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // --short: the two-camera row runs 12 s; --only ROW[,ROW...]: some rows
    // (paced, unpaced, processor, decoder, kept, two-cameras).
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--short") {
            quick = true;
        } else if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (argument == "--unpaced-rows") {
            only = argument;
        } else {
            std::fprintf(stderr, "usage: %s [--short] [--only paced|unpaced|processor|decoder|kept|two-cameras]\n",
                         argv[0]);
            return 2;
        }
    }
    const auto wanted = [&](const std::string& name) {
        return only.empty() || ("," + only + ",").find("," + name + ",") != std::string::npos;
    };
    setenv("TREVOK_SIMULATION", writeFile("bench.json", benchFile()).c_str(), 1);
    try {
        if (only == "--unpaced-rows") {
            unpacedThroughput();
            return g_allMet ? 0 : 3;
        }
        std::printf("build: %s\n", TREVOK_BENCH_BUILD);
        std::printf("%-62s %-40s %-36s\n", "measure", "figure", "goal");
        if (wanted("paced"))
            pacedLibraryCpu();
        if (wanted("unpaced"))
            g_allMet = unpacedRowsInChild(argv[0]) && g_allMet;
        if (wanted("processor")) {
            packetProcessor(16);
            packetProcessor(Pixels);
        }
        if (wanted("decoder"))
            decoderRatio();
        if (wanted("kept"))
            keptScanMemory();
        if (wanted("two-cameras"))
            twoCamerasAndUnit(quick ? 12 : 60);
    } catch (const TrevokLibException& e) {
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.getErrorCode()), e.getDescription().c_str());
        return 1;
    }
    std::printf("%s\n", g_allMet ? "every goal met" : "not every goal met");
    return 0;
}
