/*
 * Subtracts a camera's background from every scan; each refresh takes the background again from
 * the processing context. A real copy is kept when the background has no imaginary parts, so real
 * scans can be handled without complex values.
 */
#include "TrevokDriverBackgroundSubtractPreprocessor.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverIProcessingContext.h"

#include <algorithm>

TrevokDriverBackgroundSubtractPreprocessor::TrevokDriverBackgroundSubtractPreprocessor(int cameraNumber)
    : m_cameraNumber(cameraNumber)
{
}

// Nothing to prepare; the background arrives through refresh.
void TrevokDriverBackgroundSubtractPreprocessor::setUp(const TrevokDriverIProcessingContext&, int)
{
}

void TrevokDriverBackgroundSubtractPreprocessor::refresh(const TrevokDriverIProcessingContext& context)
{
    m_background = context.cameraBackground(m_cameraNumber);
    m_realBackground.clear();
    // An empty background counts as real here, but process returns before using it.
    const bool real = std::all_of(m_background.begin(), m_background.end(),
                                  [](const TrevokDriverResult::Value& value) { return value.imag() == 0.0; });
    if (real) {
        for (const TrevokDriverResult::Value& value : m_background)
            m_realBackground.push_back(value.real());
    }
}

void TrevokDriverBackgroundSubtractPreprocessor::process(TrevokDriverResult& scan)
{
    if (m_background.empty())
        return;
    // A real scan less a background of zero imaginary parts (+0 - ±0 is +0) stays real.
    if (scan.isReal() && !m_realBackground.empty()) {
        TrevokDriverResult::RealValues& data = scan.realValues();
        // Scan and background must hold one value per pixel; the loop walks both in step.
        TREVOK_ASSERT(m_realBackground.size() == data.size());
        const double* background = m_realBackground.data();
        for (double& value : data)
            value -= *background++;
        return;
    }
    // Complex path: taken for a complex scan, or for any scan when the background has imaginary
    // parts.
    TrevokDriverResult::Values& data = scan.values();
    TREVOK_ASSERT(m_background.size() == data.size());
    const TrevokDriverResult::Value* background = m_background.data();
    for (TrevokDriverResult::Value& value : data)
        value -= *background++;
}
