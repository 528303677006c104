// The sum of the two children's results.
#ifndef TREVOKDRIVERVECTORADDCALCULATIONNODE_H
#define TREVOKDRIVERVECTORADDCALCULATIONNODE_H

#include "TrevokDriverBinaryCalculationNode.h"

// Built by the script parser when neither add operand is a scalar.
class TrevokDriverVectorAddCalculationNode : public TrevokDriverBinaryCalculationNode
{
public:
    using TrevokDriverBinaryCalculationNode::TrevokDriverBinaryCalculationNode;

    void apply(TrevokDriverResult& left, const TrevokDriverResult& right) const override;
    // Overridden so that count vectors are summed as well; it always returns true.
    bool applyCounts(TrevokDriverResult& left, const std::vector<quint16>& right) const override;
};

#endif
