/*
 * Keeps a copy of a result in the smaller exact form: real doubles when every imaginary part is
 * zero, complex values otherwise. The vector of the form not in use is cleared and its capacity
 * released, so storageBytes counts only the form that is kept. clear() is the exception: it keeps
 * both capacities for the next assign. realPart, complexValues and realParts hide which form is
 * held by building a widened or narrowed copy when asked. isReal only tests whether m_complex is
 * empty, so an empty scan counts as real.
 */
#include "TrevokDriverKeptScan.h"

#include <algorithm>

void TrevokDriverKeptScan::assign(const TrevokDriverResult& result)
{
    m_state = result.state();
    if (result.isReal()) {
        m_complex.clear();
        m_complex.shrink_to_fit();
        m_real = result.realValues();
        return;
    }
    const TrevokDriverResult::Values& values = result.complexValues();
    // A NaN imaginary part fails this test, so a scan holding one stays complex.
    const bool real = std::all_of(values.begin(), values.end(),
                                  [](const TrevokDriverResult::Value& value) { return value.imag() == 0.0; });
    if (real) {
        m_complex.clear();
        m_complex.shrink_to_fit();
        m_real.resize(values.size());
        std::transform(values.begin(), values.end(), m_real.begin(),
                       [](const TrevokDriverResult::Value& value) { return value.real(); });
    } else {
        m_real.clear();
        m_real.shrink_to_fit();
        m_complex = values;
    }
}

void TrevokDriverKeptScan::assignZeros(int count)
{
    m_state = TrevokDriverResult::Valid;
    m_complex.clear();
    m_complex.shrink_to_fit();
    m_real.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
}

void TrevokDriverKeptScan::clear()
{
    m_state = TrevokDriverResult::Empty;
    m_real.clear();
    m_complex.clear();
}

int TrevokDriverKeptScan::count() const
{
    // An empty scan reads its count from m_real, because isReal holds whenever m_complex is empty.
    return static_cast<int>(isReal() ? m_real.size() : m_complex.size());
}

double TrevokDriverKeptScan::realPart(int index) const
{
    return isReal() ? m_real[static_cast<size_t>(index)] : m_complex[static_cast<size_t>(index)].real();
}

TrevokDriverResult::Values TrevokDriverKeptScan::complexValues() const
{
    if (!isReal())
        return m_complex;
    TrevokDriverResult::Values values(m_real.size());
    std::transform(m_real.begin(), m_real.end(), values.begin(),
                   [](double value) { return TrevokDriverResult::Value(value, 0.0); });
    return values;
}

std::vector<double> TrevokDriverKeptScan::realParts() const
{
    if (isReal())
        return m_real;
    std::vector<double> values(m_complex.size());
    std::transform(m_complex.begin(), m_complex.end(), values.begin(),
                   [](const TrevokDriverResult::Value& value) { return value.real(); });
    return values;
}

size_t TrevokDriverKeptScan::storageBytes() const
{
    // Capacity is counted rather than size, because a cleared scan still holds its storage.
    return m_real.capacity() * sizeof(double) + m_complex.capacity() * sizeof(TrevokDriverResult::Value);
}
