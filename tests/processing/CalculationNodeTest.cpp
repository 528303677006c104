/*
 * Checks calculation trees evaluated over a ScanSet that holds one processing step's camera scans,
 * photodiode flags and values, and referenced result sets. Camera nodes read a camera's scan from
 * the set, and operator nodes combine their children's results into a TrevokDriverResult. setUp
 * and refresh run down the same tree before evaluate. The fixture fills cameras 1 and 2 with real
 * scans {2, 4} and {1, -2}. Each test gets a fresh fixture, so changes one test makes to the set
 * never reach another.
 */
#include "FakeProcessingContext.h"

#include "TrevokDriverCalculationException.h"
#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverMagnitudeCalculationNode.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverPhaseCalculationNode.h"
#include "TrevokDriverReferenceCalculationNode.h"
#include "TrevokDriverScalarAddCalculationNode.h"
#include "TrevokDriverScalarDivideCalculationNode.h"
#include "TrevokDriverScalarMultiplyCalculationNode.h"
#include "TrevokDriverScalarSubtractCalculationNode.h"
#include "TrevokDriverVectorAddCalculationNode.h"
#include "TrevokDriverVectorDivideCalculationNode.h"
#include "TrevokDriverVectorMultiplyCalculationNode.h"
#include "TrevokDriverVectorSubtractCalculationNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using Value = TrevokDriverResult::Value;
using Values = TrevokDriverResult::Values;
using NodePtr = std::shared_ptr<TrevokDriverICalculationNode>;

// With empty pdKeys the camera node does no photodiode normalisation. With keys, its values are
// multiplied by the product of the named photodiode values, as PhotodiodeNormalisation traces.
NodePtr camera(int number, const QList<int>& pdKeys = QList<int>())
{
    return std::make_shared<TrevokDriverCameraCalculationNode>(number, pdKeys);
}

// Takes temporaries too, so that one-off trees can be evaluated in place.
template <class Node>
TrevokDriverResult evaluate(Node&& node, const ScanSet& scanSet)
{
    // Node&& binds both lvalues such as *camera(3) and unnamed node objects, and each call
    // evaluates into a fresh result.
    TrevokDriverResult result;
    node.evaluate(scanSet, result);
    return result;
}

class CalculationNodeTest : public ::testing::Test
{
protected:
    CalculationNodeTest()
    {
        m_scanSet.scans[1] = realScan({2.0, 4.0});
        m_scanSet.scans[2] = realScan({1.0, -2.0});
    }

    ScanSet m_scanSet;
};

