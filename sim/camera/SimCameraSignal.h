// The light a virtual camera's sensor sees: raw pixel values per scan, from
// the configured shape, rounded and clamped to what the converter can give.
//   constant: level
//   ramp:     level + slope * p + scanStep * k  (sensor pixel p, k-th scan since the start)
//   fringes:  level + amplitude * sum over depths d of cos(2 pi d u(p) / N), where u(p) is the
//             pixel's position on an even wave-number grid over lambdaMin..lambdaMax; pixel
//             wavelengths run evenly from lambdaMin (pixel 0) to lambdaMax (pixel N - 1), so a
//             resampling onto that grid and an inverse transform of length N peak at bin d.
// With countsPerMicrosecond c the light scales with the integration time t: every value of the
// shape is multiplied by c * t / level, so the level reads c * t counts. The dark level is added
// whatever the time. A scan of 2^n averaged exposures keeps the mean and divides the Gaussian
// noise by sqrt(2^n). Light at or above the converter's maximum saturates: the pixel reads the
// maximum, without noise, as a full well does.
// Noise comes from a generator seeded once, so a run repeats exactly.
#ifndef SIMCAMERASIGNAL_H
#define SIMCAMERASIGNAL_H

#include "SimCameraConfig.h"

#include <cstdint>
#include <random>
#include <vector>

class SimCameraSignal
{
public:
    SimCameraSignal(const SimCameraConfig::Signal& signal, double lambdaMin, double lambdaMax, int pixelCount,
                    int maximumValue);

    // What reaches the sensor: all of the light, none of it (the dark level
    // alone) or the light without its fringes (the reference arm alone).
    enum class Light { All, None, WithoutFringes };

    // What the camera was sent that shapes the signal, and the bench's shutter.
    struct Exposure
    {
        double integrationMicroseconds = 10.0;
        int averaging = 0; // n: each scan is the mean of 2^n exposures
        Light light = Light::All;
    };

    // Raw values of the k-th scan since the start, one per sensor pixel.
    std::vector<std::uint16_t> scan(long long k, const Exposure& exposure);
    // The same at the camera's default exposure (10 us, no averaging).
    std::vector<std::uint16_t> scan(long long k);
    int pixelCount() const { return m_pixelCount; }

private:
    SimCameraConfig::Signal m_signal;
    int m_pixelCount;
    int m_maximumValue;
    std::vector<double> m_fringes; // the scan-independent part of a fringe signal
    std::mt19937 m_random;
    std::normal_distribution<double> m_noise;
};

#endif
