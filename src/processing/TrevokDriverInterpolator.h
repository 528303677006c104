// Resamples a scan whose pixels run evenly in wavelength, from lambdaMin at
// pixel 0 to lambdaMax at the last pixel, onto a grid that runs evenly in wave
// number: output 0 lies at the longest wavelength, the last output at the
// shortest. Each output is the linear interpolation of the real parts of the
// two neighbouring pixels; imaginary parts are dropped.
#ifndef TREVOKDRIVERINTERPOLATOR_H
#define TREVOKDRIVERINTERPOLATOR_H

#include "TrevokDriverResult.h"

#include <vector>

class TrevokDriverInterpolator
{
public:
    TrevokDriverInterpolator() = default;
    TrevokDriverInterpolator(double lambdaMin, double lambdaMax, int pixelCount);

    int pixelCount() const { return m_pixelCount; }
    // The fractional source pixel of each output sample, within [0, pixelCount - 1].
    const std::vector<double>& positions() const { return m_positions; }

    // data must hold pixelCount values.
    TrevokDriverResult::Values apply(const TrevokDriverResult::Values& data) const;
    // The same into output, reusing its storage.
    void apply(const TrevokDriverResult::Values& data, TrevokDriverResult::Values& output) const;
    // Output sample i of a scan of pixelCount values, for callers that write
    // the samples elsewhere.
    double sample(const TrevokDriverResult::Value* data, int i) const
    {
        const double position = m_positions[static_cast<size_t>(i)];
        const int n = static_cast<int>(position);
        const double low = data[n].real();
        return n == m_pixelCount - 1 ? low : low + (position - n) * (data[n + 1].real() - low);
    }

private:
    int m_pixelCount = 0;
    std::vector<double> m_positions;
};

#endif
