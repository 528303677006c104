// Where the devices of a run hand what they measure: each camera its
// decoded, preprocessed scans, each photodiode unit one sample per enabled
// channel and scan. Called on device threads; a call never waits for the
// run's consumer, and drops what comes while no run accepts data.
#ifndef TREVOKDRIVERISCANSINK_H
#define TREVOKDRIVERISCANSINK_H

#include "ScanRecord.h"

#include <QtGlobal>

class TrevokDriverIScanSink
{
public:
    virtual ~TrevokDriverIScanSink() = default;

    // Takes the scan and leaves in `scan` the storage of a spent one (or
    // none), so that the camera decodes the next scan without allocating.
    virtual void deliverScan(int cameraNumber, ScanRecord& scan) = 0;
    // As deliverScan, from a producer with more scans at hand that it
    // delivers next: the sink may leave its consumer asleep until the last
    // of them comes through deliverScan, saving a wake-up per scan.
    virtual void deliverScanWithMoreToCome(int cameraNumber, ScanRecord& scan) { deliverScan(cameraNumber, scan); }
    // The producer has handed over every scan it had at hand, the last of
    // them with more to come: the sink wakes its consumer if they are due.
    virtual void scansHandedOver() {}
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
