#include "TrevokDriverVectorAddCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorAddCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.add(right);
}
