/*
 * Tests for TrevokDriverCalculation that build small calculation scripts over a fake processing
 * context and check validation, gating, averaging, reference pairing and node failures.
 * CalculationRun owns the calculations and one TrevokDriverReferencedResultSet per calculation,
 * built from that calculation's referenced calculations, so sets[i] belongs to calculations[i]. A
 * run must go through start, then any number of step calls, then finish. Each step hands the same
 * scan set to every calculation in index order. Because the scan set points at the shared result
 * sets, a later calculation can pair its inputs with earlier results from the same scan set.
 */
#include "FakeProcessingContext.h"

#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverMagnitudeCalculationNode.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverReferenceCalculationNode.h"
#include "TrevokDriverScalarMultiplyCalculationNode.h"
#include "TrevokDriverVectorAddCalculationNode.h"
#include "TrevokDriverVectorSubtractCalculationNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Values = TrevokDriverResult::Values;
using NodePtr = std::shared_ptr<TrevokDriverICalculationNode>;
using Gating = TrevokDriverCalculation::Gating;

// Wraps a camera leaf in the shared node pointer that TrevokDriverCalculation takes, so the tables
// below stay short.
NodePtr camera(int number)
{
    return std::make_shared<TrevokDriverCameraCalculationNode>(number);
}

// Leaf that reads the result of the calculation at index; the tests show it makes that calculation
// a dependency of the enclosing one.
NodePtr reference(int index)
{
    return std::make_shared<TrevokDriverReferenceCalculationNode>(index);
}

// A leaf without camera data, as a tree could only be built by mistake.
class NoDataNode : public TrevokDriverICalculationNode
{
public:
    void setUp(const TrevokDriverIProcessingContext&) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    // Produces an empty result, so any calculation built on this leaf would carry no data.
    void evaluate(const ScanSet&, TrevokDriverResult& result) override { result.clear(); }
    int kind() const override { return 0; }
    std::set<int> referencedCalculations() const override { return {}; }
    // An empty set of pixel counts is what validation reports as "does not use any camera data".
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext&) const override { return {}; }
};

// Calculations in script order, driven one scan set at a time the way the
// packet processor drives them.
class CalculationRun
{
public:
    // Cameras 1 and 2 have two pixels and camera 3 has four, so adding cameras 1 and 3 gives
    // differing counts. The context points at the run's own vector, which lets a reference chain
    // such as "Chain" reach the calculation it names.
    CalculationRun()
    {
        context.cameras[1].pixelCount = 2;
        context.cameras[2].pixelCount = 2;
        context.cameras[3].pixelCount = 4;
        context.calculations = &calculations;
    }

    // Default keepScans is true so tests can inspect kept scans. The result set is pushed in the
    // same order as the calculation, keeping its index equal to the one step passes to
    // processScanSet.
    void add(NodePtr root, const Gating& gating = Gating(), bool keepScans = true, const QString& name = QString())
    {
        calculations.emplace_back(std::move(root), name, gating, keepScans);
        // Reads the references from the stored calculation, after root has been moved into it.
        sets.emplace_back(calculations.back().referencedCalculations());
    }

    // Each calculation is set up, validated, refreshed and started in that order. A failed
    // ASSERT_TRUE returns from start only, leaving later calculations unstarted.
    void start(int scanCount)
    {
        for (TrevokDriverCalculation& calculation : calculations) {
            calculation.setUp(context);
            QString message;
            ASSERT_TRUE(calculation.validate(context, message)) << message.toStdString();
            calculation.refresh(context);
            calculation.start(scanCount);
        }
    }

    // Camera 1 delivers (v, -v); gate flag and photodiode flags as given.
    void step(double v, quint8 gateFlag = 0, const std::map<int, quint8>& pdFlags = {})
    {
        ScanSet scanSet;
        // Only camera 1 gets a scan, so AUX gating on any other camera sees no gate flag.
        scanSet.scans[1] = realScan({v, -v}, gateFlag);
        scanSet.gateFlags[1] = gateFlag;
        scanSet.pdFlags = pdFlags;
        // Every flagged PD channel gets the value 1.0, so normalising by a present channel divides
        // by one and leaves the scan unchanged.
        for (const auto& flag : pdFlags)
            scanSet.pdValues[flag.first] = 1.0;
        scanSet.resultSets = &sets;
        // A failing calculation only records its message; the loop goes on, so later calculations
        // still see this scan set.
        for (size_t i = 0; i < calculations.size(); ++i) {
            QString message;
            if (!calculations[i].processScanSet(scanSet, message, static_cast<int>(i)))
                messages.push_back(message.toStdString());
        }
    }

