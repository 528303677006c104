/*
 * Checks how calculation elements in a script are turned into calculations and expression trees,
 * and how they are rejected. Parameterised suites feed one bad element or expression at a time
 * through scriptAround and loadScript, then compare the exact message, including the line number
 * in brackets. They also check that the document keeps only its first calculation, "base". Other
 * tests load valid scripts and inspect the built calculation: name, kept scans, gating, kind and
 * references. The ExpressionTree fixture evaluates built trees against a hand-filled ScanSet to
 * check arithmetic, photodiode keys, IFFT preprocessors, phase thresholds and references.
 */
#include "ScriptTestSupport.h"

#include "ScanSet.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverCalculationNodeScriptNode.h"
#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverICalculationNode.h"
#include "TrevokDriverIFFTPreprocessor.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverPhaseCalculationNode.h"
#include "TrevokDriverReferenceCalculationNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

using Values = TrevokDriverResult::Values;

// One rejected script: a test name, the element text to place in the script, and the exact message
// loadScript must report.
struct MessageCase
{
    // Used as the gtest case name by the name generator, so it must be a valid identifier and
    // unique within its array.
    const char* name;
    const char* body;
    // Compared verbatim, punctuation included; some messages end with a full stop after the line
    // number and some do not.
    const char* expected;
};

// Runs each entry of calculationMessages as a complete top-level element beside the calculations
// that scriptAround already provides.
class CalculationScriptNodeMessages : public ::testing::TestWithParam<MessageCase>
{
};

// Each failure must stop loading and leave the document as scriptAround built it, so a failing
// calculation is never half added.
TEST_P(CalculationScriptNodeMessages, FailsWithItsMessageAndAddsNothing)
{
    // The body is inserted as written, so it can test attributes of the calculation element
    // itself.
    const LoadedScript loaded = loadScript(scriptAround(QString::fromUtf8(GetParam().body)));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QString::fromUtf8(GetParam().expected));
    // Only "base" of the lines above.
    EXPECT_EQ(loaded.document->calculationCount(), 1);
}

// The calculation element itself. Photodiode units 1 and 2 are defined.
const MessageCase calculationMessages[] = {
    {"NoChild", R"(<calculation name="x"/>)", "Invalid number of child nodes (5)."},
    {"CommentBesideExpression", R"(<calculation name="x"><!-- c --><measurement camera="1"/></calculation>)",
     "Invalid number of child nodes (5)."},
    {"TwoExpressions", R"(<calculation><measurement camera="1"/><measurement camera="2"/></calculation>)",
     "Invalid number of child nodes (5)."},
    {"NameTaken", R"(<calculation name="base"><measurement camera="2"/></calculation>)",
     R"(Calculation "base" already defined (5).)"},
    {"KeepScansNotBoolean", R"(<calculation keepscans="2"><measurement camera="1"/></calculation>)",
     R"(Invalid value for "2" (5). Expected "true", "1", "false" or "0".)"},
    {"PDGateEmpty", R"(<calculation pdgate="" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(No PD entries found "" (5).)"},
    {"PDGateOnlyCommas", R"(<calculation pdgate=",," gatestate="1"><measurement camera="1"/></calculation>)",
     R"(No PD entries found ",," (5).)"},
    {"PDGateWithoutChannel", R"(<calculation pdgate="1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD entry "1" (5).)"},
    {"PDGateTwoColons", R"(<calculation pdgate="1:1:1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD entry "1:1:1" (5).)"},
    {"PDGateBadUnit", R"(<calculation pdgate="a:1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD number "a" (5))"},
    {"PDGateUnitTooLarge", R"(<calculation pdgate="2147483647:1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD number "2147483647" (5))"},
    {"PDGateBadChannel", R"(<calculation pdgate="1:b" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD channel number "b" (5))"},
    {"PDGateChannelOutOfRange", R"(<calculation pdgate="1:3" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Channel number "3" is out of range (5).)"},
    {"PDGateUndefinedUnit", R"(<calculation pdgate="3:1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Undefined PD number "3" (5).)"},
    {"PDGateTwoEntries", R"(<calculation pdgate="1:1,2:2" gatestate="1"><measurement camera="1"/></calculation>)",
     "Only one PD number/channel expected (5)."},
    {"PDGateWithoutGateState", R"(<calculation pdgate="1:1"><measurement camera="1"/></calculation>)",
     R"(Missing attribute "gatestate" (5))"},
    {"GateStateNotBoolean", R"(<calculation pdgate="1:1" gatestate="on"><measurement camera="1"/></calculation>)",
     R"(Invalid value for "on" (5). Expected "true", "1", "false" or "0".)"},
    {"AuxGateNotInteger", R"(<calculation auxgate="x" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid parameter for "auxgate" (5))"},
    {"AuxGateUndefinedCamera", R"(<calculation auxgate="3" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Undefined AUX-gate camera number "3" (5).)"},
    {"AuxGateWithoutGateState", R"(<calculation auxgate="2"><measurement camera="1"/></calculation>)",
     R"(Missing attribute "gatestate" (5))"},
    {"BothGates", R"(<calculation pdgate="1:1" auxgate="2" gatestate="1"><measurement camera="1"/></calculation>)",
     "Combined PD-gating and AUX-gating is not supported (5)."},
    {"ScalarOnly", R"(<calculation><scalar value="1"/></calculation>)", "Calculation result cannot be a scalar (5)."},
    {"CameraAndReference",
     R"(<calculation><add><measurement camera="1"/><reference calculation="base"/></add></calculation>)",
     "Calculation references both a camera measurement and another calculation. This is not supported (5)."},
    {"CommentAsExpression", R"(<calculation><!-- only --></calculation>)",
     "Calculation node expected, found a comment (5)."},
    {"TextAsExpression", R"(<calculation>camera 1</calculation>)", "Calculation node expected, found text (5)."},
};

