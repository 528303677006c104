/*
 * Tests the result type's arithmetic, state rules and conversions. Binary operations combine a
 * left and a right result by state and length, and element-wise operations follow std::complex.
 * Division replaces any divisor whose modulus is below 2^-52 with a floored value that keeps
 * signs. Magnitude and phase give real outputs, and integer conversion saturates and maps NaN to
 * 0. The last tests check that the narrow real form gives values bit-identical to the complex form
 * for every operation and reports when the result can stay real.
 */
#include "TrevokDriverResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Value = TrevokDriverResult::Value;
using Values = TrevokDriverResult::Values;

// 2^-52, the double epsilon. Divisors smaller than this in modulus are replaced before dividing.
constexpr double Floor = 2.220446049250313e-16;
constexpr double Pi = 3.141592653589793;

TrevokDriverResult make(TrevokDriverResult::State state, const Values& values)
{
    // The constructor takes the values first and the state second, the reverse of make's order.
    return TrevokDriverResult(values, state);
}

// Combining states and lengths decides whether a binary operation applies.
struct CombineCase
{
    const char* name;
    TrevokDriverResult left;
    TrevokDriverResult right;
    TrevokDriverResult::State state;
    Values values;
};

TEST(TrevokDriverResult, AddCombinesStatesAndLengths)
{
    const Values two{{1, 2}, {3, 4}};
    const Values three{{1, 0}, {1, 0}, {1, 0}};
    const TrevokDriverResult::State V = TrevokDriverResult::Valid;
    const TrevokDriverResult::State I = TrevokDriverResult::Invalid;
    // An empty left acts as zeros of the right's length, while an empty right is a length
    // mismatch. Any Invalid operand makes the result Invalid, and an Invalid result keeps the
    // left's values unchanged.
    const CombineCase cases[] = {
        {"valid + valid", make(V, two), make(V, two), V, {{2, 4}, {6, 8}}},
        {"empty + valid gives zeros plus right", TrevokDriverResult(), make(V, two), V, two},
        {"valid + empty is a length mismatch", make(V, two), TrevokDriverResult(), I, two},
        {"lengths differ", make(V, two), make(V, three), I, two},
        {"valid + invalid", make(V, two), make(I, two), I, two},
        {"invalid + valid stays untouched", make(I, two), make(V, two), I, two},
        {"empty + invalid", TrevokDriverResult(), make(I, two), I, {}},
        {"empty + empty", TrevokDriverResult(), TrevokDriverResult(), V, {}},
    };
    for (const CombineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverResult left = c.left;
        left.add(c.right);
        EXPECT_EQ(left.state(), c.state);
        EXPECT_EQ(left.values(), c.values);
    }
}