    void finish(bool failed)
    {
        for (TrevokDriverCalculation& calculation : calculations) {
            QString message;
            EXPECT_TRUE(calculation.finish(failed, message)) << message.toStdString();
        }
    }

    // Copies the real parts of every scan the calculation kept, in scan order, for comparison with
    // plain vectors.
    std::vector<std::vector<double>> keptReals(int index) const
    {
        std::vector<std::vector<double>> kept;
        for (const TrevokDriverKeptScan& scan : calculations[static_cast<size_t>(index)].scans())
            kept.push_back(scan.realParts());
        return kept;
    }

    FakeProcessingContext context;
    std::vector<TrevokDriverCalculation> calculations;
    std::vector<TrevokDriverReferencedResultSet> sets;
    std::vector<std::string> messages;
};

// Only setUp and validate run here, without start, to check the pixel count each calculation
// settles on. "Ref" inherits camera 1's two pixels through its reference. "Mixed" sees 2 and 4.
// "Chain" inherits the empty data of "Nothing" through reference 3.
TEST(TrevokDriverCalculation, ValidationFixesTheCommonPixelCount)
{
    CalculationRun run;
    run.add(camera(1), Gating(), false, "A");
    run.add(std::make_shared<TrevokDriverMagnitudeCalculationNode>(reference(0)), Gating(), false, "Ref");
    run.add(std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(3)), Gating(), false, "Mixed");
    run.add(std::make_shared<NoDataNode>(), Gating(), false, "Nothing");
    run.add(reference(3), Gating(), false, "Chain");
    struct Case
    {
        int index;
        bool ok;
        int pixelCount;
        std::string message;
    };
    const Case cases[] = {
        {0, true, 2, ""},
        {1, true, 2, ""},
        {2, false, 0, "Calculation \"Mixed\" uses data from cameras with different pixel counts: 2, 4."},
        {3, false, 0, "Calculation \"Nothing\" does not use any camera data."},
        {4, false, 0, "Calculation \"Chain\" does not use any camera data."},
    };
    // All calculations are set up before any is validated, so validating a reference finds its
    // target already set up.
    for (TrevokDriverCalculation& calculation : run.calculations)
        calculation.setUp(run.context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        QString message;
        TrevokDriverCalculation& calculation = run.calculations[static_cast<size_t>(c.index)];
        EXPECT_EQ(calculation.validate(run.context, message), c.ok);
        EXPECT_EQ(message.toStdString(), c.message);
        EXPECT_EQ(calculation.pixelCount(), c.pixelCount);
    }
    // Even though it failed validation, "Chain" still reports that it uses a calculation and
    // depends on calculation 3.
    EXPECT_EQ(run.calculations[4].kind(), TrevokDriverICalculationNode::UsesCalculation);
    EXPECT_EQ(run.calculations[4].referencedCalculations(), std::set<int>{3});
}

