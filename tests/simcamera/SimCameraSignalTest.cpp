/*
 * Checks the simulated signal generator: fringes at given depths must show up as peaks after
 * resampling a wavelength-linear scan to even wave number and transforming it. Noise must repeat
 * for a seed, change per scan and be clamped into the converter's range, and values must round to
 * whole counts.
 */
#include "SimCameraSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

SimCameraConfig::Signal fringes(std::vector<int> depths)
{
    SimCameraConfig::Signal signal;
    signal.shape = SimCameraConfig::Shape::Fringes;
    signal.level = 20000;
    signal.amplitude = 3000;
    signal.depths = std::move(depths);
    return signal;
}

// Resamples a wavelength-linear scan (pixel 0 at lambdaMin) onto an even
// wave-number grid (output 0 at the longest wavelength) and takes the
// magnitudes of its inverse transform.
std::vector<double> depthProfile(const std::vector<std::uint16_t>& scan, double lambdaMin, double lambdaMax)
{
    const int n = static_cast<int>(scan.size());
    // Pixel p has wavelength lambdaMin * (1 + p d), so the last pixel reaches lambdaMin * r. For
    // 1..2 and 256 pixels: r 2, d 1/255.
    const double r = lambdaMax / lambdaMin;
    const double d = (r - 1.0) / (n - 1);
    std::vector<double> resampled(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Fractional pixel for output i: i 0 gives n - 1 (longest wavelength), i n - 1 gives 0,
        // and the wave number in between is linear in i.
        const double position = (r / (i * d + 1.0) - 1.0) / d;
        const int k = std::min(static_cast<int>(position), n - 1);
        // The last pixel has no right neighbour, so interpolation there uses itself.
        const double next = k + 1 < n ? scan[static_cast<size_t>(k + 1)] : scan[static_cast<size_t>(k)];
        resampled[static_cast<size_t>(i)] = scan[static_cast<size_t>(k)] + (position - k) * (next - scan[static_cast<size_t>(k)]);
    }
    const double pi = std::acos(-1.0);
    std::vector<double> magnitude(static_cast<size_t>(n));
    // Direct O(n^2) transform with a positive exponent, scaled by 1/n. A cosine of amplitude A
    // shows as about A/2 in its bin, so about 1500 for an amplitude of 3000.
    for (int k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (int j = 0; j < n; ++j)
            sum += resampled[static_cast<size_t>(j)] * std::polar(1.0, 2.0 * pi * j * k / n);
        magnitude[static_cast<size_t>(k)] = std::abs(sum) / n;
    }
    return magnitude;
}

} // namespace

TEST(SimCameraSignal, FringesPeakAtTheirDepthBinsAfterResamplingToWaveNumber)
{
    const struct
    {
        double lambdaMin, lambdaMax;
    } ranges[] = {{1.0, 2.0}, {800.0, 880.0}};
    for (const auto& range : ranges) {
        SimCameraSignal signal(fringes({20, 45}), range.lambdaMin, range.lambdaMax, 256, 65535);
        const std::vector<double> profile = depthProfile(signal.scan(0), range.lambdaMin, range.lambdaMax);
        // Bins 0 to 2 hold the 20000 level and the upper half mirrors the lower, so only 3..127
        // are checked. Bins within 2 of a peak may hold leakage and are left unchecked.
        for (int k = 3; k < 128; ++k) {
            if (k == 20 || k == 45) {
                EXPECT_GT(profile[static_cast<size_t>(k)], 1000.0) << k;
            } else if (std::abs(k - 20) > 2 && std::abs(k - 45) > 2) {
                EXPECT_LT(profile[static_cast<size_t>(k)], 100.0) << k;
            }
        }
    }
}

TEST(SimCameraSignal, NoiseRepeatsWithItsSeedAndValuesStayWithinTheConverter)
{
    SimCameraConfig::Signal noisy;
    noisy.shape = SimCameraConfig::Shape::Constant;
    noisy.level = 50;
    noisy.noise = 40;
    noisy.seed = 11;
    // A converter top of 4095; level 50 with noise 40 puts many draws below zero.
    SimCameraSignal first(noisy, 1.0, 2.0, 4096, 4095);
    SimCameraSignal second(noisy, 1.0, 2.0, 4096, 4095);
    noisy.seed = 12;
    SimCameraSignal other(noisy, 1.0, 2.0, 4096, 4095);
    const std::vector<std::uint16_t> a = first.scan(0);
    EXPECT_EQ(a, second.scan(0));
    EXPECT_NE(a, other.scan(0));
    double sum = 0.0;
    int zeros = 0;
    for (std::uint16_t v : a) {
        sum += v;
        zeros += v == 0;
    }
    EXPECT_GT(zeros, 0);                       // clamped, not wrapped
    // Clamping negative draws to 0 lifts the mean above the level of 50.
    EXPECT_NEAR(sum / a.size(), 55.0, 10.0);   // mean of a Gaussian cut at zero
    EXPECT_NE(first.scan(1), a);               // a new draw per scan

    SimCameraConfig::Signal high;
    high.shape = SimCameraConfig::Shape::Ramp;
    high.level = 4000;
    high.slope = 0.4;
    // Pixel p is 4000 + 0.4 p, so pixel 511 would be 4204.4 and is clamped to the top of 4095.
    SimCameraSignal ramp(high, 1.0, 2.0, 512, 4095);
    const std::vector<std::uint16_t> r = ramp.scan(0);
    EXPECT_EQ(r[1], 4000);  // 4000.4 rounds down
    EXPECT_EQ(r[2], 4001);  // 4000.8 rounds up
    EXPECT_EQ(r[511], 4095);
}
