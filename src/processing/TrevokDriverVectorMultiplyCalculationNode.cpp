/*
 * Multiplies the left child's result by the right's in place, through
 * TrevokDriverResult::multiply.
 */
#include "TrevokDriverVectorMultiplyCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverVectorMultiplyCalculationNode::apply(TrevokDriverResult& left, const TrevokDriverResult& right) const
{
    left.multiply(right);
}
