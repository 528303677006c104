// Evaluation cost of representative calculation trees over 2048-point scans,
// per scan set.
#include "ScanSet.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverMagnitudeCalculationNode.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverPhaseCalculationNode.h"
#include "TrevokDriverReferenceCalculationNode.h"
#include "TrevokDriverScalarMultiplyCalculationNode.h"
#include "TrevokDriverVectorAddCalculationNode.h"
#include "TrevokDriverVectorDivideCalculationNode.h"
#include "TrevokDriverVectorSubtractCalculationNode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int Points = 2048;
using NodePtr = std::shared_ptr<TrevokDriverICalculationNode>;

// Builds a camera leaf node for one camera number; the fixture fills scans only for cameras 1 and
// 2, the only numbers the trees use.
NodePtr camera(int number)
{
    return std::make_shared<TrevokDriverCameraCalculationNode>(number);
}

// Fills a real-only scan of Points values, 1000 + 500·sin(0.01·i + phase). The phases 0 and 1 make
// the two cameras differ: at i = 0 they are 1000 and about 1420.7, so c1 − c2 is not zero.
ScanRecord makeScan(double phase)
{
    ScanRecord record;
    TrevokDriverResult::RealValues& values = record.scan.assignReal(Points);
    for (int i = 0; i < Points; ++i)
        values[static_cast<size_t>(i)] = 1000.0 + 500.0 * std::sin(0.01 * i + phase);
    return record;
}

// Pairs a label with a factory, so each benchmark run builds a fresh tree from the table.
struct Tree
{
    const char* name;
    std::function<NodePtr()> build;
};

// The four entries are picked by index through DenseRange(0, 3), so the table's order and size
// must match that range.
const Tree s_trees[] = {
    {"camera", [] { return camera(1); }},
    {"(c1-c2)/c2",
     [] {
         return std::make_shared<TrevokDriverVectorDivideCalculationNode>(
             std::make_shared<TrevokDriverVectorSubtractCalculationNode>(camera(1), camera(2)), camera(2));
     }},
    {"phase(c1/c2)",
     [] {
         return std::make_shared<TrevokDriverPhaseCalculationNode>(
             std::make_shared<TrevokDriverVectorDivideCalculationNode>(camera(1), camera(2)));
     }},
    {"magnitude(normalise((c1+c2)*0.5))",
     [] {
         // The normalisation node is given the list {10}, which matches the pdValues and pdFlags
         // entry 10 that the fixture sets.
         return std::make_shared<TrevokDriverMagnitudeCalculationNode>(
             std::make_shared<TrevokDriverNormalisationCalculationNode>(
                 std::make_shared<TrevokDriverScalarMultiplyCalculationNode>(
                     std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(2)), 0.5),
                 QList<int>{10}));
     }},
};

// Holds a scan set with scans for cameras 1 and 2, entry 10 in pdValues and pdFlags, and the
// result sets that calculations read.
struct Fixture
{
    Fixture()
    {
        scanSet.scans[1] = makeScan(0.0);
        scanSet.scans[2] = makeScan(1.0);
        scanSet.pdValues[10] = 1.0;
        scanSet.pdFlags[10] = 1;
        // resultSets points at a member of this same object, so a copied Fixture would still point
        // at the original's sets.
        scanSet.resultSets = &sets;
    }

    ScanSet scanSet;
    // Stays empty while a lone tree is evaluated; BM_ProcessScanSet adds one entry per
    // calculation, in calculation order.
    std::vector<TrevokDriverReferencedResultSet> sets;
};

// The tree alone.
void BM_EvaluateTree(benchmark::State& state)
{
    const Tree& tree = s_trees[state.range(0)];
    state.SetLabel(tree.name);
    Fixture fixture;
    const NodePtr root = tree.build();
    TrevokDriverResult result;
    for (auto _ : state) {
        // The same result object is reused on every iteration, so allocation it keeps between
        // calls is not re-timed.
        root->evaluate(fixture.scanSet, result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateTree)->DenseRange(0, 3);

// A whole scan set as the packet processor passes it: calculation 0 with the
// tree, calculation 1 referencing it, both summing their results.
void BM_ProcessScanSet(benchmark::State& state)
{
    const Tree& tree = s_trees[state.range(0)];
    state.SetLabel(tree.name);
    Fixture fixture;
    std::vector<TrevokDriverCalculation> calculations;
    // Calculation 0 wraps the tree. The reference node added next is given index 0, so it reads
    // this calculation's results.
    calculations.emplace_back(tree.build(), "tree", TrevokDriverCalculation::Gating(), false);
    calculations.emplace_back(std::make_shared<TrevokDriverReferenceCalculationNode>(0), "reference",
                              TrevokDriverCalculation::Gating(), false);
    // The result sets are built from each calculation's referencedCalculations() before start();
    // their order matches the indices passed to processScanSet.
    for (const TrevokDriverCalculation& calculation : calculations)
        fixture.sets.emplace_back(calculation.referencedCalculations());
    for (TrevokDriverCalculation& calculation : calculations)
        calculation.start(0);
    QString message;
    for (auto _ : state) {
        for (size_t i = 0; i < calculations.size(); ++i) {
            // The loop runs calculation 0 before calculation 1, which references it. Index i is
            // passed as each calculation's own number.
            if (!calculations[i].processScanSet(fixture.scanSet, message, static_cast<int>(i)))
                state.SkipWithError("calculation failed");
        }
    }
    // One item is one scan set, passed through both calculations.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessScanSet)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
