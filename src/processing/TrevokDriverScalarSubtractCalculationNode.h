// Subtracts a constant from the real parts of the child's result.
#ifndef TREVOKDRIVERSCALARSUBTRACTCALCULATIONNODE_H
#define TREVOKDRIVERSCALARSUBTRACTCALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

class TrevokDriverScalarSubtractCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    TrevokDriverScalarSubtractCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    double value() const { return m_value; }

private:
    double m_value;
};

#endif
