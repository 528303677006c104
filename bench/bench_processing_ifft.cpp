// The inverse-FFT preprocessor against a bare FFTW transform of the same
// length: what the copies, the scaling and the resampling add.
#include "TrevokDriverIFFTPreprocessor.h"

#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace {

// One length shared by the spectrum, the preprocessor's settings and the FFTW plan, so the bare
// transform and the preprocessor work on the same number of points.
constexpr int Points = 2048;

// Complex values whose real parts are 1000 + 500·sin(0.05·i) and whose imaginary parts are zero;
// for example, i = 0 gives 1000, and every real part lies between 500 and 1500.
TrevokDriverResult::Values spectrum()
{
    TrevokDriverResult::Values values;
    for (int i = 0; i < Points; ++i)
        values.emplace_back(1000.0 + 500.0 * std::sin(0.05 * i), 0.0);
    return values;
}

// Every iteration restores the input first, since the preprocessor works in
// place; BM_RestoreInput measures that copy alone.
void BM_RestoreInput(benchmark::State& state)
{
    const TrevokDriverResult::Values source = spectrum();
    TrevokDriverResult scan(source);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), scan.values().begin());
        benchmark::DoNotOptimize(scan.values().data());
        // ClobberMemory makes the copied values count as observable, so the compiler cannot drop
        // the copy as a dead store.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RestoreInput);

void BM_IFFTPreprocessor(benchmark::State& state)
{
    // The two runs registered below pass 0 and 1, so each interpolation setting is timed
    // separately.
    const bool interpolate = state.range(0) != 0;
    state.SetLabel(interpolate ? "with interpolation" : "without interpolation");
    TrevokDriverIFFTPreprocessor preprocessor(interpolate);
    // The settings are forced once before the loop, so each timed iteration holds only the restore
    // copy and process().
    preprocessor.forceSettings(400.0, 1000.0, Points);
    const TrevokDriverResult::Values source = spectrum();
    TrevokDriverResult scan(source);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), scan.values().begin());
        preprocessor.process(scan);
        benchmark::DoNotOptimize(scan.values().data());
    }
}
BENCHMARK(BM_IFFTPreprocessor)->Arg(0)->Arg(1);

void BM_BareFFTWExecute(benchmark::State& state)
{
    fftwf_complex* input = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Points));
    fftwf_complex* output = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Points));
    // FFTW_MEASURE runs trial transforms that overwrite the input and output arrays, so the input
    // is filled only after planning.
    const fftwf_plan plan = fftwf_plan_dft_1d(Points, input, output, FFTW_BACKWARD, FFTW_MEASURE);
    const TrevokDriverResult::Values source = spectrum();
    for (int i = 0; i < Points; ++i) {
        input[i][0] = static_cast<float>(source[static_cast<size_t>(i)].real());
        input[i][1] = 0.0f;
    }
    for (auto _ : state) {
        // The same plan runs on unchanged input with no copy, scaling or resampling, which gives
        // the baseline the preprocessor is compared against.
        fftwf_execute(plan);
        benchmark::DoNotOptimize(output[0][0]);
        benchmark::ClobberMemory();
    }
    // The plan is destroyed before the arrays it was planned on are freed.
    fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
}
BENCHMARK(BM_BareFFTWExecute);

} // namespace

BENCHMARK_MAIN();
