#include "TrevokDriverInterpolator.h"

#include "TrevokDriverAssert.h"

#include <algorithm>
#include <cmath>

TrevokDriverInterpolator::TrevokDriverInterpolator(double lambdaMin, double lambdaMax, int pixelCount)
    : m_pixelCount(std::max(pixelCount, 0))
{
    m_positions.resize(static_cast<size_t>(m_pixelCount), 0.0);
    // Fewer than two pixels span no range: a single pixel stays where it is.
    if (m_pixelCount < 2)
        return;

    const double last = m_pixelCount - 1;
    const double r = lambdaMax / lambdaMin;
    const double d = (r - 1.0) / last;
    const bool degenerate = !(d != 0.0) || !std::isfinite(d) || !std::isfinite(r);
    for (int i = 0; i < m_pixelCount; ++i) {
        // Equal wavelengths give the limit of the mapping: the pixels reversed.
        double position = degenerate ? last - i : (r / (i * d + 1.0) - 1.0) / d;
        // Rounding, or wavelengths the document would refuse, must not lead
        // outside the scan.
        if (!(position >= 0.0))
            position = 0.0;
        else if (position > last)
            position = last;
        m_positions[static_cast<size_t>(i)] = position;
    }
}

TrevokDriverResult::Values TrevokDriverInterpolator::apply(const TrevokDriverResult::Values& data) const
{
    TrevokDriverResult::Values output;
    apply(data, output);
    return output;
}

void TrevokDriverInterpolator::apply(const TrevokDriverResult::Values& data, TrevokDriverResult::Values& output) const
{
    TREVOK_ASSERT(static_cast<int>(data.size()) == m_pixelCount);
    output.resize(data.size());
    for (int i = 0; i < m_pixelCount; ++i) {
        // The positions are clamped into the scan when they are made.
        TREVOK_ASSERT(static_cast<int>(m_positions[static_cast<size_t>(i)]) < m_pixelCount);
        output[static_cast<size_t>(i)] = TrevokDriverResult::Value(sample(data.data(), i), 0.0);
    }
}
