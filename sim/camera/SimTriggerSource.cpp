/*
 * Turns a bench's rate or time list into pulse offsets after a start: a positive rate gives a
 * pulse every period, otherwise each non-negative listed time gives one pulse, in ascending order.
 */
#include "SimTriggerSource.h"

#include <algorithm>

SimTriggerSource::SimTriggerSource(const std::optional<double>& pulsesPerSecond, const std::vector<double>& timesMs)
{
    if (pulsesPerSecond && *pulsesPerSecond > 0.0) {
        m_period = 1.0 / *pulsesPerSecond;
        return;
    }
    for (double ms : timesMs) {
        if (ms >= 0.0)
            m_times.push_back(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms)));
    }
    std::sort(m_times.begin(), m_times.end());
}

std::optional<SimTriggerSource::Duration> SimTriggerSource::pulseTime(long long index) const
{
    if (index < 0)
        return std::nullopt;
    if (m_period)
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*m_period * static_cast<double>(index + 1)));
    if (index < static_cast<long long>(m_times.size()))
        return m_times[static_cast<size_t>(index)];
    return std::nullopt;
}
