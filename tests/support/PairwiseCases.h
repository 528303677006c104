// Rows of a table of cases over several factors, each row one level index
// per factor: every combination, or (where the full product is too slow,
// as in the sanitizer builds) a smaller set that still holds every pair of
// levels of any two factors.
#ifndef PAIRWISECASES_H
#define PAIRWISECASES_H

#include <set>
#include <tuple>
#include <vector>

namespace PairwiseCases {

// Whether this build affords every combination.
inline bool fullProduct()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

inline std::vector<std::vector<int>> product(const std::vector<int>& levels)
{
    std::vector<std::vector<int>> rows = {{}};
    for (int count : levels) {
        std::vector<std::vector<int>> longer;
        for (const std::vector<int>& row : rows) {
            for (int level = 0; level < count; ++level) {
                longer.push_back(row);
                longer.back().push_back(level);
            }
        }
        rows.swap(longer);
    }
    return rows;
}

// levels[f]: how many levels factor f has.
inline std::vector<std::vector<int>> rows(const std::vector<int>& levels, bool pairwiseOnly)
{
    const std::vector<std::vector<int>> all = product(levels);
    if (!pairwiseOnly)
        return all;
    using Pair = std::tuple<size_t, int, size_t, int>;
    const auto pairsOf = [&](const std::vector<int>& row) {
        std::vector<Pair> pairs;
        for (size_t a = 0; a < row.size(); ++a) {
            for (size_t b = a + 1; b < row.size(); ++b)
                pairs.emplace_back(a, row[a], b, row[b]);
        }
        return pairs;
    };
    std::set<Pair> uncovered;
    for (const std::vector<int>& row : all) {
        for (const Pair& pair : pairsOf(row))
            uncovered.insert(pair);
    }
    // Greedy: the row that covers most of what is still uncovered, first wins.
    std::vector<std::vector<int>> chosen;
    while (!uncovered.empty()) {
        size_t best = 0;
        size_t bestCount = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            size_t count = 0;
            for (const Pair& pair : pairsOf(all[i]))
                count += uncovered.count(pair);
            if (count > bestCount) {
                best = i;
                bestCount = count;
            }
        }
        for (const Pair& pair : pairsOf(all[best]))
            uncovered.erase(pair);
        chosen.push_back(all[best]);
    }
    return chosen;
}

} // namespace PairwiseCases

#endif
