// A packet-processor run of 20,000 scan sets fed by two camera threads:
// the hand-over, queueing and scan-set overhead per scan set, with one
// calculation (camera 1 minus camera 2) evaluated per set; without and with
// a progress listener (what a host's progress callback costs the run).
#include "BenchTwoCameraProcessor.h"
#include "StatusCollector.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

constexpr int ScanSets = 20000;

void BM_PacketProcessorRun(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const bool followed = state.range(1) != 0;
    const std::vector<quint16> prototype = BenchTwoCameraProcessor::prototypeCounts(points);
    StatusCollector status;
    const TrevokDriverPacketProcessor::Sources twoCameras{{1, 2}, {}};
    TrevokDriverPacketProcessor processor;
    processor.setStatusSink(&status);
    BenchTwoCameraProcessor::setUp(processor, ScanSets);
    long long reports = 0;
    if (followed)
        processor.setProgressListener([&reports](int, int) { ++reports; });
    for (auto _ : state) {
        processor.prepare(twoCameras, ScanSets);
        std::thread camera1([&] { BenchTwoCameraProcessor::produce(processor, 1, prototype, ScanSets); });
        std::thread camera2([&] { BenchTwoCameraProcessor::produce(processor, 2, prototype, ScanSets); });
        processor.run(ScanSets);
        camera1.join();
        camera2.join();
        if (!processor.status().isOk())
            state.SkipWithError(processor.status().message().toStdString().c_str());
    }
    state.SetItemsProcessed(state.iterations() * ScanSets);
    state.counters["reports"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PacketProcessorRun)
    ->ArgNames({"points", "progress"})
    ->ArgsProduct({{16, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
