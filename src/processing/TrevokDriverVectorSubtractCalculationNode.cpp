#include "TrevokDriverVectorSubtractCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorSubtractCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.subtract(right);
}
