// The left child's result minus the right child's.
#ifndef TREVOKDRIVERVECTORSUBTRACTCALCULATIONNODE_H
#define TREVOKDRIVERVECTORSUBTRACTCALCULATIONNODE_H

#include "TrevokDriverBinaryCalculationNode.h"

// Built when neither subtract operand is a scalar; the parser refuses a scalar on the left and
// builds the scalar node for a scalar on the right.
class TrevokDriverVectorSubtractCalculationNode : public TrevokDriverBinaryCalculationNode
{
public:
    using TrevokDriverBinaryCalculationNode::TrevokDriverBinaryCalculationNode;

    void apply(TrevokDriverResult& left, const TrevokDriverResult& right) const override;
    // Always returns true.
    bool applyCounts(TrevokDriverResult& left, const std::vector<quint16>& right) const override;
};

#endif
