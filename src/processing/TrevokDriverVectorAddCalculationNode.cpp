/*
 * Adds the right child's result to the left's in place, and adds count vectors the same way, with
 * applyCounts always returning true.
 */
#include "TrevokDriverVectorAddCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorAddCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.add(right);
}

bool TrevokDriverVectorAddCalculationNode::applyCounts(TrevokDriverResult& left,
                                                          const std::vector<quint16>& right) const
{
    left.addCounts(right);
    return true;
}
