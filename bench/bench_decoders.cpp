// Scan decoders on 2048-pixel records, per pixel, beside a bare loop that
// turns the same 16-bit values into complex doubles.
//   build/bench/bench_decoders
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverResult.h"
#include "TrevokDriverSensorConfiguration.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

const int Pixels = 2048;

TrevokDriverCameraInfo infoFor(USBModelPair model, USBFirmwareVersion firmware)
{
    TrevokDriverSensorConfiguration sensor;
    sensor.set(TrevokDriverSensorConfiguration::PixelCount, Pixels);
    return TrevokDriverCameraInfo(model, firmware, sensor);
}

std::vector<int> spectrum()
{
    std::vector<int> values(Pixels);
    for (int i = 0; i < Pixels; ++i)
        values[i] = 20000 + static_cast<int>(8000 * std::sin(i * 0.05)) + (i * 7919) % 37;
    return values;
}

QByteArray plainRecord(int headerLength, const std::vector<int>& values)
{
    QByteArray record(headerLength, '\0');
    for (int v : values) {
        record.append(static_cast<char>(v & 0xFF));
        record.append(static_cast<char>(v >> 8));
    }
    return record;
}

QByteArray compressedRecord(int headerLength, const std::vector<int>& values)
{
    QByteArray record(headerLength, '\0');
    for (int i = 0; i < 4; ++i) {
        record.append(static_cast<char>(values[i] & 0xFF));
        record.append(static_cast<char>(values[i] >> 8));
    }
    for (size_t i = 4; i + 4 <= values.size(); i += 4) {
        int deltas[4];
        int bits = 3;
        for (int j = 0; j < 4; ++j) {
            deltas[j] = static_cast<short>(values[i + j] - values[i + j - 1]);
            while (deltas[j] < -(1 << (bits - 1)) || deltas[j] >= (1 << (bits - 1)))
                bits += 2;
        }
        const int preamble = (bits + 11) / 2;
        unsigned __int128 block = static_cast<unsigned>(preamble);
        for (int j = 0; j < 4; ++j)
            block |= static_cast<unsigned __int128>(static_cast<unsigned>(deltas[j]) & ((1u << bits) - 1))
                     << (4 + j * bits);
        for (int b = 0; b < preamble - 5; ++b)
            record.append(static_cast<char>(static_cast<unsigned>(block >> (8 * b)) & 0xFF));
    }
    record.append('\0');
    return record;
}

void BM_BareConversion(benchmark::State& state)
{
    const QByteArray record = plainRecord(4, spectrum());
    std::vector<std::complex<double>> out(Pixels);
    for (auto _ : state) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData()) + 4;
        for (int i = 0; i < Pixels; ++i)
            out[i] = std::complex<double>(bytes[2 * i] | (bytes[2 * i + 1] << 8), 0.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
}

void BM_StraightDecoder(benchmark::State& state)
{
    const int binning = static_cast<int>(state.range(0));
    const TrevokDriverCameraInfo info = infoFor({12, 1}, {1, 0});
    const QByteArray record = plainRecord(4, spectrum());
    TrevokDriverCameraStraightDecoder decoder;
    TrevokDriverResult scan;
    for (auto _ : state) {
        decoder.decode(record, info, binning, false, scan);
        benchmark::DoNotOptimize(scan.values().data());
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
}

void BM_DecompressDecoder(benchmark::State& state)
{
    const int binning = static_cast<int>(state.range(0));
    const TrevokDriverCameraInfo info = infoFor({18, 1}, {5, 0});
    const QByteArray record = compressedRecord(8, spectrum());
    TrevokDriverCameraDecompressDecoder decoder(0);
    TrevokDriverResult scan;
    for (auto _ : state) {
        decoder.decode(record, info, binning, false, scan);
        benchmark::DoNotOptimize(scan.values().data());
    }
    state.SetItemsProcessed(state.iterations() * Pixels);
}

} // namespace

BENCHMARK(BM_BareConversion);
BENCHMARK(BM_StraightDecoder)->Arg(0)->Arg(1);
BENCHMARK(BM_DecompressDecoder)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
