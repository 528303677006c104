// Where the devices of a run hand what they measure: each camera its
// decoded, preprocessed scans, each photodiode unit one sample per enabled
// channel and scan. Called on device threads; a call may wait while the
// run's consumer catches up, and drops what comes while no run accepts data.
#ifndef TREVOKDRIVERISCANSINK_H
#define TREVOKDRIVERISCANSINK_H

#include "ScanRecord.h"

#include <QtGlobal>

class TrevokDriverIScanSink
{
public:
    virtual ~TrevokDriverIScanSink() = default;

    virtual void deliverScan(int cameraNumber, ScanRecord scan) = 0;
    // pdKey: unit number × 10 + channel index (0 for channel 1, 1 for channel 2).
    virtual void deliverPDSample(int pdKey, double value, quint8 flag) = 0;
};

#endif