TEST(TrevokDriverCalculation, GatingDecidesWhichScansAreAveragedAndKept)
{
    // Four scans of camera 1 with values 1, 2, 3 and 5; flags per scan.
    const quint8 auxFlags[] = {0x01, 0x02, 0x03, 0x00};
    // PD channel 10 is set in scans 0 and 3, cleared in scan 1 and absent in scan 2.
    const std::map<int, quint8> pdFlags[] = {{{10, 1}}, {{10, 0}}, {}, {{10, 1}, {11, 0}}};
    const double values[] = {1, 2, 3, 5};
    struct Case
    {
        const char* name;
        Gating gating;
        double mean;
        std::vector<bool> counted;
    };
    // Means traced from values 1, 2, 3 and 5. Ungated gives 11/4 = 2.75. PD open counts scans 0
    // and 3: (1+5)/2 = 3. PD closed counts scans 1 and 2: (2+3)/2 = 2.5. AUX bit 0 is set in 0x01
    // and 0x03, giving scans 0 and 2: (1+3)/2 = 2. Camera 7 reads 0, which matches a closed gate,
    // so all four count.
    const Case cases[] = {
        {"no gating", {TrevokDriverCalculation::NoGating, 0, false}, 2.75, {true, true, true, true}},
        {"PD gate open", {TrevokDriverCalculation::PDGating, 10, true}, 3.0, {true, false, false, true}},
        {"PD gate closed; a missing flag reads as closed", {TrevokDriverCalculation::PDGating, 10, false}, 2.5,
         {false, true, true, false}},
        {"AUX gate uses bit 0 of the camera's gate flag", {TrevokDriverCalculation::AuxGating, 1, true}, 2.0,
         {true, false, true, false}},
        {"AUX gate of a camera without a scan reads as 0", {TrevokDriverCalculation::AuxGating, 7, false}, 2.75,
         {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalculationRun run;
        run.add(camera(1), c.gating);
        run.start(4);
        for (int i = 0; i < 4; ++i)
            run.step(values[i], auxFlags[i], pdFlags[i]);
        run.finish(false);

        const TrevokDriverCalculation& calculation = run.calculations[0];
        EXPECT_EQ(realParts(calculation.result()), (std::vector<double>{c.mean, -c.mean}));
        int countedScans = 0;
        ASSERT_EQ(calculation.keptScanCount(), 4);
        // Every scan is kept whether or not it counted. A gated-out scan is kept as zeros and
        // still reports itself valid.
        for (int i = 0; i < 4; ++i) {
            const std::vector<double> expected =
                c.counted[static_cast<size_t>(i)] ? std::vector<double>{values[i], -values[i]} : std::vector<double>{0, 0};
            EXPECT_EQ(run.keptReals(0)[static_cast<size_t>(i)], expected) << "scan " << i;
            EXPECT_TRUE(calculation.scans()[static_cast<size_t>(i)].isValid());
            countedScans += c.counted[static_cast<size_t>(i)] ? 1 : 0;
        }
        EXPECT_EQ(calculation.countedScanCount(), countedScans);
    }
}

TEST(TrevokDriverCalculation, FinishAveragesOnlyASuccessfulRun)
{
    CalculationRun run;
    run.add(camera(1), Gating(), false);
    // Gated on PD channel 10, which these steps never flag, so this calculation never counts a
    // scan.
    run.add(camera(1), {TrevokDriverCalculation::PDGating, 10, true}, false);
    run.start(2);
    run.step(1.0);
    run.step(5.0);
    // Before finish the result is the running sum 1 + 5 = 6, not yet a mean.
    EXPECT_EQ(realParts(run.calculations[0].result()), (std::vector<double>{6.0, -6.0}));

    // A failed run leaves the sum as it is.
    run.finish(true);
    EXPECT_EQ(realParts(run.calculations[0].result()), (std::vector<double>{6.0, -6.0}));

    // Starting again clears the previous run's result.
    run.start(2);
    EXPECT_TRUE(run.calculations[0].result().isEmpty());
    run.step(1.0);
    run.step(5.0);
    run.finish(false);
    // A successful finish divides the sum by the two counted scans: (1+5)/2 = 3.
    EXPECT_EQ(realParts(run.calculations[0].result()), (std::vector<double>{3.0, -3.0}));
    // No scan counted: the result stays empty.
    EXPECT_TRUE(run.calculations[1].result().isEmpty());
    // Without keepscans nothing is kept.
    EXPECT_TRUE(run.calculations[0].scans().empty());
}

TEST(TrevokDriverCalculation, ReferencesPairResultsOfTheSameScanSet)
{
    CalculationRun run;
    // With v = 1, calculation 1 gives (2,-2), and calculation 2 gives (1,-1) - (2,-2) = (-1,1).
    // Calculation 2's mean is (-1 - 3 + 4)/3 = 0.
    run.add(camera(1));                                                                       // 0: v
    run.add(std::make_shared<TrevokDriverScalarMultiplyCalculationNode>(reference(0), 2.0)); // 1: 2v
    run.add(std::make_shared<TrevokDriverVectorSubtractCalculationNode>(reference(0), reference(1))); // 2: -v
    run.start(3);
    run.step(1.0);
    run.step(3.0);
    run.step(-4.0);
    run.finish(false);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.keptReals(2), (std::vector<std::vector<double>>{{-1, 1}, {-3, 3}, {4, -4}}));
    EXPECT_EQ(run.keptReals(1), (std::vector<std::vector<double>>{{2, -2}, {6, -6}, {-8, 8}}));
    EXPECT_EQ(realParts(run.calculations[2].result()), (std::vector<double>{0.0, 0.0}));
    // Passes only if each result set either requires nothing or is left incomplete after the last
    // step.
    for (const TrevokDriverReferencedResultSet& set : run.sets)
        EXPECT_TRUE(set.requiredCalculations().empty() || !set.isComplete());
}

TEST(TrevokDriverCalculation, AReferencedCalculationThatDidNotCountHoldsBackItsReferrers)
{
    CalculationRun run;
    run.add(camera(1), {TrevokDriverCalculation::PDGating, 10, true}); // 0: counts when the PD flag is set
    run.add(reference(0));                                             // 1: ungated
    run.start(2);
    // Calculation 0 is gated out here, so the ungated calculation 1 gets no input: it keeps zeros
    // and counts only the second scan.
    run.step(1.0, 0, {{10, 0}});
    run.step(2.0, 0, {{10, 1}});
    run.finish(false);
    EXPECT_EQ(run.calculations[1].countedScanCount(), 1);
    EXPECT_EQ(run.keptReals(1), (std::vector<std::vector<double>>{{0, 0}, {2, -2}}));
}

TEST(TrevokDriverCalculation, UnusedReferencedResultsWaitForTheNextCountedScan)
{
    // Alternating pump-off and pump-on scans: the pump-on calculation
    // subtracts the preceding pump-off scan.
    CalculationRun run;
    // Calculation 0 counts pump-off scans (flag 0); calculation 1 counts pump-on scans and
    // subtracts calculation 0's value.
    run.add(camera(1), {TrevokDriverCalculation::PDGating, 10, false});
    run.add(std::make_shared<TrevokDriverVectorSubtractCalculationNode>(camera(1), reference(0)),
            {TrevokDriverCalculation::PDGating, 10, true});
    run.start(4);
    // Trace: scan 1 is off, so calculation 1 keeps zeros. Scan 2 gives 4 - 1 = 3. Scan 3 gives
    // zeros again. Scan 4 gives 7 - 2 = 5, and the mean is (3+5)/2 = 4.
    run.step(1.0, 0, {{10, 0}});
    run.step(4.0, 0, {{10, 1}});
    run.step(2.0, 0, {{10, 0}});
    run.step(7.0, 0, {{10, 1}});
    run.finish(false);
    EXPECT_EQ(run.keptReals(1), (std::vector<std::vector<double>>{{0, 0}, {3, -3}, {0, 0}, {5, -5}}));
    EXPECT_EQ(realParts(run.calculations[1].result()), (std::vector<double>{4.0, -4.0}));
}

TEST(TrevokDriverCalculation, ANodeFailureLeavesTheScanUncounted)
{
    CalculationRun run;
    run.add(camera(1));
    // Normalises by PD channel 21. The first step flags it with value 1.0, giving (1,-1). The
    // second step has only channel 10, so the node fails.
    run.add(std::make_shared<TrevokDriverNormalisationCalculationNode>(reference(0), QList<int>{21}));
    run.add(reference(1));
    run.start(2);
    run.step(1.0, 0, {{21, 1}});
    run.step(2.0, 0, {{10, 1}});
    ASSERT_EQ(run.messages, std::vector<std::string>{"PD 2, channel 2 was not found. Unable to normalise measurement."});
    const TrevokDriverCalculation& failed = run.calculations[1];
    // The failed scan is neither counted nor kept by the normalising calculation, and its summed
    // result holds only the first scan.
    EXPECT_EQ(failed.countedScanCount(), 1);
    EXPECT_EQ(failed.keptScanCount(), 1);
    EXPECT_EQ(realParts(failed.result()), (std::vector<double>{1.0, -1.0}));
    // Its referrer got nothing from the failed scan and did not count it.
    EXPECT_EQ(run.calculations[2].countedScanCount(), 1);
    EXPECT_EQ(run.calculations[2].keptScanCount(), 2);
    EXPECT_EQ(run.keptReals(2)[1], (std::vector<double>{0, 0}));
}

} // namespace