// The lambda names each generated test after MessageCase::name, so a failure report shows, for
// example, Calculation/CalculationScriptNodeMessages.NoChild.
INSTANTIATE_TEST_SUITE_P(Calculation, CalculationScriptNodeMessages, ::testing::ValuesIn(calculationMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// The expression elements, each inside <calculation name="x">.
const MessageCase expressionMessages[] = {
    {"UnknownTag", R"(<Measurement camera="1"/>)", R"(Unknown calculation node "Measurement" (5).)"},
    {"MeasurementWithoutCamera", R"(<measurement/>)", R"(Missing attribute "camera" (5))"},
    {"MeasurementCameraNotInteger", R"(<measurement camera="one"/>)", R"(Invalid parameter for "camera" (5))"},
    {"MeasurementCameraUndefined", R"(<measurement camera="3"/>)", R"(Undefined camera number "3" (5).)"},
    {"MeasurementIfftNotBoolean", R"(<measurement camera="1" ifft="y"/>)",
     R"(Invalid value for "y" (5). Expected "true", "1", "false" or "0".)"},
    {"MeasurementInterpolateNotBoolean", R"(<measurement camera="1" interpolate="n"/>)",
     R"(Invalid value for "n" (5). Expected "true", "1", "false" or "0".)"},
    {"MeasurementPDNormBad", R"(<measurement camera="1" pdnorm="1:1,2:5"/>)", R"(Channel number "5" is out of range (5).)"},
    {"ReferenceWithoutName", R"(<reference/>)", R"(Missing attribute "calculation" (5))"},
    {"ReferenceToItself", R"(<reference calculation="x"/>)", R"(Undefined calculation "x" (5).)"},
    {"ReferenceToEmptyName", R"(<reference calculation=""/>)", R"(Undefined calculation "" (5).)"},
    {"ScalarWithoutValue", R"(<add><measurement camera="1"/><scalar/></add>)", R"(Missing attribute "value" (5))"},
    {"ScalarNotNumber", R"(<add><measurement camera="1"/><scalar value="abc"/></add>)",
     R"(Invalid parameter for "value" (5))"},
    {"ScalarInfinite", R"(<add><measurement camera="1"/><scalar value="inf"/></add>)",
     R"(Invalid parameter for "value" (5))"},
    {"ScalarNaN", R"(<add><measurement camera="1"/><scalar value="nan"/></add>)", R"(Invalid parameter for "value" (5))"},
    {"NormaliseWithoutChild", R"(<normalise pdnorm="1:1"/>)", "Invalid number of child nodes (5)."},
    {"NormaliseChildBeforePDNorm", R"(<normalise><measurement camera="3"/></normalise>)",
     R"(Undefined camera number "3" (5).)"},
    {"NormaliseWithoutPDNorm", R"(<normalise><measurement camera="1"/></normalise>)", R"(Missing attribute "pdnorm" (5))"},
    {"NormaliseEmptyPDNorm", R"(<normalise pdnorm=""><measurement camera="1"/></normalise>)",
     R"(No PD entries found "" (5).)"},
    {"NormaliseOfScalar", R"(<normalise pdnorm="1:1"><scalar value="2"/></normalise>)",
     "Normalisation cannot be applied to a scalar (5)."},
    {"MagnitudeOfTwo", R"(<magnitude><measurement camera="1"/><measurement camera="2"/></magnitude>)",
     "Invalid number of child nodes (5)."},
    {"MagnitudeOfScalar", R"(<magnitude><scalar value="2"/></magnitude>)",
     "Magnitude cannot be calculated from scalar (5)."},
    {"MagnitudeOfComment", R"(<magnitude><!-- c --></magnitude>)", "Calculation node expected, found a comment (5)."},
    {"PhaseWithoutChild", R"(<phase/>)", "Invalid number of child nodes (5)."},
    {"PhaseThresholdNotNumber", R"(<phase threshold="x"><measurement camera="1"/></phase>)",
     R"(Invalid parameter for "threshold" (5))"},
    {"PhaseThresholdTooSmall", R"(<phase threshold="0.49"><measurement camera="1"/></phase>)",
     R"(Phase unwrap threshold too small "0.49 < 0.5" (5))"},
    {"PhaseThresholdSixDigits", R"(<phase threshold="0.123456789"><measurement camera="1"/></phase>)",
     R"(Phase unwrap threshold too small "0.123457 < 0.5" (5))"},
    {"PhaseThresholdBeforeChild", R"(<phase threshold="0.1"><measurement camera="3"/></phase>)",
     R"(Phase unwrap threshold too small "0.1 < 0.5" (5))"},
    {"PhaseOfScalar", R"(<phase><scalar value="2"/></phase>)", "Phase cannot be calculated from scalar (5)."},
    {"AddOfOne", R"(<add><measurement camera="1"/></add>)", "Invalid number of child nodes (5)."},
    {"MultiplyOfThree",
     R"(<multiply><measurement camera="1"/><measurement camera="1"/><measurement camera="1"/></multiply>)",
     "Invalid number of child nodes (5)."},
    {"AddWithText", R"(<add>x<measurement camera="1"/></add>)", "Calculation node expected, found text (5)."},
    {"AddOfTwoScalars", R"(<add><scalar value="1"/><scalar value="2"/></add>)",
     "Operation on two scalar results is not supported (5)."},
    {"SubtractFromScalar", R"(<subtract><scalar value="1"/><measurement camera="1"/></subtract>)",
     "Cannot subtract vector from scalar (5)."},
    {"DivideScalar", R"(<divide><scalar value="1"/><measurement camera="1"/></divide>)",
     "Cannot divide scalar by vector (5)."},
    {"FirstFailureDeepInTheTree",
     R"(<add><magnitude><phase><subtract><measurement camera="1"/><reference calculation="nothing"/></subtract></phase></magnitude><measurement camera="1"/></add>)",
     R"(Undefined calculation "nothing" (5).)"},
};

// Same check as CalculationScriptNodeMessages, but for the expression inside the calculation
// rather than the calculation element.
class ExpressionMessages : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(ExpressionMessages, FailsWithItsMessageAndAddsNothing)
{
    // The wrapper names the calculation "x". This is also why ReferenceToItself fails: "x" is not
    // yet registered while its own expression is parsed.
    const QString body = QStringLiteral("<calculation name=\"x\">%1</calculation>").arg(QString::fromUtf8(GetParam().body));
    const LoadedScript loaded = loadScript(scriptAround(body));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QString::fromUtf8(GetParam().expected));
    // A calculation whose expression fails is not registered, so the count stays at the single
    // "base".
    EXPECT_EQ(loaded.document->calculationCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Expression, ExpressionMessages, ::testing::ValuesIn(expressionMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// The reported line is the line of the element that failed, not of the calculation that holds it.
TEST(CalculationScriptNode, MessagesCarryTheLineOfTheFailingElement)
{
    const LoadedScript loaded = loadScript(scriptAround(R"(<calculation name="x">
<add>
<measurement camera="1"/>
<divide><measurement camera="2"/>
<measurement camera="9"/></divide>
</add>
</calculation>)"));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QStringLiteral("Undefined camera number \"9\" (9)."));

    const LoadedScript counted = loadScript(scriptAround(R"(<calculation name="x">
<add>
<measurement camera="1"/>
</add>
</calculation>)"));
    EXPECT_EQ(counted.message, QStringLiteral("Invalid number of child nodes (6)."));
}

// References resolve only against calculations already registered, so a later one, here "late",
// cannot be named from an earlier one.
TEST(CalculationScriptNode, ReferencesOnlyReachCalculationsAbove)
{
    const LoadedScript loaded = loadScript(scriptAround(R"(<calculation name="early"><reference calculation="late"/></calculation>
<calculation name="late"><measurement camera="2"/></calculation>)"));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QStringLiteral("Undefined calculation \"late\" (5)."));
}

// Builds a chain depth elements deep: depth 1 is the bare measurement, and each further level
// wraps it in one magnitude. For example, nested(3) is magnitude(magnitude(measurement)).
QString nested(int depth)
{
    QString text = QStringLiteral("<measurement camera=\"1\"/>");
    for (int i = 1; i < depth; ++i)
        text = QStringLiteral("<magnitude>%1</magnitude>").arg(text);
    return QStringLiteral("<calculation name=\"deep\">%1</calculation>").arg(text);
}

// A chain of exactly MaximumDepth elements must load, and one more level must fail without adding
// the calculation.
TEST(CalculationScriptNode, ExpressionNestingIsLimited)
{
    const int limit = TrevokDriverCalculationNodeScriptNode::MaximumDepth;
    const LoadedScript deepest = loadScript(scriptAround(nested(limit)));
    EXPECT_TRUE(deepest.ok) << deepest.message.toStdString();

    const LoadedScript tooDeep = loadScript(scriptAround(nested(limit + 1)));
    EXPECT_FALSE(tooDeep.ok);
    // The message spells out the limit as 64, so this check also pins MaximumDepth to that value.
    EXPECT_EQ(tooDeep.message, QStringLiteral("Calculation nodes are nested more than 64 levels deep (5)."));
    EXPECT_EQ(tooDeep.document->calculationCount(), 1);
}

// Each row gives attributes of a calculation over camera 2 and what the built calculation must
// report. With no name attribute the name is empty, and keepscans defaults to false.
TEST(CalculationScriptNode, BuildsNameKeptScansAndGating)
{
    struct Case
    {
        const char* attributes;
        const char* name;
        bool keepScans;
        TrevokDriverCalculation::GatingMode mode;
        // For PD gating the key follows unit × 10 + channel − 1, so "2:2" gives 21 and "1:1" gives
        // 10. For AUX gating the key is the camera number.
        int key;
        bool state;
    };
    // Boolean attributes accept "TRUE", "true", "False", "0" and "1" here, so the comparison
    // ignores case; "on" and "2" are rejected above.
    const Case cases[] = {
        {"", "", false, TrevokDriverCalculation::NoGating, 0, false},
        {R"(name="a" keepscans="TRUE")", "a", true, TrevokDriverCalculation::NoGating, 0, false},
        {R"(name="b" keepscans="0" pdgate="2:2" gatestate="true")", "b", false, TrevokDriverCalculation::PDGating, 21,
         true},
        // Empty entries are skipped; one entry is left.
        {R"(name="c" pdgate=",1:1," gatestate="0")", "c", false, TrevokDriverCalculation::PDGating, 10, false},
        {R"(name="d" auxgate="2" gatestate="False")", "d", false, TrevokDriverCalculation::AuxGating, 2, false},
        {R"(name="e" auxgate="1" gatestate="1")", "e", false, TrevokDriverCalculation::AuxGating, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const LoadedScript loaded = loadScript(scriptAround(
            QStringLiteral("<calculation %1><measurement camera=\"2\"/></calculation>").arg(c.attributes)));
        ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
        // Index 0 is "base" from scriptAround, so the new calculation is always at index 1.
        ASSERT_EQ(loaded.document->calculationCount(), 2);
        const TrevokDriverCalculation& calculation = loaded.document->calculation(1);
        EXPECT_EQ(calculation.name(), QString::fromUtf8(c.name));
        EXPECT_EQ(calculation.keepScans(), c.keepScans);
        EXPECT_EQ(calculation.gating().mode, c.mode);
        EXPECT_EQ(calculation.gating().key, c.key);
        EXPECT_EQ(calculation.gating().state, c.state);
        // Every row measures camera 2 directly, so each is classed as using camera data rather
        // than another calculation.
        EXPECT_EQ(calculation.kind(), TrevokDriverICalculationNode::UsesCameraData);
    }
}

// Calculations are stored in script order after "base", and an unnamed one takes an index like any
// other.
TEST(CalculationScriptNode, CalculationsKeepScriptOrderAndMayBeUnnamed)
{
    const LoadedScript loaded = loadScript(scriptAround(R"(<calculation><measurement camera="1"/></calculation>
<calculation><measurement camera="2"/></calculation>
<calculation name="ratio"><divide><reference calculation="base"/><reference calculation="base"/></divide></calculation>)"));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    ASSERT_EQ(loaded.document->calculationCount(), 4);
    // Indices: 0 "base", 1 and 2 the unnamed ones, 3 "ratio".
    EXPECT_EQ(loaded.document->findCalculation(QStringLiteral("ratio")), 3);
    EXPECT_EQ(loaded.document->calculation(1).name(), QString());
    EXPECT_EQ(loaded.document->calculation(3).kind(), TrevokDriverICalculationNode::UsesCalculation);
    // "ratio" refers to base twice, but referencedCalculations is a set, so the duplicate
    // collapses to {0}.
    EXPECT_EQ(loaded.document->calculation(3).referencedCalculations(), std::set<int>{0});
}

// The empty name is a name: given twice it is a duplicate (a calculation
// without the attribute has it too), and a reference to it finds the first
// calculation that has it.
TEST(CalculationScriptNode, TheEmptyNameIsANameLikeAnyOther)
{
    // Each row is a script body and the message it must fail with, or empty when it must load.
    struct Case
    {
        const char* name;
        const char* body;
        const char* message; // empty: the script loads
    };
    const Case cases[] = {
        {"two without a name", "<calculation><measurement camera=\"1\"/></calculation>\n"
                               "<calculation><measurement camera=\"2\"/></calculation>",
         ""},
        {"empty name given twice", "<calculation name=\"\"><measurement camera=\"1\"/></calculation>\n"
                                   "<calculation name=\"\"><measurement camera=\"2\"/></calculation>",
         "Calculation \"\" already defined (6)."},
        {"empty name after one without a name", "<calculation><measurement camera=\"1\"/></calculation>\n"
                                                "<calculation name=\"\"><measurement camera=\"2\"/></calculation>",
         "Calculation \"\" already defined (6)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedScript loaded = loadScript(scriptAround(QString::fromUtf8(c.body)));
        // The first character of message is its terminator only for the empty message, which marks
        // a row that must load.
        EXPECT_EQ(loaded.ok, *c.message == 0);
        EXPECT_EQ(loaded.message.toStdString(), c.message);
    }

    // Index 1 is the unnamed calculation. The reference to "" must resolve to it rather than fail.
    const LoadedScript referenced = loadScript(scriptAround(R"(<calculation><measurement camera="2"/></calculation>
<calculation name="r"><reference calculation=""/></calculation>)"));
    ASSERT_TRUE(referenced.ok) << referenced.message.toStdString();
    EXPECT_EQ(referenced.document->calculation(2).referencedCalculations(), std::set<int>{1});
}

// Evaluates the tree of the calculation built from expression on a scan set
// with camera 1 = (2, 4) and camera 2 = (1, -2).
class ExpressionTree : public ::testing::Test
{
protected:
    // Camera values are real only, so every expected result below has a zero imaginary part unless
    // an operation introduces one.
    ExpressionTree()
    {
        m_scanSet.scans[1].scan = TrevokDriverResult(Values{{2, 0}, {4, 0}});
        m_scanSet.scans[2].scan = TrevokDriverResult(Values{{1, 0}, {-2, 0}});
        // Photodiode channels 1:1 and 2:2 delivered a synchronised sample.
        for (int key : {10, 21}) {
            m_scanSet.pdFlags[key] = 1;
            m_scanSet.pdValues[key] = 1.0;
        }
    }

    // Loads one calculation named "x" and returns its root. It records a test failure and returns
    // null if loading fails, so the tests check for null before using it.
    std::shared_ptr<TrevokDriverICalculationNode> build(const QString& expression)
    {
        // Kept in a member so the loaded document stays alive after build returns.
        m_loaded = loadScript(scriptAround(QStringLiteral("<calculation name=\"x\">%1</calculation>").arg(expression)));
        EXPECT_TRUE(m_loaded.ok) << m_loaded.message.toStdString();
        if (!m_loaded.ok)
            return nullptr;
        return m_loaded.document->calculation(1).root();
    }

    // Evaluates the tree on m_scanSet and returns its values. It returns an empty list when
    // building failed, which the caller's size check then reports.
    Values evaluate(const QString& expression)
    {
        const auto root = build(expression);
        if (!root)
            return {};
        TrevokDriverResult result;
        root->evaluate(m_scanSet, result);
        EXPECT_TRUE(result.isValid());
        return result.values();
    }

    ScanSet m_scanSet;
    LoadedScript m_loaded;
};

// Each row is traced by hand from camera 1 = (2, 4) and camera 2 = (1, -2). For example, divide
// gives (2/1, 4/-2) = (2, -2), and a scalar may stand on either side of add and multiply.
TEST_F(ExpressionTree, ArithmeticWithVectorsAndScalars)
{
    struct Case
    {
        const char* expression;
        Values expected;
    };
    // The last row: camera 2 − camera 1 = (−1, −6), its magnitude is (1, 6), and subtracting 1
    // gives (0, 5). The phase row gives 0 for 1 and π for −2.
    const Case cases[] = {
        {R"(<measurement camera="1"/>)", {{2, 0}, {4, 0}}},
        {R"(<add><measurement camera="1"/><measurement camera="2"/></add>)", {{3, 0}, {2, 0}}},
        {R"(<add><scalar value="5"/><measurement camera="1"/></add>)", {{7, 0}, {9, 0}}},
        {R"(<add><measurement camera="1"/><scalar value="5"/></add>)", {{7, 0}, {9, 0}}},
        {R"(<subtract><measurement camera="1"/><measurement camera="2"/></subtract>)", {{1, 0}, {6, 0}}},
        {R"(<subtract><measurement camera="1"/><scalar value="1.5"/></subtract>)", {{0.5, 0}, {2.5, 0}}},
        {R"(<multiply><measurement camera="1"/><measurement camera="2"/></multiply>)", {{2, 0}, {-8, 0}}},
        {R"(<multiply><scalar value="-3"/><measurement camera="1"/></multiply>)", {{-6, 0}, {-12, 0}}},
        {R"(<multiply><measurement camera="1"/><scalar value="1e1"/></multiply>)", {{20, 0}, {40, 0}}},
        {R"(<divide><measurement camera="1"/><measurement camera="2"/></divide>)", {{2, 0}, {-2, 0}}},
        {R"(<divide><measurement camera="1"/><scalar value="4"/></divide>)", {{0.5, 0}, {1, 0}}},
        {R"(<magnitude><measurement camera="2"/></magnitude>)", {{1, 0}, {2, 0}}},
        {R"(<phase><measurement camera="2"/></phase>)", {{0, 0}, {M_PI, 0}}},
        {R"(<normalise pdnorm="1:1,2:2"><measurement camera="1"/></normalise>)", {{2, 0}, {4, 0}}},
        {R"(<measurement camera="1" pdnorm="2:2"/>)", {{2, 0}, {4, 0}}},
        {R"(<subtract><magnitude><subtract><measurement camera="2"/><measurement camera="1"/></subtract></magnitude><scalar value="1"/></subtract>)",
         {{0, 0}, {5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Values values = evaluate(QString::fromUtf8(c.expression));
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // Compares real and imaginary parts separately, to within 1e-12, since phase and
            // magnitude produce floating results.
            EXPECT_NEAR(values[i].real(), c.expected[i].real(), 1e-12) << "value " << i;
            EXPECT_NEAR(values[i].imag(), c.expected[i].imag(), 1e-12) << "value " << i;
        }
    }
}

// The built camera node must carry its camera number, the PD keys parsed from pdnorm, and one IFFT
// preprocessor when ifft is true.
TEST_F(ExpressionTree, MeasurementCarriesPhotodiodeKeysAndItsInverseFFT)
{
    auto plain = std::dynamic_pointer_cast<TrevokDriverCameraCalculationNode>(build(R"(<measurement camera="2"/>)"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->cameraNumber(), 2);
    EXPECT_TRUE(plain->pdKeys().isEmpty());
    EXPECT_TRUE(plain->preprocessors().empty());

    // Order and duplicates of the list are kept.
    auto normalised = std::dynamic_pointer_cast<TrevokDriverCameraCalculationNode>(
        build(R"(<measurement camera="1" ifft="1" pdnorm="1:1,2:2,,1:1"/>)"));
    ASSERT_NE(normalised, nullptr);
    // "1:1,2:2,,1:1" gives {10, 21, 10}: the empty entry is skipped but the repeated 1:1 stays.
    EXPECT_EQ(normalised->pdKeys(), (QList<int>{10, 21, 10}));
    ASSERT_EQ(normalised->preprocessors().size(), 1u);
    auto ifft = std::dynamic_pointer_cast<TrevokDriverIFFTPreprocessor>(normalised->preprocessors()[0]);
    ASSERT_NE(ifft, nullptr);
    // Without an interpolate attribute the IFFT preprocessor interpolates.
    EXPECT_TRUE(ifft->interpolates());

    auto raw = std::dynamic_pointer_cast<TrevokDriverCameraCalculationNode>(
        build(R"(<measurement camera="1" ifft="TRUE" interpolate="false"/>)"));
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->preprocessors().size(), 1u);
    EXPECT_FALSE(std::dynamic_pointer_cast<TrevokDriverIFFTPreprocessor>(raw->preprocessors()[0])->interpolates());
}

// The threshold attribute is read in full turns and stored in radians, turns × 2π: absent gives
// 0.75 turns, or 1.5π; "0.5" gives π; "2" gives 4π.
TEST_F(ExpressionTree, PhaseThresholdIsInFullTurns)
{
    struct Case
    {
        const char* threshold;
        double radians;
    };
    const Case cases[] = {{nullptr, 1.5 * M_PI}, {"0.5", M_PI}, {"2", 4 * M_PI}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold ? c.threshold : "default");
        const QString attribute =
            c.threshold ? QStringLiteral(" threshold=\"%1\"").arg(QString::fromUtf8(c.threshold)) : QString();
        auto phase = std::dynamic_pointer_cast<TrevokDriverPhaseCalculationNode>(
            build(QStringLiteral("<phase%1><measurement camera=\"1\"/></phase>").arg(attribute)));
        ASSERT_NE(phase, nullptr);
        EXPECT_NEAR(phase->threshold(), c.radians, 1e-12);
    }
}

// pdnorm="2:1" becomes key 20, which the fixture never flags. Building succeeds, and the missing
// sample only shows up when the scan is evaluated.
TEST_F(ExpressionTree, NormaliseCarriesItsKeysAndChecksThemPerScan)
{
    auto normalise = std::dynamic_pointer_cast<TrevokDriverNormalisationCalculationNode>(
        build(R"(<normalise pdnorm="2:1"><measurement camera="1"/></normalise>)"));
    ASSERT_NE(normalise, nullptr);
    EXPECT_EQ(normalise->pdKeys(), QList<int>{20});
    // Channel 2:1 delivered nothing in this scan set.
    TrevokDriverResult result;
    // The failure is signalled by an exception, not by an invalid result.
    EXPECT_ANY_THROW(normalise->evaluate(m_scanSet, result));
}

// A reference node reads its value from the scan set's current referenced result set, not from the
// camera scans.
TEST_F(ExpressionTree, ReferenceReadsTheReferencedCalculationsResult)
{
    const auto root = build(R"(<multiply><reference calculation="base"/><scalar value="2"/></multiply>)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->referencedCalculations(), std::set<int>{0});

    // The set is created for calculation 0 only, and the result (3 + 1i) is stored under that
    // index.
    TrevokDriverReferencedResultSet referenced(std::set<int>{0});
    referenced.add(TrevokDriverResult(Values{{3, 1}}), 0);
    // The scan set only points to referenced, which must stay alive while evaluate runs.
    m_scanSet.currentReferencedResultSet = &referenced;
    TrevokDriverResult result;
    root->evaluate(m_scanSet, result);
    ASSERT_EQ(result.count(), 1);
    // (3 + 1i) × 2 = (6 + 2i); the scalar scales both parts.
    EXPECT_EQ(result.values()[0], TrevokDriverResult::Value(6, 2));
}

} // namespace
