// One measurement step as every calculation sees it: one scan per camera,
// one sample and synchronisation flag per photodiode key, and the referenced
// result sets through which calculations hand their results to the
// calculations that reference them.
#ifndef SCANSET_H
#define SCANSET_H

#include "ScanRecord.h"
#include "TrevokDriverReferencedResultSet.h"

#include <map>
#include <vector>

struct ScanSet
{
    // By camera number.
    std::map<int, ScanRecord> scans;
    std::map<int, quint8> gateFlags;
    // By photodiode key (unit number * 10 + channel index).
    std::map<int, double> pdValues;
    std::map<int, quint8> pdFlags;
    // What each channel measured, for a stream's host; the calculations use pdValues.
    std::map<int, double> pdMeasured;
    // One per calculation, by calculation index.
    std::vector<TrevokDriverReferencedResultSet>* resultSets = nullptr;
    // The entry of resultSets that belongs to the calculation being
    // evaluated; set by that calculation before it evaluates its tree.
    const TrevokDriverReferencedResultSet* currentReferencedResultSet = nullptr;
};

#endif
