// A node over two children. Evaluation runs the left child, then the right,
// and applies the operation in place on the left result.
#ifndef TREVOKDRIVERBINARYCALCULATIONNODE_H
#define TREVOKDRIVERBINARYCALCULATIONNODE_H

#include "TrevokDriverICalculationNode.h"
#include "TrevokDriverResult.h"

#include <memory>

class TrevokDriverBinaryCalculationNode : public TrevokDriverICalculationNode
{
public:
    TrevokDriverBinaryCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> left,
                                      std::shared_ptr<TrevokDriverICalculationNode> right);

    void setUp(const TrevokDriverIProcessingContext& context) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override;
    int kind() const override;
    std::set<int> referencedCalculations() const override;
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const override;

    // The operation proper: left becomes left (op) right.
    virtual void apply(TrevokDriverResult& left, const TrevokDriverResult& right) const = 0;
    // The same with a right operand that is a camera's unchanged scan, as
    // its counts; false when the operation has no such form, and the counts
    // are then widened into a result first.
    virtual bool applyCounts(TrevokDriverResult& left, const std::vector<quint16>& right) const;

    const std::shared_ptr<TrevokDriverICalculationNode>& left() const { return m_pLeft; }
    const std::shared_ptr<TrevokDriverICalculationNode>& right() const { return m_pRight; }

private:
    std::shared_ptr<TrevokDriverICalculationNode> m_pLeft;
    std::shared_ptr<TrevokDriverICalculationNode> m_pRight;
    // The right operand's result, kept to reuse its storage.
    TrevokDriverResult m_right;
};

#endif
