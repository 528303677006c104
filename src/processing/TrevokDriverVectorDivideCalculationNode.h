// The complex quotient of the two children's results; divisors with a
// modulus below 2^-52 are floored there, keeping the signs of their parts.
#ifndef TREVOKDRIVERVECTORDIVIDECALCULATIONNODE_H
#define TREVOKDRIVERVECTORDIVIDECALCULATIONNODE_H

#include "TrevokDriverBinaryCalculationNode.h"

class TrevokDriverVectorDivideCalculationNode : public TrevokDriverBinaryCalculationNode
{
public:
    using TrevokDriverBinaryCalculationNode::TrevokDriverBinaryCalculationNode;

    void apply(TrevokDriverResult& left, const TrevokDriverResult& right) const override;
};

#endif
