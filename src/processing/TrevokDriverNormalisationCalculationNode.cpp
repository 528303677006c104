/*
 * Multiplies the child's result by a factor worked out from the scan set on every evaluation,
 * using the photodiode keys fixed at construction.
 */
#include "TrevokDriverNormalisationCalculationNode.h"

#include "ScanSet.h"
#include "TrevokDriverCalculationException.h"
#include "TrevokDriverResult.h"

#include <QString>

#include <utility>

TrevokDriverNormalisationCalculationNode::TrevokDriverNormalisationCalculationNode(
    std::shared_ptr<TrevokDriverICalculationNode> child, const QList<int>& pdKeys)
    : TrevokDriverUnaryCalculationNode(std::move(child)), m_pdKeys(pdKeys)
{
}

void TrevokDriverNormalisationCalculationNode::apply(const ScanSet& scanSet, TrevokDriverResult& result) const
{
    result.scale(photodiodeFactor(scanSet, m_pdKeys));
}

double TrevokDriverNormalisationCalculationNode::photodiodeFactor(const ScanSet& scanSet, const QList<int>& pdKeys)
{
    double factor = 1.0;
    for (int key : pdKeys) {
        // The messages split each key into a photodiode and a channel: key / 10 is the photodiode
        // and key % 10 + 1 is the one-based channel, so key 23 reads as PD 2, channel 4.
        const auto flag = scanSet.pdFlags.find(key);
        if (flag == scanSet.pdFlags.end()) {
            throw TrevokDriverCalculationException(
                QStringLiteral("PD %1, channel %2 was not found. Unable to normalise measurement.")
                    .arg(key / 10).arg(key % 10 + 1));
        }
        if (!flag->second) {
            throw TrevokDriverCalculationException(
                QStringLiteral("PD %1, channel %2 is not synchronised. Unable to normalise measurement.")
                    .arg(key / 10).arg(key % 10 + 1));
        }
        const auto value = scanSet.pdValues.find(key);
        // A synchronised key with no stored value gives a factor of 0, which zeroes the result. An
        // empty key list gives 1 and leaves the result unchanged.
        factor *= value == scanSet.pdValues.end() ? 0.0 : value->second;
    }
    return factor;
}
