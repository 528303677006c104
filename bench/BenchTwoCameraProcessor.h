// A packet processor fed by two camera threads, for the benchmarks of the
// hand-over: one calculation (camera 1 minus camera 2) per scan set, and
// producers that do per scan what a camera thread does after decoding.
#ifndef BENCHTWOCAMERAPROCESSOR_H
#define BENCHTWOCAMERAPROCESSOR_H

#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverVectorSubtractCalculationNode.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace BenchTwoCameraProcessor {

// Producers run flat out, so the whole run may queue, as every run allows.
inline void setUp(TrevokDriverPacketProcessor& processor, int)
{
    processor.addCalculation(TrevokDriverCalculation(
        std::make_shared<TrevokDriverVectorSubtractCalculationNode>(std::make_shared<TrevokDriverCameraCalculationNode>(1),
                                                                    std::make_shared<TrevokDriverCameraCalculationNode>(2)),
        "difference", TrevokDriverCalculation::Gating(), false));
}

// The counts of one scan of `points` pixels, as a camera without
// preprocessors hands them on.
inline std::vector<quint16> prototypeCounts(int points)
{
    return std::vector<quint16>(static_cast<size_t>(points), 1);
}

// Camera 1 or 2: fills the storage the processor gave back (the copy stands
// in for the decoder's output) and delivers it, scanSets times, in batches of
// 32 as a camera hands over the records of a long read.
inline void produce(TrevokDriverPacketProcessor& processor, int cameraNumber, const std::vector<quint16>& prototype,
                    int scanSets)
{
    pthread_setname_np(pthread_self(), cameraNumber == 1 ? "bench-camera-1" : "bench-camera-2");
    const int batchSize = 32;
    std::vector<ScanRecord> batch(batchSize);
    for (int first = 0; first < scanSets; first += batchSize) {
        const int count = std::min(batchSize, scanSets - first);
        for (int k = 0; k < count; ++k) {
            ScanRecord& record = batch[static_cast<size_t>(k)];
            record.counter = first + k;
            record.holds = ScanRecord::Holds::Counts;
            record.counts = prototype;
        }
        processor.deliverScans(cameraNumber, batch.data(), static_cast<size_t>(count));
    }
}

} // namespace BenchTwoCameraProcessor

#endif
