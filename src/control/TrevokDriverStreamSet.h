// One scan set of a stream as the host receives it: what every calculation
// made of it (the per-scan result that a bounded run would add to its mean),
// the photodiode channels' values and synchronisation flags, the scan counter and when
// the host formed it. A stream recycles these: their vectors keep their
// storage from set to set.
#ifndef TREVOKDRIVERSTREAMSET_H
#define TREVOKDRIVERSTREAMSET_H

#include "TrevokDriverResult.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

struct TrevokDriverStreamSet
{
    // The set's number since the stream started, from 0.
    std::int64_t index = 0;
    // Sets that the latest-set policy skipped right before this one.
    std::int64_t skippedBefore = 0;
    // The scan counter of the lowest-numbered camera's scan.
    std::uint32_t scanCounter = 0;
    // Seconds from the stream's start to the moment the set was complete.
    double hostTime = 0.0;
    // By calculation index: the per-scan result, or pixel-count zeros when
    // the set did not pass the calculation's gate; in a stream of real
    // parts, their real parts in realResults and results empty.
    std::vector<TrevokDriverResult::Values> results;
    std::vector<TrevokDriverResult::RealValues> realResults;
    // By calculation index: whether the set passed the gate.
    std::vector<quint8> counted;
    // By photodiode key in ascending order: the channel's synchronisation
    // flag, and the value it measured (0 when not synchronised).
    std::vector<quint8> pdFlags;
    std::vector<double> pdValues;
};

#endif
