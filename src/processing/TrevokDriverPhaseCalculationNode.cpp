/*
 * Turns the child's result into unwrapped phases, each stored as a real value, using the threshold
 * fixed at construction; the scan set is not used.
 */
#include "TrevokDriverPhaseCalculationNode.h"

#include "TrevokDriverResult.h"

#include <utility>

TrevokDriverPhaseCalculationNode::TrevokDriverPhaseCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child,
                                                                   double threshold)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_threshold(threshold)
{
}

void TrevokDriverPhaseCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.toPhase(m_threshold);
}
