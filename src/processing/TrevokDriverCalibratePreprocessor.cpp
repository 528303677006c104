/*
 * Calibrates one camera's scans. refresh loads the offset and gradient curves for the camera's
 * current gain setting, and reverses them for a camera that delivers its pixels in reverse order.
 * process drops imaginary parts and maps each pixel to (value + offset) * gradient in double
 * precision. setUp does nothing, so refresh must run before process: the asserts require both
 * curves to be exactly as long as the scan.
 */
#include "TrevokDriverCalibratePreprocessor.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverIProcessingContext.h"
#include "TrevokDriverResult.h"

#include <algorithm>

TrevokDriverCalibratePreprocessor::TrevokDriverCalibratePreprocessor(int cameraNumber)
    : m_cameraNumber(cameraNumber)
{
}

void TrevokDriverCalibratePreprocessor::setUp(const TrevokDriverIProcessingContext&, int)
{
}

void TrevokDriverCalibratePreprocessor::refresh(const TrevokDriverIProcessingContext& context)
{
    // The curves were measured per sensor gain, so the camera's own gain
    // setting picks the pair.
    const TrevokDriverIProcessingContext::CalibrationCurves curves =
        context.cameraCalibration(m_cameraNumber, context.cameraHighGain(m_cameraNumber));
    m_offsets = curves.offsets;
    m_gradients = curves.gains;
    // The curves come in sensor pixel order; reversing them lines each curve entry up with the
    // pixel at the same position in the delivered scan.
    if (context.cameraReverse(m_cameraNumber)) {
        std::reverse(m_offsets.begin(), m_offsets.end());
        std::reverse(m_gradients.begin(), m_gradients.end());
    }
}

void TrevokDriverCalibratePreprocessor::process(TrevokDriverResult& scan)
{
    // The calibrated scan is real: imaginary parts are dropped.
    scan.dropImaginaryParts();
    TrevokDriverResult::RealValues& data = scan.realValues();
    TREVOK_ASSERT(m_gradients.count() == static_cast<int>(data.size()));
    TREVOK_ASSERT(m_offsets.count() == static_cast<int>(data.size()));
    const float* offset = m_offsets.constData();
    const float* gradient = m_gradients.constData();
    for (double& value : data)
        value = (value + static_cast<double>(*offset++)) * static_cast<double>(*gradient++);
}
