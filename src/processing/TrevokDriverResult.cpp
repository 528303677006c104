/*
 * Element-wise arithmetic on results held in either of two forms. Every binary operation first
 * goes through combine, which makes this result invalid when the operand is invalid or the lengths
 * differ, and turns an empty left side into zeros of the operand's length. Only then are any
 * values touched. Sums and differences of two real results stay real; products, quotients and
 * mixed forms go through applyComplex, which widens this result first. Scalar operations,
 * toMagnitude and toPhase do nothing unless the result is valid, and the last two always leave it
 * real.
 */
#include "TrevokDriverResult.h"

#include "TrevokDriverAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double TwoPi = 6.283185307179586;

// -1 for a negative number, +1 otherwise (zero counts as positive).
double signOf(double value)
{
    return value < 0.0 ? -1.0 : 1.0;
}

// Smith's complex division: scaled by the larger divisor part, so that it
// neither overflows nor underflows for finite operands, and several times
// faster than the library's fully general division.
TrevokDriverResult::Value quotient(const TrevokDriverResult::Value& dividend, const TrevokDriverResult::Value& divisor)
{
    const double a = dividend.real();
    const double b = dividend.imag();
    const double c = divisor.real();
    const double d = divisor.imag();
    if (std::abs(c) >= std::abs(d)) {
        const double ratio = d / c;
        const double scale = 1.0 / (c + d * ratio);
        return TrevokDriverResult::Value((a + b * ratio) * scale, (b - a * ratio) * scale);
    }
    // Example: (1+2i)/(3+4i) takes this branch because |3| < |4|. ratio is 0.75 and scale is
    // 1/6.25 = 0.16, which gives (0.75+2)*0.16 = 0.44 and (1.5-1)*0.16 = 0.08.
    const double ratio = c / d;
    const double scale = 1.0 / (c * ratio + d);
    return TrevokDriverResult::Value((a * ratio + b) * scale, (b * ratio - a) * scale);
}

} // namespace

TrevokDriverResult::TrevokDriverResult(Values values, State state)
    : m_values(std::move(values)), m_state(state), m_form(Complex)
{
}

TrevokDriverResult::TrevokDriverResult(RealValues values, State state)
    : m_real(std::move(values)), m_state(state), m_form(Real)
{
}

TrevokDriverResult TrevokDriverResult::zeros(int count)
{
    TrevokDriverResult result;
    result.assignZeros(count);
    return result;
}

TrevokDriverResult::Values& TrevokDriverResult::values()
{
    toComplex();
    return m_values;
}

void TrevokDriverResult::toComplex()
{
    if (m_form == Complex)
        return;
    m_values.resize(m_real.size());
    Value* out = m_values.data();
    for (double value : m_real)
        *out++ = Value(value, 0.0);
    // m_real keeps its capacity, so a later narrowing back to real reuses it.
    m_real.clear();
    m_form = Complex;
}

const TrevokDriverResult::Values& TrevokDriverResult::complexValues() const
{
    TREVOK_ASSERT(m_form == Complex);
    return m_values;
}

const TrevokDriverResult::RealValues& TrevokDriverResult::realValues() const
{
    TREVOK_ASSERT(m_form == Real);
    return m_real;
}

TrevokDriverResult::RealValues& TrevokDriverResult::realValues()
{
    TREVOK_ASSERT(m_form == Real);
    return m_real;
}

double TrevokDriverResult::realPart(int index) const
{
    const size_t i = static_cast<size_t>(index);
    return m_form == Real ? m_real[i] : m_values[i].real();
}

void TrevokDriverResult::copyComplexTo(Values& out) const
{
    if (m_form == Complex) {
        out.assign(m_values.begin(), m_values.end());
        return;
    }
    out.resize(m_real.size());
    Value* target = out.data();
    for (double value : m_real)
        *target++ = Value(value, 0.0);
}

void TrevokDriverResult::copyRealPartsTo(RealValues& out) const
{
    if (m_form == Real) {
        out.assign(m_real.begin(), m_real.end());
        return;
    }
    out.resize(m_values.size());
    double* target = out.data();
    for (const Value& value : m_values)
        *target++ = value.real();
}

TrevokDriverResult::Values TrevokDriverResult::complexCopy() const
{
    Values values;
    copyComplexTo(values);
    return values;
}

void TrevokDriverResult::clear()
{
    m_real.clear();
    m_values.clear();
    m_state = Empty;
    // A cleared result reads as real with no values, so count() is 0 whichever vector held the
    // data before.
    m_form = Real;
}

void TrevokDriverResult::assignZeros(int count)
{
    // assignReal only resizes, so values left over from an earlier scan have to be overwritten
    // with zeros here.
    assignReal(count);
    std::fill(m_real.begin(), m_real.end(), 0.0);
}