TEST_F(CalculationNodeTest, EveryKindOfNodeOverTwoCameras)
{
    struct Case
    {
        const char* name;
        std::function<NodePtr()> build;
        Values expected;
    };
    // Worked from camera 1 {2, 4} and camera 2 {1, -2}: add gives {3, 2}, multiply {2, -8} and
    // divide {2, -2}. Magnitude of camera 2 gives {1, 2}, and its phase is atan2(0, 1) = 0 and
    // atan2(0, -2) = pi. The nested tree gives {1, 6} / 2 = {0.5, 3}. Real inputs leave every
    // imaginary part 0.
    const Case cases[] = {
        {"camera", [] { return camera(1); }, {{2, 0}, {4, 0}}},
        {"vector add", [] { return std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(2)); },
         {{3, 0}, {2, 0}}},
        {"vector subtract",
         [] { return std::make_shared<TrevokDriverVectorSubtractCalculationNode>(camera(1), camera(2)); },
         {{1, 0}, {6, 0}}},
        {"vector multiply",
         [] { return std::make_shared<TrevokDriverVectorMultiplyCalculationNode>(camera(1), camera(2)); },
         {{2, 0}, {-8, 0}}},
        {"vector divide", [] { return std::make_shared<TrevokDriverVectorDivideCalculationNode>(camera(1), camera(2)); },
         {{2, 0}, {-2, 0}}},
        {"scalar add", [] { return std::make_shared<TrevokDriverScalarAddCalculationNode>(camera(1), 5.0); },
         {{7, 0}, {9, 0}}},
        {"scalar subtract", [] { return std::make_shared<TrevokDriverScalarSubtractCalculationNode>(camera(1), 5.0); },
         {{-3, 0}, {-1, 0}}},
        {"scalar multiply", [] { return std::make_shared<TrevokDriverScalarMultiplyCalculationNode>(camera(1), -0.5); },
         {{-1, 0}, {-2, 0}}},
        {"scalar divide", [] { return std::make_shared<TrevokDriverScalarDivideCalculationNode>(camera(1), 4.0); },
         {{0.5, 0}, {1, 0}}},
        {"magnitude", [] { return std::make_shared<TrevokDriverMagnitudeCalculationNode>(camera(2)); },
         {{1, 0}, {2, 0}}},
        {"phase", [] { return std::make_shared<TrevokDriverPhaseCalculationNode>(camera(2)); },
         {{0, 0}, {std::atan2(0.0, -2.0), 0}}},
        {"nested: (camera 1 - camera 2) / 2",
         [] {
             return std::make_shared<TrevokDriverScalarDivideCalculationNode>(
                 std::make_shared<TrevokDriverVectorSubtractCalculationNode>(camera(1), camera(2)), 2.0);
         },
         {{0.5, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodePtr node = c.build();
        // Evaluating twice into the same result must give the same values:
        // nodes reuse their working storage.
        TrevokDriverResult result;
        node->evaluate(m_scanSet, result);
        node->evaluate(m_scanSet, result);
        ASSERT_TRUE(result.isValid());
        ASSERT_EQ(result.values().size(), c.expected.size());
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so pi from atan2 and the
        // quotients compare without exact bit equality.
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(result.values()[i].real(), c.expected[i].real()) << i;
            EXPECT_DOUBLE_EQ(result.values()[i].imag(), c.expected[i].imag()) << i;
        }
    }
}

TEST_F(CalculationNodeTest, MissingCameraScansGiveEmptyOrInvalidResults)
{
    // Camera 3 delivered nothing in this step.
    EXPECT_TRUE(evaluate(*camera(3), m_scanSet).isEmpty());
    // A missing scan on the right of add makes the whole result Invalid rather than empty.
    EXPECT_EQ(evaluate(TrevokDriverVectorAddCalculationNode(camera(1), camera(3)), m_scanSet).state(),
              TrevokDriverResult::Invalid);
    // An empty left operand acts as zeros of the right operand's length.
    const TrevokDriverResult difference = evaluate(TrevokDriverVectorSubtractCalculationNode(camera(3), camera(1)), m_scanSet);
    ASSERT_TRUE(difference.isValid());
    // Traced: 0 - {2, 4} = {-2, -4}.
    EXPECT_EQ(realParts(difference), (std::vector<double>{-2.0, -4.0}));
    // Magnitude and phase have nothing to measure in an empty result.
    EXPECT_TRUE(evaluate(TrevokDriverMagnitudeCalculationNode(camera(3)), m_scanSet).isEmpty());
    // Invalid passes upward, so phase over an invalid sum is Invalid too, whereas magnitude over
    // an empty result is only empty.
    EXPECT_EQ(evaluate(TrevokDriverPhaseCalculationNode(
                           std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(3))),
                       m_scanSet)
                  .state(),
              TrevokDriverResult::Invalid);
}

