/*
 * Base for nodes over one child, which must be non-null. Set-up, refresh, kind, referenced
 * calculations and pixel counts are all forwarded to the child unchanged, and evaluation lets the
 * child fill the result before the subclass's apply changes it in place.
 */
#include "TrevokDriverUnaryCalculationNode.h"

#include "TrevokDriverAssert.h"

#include <utility>

TrevokDriverUnaryCalculationNode::TrevokDriverUnaryCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child)
    : m_pChild(std::move(child))
{
    TREVOK_ASSERT(m_pChild);
}

void TrevokDriverUnaryCalculationNode::setUp(const TrevokDriverIProcessingContext& context)
{
    m_pChild->setUp(context);
}

void TrevokDriverUnaryCalculationNode::refresh(const TrevokDriverIProcessingContext& context)
{
    m_pChild->refresh(context);
}

void TrevokDriverUnaryCalculationNode::evaluate(const ScanSet& scanSet, TrevokDriverResult& result)
{
    // The child must write first, because apply only modifies what is already in result.
    m_pChild->evaluate(scanSet, result);
    apply(scanSet, result);
}

int TrevokDriverUnaryCalculationNode::kind() const
{
    return m_pChild->kind();
}

std::set<int> TrevokDriverUnaryCalculationNode::referencedCalculations() const
{
    return m_pChild->referencedCalculations();
}

std::set<int> TrevokDriverUnaryCalculationNode::pixelCounts(const TrevokDriverIProcessingContext& context) const
{
    return m_pChild->pixelCounts(context);
}
