// One scan a calculation keeps for the host. Kept runs can be long (tens of
// thousands of scans), so a scan whose values are all real, as camera data
// are, keeps real doubles only (8 bytes a point); one with imaginary parts
// keeps complex values. Either way the values are the exact ones.
#ifndef TREVOKDRIVERKEPTSCAN_H
#define TREVOKDRIVERKEPTSCAN_H

#include "TrevokDriverResult.h"

#include <vector>

class TrevokDriverKeptScan
{
public:
    // Keeps a copy of `result`, reusing this scan's storage.
    void assign(const TrevokDriverResult& result);
    // A valid scan of `count` zeros.
    void assignZeros(int count);
    // Empty again; the storage stays for the next scan kept here.
    void clear();

    TrevokDriverResult::State state() const { return m_state; }
    bool isValid() const { return m_state == TrevokDriverResult::Valid; }
    int count() const;
    bool isReal() const { return m_complex.empty(); }

    double realPart(int index) const;
    TrevokDriverResult::Values complexValues() const;
    std::vector<double> realParts() const;

    // Bytes held for the values.
    size_t storageBytes() const;

private:
    TrevokDriverResult::State m_state = TrevokDriverResult::Empty;
    std::vector<double> m_real;
    TrevokDriverResult::Values m_complex;
};

#endif
