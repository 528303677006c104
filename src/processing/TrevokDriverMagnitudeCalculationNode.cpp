/*
 * Replaces the child's result with its moduli; the scan set is not used.
 */
#include "TrevokDriverMagnitudeCalculationNode.h"

#include "TrevokDriverResult.h"

void TrevokDriverMagnitudeCalculationNode::apply(const ScanSet&, TrevokDriverResult& result) const
{
    result.toMagnitude();
}