TrevokDriverResult::RealValues& TrevokDriverResult::assignReal(int count)
{
    m_values.clear();
    // A negative count gives a valid result with no values.
    m_real.resize(static_cast<size_t>(std::max(count, 0)));
    m_state = Valid;
    m_form = Real;
    return m_real;
}

void TrevokDriverResult::dropImaginaryParts()
{
    if (m_form == Real)
        return;
    m_real.resize(m_values.size());
    double* out = m_real.data();
    for (const Value& value : m_values)
        *out++ = value.real();
    m_values.clear();
    m_form = Real;
}

bool TrevokDriverResult::combine(const TrevokDriverResult& other)
{
    if (other.m_state == Invalid) {
        m_state = Invalid;
        return false;
    }
    // An empty operand is handled like a valid one with however many values it holds. After
    // clear() that is 0, so a valid non-empty result becomes invalid through the length check.
    return combineWithValid(other.count());
}

bool TrevokDriverResult::combineWithValid(int count)
{
    // An empty left side starts as zeros of the operand's length, so the first add leaves a copy
    // of the operand.
    if (m_state == Empty)
        assignZeros(count);
    // An invalid left side stays invalid and returns false. A length mismatch, such as 512 values
    // against 1024, makes the result invalid.
    if (this->count() != count)
        m_state = Invalid;
    return m_state == Valid;
}

template <class Op>
void TrevokDriverResult::applyCounts(const std::vector<quint16>& counts, Op op)
{
    if (!combineWithValid(static_cast<int>(counts.size())))
        return;
    // After combineWithValid the counts are exactly as many as the values, so the source pointer
    // stays in range.
    const quint16* source = counts.data();
    if (m_form == Real) {
        for (double& value : m_real)
            value = op(value, static_cast<double>(*source++));
        return;
    }
    // A real operand is the complex value with imaginary part +0, as in
    // applyComplex: the imaginary parts go through the same operation.
    for (Value& value : m_values)
        value = op(value, Value(static_cast<double>(*source++), 0.0));
}

void TrevokDriverResult::addCounts(const std::vector<quint16>& counts)
{
    applyCounts(counts, [](const auto& value, const auto& operand) { return value + operand; });
}

void TrevokDriverResult::subtractCounts(const std::vector<quint16>& counts)
{
    applyCounts(counts, [](const auto& value, const auto& operand) { return value - operand; });
}

template <class Op>
void TrevokDriverResult::applyComplex(const TrevokDriverResult& other, Op op)
{
    // This result is widened first, so the loop always writes complex values, even when the
    // operand is real. The lengths already match after combine.
    toComplex();
    if (other.m_form == Complex) {
        const Value* source = other.m_values.data();
        for (Value& value : m_values)
            op(value, *source++);
        return;
    }
    // A real operand is the complex value with imaginary part +0.
    const double* source = other.m_real.data();
    for (Value& value : m_values)
        op(value, Value(*source++, 0.0));
}

void TrevokDriverResult::add(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    // The cheap real loop is used only when both results are real; if either is complex, the sum
    // is taken in complex form.
    if (m_form == Real && other.m_form == Real) {
        const double* source = other.m_real.data();
        for (double& value : m_real)
            value += *source++;
        return;
    }
    applyComplex(other, [](Value& value, const Value& operand) { value += operand; });
}

void TrevokDriverResult::subtract(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    if (m_form == Real && other.m_form == Real) {
        const double* source = other.m_real.data();
        for (double& value : m_real)
            value -= *source++;
        return;
    }
    applyComplex(other, [](Value& value, const Value& operand) { value -= operand; });
}

// Products and quotients of two real results stay complex: their imaginary
// parts can be -0 (two negative factors) or NaN (an infinite factor), which
// the phase tells apart from +0.
void TrevokDriverResult::multiply(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    applyComplex(other, [](Value& value, const Value& operand) { value *= operand; });
}

void TrevokDriverResult::divide(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    applyComplex(other, [](Value& value, Value divisor) {
        const double re = divisor.real();
        const double im = divisor.imag();
        // Both parts below the floor is cheap to test and is implied by a
        // modulus below it; only then is the modulus itself compared.
        if (std::abs(re) < DivisorFloor && std::abs(im) < DivisorFloor
            && re * re + im * im < DivisorFloor * DivisorFloor) {
            // A divisor whose modulus is below the floor is replaced part by part, keeping the
            // signs, and signOf counts ±0 as positive. A zero divisor therefore becomes (floor,
            // floor), and (1e-17, -1e-17) becomes (floor, -floor).
            divisor = Value(signOf(re) * DivisorFloor, signOf(im) * DivisorFloor);
        }
        value = quotient(value, divisor);
    });
}

