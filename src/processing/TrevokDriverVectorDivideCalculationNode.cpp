/*
 * Divides the left child's result by the right's in place.
 */
#include "TrevokDriverVectorDivideCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorDivideCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.divide(right);
}
