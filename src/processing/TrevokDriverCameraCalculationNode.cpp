/*
 * Supplies one camera's scan for the current scan set as a calculation node. evaluate copies the
 * camera's record into the caller's reused result, marks it valid, runs the preprocessors in the
 * order they were added, then scales by the photodiode factor. resultInPlace and countsInPlace let
 * callers read the stored record without copying, but only when the node has no preprocessors and
 * no photodiode keys, since otherwise the stored data is not the node's result. setUp must run
 * before pixelCounts reports anything but 0.
 */
#include "TrevokDriverCameraCalculationNode.h"

#include "ScanSet.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverIProcessingContext.h"
#include "TrevokDriverNormalisationCalculationNode.h"

#include <utility>

TrevokDriverCameraCalculationNode::TrevokDriverCameraCalculationNode(int cameraNumber, const QList<int>& pdKeys)
    : m_cameraNumber(cameraNumber), m_pdKeys(pdKeys)
{
}

void TrevokDriverCameraCalculationNode::addPreprocessor(std::shared_ptr<TrevokDriverIPreprocessor> preprocessor)
{
    TREVOK_ASSERT(preprocessor);
    m_preprocessors.push_back(std::move(preprocessor));
}

void TrevokDriverCameraCalculationNode::setUp(const TrevokDriverIProcessingContext& context)
{
    m_pixelCount = context.cameraPixelCount(m_cameraNumber);
    for (const auto& preprocessor : m_preprocessors)
        preprocessor->setUp(context, m_cameraNumber);
}

void TrevokDriverCameraCalculationNode::refresh(const TrevokDriverIProcessingContext& context)
{
    for (const auto& preprocessor : m_preprocessors)
        preprocessor->refresh(context);
}

void TrevokDriverCameraCalculationNode::evaluate(const ScanSet& scanSet, TrevokDriverResult& result)
{
    const auto record = scanSet.scans.find(m_cameraNumber);
    // A camera absent from the step clears the result, so the reused object does not keep the
    // previous scan set's values.
    if (record == scanSet.scans.end()) {
        result.clear();
        return;
    }
    record->second.copyValuesTo(result);
    result.setState(TrevokDriverResult::Valid);
    for (const auto& preprocessor : m_preprocessors)
        preprocessor->process(result);
    if (!m_pdKeys.isEmpty()) {
        const double factor = TrevokDriverNormalisationCalculationNode::photodiodeFactor(scanSet, m_pdKeys);
        // A factor of exactly 1.0 skips a scaling pass over every pixel.
        if (factor != 1.0)
            result.scale(factor);
    }
}

const TrevokDriverResult* TrevokDriverCameraCalculationNode::resultInPlace(const ScanSet& scanSet) const
{
    // A scan that nothing changes is the node's result as it stands.
    if (!m_preprocessors.empty() || !m_pdKeys.isEmpty())
        return nullptr;
    const auto record = scanSet.scans.find(m_cameraNumber);
    // Only a record holding a valid decoded scan qualifies; a record holding 16-bit counts is
    // served by countsInPlace instead.
    if (record == scanSet.scans.end() || record->second.holds != ScanRecord::Holds::Scan
        || record->second.scan.state() != TrevokDriverResult::Valid)
        return nullptr;
    return &record->second.scan;
}

const std::vector<quint16>* TrevokDriverCameraCalculationNode::countsInPlace(const ScanSet& scanSet) const
{
    if (!m_preprocessors.empty() || !m_pdKeys.isEmpty())
        return nullptr;
    const auto record = scanSet.scans.find(m_cameraNumber);
    if (record == scanSet.scans.end() || record->second.holds != ScanRecord::Holds::Counts)
        return nullptr;
    return &record->second.counts;
}

int TrevokDriverCameraCalculationNode::kind() const
{
    return UsesCameraData;
}

std::set<int> TrevokDriverCameraCalculationNode::referencedCalculations() const
{
    return {};
}

std::set<int> TrevokDriverCameraCalculationNode::pixelCounts(const TrevokDriverIProcessingContext&) const
{
    // This is the count fetched in setUp, so before setUp it is {0}.
    return {m_pixelCount};
}
