/*
 * Subtracts the right child's result from the left's in place, and subtracts count vectors the
 * same way, with applyCounts always returning true.
 */
#include "TrevokDriverVectorSubtractCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorSubtractCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.subtract(right);
}

bool TrevokDriverVectorSubtractCalculationNode::applyCounts(TrevokDriverResult& left,
                                                          const std::vector<quint16>& right) const
{
    left.subtractCounts(right);
    return true;
}
