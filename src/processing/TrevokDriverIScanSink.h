// Where the devices of a run hand what they measure: each camera its
// decoded, preprocessed scans, each photodiode unit one sample per enabled
// channel and scan. Called on device threads; a call never waits for the
// run's consumer, and drops what comes while no run accepts data.
#ifndef TREVOKDRIVERISCANSINK_H
#define TREVOKDRIVERISCANSINK_H

#include "ScanRecord.h"

#include <QtGlobal>

#include <cstddef>

class TrevokDriverIScanSink
{
public:
    virtual ~TrevokDriverIScanSink() = default;

    // Takes the scan and leaves in `scan` the storage of a spent one (or
    // none), so that the camera decodes the next scan without allocating.
    virtual void deliverScan(int cameraNumber, ScanRecord& scan) = 0;
    // As deliverScan for count scans in their order, handed over at once:
    // the sink takes its lock and wakes its consumer once for all of them.
    virtual void deliverScans(int cameraNumber, ScanRecord* scans, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            deliverScan(cameraNumber, scans[i]);
    }
    // pdKey: unit number × 10 + channel index (0 for channel 1, 1 for channel 2).
    virtual void deliverPDSample(int pdKey, double value, quint8 flag) = 0;
    // As deliverPDSample, with what the unit measured in the group (0 when
    // it was not synchronised): `value` goes into the scan set for the
    // calculations, `measured` to a stream's host.
    virtual void deliverPDMeasurement(int pdKey, double value, quint8 flag, double measured)
    {
        static_cast<void>(measured);
        deliverPDSample(pdKey, value, flag);
    }

    // A run keeps room for its whole scan count in every queue between a
    // camera and the run's consumer. A host that would rather fail early
    // than hold that much sets TREVOK_SCAN_QUEUE_LIMIT to a positive
    // integer: a camera's scans waiting beyond it end the run. 0: no such
    // limit (the variable unset, or not a positive integer, which is said
    // once on standard error).
    static int queueLimit();
};

#endif
