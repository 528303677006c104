/*
 * Runs two child nodes and combines their results in place on the left result. Setup, refresh and
 * the queries are forwarded to both children and their answers merged.
 */
#include "TrevokDriverBinaryCalculationNode.h"

#include "TrevokDriverAssert.h"

#include <utility>

TrevokDriverBinaryCalculationNode::TrevokDriverBinaryCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> left,
                                                                     std::shared_ptr<TrevokDriverICalculationNode> right)
    : m_pLeft(std::move(left)), m_pRight(std::move(right))
{
    TREVOK_ASSERT(m_pLeft && m_pRight);
}

void TrevokDriverBinaryCalculationNode::setUp(const TrevokDriverIProcessingContext& context)
{
    m_pLeft->setUp(context);
    m_pRight->setUp(context);
}

void TrevokDriverBinaryCalculationNode::refresh(const TrevokDriverIProcessingContext& context)
{
    m_pLeft->refresh(context);
    m_pRight->refresh(context);
}

void TrevokDriverBinaryCalculationNode::evaluate(const ScanSet& scanSet, TrevokDriverResult& result)
{
    m_pLeft->evaluate(scanSet, result);
    // If applyCounts declines, control falls through to the full evaluation below, so a subclass
    // need only handle the counts it can.
    if (const std::vector<quint16>* counts = m_pRight->countsInPlace(scanSet)) {
        if (applyCounts(result, *counts))
            return;
    }
    m_pRight->evaluate(scanSet, m_right);
    apply(result, m_right);
}

bool TrevokDriverBinaryCalculationNode::applyCounts(TrevokDriverResult&, const std::vector<quint16>&) const
{
    return false;
}

int TrevokDriverBinaryCalculationNode::kind() const
{
    // Kinds combine as bits, so the tree's kind holds every bit that either child has.
    return m_pLeft->kind() | m_pRight->kind();
}

std::set<int> TrevokDriverBinaryCalculationNode::referencedCalculations() const
{
    std::set<int> indices = m_pLeft->referencedCalculations();
    const std::set<int> right = m_pRight->referencedCalculations();
    indices.insert(right.begin(), right.end());
    return indices;
}

std::set<int> TrevokDriverBinaryCalculationNode::pixelCounts(const TrevokDriverIProcessingContext& context) const
{
    // The union of both children's pixel counts: children on cameras of 512 and 1024 pixels give
    // two entries, which the calculation's validation rejects.
    std::set<int> counts = m_pLeft->pixelCounts(context);
    const std::set<int> right = m_pRight->pixelCounts(context);
    counts.insert(right.begin(), right.end());
    return counts;
}
