// The value of every scan, preprocessor output, node result and calculation
// result: complex samples in double precision with a state. A fresh result is
// empty; element-wise operations act only on a valid result, and operations
// with another result first combine the two states and lengths, so that a
// missing or mismatched operand shows up as an invalid result instead of an
// error.
//
// Camera scans are real, and most of the scan path never makes them complex,
// so a result holds its values in one of two forms: real (the imaginary parts
// are all +0 and not stored) or complex. Half the bytes cross cores and pass
// through the sum that way. An operation whose complex result could differ from
// a real one (an imaginary part, a -0 or NaN imaginary part included) widens
// first, exactly, so that every value is the one the complex form would give.
#ifndef TREVOKDRIVERRESULT_H
#define TREVOKDRIVERRESULT_H

#include <QtGlobal>

#include <complex>
#include <vector>

class TrevokDriverResult
{
public:
    enum State { Empty = 0, Invalid = 1, Valid = 2 };
    enum Form { Real = 0, Complex = 1 };

    using Value = std::complex<double>;
    using Values = std::vector<Value>;
    using RealValues = std::vector<double>;

    // 2^-52: divisors are floored at this modulus so that no division is by zero.
    static constexpr double DivisorFloor = 2.220446049250313e-16;

    TrevokDriverResult() = default;
    explicit TrevokDriverResult(Values values, State state = Valid);
    explicit TrevokDriverResult(RealValues values, State state = Valid);

    // A valid real result of count zero values.
    static TrevokDriverResult zeros(int count);

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    bool isEmpty() const { return m_state == Empty; }
    bool isValid() const { return m_state == Valid; }

    Form form() const { return m_form; }
    bool isReal() const { return m_form == Real; }
    int count() const { return static_cast<int>(m_form == Real ? m_real.size() : m_values.size()); }
    // Whether either form holds storage that a later scan can reuse.
    bool hasStorage() const { return m_real.capacity() > 0 || m_values.capacity() > 0; }

    // The complex values; a real result is widened in place first. Read-only
    // callers that may meet a real result use realPart or copyComplexTo.
    Values& values();
    // Widens a real result in place (imaginary parts +0); a complex one stays.
    void toComplex();
    // The values of a complex result.
    const Values& complexValues() const;
    // The values of a real result.
    const RealValues& realValues() const;
    RealValues& realValues();
    double realPart(int index) const;
    // The values in complex form, whatever this result's form; reuses out's storage.
    void copyComplexTo(Values& out) const;
    // The real parts of the values, whatever this result's form; reuses out's storage.
    void copyRealPartsTo(RealValues& out) const;
    Values complexCopy() const;

    // Back to a fresh empty result; the storage is kept for reuse.
    void clear();
    // Valid with count zero values, reusing the storage.
    void assignZeros(int count);
    // Valid and real with count values for the caller to write, reusing the storage.
    RealValues& assignReal(int count);
    // Keeps only the real parts: a complex result becomes real.
    void dropImaginaryParts();

    void add(const TrevokDriverResult& other);
    void subtract(const TrevokDriverResult& other);
    void multiply(const TrevokDriverResult& other);
    void divide(const TrevokDriverResult& other);

    // As add and subtract with a valid real result of these values: a
    // camera's 16-bit counts as they came, without widening them first.
    void addCounts(const std::vector<quint16>& counts);
    void subtractCounts(const std::vector<quint16>& counts);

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
    // combine() with a valid operand of `count` values.
    bool combineWithValid(int count);
    // Applies op(value, count) in this result's form.
    template <class Op>
    void applyCounts(const std::vector<quint16>& counts, Op op);
    // Applies op(value, other's value as complex) to every complex value,
    // widening this result first.
    template <class Op>
    void applyComplex(const TrevokDriverResult& other, Op op);

    // Only the vector of the current form holds values; the other keeps its
    // storage for when the form changes back.
    RealValues m_real;
    Values m_values;
    State m_state = Empty;
    Form m_form = Real;
};

#endif
