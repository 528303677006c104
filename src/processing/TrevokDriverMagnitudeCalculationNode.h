// The modulus of every value of the child's result, as real values.
#ifndef TREVOKDRIVERMAGNITUDECALCULATIONNODE_H
#define TREVOKDRIVERMAGNITUDECALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

class TrevokDriverMagnitudeCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    using TrevokDriverUnaryCalculationNode::TrevokDriverUnaryCalculationNode;

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;
};

#endif
