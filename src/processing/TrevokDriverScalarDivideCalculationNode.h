// Divides both parts of the child's result by a constant whose modulus is
// floored at 2^-52, keeping its sign.
#ifndef TREVOKDRIVERSCALARDIVIDECALCULATIONNODE_H
#define TREVOKDRIVERSCALARDIVIDECALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

class TrevokDriverScalarDivideCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    TrevokDriverScalarDivideCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, double value);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    double value() const { return m_value; }

private:
    double m_value;
};

#endif
