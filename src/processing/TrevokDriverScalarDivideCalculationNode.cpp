/*
 * Scalar node that divides the child's already evaluated result in place by the stored constant,
 * through TrevokDriverResult::divide; the scan set goes unused.
 */
#include "TrevokDriverScalarDivideCalculationNode.h"

#include "TrevokDriverResult.h"

#include <utility>

TrevokDriverScalarDivideCalculationNode::TrevokDriverScalarDivideCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_value(value)
{
}

void TrevokDriverScalarDivideCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.divide(m_value);
}
