// The phase of every value of the child's result, unwrapped along the scan:
// a jump between neighbouring raw angles beyond the threshold (radians) moves
// every later value by a full turn in the opposite direction.
#ifndef TREVOKDRIVERPHASECALCULATIONNODE_H
#define TREVOKDRIVERPHASECALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

class TrevokDriverPhaseCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    // 3/4 of a turn.
    static constexpr double DefaultThreshold = 4.71238898038469;

    TrevokDriverPhaseCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child,
                                     double threshold = DefaultThreshold);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    double threshold() const { return m_threshold; }

private:
    double m_threshold;
};

#endif
