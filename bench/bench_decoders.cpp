// Scan decoders on 2048-pixel records, per pixel, beside a bare loop that
// turns the same 16-bit values into complex doubles.
//   build/bench/bench_decoders
#include "BenchRecords.h"
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverResult.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using namespace BenchRecords;

// Reference loop: the plain record's 4-byte header is skipped and each little-endian pair becomes
// the real part of a complex double.
void BM_BareConversion(benchmark::State& state)
{
    const QByteArray record = plainRecord(4, spectrum());
    std::vector<std::complex<double>> out(Pixels);
    for (auto _ : state) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData()) + 4;
        for (int i = 0; i < Pixels; ++i)
            out[i] = std::complex<double>(bytes[2 * i] | (bytes[2 * i + 1] << 8), 0.0);
        // Both calls keep the compiler from dropping the stores into out.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
}

// The argument is the binning passed to the decoder; the record is plain with a 4-byte header.
void BM_StraightDecoder(benchmark::State& state)
{
    const int binning = static_cast<int>(state.range(0));
    const TrevokDriverCameraInfo info = infoFor({12, 1}, {1, 0});
    const QByteArray record = plainRecord(4, spectrum());
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    for (auto _ : state) {
        decoder.decode(record, info, binning, false, scan);
        benchmark::DoNotOptimize(scan.realValues().data());
    }
    // Counted per pixel, so all three benchmarks report comparable pixels per second.
    state.SetItemsProcessed(state.iterations() * Pixels);
}

// The same spectrum, compressed after an 8-byte header, decoded with the camera info of model 18
// firmware 5.0.
void BM_DecompressDecoder(benchmark::State& state)
{
    const int binning = static_cast<int>(state.range(0));
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0});
    const QByteArray record = compressedRecord(8, spectrum());
    TrevokDriverCameraDecompressDecoder decoder(0);
    TrevokDriverResult scan;
    for (auto _ : state) {
        decoder.decode(record, info, binning, false, scan);
        benchmark::DoNotOptimize(scan.realValues().data());
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
}

} // namespace

BENCHMARK(BM_BareConversion);
// Each decoder runs once with binning 0 and once with binning 1.
BENCHMARK(BM_StraightDecoder)->Arg(0)->Arg(1);
BENCHMARK(BM_DecompressDecoder)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
