// The results a calculation waits for from the calculations it references.
// Referenced calculations run first within a scan set and add their results;
// the referencing calculation reads the first queued result of each and
// clears the set once it has used them. Results that were not used stay
// queued, first in first out, until the referencing calculation counts a scan.
#ifndef TREVOKDRIVERREFERENCEDRESULTSET_H
#define TREVOKDRIVERREFERENCEDRESULTSET_H

#include "TrevokDriverResult.h"

#include <set>
#include <vector>

class TrevokDriverReferencedResultSet
{
public:
    TrevokDriverReferencedResultSet() = default;
    explicit TrevokDriverReferencedResultSet(const std::set<int>& requiredCalculations);

    const std::set<int>& requiredCalculations() const { return m_requiredCalculations; }

    // Queues the result when calculationIndex is required; ignores it otherwise.
    // Whether add() keeps the results of that calculation.
    bool takes(int calculationIndex) const { return m_requiredCalculations.count(calculationIndex) != 0; }
    void add(const TrevokDriverResult& result, int calculationIndex);
    // Every required calculation has at least one queued result.
    bool isComplete() const;
    // The oldest queued result of a required calculation; check isComplete first.
    const TrevokDriverResult& get(int calculationIndex) const;
    int queuedCount(int calculationIndex) const;
    void clear();

private:
    // Each queue keeps its slots after a clear so that later results reuse
    // their storage; m_counts holds how many of them are queued.
    std::set<int> m_requiredCalculations;
    std::vector<std::vector<TrevokDriverResult>> m_results;
    std::vector<int> m_counts;
};

#endif