TEST(TrevokDriverResult, ElementWiseOperationsWithAnotherResult)
{
    const Values left{{1, 2}, {-3, 0.5}};
    const Values right{{2, -1}, {0.5, 4}};
    struct Case
    {
        const char* name;
        // A pointer to member lets one loop drive add, subtract, multiply and divide through
        // (result.*operation)(...).
        void (TrevokDriverResult::*operation)(const TrevokDriverResult&);
        Values expected;
    };
    const Case cases[] = {
        {"add", &TrevokDriverResult::add, {{3, 1}, {-2.5, 4.5}}},
        {"subtract", &TrevokDriverResult::subtract, {{-1, 3}, {-3.5, -3.5}}},
        {"multiply", &TrevokDriverResult::multiply, {Value(1, 2) * Value(2, -1), Value(-3, 0.5) * Value(0.5, 4)}},
        {"divide", &TrevokDriverResult::divide, {Value(1, 2) / Value(2, -1), Value(-3, 0.5) / Value(0.5, 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverResult result(left);
        (result.*c.operation)(TrevokDriverResult(right));
        ASSERT_TRUE(result.isValid());
        ASSERT_EQ(result.count(), 2);
        for (int i = 0; i < 2; ++i) {
            // EXPECT_DOUBLE_EQ allows four units in the last place, so results need not match
            // std::complex bit for bit.
            EXPECT_DOUBLE_EQ(result.values()[i].real(), c.expected[i].real());
            EXPECT_DOUBLE_EQ(result.values()[i].imag(), c.expected[i].imag());
        }
    }
}

TEST(TrevokDriverResult, DivisorsBelowTheFloorKeepTheirSigns)
{
    // Each divisor below 2^-52 in modulus becomes (+-2^-52, +-2^-52); the last
    // has both parts below the floor but its modulus above it.
    const Values divisors{{0.0, 0.0}, {-1e-17, 0.0}, {0.0, -1e-300}, {-0.0, -0.0}, {2e-16, -2e-16}};
    // Five numerators of 1 are divided element-wise by the five divisors.
    TrevokDriverResult result(Values(divisors.size(), Value(1.0, 0.0)));
    result.divide(TrevokDriverResult(divisors));
    // The floored divisor takes each part's sign, and a zero of either sign counts as positive:
    // (-1e-17, 0) becomes (-2^-52, +2^-52) and (-0, -0) becomes (+2^-52, +2^-52). The last
    // divisor's modulus, about 2.83e-16, is above the floor, so it is used as it is.
    const Value expected[] = {Value(1, 0) / Value(Floor, Floor), Value(1, 0) / Value(-Floor, Floor),
                              Value(1, 0) / Value(Floor, -Floor), Value(1, 0) / Value(Floor, Floor),
                              Value(1, 0) / Value(2e-16, -2e-16)};
    for (size_t i = 0; i < divisors.size(); ++i) {
        SCOPED_TRACE(i);
        // 1 / (2^-52 + 2^-52 i) = (1 - i) / 2^-51, so bin 0's real part is 2^51 ≈ 2.2518e15, which
        // is finite.
        EXPECT_TRUE(std::isfinite(result.values()[i].real()));
        EXPECT_TRUE(std::isfinite(result.values()[i].imag()));
        EXPECT_DOUBLE_EQ(result.values()[i].real(), expected[i].real());
        EXPECT_DOUBLE_EQ(result.values()[i].imag(), expected[i].imag());
    }
    // A spectrum divided by an all-zero reference: large but finite.
    EXPECT_NEAR(result.values()[0].real(), 2.2517998136852485e15, 1.0);
}

TEST(TrevokDriverResult, ScalarOperations)
{
    struct Case
    {
        const char* name;
        void (TrevokDriverResult::*operation)(double);
        double x;
        Value expected;
    };
    // Starting from (1, 2), adding or subtracting 5 changes only the real part, while scale and
    // divide act on both parts. A zero divisor of either sign becomes +2^-52, giving (2^52, 2^53),
    // and -1e-20 becomes -2^-52.
    const Case cases[] = {
        {"add touches the real part", &TrevokDriverResult::add, 5.0, {6, 2}},
        {"subtract touches the real part", &TrevokDriverResult::subtract, 5.0, {-4, 2}},
        {"scale touches both parts", &TrevokDriverResult::scale, 5.0, {5, 10}},
        {"divide touches both parts", &TrevokDriverResult::divide, 4.0, {0.25, 0.5}},
        {"divide by 0 divides by +2^-52", &TrevokDriverResult::divide, 0.0, {1 / Floor, 2 / Floor}},
        {"divide by -0 divides by +2^-52", &TrevokDriverResult::divide, -0.0, {1 / Floor, 2 / Floor}},
        {"divide by a tiny negative keeps the sign", &TrevokDriverResult::divide, -1e-20, {-1 / Floor, -2 / Floor}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverResult result(Values{{1, 2}});
        (result.*c.operation)(c.x);
        EXPECT_DOUBLE_EQ(result.values()[0].real(), c.expected.real());
        EXPECT_DOUBLE_EQ(result.values()[0].imag(), c.expected.imag());

        // Results that are not valid are left alone.
        TrevokDriverResult invalid(Values{{1, 2}}, TrevokDriverResult::Invalid);
        (invalid.*c.operation)(c.x);
        EXPECT_EQ(invalid.values()[0], Value(1, 2));
        EXPECT_EQ(invalid.state(), TrevokDriverResult::Invalid);
    }
}

TEST(TrevokDriverResult, MagnitudeIsOverflowSafe)
{
    // Squaring (-1e200, 1e200) directly would overflow. The expected √2 × 1e200 shows that
    // magnitude does not turn this point into infinity.
    TrevokDriverResult result(Values{{3, 4}, {-1e200, 1e200}, {0, -2}});
    const TrevokDriverResult magnitude = result.magnitude();
    ASSERT_TRUE(magnitude.isValid());
    EXPECT_EQ(magnitude.complexCopy()[0], Value(5, 0));
    EXPECT_DOUBLE_EQ(magnitude.complexCopy()[1].real(), std::sqrt(2.0) * 1e200);
    EXPECT_EQ(magnitude.complexCopy()[2], Value(2, 0));
    // The source is unchanged.
    EXPECT_EQ(result.values()[0], Value(3, 4));

    const TrevokDriverResult invalid = TrevokDriverResult(Values{{3, 4}}, TrevokDriverResult::Invalid).magnitude();
    EXPECT_EQ(invalid.state(), TrevokDriverResult::Invalid);
    // A default result is empty, and its magnitude stays empty.
    EXPECT_TRUE(TrevokDriverResult().magnitude().isEmpty());
}

// Each angle becomes a point of modulus 2 at that angle, so phase() reads the angle back within
// (-π, π].
Values phases(const std::vector<double>& angles)
{
    Values values;
    for (double angle : angles)
        values.push_back(std::polar(2.0, angle));
    return values;
}

TEST(TrevokDriverResult, PhaseUnwrapping)
{
    // A jump between neighbours whose size exceeds the threshold counts as a wrap and shifts that
    // point and every later one by a whole turn. For example, 3.1 to -3.1 is a jump of 6.2 > 1.5π,
    // so -3.1 becomes about 3.1832.
    const double defaultThreshold = 1.5 * Pi;
    struct Case
    {
        const char* name;
        std::vector<double> angles;
        double threshold;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"constant phase has no jumps", {3.0, 3.0, 3.0}, defaultThreshold, {3.0, 3.0, 3.0}},
        {"the first value is compared with 0 and never moves", {3.0, 3.0}, Pi, {3.0, 3.0}},
        {"a downward wrap adds a turn from there on", {3.1, -3.1, -3.0}, defaultThreshold,
         {3.1, -3.1 + 2 * Pi, -3.0 + 2 * Pi}},
        {"an upward wrap subtracts a turn", {-3.1, 3.1, 3.0}, defaultThreshold, {-3.1, 3.1 - 2 * Pi, 3.0 - 2 * Pi}},
        {"back and forth cancels", {3.1, -3.1, 3.1, -3.1}, defaultThreshold, {3.1, 3.1832, 3.1, 3.1832}},
        {"a steadily rising phase unwraps over several turns",
         {0.0, 2.0, 4.0 - 2 * Pi, 6.0 - 2 * Pi, 8.0 - 2 * Pi, 10.0 - 4 * Pi}, Pi, {0, 2, 4, 6, 8, 10}},
        {"a jump below the threshold stays", {0.0, 2.0, -2.0}, defaultThreshold, {0.0, 2.0, -2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // phase returns a result with zero imaginary parts that holds the unwrapped angles in its
        // real parts.
        const TrevokDriverResult phase = TrevokDriverResult(phases(c.angles)).phase(c.threshold);
        ASSERT_TRUE(phase.isValid());
        ASSERT_EQ(phase.count(), static_cast<int>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(phase.complexCopy()[i].real(), c.expected[i], 1e-3) << i;
            EXPECT_EQ(phase.complexCopy()[i].imag(), 0.0);
        }
    }
    // The step from 3.1 to -3.1 lands near 3.18.
    EXPECT_NEAR(TrevokDriverResult(phases({3.1, -3.1})).phase(defaultThreshold).values()[1].real(),
                -3.1 + 2 * Pi, 1e-12);
}

TEST(TrevokDriverResult, IntegerConversionIsDefinedForEveryDouble)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        qint64 truncated;
        quint16 low16;
    };
    // Truncation goes toward zero and saturates at the qint64 limits, and NaN gives 0. low16Bits
    // keeps the low 16 bits of that value: 70000 - 65536 = 4464 = 0x1170, -1 gives 0xFFFF, the
    // saturated maximum gives 0xFFFF and the minimum 0. 2^63 is out of range and saturates, while
    // 2^63 - 1024, the largest double below it, converts exactly with low bits 0xFC00.
    const Case cases[] = {
        {-1.7, -1, 0xFFFF},
        {70000.0, 70000, 0x1170},
        {65536.4, 65536, 0},
        {-1.0, -1, 65535},
        {1.999, 1, 1},
        {nan, 0, 0},
        {1e20, std::numeric_limits<qint64>::max(), 0xFFFF},
        {-1e20, std::numeric_limits<qint64>::min(), 0},
        {inf, std::numeric_limits<qint64>::max(), 0xFFFF},
        {-inf, std::numeric_limits<qint64>::min(), 0},
        {9223372036854775808.0, std::numeric_limits<qint64>::max(), 0xFFFF},
        {9223372036854774784.0, 9223372036854774784LL, 0xFC00},
        {-9223372036854775808.0, std::numeric_limits<qint64>::min(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TrevokDriverResult::truncateToInt64(c.value), c.truncated);
        EXPECT_EQ(TrevokDriverResult::low16Bits(c.value), c.low16);
    }
}

TEST(TrevokDriverResult, ZerosAndClear)
{
    TrevokDriverResult result = TrevokDriverResult::zeros(3);
    EXPECT_TRUE(result.isValid());
    EXPECT_EQ(result.values(), Values(3, Value(0, 0)));
    result.clear();
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(result.count(), 0);
}


// Same bits, NaN payloads aside: the sign of a zero is part of the value,
// since the phase of (-1, -0) is -pi and that of (-1, +0) is +pi.
bool sameValue(double a, double b)
{
    // Two NaNs count as the same, whatever their payloads or signs.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // == alone treats +0 and -0 as equal, so signbit is compared too.
    return a == b && std::signbit(a) == std::signbit(b);
}

void expectSameValues(const Values& actual, const Values& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(sameValue(actual[i].real(), expected[i].real()))
            << i << ": " << actual[i].real() << " against " << expected[i].real();
        EXPECT_TRUE(sameValue(actual[i].imag(), expected[i].imag()))
            << i << ": " << actual[i].imag() << " against " << expected[i].imag();
    }
}

// Each part becomes a complex value with a +0 imaginary part, the complex form of the numbers
// RealValues would hold.
Values widened(const std::vector<double>& parts)
{
    Values values;
    for (double part : parts)
        values.emplace_back(part, 0.0);
    return values;
}

// A real result is a complex one with +0 imaginary parts kept narrow: every
// operation gives the values the complex form gives, bit for bit, whatever
// the operands' forms; the form says only whether the values could stay real.
TEST(TrevokDriverResult, TheRealFormGivesTheValuesOfTheComplexForm)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The operands mix signed zeros, the overflowing product 1e300 × 1e300, infinity, NaN and the
    // subnormal 1e-320, so sign and special-value handling are compared too.
    const std::vector<double> left{3, -2, 0, -0.0, 1e300, -inf, nan, -7, 1e-320};
    const std::vector<double> right{-4, -5, 0, 2, 1e300, 2, 1, -0.0, -3};
    // Imaginary parts of -0 and of either sign, for the mixed cases.
    const Values complexRight{{-4, -0.0}, {-5, 1}, {0, -0.0}, {2, -2}, {1e300, 0}, {2, 0}, {1, -0.0},
                              {-0.0, 0}, {-3, 5}};
    using Operation = void (*)(TrevokDriverResult&, const TrevokDriverResult&);
    struct Case
    {
        const char* name;
        Operation operation;
        TrevokDriverResult::Form realForm; // of real op real
    };
    const TrevokDriverResult::Form R = TrevokDriverResult::Real;
    const TrevokDriverResult::Form C = TrevokDriverResult::Complex;
    // realForm must be Complex wherever the complex arithmetic gives a -0 or NaN imaginary part.
    // For example, (-2 + 0i) × (-5 + 0i) has imaginary part -2 × 0 + 0 × -5 = -0, scaling by -3
    // gives 0 × -3 = -0, and scaling by infinity gives 0 × ∞ = NaN. Dividing by 0 goes through the
    // +2^-52 floor and leaves the imaginary parts +0.
    const Case cases[] = {
        {"add", [](TrevokDriverResult& a, const TrevokDriverResult& b) { a.add(b); }, R},
        {"subtract", [](TrevokDriverResult& a, const TrevokDriverResult& b) { a.subtract(b); }, R},
        {"multiply: two negatives give -0", [](TrevokDriverResult& a, const TrevokDriverResult& b) { a.multiply(b); }, C},
        {"divide", [](TrevokDriverResult& a, const TrevokDriverResult& b) { a.divide(b); }, C},
        {"add a number", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.add(2.5); }, R},
        {"subtract a number", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.subtract(2.5); }, R},
        {"scale", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.scale(3.0); }, R},
        {"scale by a negative gives -0", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.scale(-3.0); }, C},
        {"scale by -0", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.scale(-0.0); }, C},
        {"scale by infinity gives NaN", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.scale(std::numeric_limits<double>::infinity()); }, C},
        {"divide by a number", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.divide(4.0); }, R},
        {"divide by a negative", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.divide(-4.0); }, C},
        {"divide by zero (the floor)", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.divide(0.0); }, R},
        {"divide by NaN", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.divide(std::nan("")); }, C},
        {"magnitude", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.toMagnitude(); }, R},
        {"phase", [](TrevokDriverResult& a, const TrevokDriverResult&) { a.toPhase(Pi); }, R},
        {"phase of a product",
         [](TrevokDriverResult& a, const TrevokDriverResult& b) {
             a.multiply(b);
             a.toPhase(Pi);
         },
         R},
        {"phase of a scaled result",
         [](TrevokDriverResult& a, const TrevokDriverResult&) {
             a.scale(-1.0);
             a.toPhase(Pi);
         },
         R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverResult complexLeft(widened(left));
        // The complex-form run is the reference, and the real-form run must match it under
        // sameValue, signed zeros and NaN included.
        c.operation(complexLeft, TrevokDriverResult(widened(right)));
        TrevokDriverResult realLeft{TrevokDriverResult::RealValues(left)};
        c.operation(realLeft, TrevokDriverResult(TrevokDriverResult::RealValues(right)));
        EXPECT_EQ(realLeft.form(), c.realForm);
        expectSameValues(realLeft.complexCopy(), complexLeft.complexCopy());

        // This pass uses the same left with complexRight, whose -0 and nonzero imaginary parts
        // test a real left combined with a complex right.
        SCOPED_TRACE("with a complex right operand");
        TrevokDriverResult expected(widened(left));
        c.operation(expected, TrevokDriverResult(complexRight));
        TrevokDriverResult mixed{TrevokDriverResult::RealValues(left)};
        c.operation(mixed, TrevokDriverResult(complexRight));
        expectSameValues(mixed.complexCopy(), expected.complexCopy());

        // This pass swaps the roles: complexRight is on the left, and left's numbers are the right
        // operand, once widened and once in real form.
        SCOPED_TRACE("with a complex left operand");
        TrevokDriverResult complexFirst(complexRight);
        c.operation(complexFirst, TrevokDriverResult(widened(left)));
        TrevokDriverResult realSecond(complexRight);
        c.operation(realSecond, TrevokDriverResult(TrevokDriverResult::RealValues(left)));
        expectSameValues(realSecond.complexCopy(), complexFirst.complexCopy());
    }
}

TEST(TrevokDriverResult, ReadersSeeTheSameValuesInEitherForm)
{
    TrevokDriverResult result{TrevokDriverResult::RealValues{1.5, -2}};
    Values copied{{9, 9}, {9, 9}, {9, 9}};
    // copyComplexTo replaces the three-element target's contents with the two widened values
    // instead of writing over part of it.
    result.copyComplexTo(copied);
    EXPECT_EQ(copied, (Values{{1.5, 0}, {-2, 0}}));
    EXPECT_EQ(result.realPart(1), -2);
    // Widening in place keeps the values; dropping the imaginary parts keeps the real ones.
    EXPECT_EQ(result.values(), (Values{{1.5, 0}, {-2, 0}}));
    // Calling values() on this non-const result widened it in place, so the form is now Complex.
    EXPECT_EQ(result.form(), TrevokDriverResult::Complex);
    result.values()[0] = Value(4, 3);
    // Dropping the imaginary parts discards the 3 written into bin 0 and returns the result to
    // real form holding 4 and -2.
    result.dropImaginaryParts();
    EXPECT_EQ(result.realValues(), (TrevokDriverResult::RealValues{4, -2}));
    EXPECT_EQ(result.realPart(0), 4);
}

} // namespace
