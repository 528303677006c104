// A pulse generator on a camera's trigger input, as a bench describes it:
// pulses at a fixed rate, the first one period after each start, or at listed
// times after each start. An empty source gives none; pulses then come only
// from SimCamera::fireTrigger.
#ifndef SIMTRIGGERSOURCE_H
#define SIMTRIGGERSOURCE_H

#include <chrono>
#include <optional>
#include <vector>

class SimTriggerSource
{
public:
    using Duration = std::chrono::steady_clock::duration;

    SimTriggerSource() = default;
    // `pulsesPerSecond` wins when both are given (a bench file refuses that).
    SimTriggerSource(const std::optional<double>& pulsesPerSecond, const std::vector<double>& timesMs);

    bool isEmpty() const { return !m_period && m_times.empty(); }
    // When pulse `index` (0: the first) comes, after the start; none when the source has no more.
    std::optional<Duration> pulseTime(long long index) const;

private:
    std::optional<double> m_period; // seconds
    std::vector<Duration> m_times;  // ascending
};

#endif
