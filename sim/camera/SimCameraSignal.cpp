/*
 * Computes the raw pixel values of each scan: the constructor builds the fringe profile once, and
 * scan() adds the ramp, scales by the exposure's gain, applies the shutter and adds averaged
 * Gaussian noise, then rounds and clamps. When noise is positive, every pixel of every scan
 * advances the one generator, so the values depend on how many scans came before, not on k alone.
 */
#include "SimCameraSignal.h"

#include <algorithm>
#include <cmath>

SimCameraSignal::SimCameraSignal(const SimCameraConfig::Signal& signal, double lambdaMin, double lambdaMax,
                                 int pixelCount, int maximumValue)
    : m_signal(signal), m_pixelCount(std::max(0, pixelCount)), m_maximumValue(maximumValue),
      m_random(signal.seed), m_noise(0.0, signal.noise > 0.0 ? signal.noise : 1.0)
{
    if (m_signal.shape != SimCameraConfig::Shape::Fringes || m_pixelCount == 0)
        return;
    m_fringes.assign(static_cast<size_t>(m_pixelCount), m_signal.level);
    const double n = m_pixelCount;
    // Without a usable wavelength range, the position is the pixel index itself.
    const bool usableRange = lambdaMin > 0.0 && lambdaMax > lambdaMin && m_pixelCount > 1;
    const double kappaLow = usableRange ? 1.0 / lambdaMax : 0.0;
    const double kappaStep = usableRange ? (1.0 / lambdaMin - 1.0 / lambdaMax) / (n - 1.0) : 1.0;
    const double pi = std::acos(-1.0);
    for (int p = 0; p < m_pixelCount; ++p) {
        double position = p; // on the wave-number grid
        if (usableRange) {
            const double lambda = lambdaMin + (lambdaMax - lambdaMin) * p / (n - 1.0);
            // Example: lambdaMin 1, lambdaMax 2 and three pixels give kappaLow 0.5 and kappaStep
            // 0.25, so pixel 0 (lambda 1) sits at position 2, pixel 1 (lambda 1.5) at about 0.67
            // and pixel 2 at 0.
            position = (1.0 / lambda - kappaLow) / kappaStep;
        }
        double sum = 0.0;
        for (int depth : m_signal.depths)
            sum += std::cos(2.0 * pi * depth * position / n);
        m_fringes[static_cast<size_t>(p)] += m_signal.amplitude * sum;
    }
}

std::vector<std::uint16_t> SimCameraSignal::scan(long long k)
{
    return scan(k, Exposure());
}

std::vector<std::uint16_t> SimCameraSignal::scan(long long k, const Exposure& exposure)
{
    double gain = 1.0;
    // Example: 100 counts per microsecond, 10 us and a level of 500 give a gain of 2, so the level
    // reads 1000 counts.
    if (m_signal.countsPerMicrosecond && m_signal.level != 0.0)
        gain = *m_signal.countsPerMicrosecond * std::max(0.0, exposure.integrationMicroseconds) / m_signal.level;
    // Capping n at 30 keeps 1L << n within a 32-bit long; with n = 2 the noise is halved.
    const int averaging = std::max(0, std::min(30, exposure.averaging));
    const double noiseScale = 1.0 / std::sqrt(static_cast<double>(1L << averaging));
    std::vector<std::uint16_t> values(static_cast<size_t>(m_pixelCount));
    for (int p = 0; p < m_pixelCount; ++p) {
        double light = m_signal.level;
        switch (m_signal.shape) {
        case SimCameraConfig::Shape::Constant:
            break;
        case SimCameraConfig::Shape::Ramp:
            light += m_signal.slope * p + m_signal.scanStep * static_cast<double>(k);
            break;
        case SimCameraConfig::Shape::Fringes:
            if (exposure.light != Light::WithoutFringes)
                light = m_fringes[static_cast<size_t>(p)];
            break;
        }
        if (exposure.light == Light::None)
            light = 0.0;
        double value = m_signal.dark + gain * light;
        // Every pixel draws, saturated or not, so that a run repeats with its seed.
        const double noise = m_signal.noise > 0.0 ? noiseScale * m_noise(m_random) : 0.0;
        if (value < m_maximumValue)
            value += noise;
        const double clamped = std::min<double>(m_maximumValue, std::max(0.0, std::round(value)));
        values[static_cast<size_t>(p)] = static_cast<std::uint16_t>(clamped);
    }
    return values;
}
