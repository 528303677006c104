// A node over one child. Evaluation runs the child and applies the operation
// in place on its result.
#ifndef TREVOKDRIVERUNARYCALCULATIONNODE_H
#define TREVOKDRIVERUNARYCALCULATIONNODE_H

#include "TrevokDriverICalculationNode.h"

#include <memory>

class TrevokDriverUnaryCalculationNode : public TrevokDriverICalculationNode
{
public:
    explicit TrevokDriverUnaryCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child);

    void setUp(const TrevokDriverIProcessingContext& context) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override;
    int kind() const override;
    std::set<int> referencedCalculations() const override;
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const override;

    // The operation proper, on the child's result.
    virtual void apply(const ScanSet& scanSet, TrevokDriverResult& result) const = 0;

    const std::shared_ptr<TrevokDriverICalculationNode>& child() const { return m_pChild; }

private:
    std::shared_ptr<TrevokDriverICalculationNode> m_pChild;
};

#endif
