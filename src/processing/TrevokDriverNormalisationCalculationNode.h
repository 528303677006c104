// Scales the child's result by the product of the current photodiode values
// of a list of photodiode keys. A key without a synchronised sample in the
// scan set fails the calculation for that scan set.
#ifndef TREVOKDRIVERNORMALISATIONCALCULATIONNODE_H
#define TREVOKDRIVERNORMALISATIONCALCULATIONNODE_H

#include "TrevokDriverUnaryCalculationNode.h"

#include <QList>

class TrevokDriverNormalisationCalculationNode : public TrevokDriverUnaryCalculationNode
{
public:
    TrevokDriverNormalisationCalculationNode(std::shared_ptr<TrevokDriverICalculationNode> child, const QList<int>& pdKeys);

    void apply(const ScanSet& scanSet, TrevokDriverResult& result) const override;

    const QList<int>& pdKeys() const { return m_pdKeys; }

    // The product of the photodiode values of the keys, in list order. Throws
    // TrevokDriverCalculationException when the scan set has no flag for a
    // key or the flag says the sample is not synchronised.
    static double photodiodeFactor(const ScanSet& scanSet, const QList<int>& pdKeys);

private:
    QList<int> m_pdKeys;
};

#endif
