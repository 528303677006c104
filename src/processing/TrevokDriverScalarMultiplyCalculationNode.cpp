/*
 * Scalar node that scales the child's already evaluated result in place by the stored constant,
 * through TrevokDriverResult::scale; the scan set goes unused.
 */
#include "TrevokDriverScalarMultiplyCalculationNode.h"

#include "TrevokDriverResult.h"

#include <utility>

TrevokDriverScalarMultiplyCalculationNode::TrevokDriverScalarMultiplyCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_value(value)
{
}

void TrevokDriverScalarMultiplyCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.scale(m_value);
}
