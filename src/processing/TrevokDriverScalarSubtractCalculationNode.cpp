/*
 * Scalar node that subtracts the stored constant from the child's evaluated result in place; the
 * script parser builds it only when the scalar is the right operand.
 */
#include "TrevokDriverScalarSubtractCalculationNode.h"

#include "TrevokDriverResult.h"

#include <utility>

TrevokDriverScalarSubtractCalculationNode::TrevokDriverScalarSubtractCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_value(value)
{
}

void TrevokDriverScalarSubtractCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.subtract(m_value);
}
