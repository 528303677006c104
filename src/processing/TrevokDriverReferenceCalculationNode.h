// The result that another calculation produced for the current scan set (or
// the oldest one it produced that has not been used yet), taken from the
// referencing calculation's referenced result set.
#ifndef TREVOKDRIVERREFERENCECALCULATIONNODE_H
#define TREVOKDRIVERREFERENCECALCULATIONNODE_H

#include "TrevokDriverICalculationNode.h"

class TrevokDriverReferenceCalculationNode : public TrevokDriverICalculationNode
{
public:
    explicit TrevokDriverReferenceCalculationNode(int calculationIndex);

    void setUp(const TrevokDriverIProcessingContext& context) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override;
    int kind() const override;
    std::set<int> referencedCalculations() const override;
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const override;

    int calculationIndex() const { return m_calculationIndex; }

private:
    int m_calculationIndex;
};

#endif
