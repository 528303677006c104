#include "TrevokDriverResult.h"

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
    const double ratio = c / d;
    const double scale = 1.0 / (c * ratio + d);
    return TrevokDriverResult::Value((a * ratio + b) * scale, (b * ratio - a) * scale);
}

} // namespace

TrevokDriverResult::TrevokDriverResult(Values values, State state)
    : m_values(std::move(values)), m_state(state)
{
}

TrevokDriverResult TrevokDriverResult::zeros(int count)
{
    TrevokDriverResult result;
    result.assignZeros(count);
    return result;
}

void TrevokDriverResult::clear()
{
    m_values.clear();
    m_state = Empty;
}

void TrevokDriverResult::assignZeros(int count)
{
    m_values.assign(static_cast<size_t>(std::max(count, 0)), Value(0.0, 0.0));
    m_state = Valid;
}

bool TrevokDriverResult::combine(const TrevokDriverResult& other)
{
    if (other.m_state == Invalid) {
        m_state = Invalid;
    } else {
        if (m_state == Empty)
            assignZeros(other.count());
        if (m_values.size() != other.m_values.size())
            m_state = Invalid;
    }
    return m_state == Valid;
}

void TrevokDriverResult::add(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    const Value* source = other.m_values.data();
    for (Value& value : m_values)
        value += *source++;
}

void TrevokDriverResult::subtract(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    const Value* source = other.m_values.data();
    for (Value& value : m_values)
        value -= *source++;
}

void TrevokDriverResult::multiply(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    const Value* source = other.m_values.data();
    for (Value& value : m_values)
        value *= *source++;
}

void TrevokDriverResult::divide(const TrevokDriverResult& other)
{
    if (!combine(other))
        return;
    const Value* source = other.m_values.data();
    for (Value& value : m_values) {
        Value divisor = *source++;
        const double re = divisor.real();
        const double im = divisor.imag();
        // Both parts below the floor is cheap to test and is implied by a
        // modulus below it; only then is the modulus itself compared.
        if (std::abs(re) < DivisorFloor && std::abs(im) < DivisorFloor
            && re * re + im * im < DivisorFloor * DivisorFloor) {
            divisor = Value(signOf(re) * DivisorFloor, signOf(im) * DivisorFloor);
        }
        value = quotient(value, divisor);
    }
}

void TrevokDriverResult::add(double x)
{
    if (m_state != Valid)
        return;
    for (Value& value : m_values)
        value.real(value.real() + x);
}

void TrevokDriverResult::subtract(double x)
{
    if (m_state != Valid)
        return;
    for (Value& value : m_values)
        value.real(value.real() - x);
}

void TrevokDriverResult::scale(double x)
{
    if (m_state != Valid)
        return;
    for (Value& value : m_values)
        value = Value(value.real() * x, value.imag() * x);
}

void TrevokDriverResult::divide(double x)
{
    if (m_state != Valid)
        return;
    if (std::abs(x) < DivisorFloor)
        x = signOf(x) * DivisorFloor;
    for (Value& value : m_values)
        value = Value(value.real() / x, value.imag() / x);
}

void TrevokDriverResult::toMagnitude()
{
    if (m_state != Valid)
        return;
    for (Value& value : m_values) {
        // The plain sum of squares is exact enough and much faster; hypot
        // takes over where the squares overflow or lose precision.
        const double squares = value.real() * value.real() + value.imag() * value.imag();
        const double modulus = squares < std::numeric_limits<double>::max() && squares > std::numeric_limits<double>::min()
                                   ? std::sqrt(squares)
                                   : std::hypot(value.real(), value.imag());
        value = Value(modulus, 0.0);
    }
}

void TrevokDriverResult::toPhase(double threshold)
{
    if (m_state != Valid)
        return;
    double offset = 0.0;
    double previous = 0.0;
    for (Value& value : m_values) {
        const double angle = std::atan2(value.imag(), value.real());
        if (angle - previous > threshold)
            offset -= TwoPi;
        if (angle - previous < -threshold)
            offset += TwoPi;
        // The next comparison is against the raw angle, not the unwrapped one.
        previous = angle;
        value = Value(offset + angle, 0.0);
    }
}

TrevokDriverResult TrevokDriverResult::magnitude() const
{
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
    return static_cast<quint16>(static_cast<quint64>(truncateToInt64(value)) & 0xFFFFu);
}
