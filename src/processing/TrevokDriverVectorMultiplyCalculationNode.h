// The complex product of the two children's results.
#ifndef TREVOKDRIVERVECTORMULTIPLYCALCULATIONNODE_H
#define TREVOKDRIVERVECTORMULTIPLYCALCULATIONNODE_H

#include "TrevokDriverBinaryCalculationNode.h"

// Built by the script parser when neither multiply operand is a scalar.
class TrevokDriverVectorMultiplyCalculationNode : public TrevokDriverBinaryCalculationNode
{
public:
    using TrevokDriverBinaryCalculationNode::TrevokDriverBinaryCalculationNode;

    // Unlike add and subtract, there is no applyCounts override, so counts are left to the base
    // class.
    void apply(TrevokDriverResult& left, const TrevokDriverResult& right) const override;
};

#endif
