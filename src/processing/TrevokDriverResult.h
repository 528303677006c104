// The value of every scan, preprocessor output, node result and calculation
// result: complex samples in double precision with a state. A fresh result is
// empty; element-wise operations act only on a valid result, and operations
// with another result first combine the two states and lengths, so that a
// missing or mismatched operand shows up as an invalid result instead of an
// error.
#ifndef TREVOKDRIVERRESULT_H
#define TREVOKDRIVERRESULT_H

#include <QtGlobal>

#include <complex>
#include <vector>

class TrevokDriverResult
{
public:
    enum State { Empty = 0, Invalid = 1, Valid = 2 };

    using Value = std::complex<double>;
    using Values = std::vector<Value>;

    // 2^-52: divisors are floored at this modulus so that no division is by zero.
    static constexpr double DivisorFloor = 2.220446049250313e-16;

    TrevokDriverResult() = default;
    explicit TrevokDriverResult(Values values, State state = Valid);

    // A valid result of count zero values.
    static TrevokDriverResult zeros(int count);

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    bool isEmpty() const { return m_state == Empty; }
    bool isValid() const { return m_state == Valid; }

    const Values& values() const { return m_values; }
    Values& values() { return m_values; }
    int count() const { return static_cast<int>(m_values.size()); }

    // Back to a fresh empty result; the storage is kept for reuse.
    void clear();
    // Valid with count zero values, reusing the storage.
    void assignZeros(int count);

    void add(const TrevokDriverResult& other);
    void subtract(const TrevokDriverResult& other);
    void multiply(const TrevokDriverResult& other);
    void divide(const TrevokDriverResult& other);

    void add(double x);
    void subtract(double x);
    void scale(double x);
    void divide(double x);

    // In place: every value becomes (modulus, 0). A result that is not valid
    // keeps its state; it has no samples that could be measured.
    void toMagnitude();
    // In place: every value becomes (unwrapped phase, 0); threshold in radians.
    void toPhase(double threshold);

    TrevokDriverResult magnitude() const;
    TrevokDriverResult phase(double threshold) const;

    // Truncates toward zero to a 64-bit integer. NaN gives 0; values beyond
    // the 64-bit range (infinities included) saturate.
    static qint64 truncateToInt64(double value);
    // The low 16 bits of truncateToInt64: the form in which scans are stored
    // as 16-bit integers (scan dump files, all-scans read-out).
    static quint16 low16Bits(double value);

private:
    // The first step of every operation with another result; true when the
    // element-wise part is to be applied.
    bool combine(const TrevokDriverResult& other);

    Values m_values;
    State m_state = Empty;
};

#endif
