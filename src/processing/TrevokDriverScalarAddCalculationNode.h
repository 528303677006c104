// Adds a constant to the real parts of the child's result.
#ifndef TREVOKDRIVERSCALARADDCALCULATIONNODE_H
#define TREVOKDRIVERSCALARADDCALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

class TrevokDriverScalarAddCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    TrevokDriverScalarAddCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    double value() const { return m_value; }

private:
    double m_value;
};

#endif
