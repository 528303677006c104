/*
 * A leaf node that copies another calculation's queued result out of the scan set's referenced
 * result set. It keeps no per-run state, so setUp and refresh do nothing.
 */
#include "TrevokDriverReferenceCalculationNode.h"

#include "ScanSet.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverIProcessingContext.h"

TrevokDriverReferenceCalculationNode::TrevokDriverReferenceCalculationNode(int calculationIndex)
    : m_calculationIndex(calculationIndex)
{
}

void TrevokDriverReferenceCalculationNode::setUp(const TrevokDriverIProcessingContext&)
{
}

void TrevokDriverReferenceCalculationNode::refresh(const TrevokDriverIProcessingContext&)
{
}

void TrevokDriverReferenceCalculationNode::evaluate(const ScanSet& scanSet, TrevokDriverResult& result)
{
    // The owning calculation evaluates its tree only when its set is complete.
    TREVOK_ASSERT(scanSet.currentReferencedResultSet && scanSet.currentReferencedResultSet->isComplete());
    // get returns the oldest queued result and the assignment copies it, so the queued entry stays
    // in place until the set is cleared.
    result = scanSet.currentReferencedResultSet->get(m_calculationIndex);
}

int TrevokDriverReferenceCalculationNode::kind() const
{
    return UsesCalculation;
}

std::set<int> TrevokDriverReferenceCalculationNode::referencedCalculations() const
{
    return {m_calculationIndex};
}

std::set<int> TrevokDriverReferenceCalculationNode::pixelCounts(const TrevokDriverIProcessingContext& context) const
{
    // The pixel counts are those of the referenced calculation, as reported by the context.
    return context.calculationPixelCounts(m_calculationIndex);
}