void TrevokDriverResult::add(double x)
{
    if (m_state != Valid)
        return;
    if (m_form == Real) {
        for (double& value : m_real)
            value += x;
        return;
    }
    // Only the real parts move; every imaginary part, a -0 or NaN included, is left as it is.
    for (Value& value : m_values)
        value.real(value.real() + x);
}

void TrevokDriverResult::subtract(double x)
{
    if (m_state != Valid)
        return;
    if (m_form == Real) {
        for (double& value : m_real)
            value -= x;
        return;
    }
    for (Value& value : m_values)
        value.real(value.real() - x);
}

namespace {

// Whether +0 times or over x is +0, so that a real result stays real.
bool keepsImaginaryZero(double x)
{
    return std::isfinite(x) && !std::signbit(x);
}

} // namespace

void TrevokDriverResult::scale(double x)
{
    if (m_state != Valid)
        return;
    // A negative, -0 or non-finite factor would turn +0 imaginary parts into -0 or NaN, so such a
    // factor widens the result first. For example, scale(-2) turns the real value 3 into (-6, -0).
    if (m_form == Real && keepsImaginaryZero(x)) {
        for (double& value : m_real)
            value *= x;
        return;
    }
    toComplex();
    for (Value& value : m_values)
        value = Value(value.real() * x, value.imag() * x);
}

void TrevokDriverResult::divide(double x)
{
    if (m_state != Valid)
        return;
    // The floor is applied before the form test, so divide(0) divides by +floor, and
    // divide(-1e-20) divides by -floor and widens a real result.
    if (std::abs(x) < DivisorFloor)
        x = signOf(x) * DivisorFloor;
    if (m_form == Real && keepsImaginaryZero(x)) {
        for (double& value : m_real)
            value /= x;
        return;
    }
    toComplex();
    for (Value& value : m_values)
        value = Value(value.real() / x, value.imag() / x);
}

namespace {

// The plain sum of squares is exact enough and much faster; hypot takes over
// where the squares overflow or lose precision.
double modulusOf(double re, double im)
{
    // Squares that overflow, fall below the smallest normal double (zero included) or are NaN fail
    // both tests and go through hypot.
    const double squares = re * re + im * im;
    return squares < std::numeric_limits<double>::max() && squares > std::numeric_limits<double>::min()
               ? std::sqrt(squares)
               : std::hypot(re, im);
}

} // namespace

void TrevokDriverResult::toMagnitude()
{
    if (m_state != Valid)
        return;
    if (m_form == Real) {
        // The modulus of a real value is computed through the same function as the complex path,
        // so both forms give the same value.
        for (double& value : m_real)
            value = modulusOf(value, 0.0);
        return;
    }
    m_real.resize(m_values.size());
    double* out = m_real.data();
    for (const Value& value : m_values)
        *out++ = modulusOf(value.real(), value.imag());
    m_values.clear();
    m_form = Real;
}

void TrevokDriverResult::toPhase(double threshold)
{
    if (m_state != Valid)
        return;
    // The form is read before m_real is overwritten; count() still refers to the old form at this
    // point.
    const bool real = m_form == Real;
    const size_t n = static_cast<size_t>(count());
    // For a complex result, m_values is still read while m_real fills. For a real result, each
    // angle is read from its slot before the slot is overwritten.
    m_real.resize(n);
    double offset = 0.0;
    double previous = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // A real value gives an angle of 0 when it is positive or +0 and pi when it is negative or
        // -0.
        const double angle = real ? std::atan2(0.0, m_real[i]) : std::atan2(m_values[i].imag(), m_values[i].real());
        // The first angle is compared with 0. Example with the default threshold of about 4.71:
        // raw angles 3.1 and then -3.1 differ by -6.2, so the offset becomes +2π and the second
        // phase is about 3.18.
        if (angle - previous > threshold)
            offset -= TwoPi;
        if (angle - previous < -threshold)
            offset += TwoPi;
        // The next comparison is against the raw angle, not the unwrapped one.
        previous = angle;
        // The offset carries on to every later value, so each jump shifts the rest of the scan.
        m_real[i] = offset + angle;
    }
    m_values.clear();
    m_form = Real;
}

TrevokDriverResult TrevokDriverResult::magnitude() const
{
    // The work is done on a copy, so this result keeps its form and values.
    TrevokDriverResult result(*this);
    result.toMagnitude();
    return result;
}

TrevokDriverResult TrevokDriverResult::phase(double threshold) const
{
    TrevokDriverResult result(*this);
    result.toPhase(threshold);
    return result;
}

qint64 TrevokDriverResult::truncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double Limit = 9223372036854775808.0;
    if (value >= Limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -Limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

quint16 TrevokDriverResult::low16Bits(double value)
{
    // Negative values wrap around: -1 gives 65535, and 70000.7 truncates to 70000, whose low 16
    // bits are 4464.
    return static_cast<quint16>(static_cast<quint64>(truncateToInt64(value)) & 0xFFFFu);
}
