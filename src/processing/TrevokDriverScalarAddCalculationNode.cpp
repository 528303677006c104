/*
 * Scalar node that, once the child's result is evaluated, adds its stored constant to that result
 * in place through TrevokDriverResult::add.
 */
#include "TrevokDriverScalarAddCalculationNode.h"

#include "TrevokDriverResult.h"

#include <utility>

TrevokDriverScalarAddCalculationNode::TrevokDriverScalarAddCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_value(value)
{
}

void TrevokDriverScalarAddCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.add(m_value);
}
