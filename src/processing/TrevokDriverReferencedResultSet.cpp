/*
 * Keeps one result queue per required calculation. The queues are indexed directly by calculation
 * index, and m_counts holds how many results each one has. Clearing resets only the counts, so the
 * stored results stay behind as slots that later adds overwrite.
 */
#include "TrevokDriverReferencedResultSet.h"

#include "TrevokDriverAssert.h"

#include <algorithm>

TrevokDriverReferencedResultSet::TrevokDriverReferencedResultSet(const std::set<int>& requiredCalculations)
    : m_requiredCalculations(requiredCalculations)
{
    TREVOK_ASSERT(m_requiredCalculations.empty() || *m_requiredCalculations.begin() >= 0);
    // Example: required {2, 5} gives six slots, of which only 2 and 5 are ever used; an empty set
    // gives none.
    const size_t size = m_requiredCalculations.empty() ? 0 : static_cast<size_t>(*m_requiredCalculations.rbegin()) + 1;
    m_results.resize(size);
    m_counts.assign(size, 0);
}

void TrevokDriverReferencedResultSet::add(const TrevokDriverResult& result, int calculationIndex)
{
    if (!takes(calculationIndex))
        return;
    std::vector<TrevokDriverResult>& queue = m_results[static_cast<size_t>(calculationIndex)];
    int& count = m_counts[static_cast<size_t>(calculationIndex)];
    // A slot left over from before a clear is overwritten by assignment and reuses its storage;
    // the vector grows only when a queue gets longer than it has ever been.
    if (static_cast<size_t>(count) < queue.size())
        queue[static_cast<size_t>(count)] = result;
    else
        queue.push_back(result);
    ++count;
}

bool TrevokDriverReferencedResultSet::isComplete() const
{
    for (int index : m_requiredCalculations) {
        // An index never added since the last clear has a count of 0 and keeps the set incomplete.
        if (m_counts[static_cast<size_t>(index)] == 0)
            return false;
    }
    return true;
}

const TrevokDriverResult& TrevokDriverReferencedResultSet::get(int calculationIndex) const
{
    TREVOK_ASSERT(m_requiredCalculations.count(calculationIndex) != 0);
    TREVOK_ASSERT(m_counts[static_cast<size_t>(calculationIndex)] != 0);
    return m_results[static_cast<size_t>(calculationIndex)].front();
}

int TrevokDriverReferencedResultSet::queuedCount(int calculationIndex) const
{
    if (m_requiredCalculations.count(calculationIndex) == 0)
        return 0;
    return m_counts[static_cast<size_t>(calculationIndex)];
}

void TrevokDriverReferencedResultSet::clear()
{
    std::fill(m_counts.begin(), m_counts.end(), 0);
}
