/*
 * Gives a channel's sample for scan k: the cycle entry at k modulo the cycle length, or the
 * constant for an empty cycle, plus step times k, rounded and clamped to 0 to 65535; any channel
 * other than 1 uses channel 2's values.
 */
#include "SimPDConfig.h"

#include <algorithm>
#include <cmath>

int SimPDConfig::sample(int channel, long long k) const
{
    const std::vector<int>& cycle = channel == 1 ? channel1Cycle : channel2Cycle;
    const int constant = channel == 1 ? channel1 : channel2;
    const double step = channel == 1 ? channel1Step : channel2Step;
    const long long scan = std::max(0LL, k);
    double value = cycle.empty() ? constant : cycle[static_cast<size_t>(scan % static_cast<long long>(cycle.size()))];
    // Example: cycle {10, 20}, step 0.5 and k 3 give 20 + 1.5, which rounds to 22.
    value += step * static_cast<double>(scan);
    return static_cast<int>(std::min(65535.0, std::max(0.0, std::round(value))));
}