TEST_F(CalculationNodeTest, ACamerasCountsAsTheRightOperandGiveTheValuesOfItsWidenedScan)
{
    // Camera 2 hands its 16-bit counts; add and subtract use them as they
    // are. The result must be the one of the same scan widened first: state,
    // form and every bit of every value, over left operands of each kind.
    ScanRecord counts;
    // Camera 2 in withCounts holds raw counts. copyValuesTo writes the same counts as scan values
    // into widened, which is what withScan gives camera 2. The value 65535 checks the top of the
    // 16-bit range.
    counts.holds = ScanRecord::Holds::Counts;
    counts.counts = {0, 65535, 12};
    ScanRecord widened;
    counts.copyValuesTo(widened.scan);

    ScanRecord realLeft;
    realLeft.scan.assignReal(3) = {2.5, -1.0, 7.0};
    ScanRecord complexLeft = realScan({2.5, -1.0, 7.0});
    // Imaginary parts of -0 and NaN show a difference only bit by bit, because -0 equals +0 and
    // NaN equals nothing under ==. This is why the values are compared with memcmp at the end.
    complexLeft.scan.values()[0].imag(-0.0);
    complexLeft.scan.values()[1].imag(std::nan(""));
    complexLeft.scan.values()[2].imag(3.0);
    ScanRecord shortLeft;
    // Here two values meet three counts, and both paths must still agree on the outcome, whether
    // that is the state or the values.
    shortLeft.scan.assignReal(2) = {1.0, 2.0};

    struct Case
    {
        const char* name;
        const ScanRecord* left; // camera 1; none: no scan of camera 1 in the set
        bool invalidLeft;       // camera 1 plus a camera without a scan
    };
    const Case cases[] = {{"real left", &realLeft, false},
                          {"complex left, imaginary parts -0 and NaN", &complexLeft, false},
                          {"empty left", nullptr, false},
                          {"invalid left", &realLeft, true},
                          {"left of another length", &shortLeft, false}};
    const std::function<NodePtr(NodePtr, NodePtr)> operations[] = {
        [](NodePtr l, NodePtr r) { return std::make_shared<TrevokDriverVectorAddCalculationNode>(l, r); },
        [](NodePtr l, NodePtr r) { return std::make_shared<TrevokDriverVectorSubtractCalculationNode>(l, r); }};
    for (const Case& c : cases) {
        for (size_t op = 0; op < 2; ++op) {
            SCOPED_TRACE(std::string(c.name) + (op == 0 ? ", add" : ", subtract"));
            // Builds a fresh left operand on each call. The invalid left is an add over camera 1
            // and camera 3, and camera 3 has no scan in either set.
            const auto left = [&c] {
                return c.invalidLeft ? std::make_shared<TrevokDriverVectorAddCalculationNode>(camera(1), camera(3))
                                     : camera(1);
            };
            const NodePtr node = operations[op](left(), camera(2));
            ScanSet withCounts;
            ScanSet withScan;
            if (c.left) {
                withCounts.scans[1] = *c.left;
                withScan.scans[1] = *c.left;
            }
            withCounts.scans[2] = counts;
            withScan.scans[2] = widened;
            // The same node is evaluated over both sets, so the only difference between the two
            // results is the form of camera 2's data.
            const TrevokDriverResult fast = evaluate(*node, withCounts);
            const TrevokDriverResult expected = evaluate(*node, withScan);
            ASSERT_EQ(fast.state(), expected.state());
            // For an invalid result, only the state is required to match.
            if (!expected.isValid())
                continue;
            EXPECT_EQ(fast.isReal(), expected.isReal());
            const Values a = fast.complexCopy();
            const Values b = expected.complexCopy();
            ASSERT_EQ(a.size(), b.size());
            // memcmp over all Value bytes requires each real and imaginary part to match bit for
            // bit, including the sign of zero and the bits of NaN.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Value)), 0);
        }
    }
}

TEST_F(CalculationNodeTest, DividingByAnAllZeroReferenceStaysFinite)
{
    // Camera 3 is all zeros, so each value of camera 1 is divided by zero.
    m_scanSet.scans[3] = realScan({0.0, 0.0});
    const TrevokDriverResult result = evaluate(TrevokDriverVectorDivideCalculationNode(camera(1), camera(3)), m_scanSet);
    ASSERT_TRUE(result.isValid());
    for (const Value& value : result.complexCopy()) {
        EXPECT_TRUE(std::isfinite(value.real()));
        EXPECT_TRUE(std::isfinite(value.imag()));
        // Both quotients, 2 / 0 and 4 / 0, must come out finite yet above 1e15 in magnitude.
        EXPECT_GT(std::abs(value), 1e15);
    }
}

