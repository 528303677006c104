// One decoded camera scan as it travels from the camera's receive thread to
// the calculations: the camera's scan counter (not interpreted here), the gate
// flag that came with it (bit 0: the camera's auxiliary-input state; 0 when
// the camera reports none) and its values.
//
// A camera whose scans no preprocessor changes hands the decoded counts
// themselves (16-bit, binned and exact): a quarter of the bytes cross cores,
// a sum takes them as they are, and whoever needs doubles widens them into
// storage of its own. Otherwise `scan` holds the values after the camera's
// preprocessors.
#ifndef SCANRECORD_H
#define SCANRECORD_H

#include "TrevokDriverResult.h"

#include <vector>

struct ScanRecord
{
    // What the record's values are in.
    enum class Holds
    {
        Scan,  // `scan`
        Counts // `counts`, still to be widened
    };

    int counter = 0;
    quint8 gateFlag = 0;
    Holds holds = Holds::Scan;
    TrevokDriverResult scan;
    std::vector<quint16> counts;

    // The record's values as a valid result, into out's storage: a copy of
    // `scan`, or the counts widened to real values.
    void copyValuesTo(TrevokDriverResult& out) const;
    // Whether either form holds storage that a later scan can reuse.
    bool hasStorage() const { return scan.hasStorage() || counts.capacity() > 0; }
};

#endif
