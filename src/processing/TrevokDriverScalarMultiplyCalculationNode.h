// Scales both parts of the child's result by a constant.
#ifndef TREVOKDRIVERSCALARMULTIPLYCALCULATIONNODE_H
#define TREVOKDRIVERSCALARMULTIPLYCALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

// Built by the script parser for a multiply with one scalar operand, whichever side the scalar is
// on.
class TrevokDriverScalarMultiplyCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    TrevokDriverScalarMultiplyCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    double value() const { return m_value; }

private:
    // The constant passed to scale on every evaluation; fixed at construction.
    double m_value;
};

#endif