TEST_F(CalculationNodeTest, PhotodiodeNormalisation)
{
    struct Case
    {
        const char* name;
        std::map<int, quint8> flags;
        std::map<int, double> values;
        QList<int> keys;
        std::string failure;
        double factor;
    };
    // Keys are unit * 10 + channel - 1, so 21 is unit 2 channel 2 and 31 is unit 3 channel 2. A
    // flag of 1 marks a synchronised sample and 0 an unsynchronised one. With camera 1 at {2, 4},
    // factor 6 gives {12, 24}, and a flag without a value gives factor 0 and so {0, 0}. A key
    // missing from pdFlags and a flag of 0 both throw. The first failing key in list order decides
    // the message, so {10, 31} reports unit 1's flag of 0 before unit 3's missing flag.
    const Case cases[] = {
        {"synchronised samples of value 1 leave the scan", {{10, 1}, {21, 1}}, {{10, 1.0}, {21, 1.0}}, {10, 21}, "", 1.0},
        {"the factor is the product of the values", {{10, 1}, {21, 1}}, {{10, 2.0}, {21, 3.0}}, {10, 21}, "", 6.0},
        {"a flag without a value counts as 0", {{10, 1}}, {}, {10}, "", 0.0},
        {"a key without a flag", {{10, 1}}, {{10, 1.0}}, {10, 21},
         "PD 2, channel 2 was not found. Unable to normalise measurement.", 0},
        {"an unsynchronised sample", {{10, 1}, {21, 0}}, {{10, 1.0}, {21, 1.0}}, {21, 10},
         "PD 2, channel 2 is not synchronised. Unable to normalise measurement.", 0},
        {"keys are checked in list order", {{10, 0}}, {{10, 1.0}}, {10, 31},
         "PD 1, channel 1 is not synchronised. Unable to normalise measurement.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces both maps of the fixture's set whole.
        m_scanSet.pdFlags = c.flags;
        m_scanSet.pdValues = c.values;
        TrevokDriverCameraCalculationNode cameraNode(1, c.keys);
        TrevokDriverNormalisationCalculationNode normalisation(camera(1), c.keys);
        if (!c.failure.empty()) {
            // Two nodes must throw the same TrevokDriverCalculationException text: the camera node
            // given keys, and the normalisation node over a plain camera.
            for (TrevokDriverICalculationNode* node : {static_cast<TrevokDriverICalculationNode*>(&cameraNode),
                                                       static_cast<TrevokDriverICalculationNode*>(&normalisation)}) {
                try {
                    evaluate(*node, m_scanSet);
                    ADD_FAILURE() << "no exception";
                } catch (const TrevokDriverCalculationException& exception) {
                    EXPECT_EQ(exception.message().toStdString(), c.failure);
                }
            }
            continue;
        }
        const std::vector<double> expected{2.0 * c.factor, 4.0 * c.factor};
        EXPECT_EQ(realParts(evaluate(cameraNode, m_scanSet)), expected);
        EXPECT_EQ(realParts(evaluate(normalisation, m_scanSet)), expected);
    }
}

// Records the calls it receives, so that the order of set-up and refresh
// through a tree can be checked.
class RecordingPreprocessor : public TrevokDriverIPreprocessor
{
public:
    // Keeps a reference to the caller's log, so the log must outlive the preprocessor. In the test
    // the log is declared before the nodes, so it is destroyed after them.
    RecordingPreprocessor(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}

    void setUp(const TrevokDriverIProcessingContext&, int cameraNumber) override
    {
        m_log.push_back(m_name + " set up for camera " + std::to_string(cameraNumber));
    }
    void process(TrevokDriverResult& scan) override
    {
        m_log.push_back(m_name + " process");
        // Multiplying by 10 makes the number of process calls on each camera visible in the
        // result.
        scan.scale(10.0);
    }
    void refresh(const TrevokDriverIProcessingContext&) override { m_log.push_back(m_name + " refresh"); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

TEST_F(CalculationNodeTest, SetUpRefreshAndPreprocessorsRunThroughTheTreeInOrder)
{
    std::vector<std::string> log;
    auto left = std::make_shared<TrevokDriverCameraCalculationNode>(1);
    left->addPreprocessor(std::make_shared<RecordingPreprocessor>("a", log));
    left->addPreprocessor(std::make_shared<RecordingPreprocessor>("b", log));
    auto right = std::make_shared<TrevokDriverCameraCalculationNode>(2);
    right->addPreprocessor(std::make_shared<RecordingPreprocessor>("c", log));
    // The tree is magnitude over the sum of camera 1 (preprocessors a, then b) and camera 2
    // (preprocessor c).
    TrevokDriverMagnitudeCalculationNode root(std::make_shared<TrevokDriverVectorAddCalculationNode>(left, right));

    FakeProcessingContext context;
    context.cameras[1].pixelCount = 2;
    context.cameras[2].pixelCount = 2;
    // The pixel count stays 0 until setUp reads it from the context's entry for camera 1.
    EXPECT_EQ(left->pixelCount(), 0);
    root.setUp(context);
    EXPECT_EQ(left->pixelCount(), 2);
    root.refresh(context);
    const TrevokDriverResult result = evaluate(root, m_scanSet);

    // Each of setUp, refresh and process reaches the whole tree before the next one starts. The
    // left child comes before the right, and within a camera its preprocessors run in the order
    // they were added.
    const std::vector<std::string> expected{
        "a set up for camera 1", "b set up for camera 1", "c set up for camera 2", "a refresh", "b refresh",
        "c refresh", "a process", "b process", "c process"};
    EXPECT_EQ(log, expected);
    // Camera 1 scaled twice, camera 2 once; the scan set itself is untouched.
    EXPECT_EQ(realParts(result), (std::vector<double>{210.0, 380.0}));
    // Traced: camera 1 {2, 4} × 10 × 10 = {200, 400} and camera 2 {1, -2} × 10 = {10, -20}. Their
    // sum is {210, 380}, and magnitude leaves these positive values as they are.
    EXPECT_EQ(realParts(m_scanSet.scans[1].scan), (std::vector<double>{2.0, 4.0}));
}

TEST_F(CalculationNodeTest, KindReferencesAndPixelCountsOfATree)
{
    FakeProcessingContext context;
    context.cameras[1].pixelCount = 1024;
    context.cameras[2].pixelCount = 2048;
    std::vector<TrevokDriverCalculation> calculations;
    // Calculation 0 is built over camera 2 and set up with the context, which then lists it
    // through its calculations pointer.
    calculations.emplace_back(camera(2), "B", TrevokDriverCalculation::Gating(), false);
    context.calculations = &calculations;
    calculations[0].setUp(context);

    auto cameraNode = camera(1);
    auto mixed = std::make_shared<TrevokDriverVectorAddCalculationNode>(
        std::make_shared<TrevokDriverPhaseCalculationNode>(cameraNode),
        std::make_shared<TrevokDriverVectorMultiplyCalculationNode>(
            std::make_shared<TrevokDriverReferenceCalculationNode>(0),
            std::make_shared<TrevokDriverReferenceCalculationNode>(4)));
    cameraNode->setUp(context);

    EXPECT_EQ(cameraNode->kind(), TrevokDriverICalculationNode::UsesCameraData);
    EXPECT_EQ(TrevokDriverReferenceCalculationNode(0).kind(), TrevokDriverICalculationNode::UsesCalculation);
    EXPECT_EQ(mixed->kind(), 3);
    // The indices come from every reference leaf, and 4 is included even though only calculation 0
    // exists.
    EXPECT_EQ(mixed->referencedCalculations(), (std::set<int>{0, 4}));
    // Camera 1 contributes 1024, and reference 0 contributes calculation 0's camera 2 count, 2048.
    EXPECT_EQ(std::make_shared<TrevokDriverVectorAddCalculationNode>(
                  cameraNode, std::make_shared<TrevokDriverReferenceCalculationNode>(0))
                  ->pixelCounts(context),
              (std::set<int>{1024, 2048}));
}

TEST_F(CalculationNodeTest, ReferenceYieldsTheOldestQueuedResult)
{
    // This set waits for results of calculations 0 and 2.
    std::vector<TrevokDriverReferencedResultSet> sets{TrevokDriverReferencedResultSet({0, 2})};
    TrevokDriverReferencedResultSet& set = sets[0];
    EXPECT_FALSE(set.isComplete());
    set.add(TrevokDriverResult(Values{{1, 1}}), 0);
    set.add(TrevokDriverResult(Values{{2, 2}}), 0);
    // Index 1 is not in the required list, so its result is dropped and queuedCount(1) stays 0.
    set.add(TrevokDriverResult(Values{{9, 9}}), 1); // not required: ignored
    EXPECT_FALSE(set.isComplete());
    set.add(TrevokDriverResult(Values{{3, 3}}), 2);
    ASSERT_TRUE(set.isComplete());
    // Calculation 0 has two results queued. Completeness needs one result for each required index,
    // not equal counts.
    EXPECT_EQ(set.queuedCount(0), 2);
    EXPECT_EQ(set.queuedCount(1), 0);

    m_scanSet.resultSets = &sets;
    m_scanSet.currentReferencedResultSet = &set;
    // A reference reads the oldest queued entry, {1, 1} rather than {2, 2}.
    EXPECT_EQ(evaluate(TrevokDriverReferenceCalculationNode(0), m_scanSet).values(), (Values{{1, 1}}));
    EXPECT_EQ(evaluate(TrevokDriverReferenceCalculationNode(2), m_scanSet).values(), (Values{{3, 3}}));

    // clear drops every queued result, including the second one for calculation 0, so the next
    // reference to 0 yields {4, 4}.
    set.clear();
    EXPECT_FALSE(set.isComplete());
    // After a clear, queued slots are reused and the order starts afresh.
    set.add(TrevokDriverResult(Values{{4, 4}}), 0);
    set.add(TrevokDriverResult(Values{{5, 5}}), 2);
    EXPECT_EQ(evaluate(TrevokDriverReferenceCalculationNode(0), m_scanSet).values(), (Values{{4, 4}}));
    // A default set requires no calculation, so it counts as complete from the start.
    EXPECT_TRUE(TrevokDriverReferencedResultSet().isComplete());
}

} // namespace
