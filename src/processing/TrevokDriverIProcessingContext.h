// What calculation nodes, preprocessors and calculations take from the
// driver document, and nothing more: per camera its scan length, pixel order,
// gain, calibration curves and stored background; the wavelength range; and
// the pixel counts of other calculations. The driver document implements it;
// tests use small fakes.
//
// Camera numbers and calculation indices passed in are ones the script has
// defined; implementations may treat any other as a programming error.
#ifndef TREVOKDRIVERIPROCESSINGCONTEXT_H
#define TREVOKDRIVERIPROCESSINGCONTEXT_H

#include "TrevokDriverResult.h"

#include <QVector>

#include <set>

class TrevokDriverIProcessingContext
{
public:
    // One pair of per-pixel calibration curves.
    struct CalibrationCurves
    {
        QVector<float> gains;
        QVector<float> offsets;
    };

    virtual ~TrevokDriverIProcessingContext() = default;

    // The number of values in each scan the camera delivers: its pixel count
    // for its binning.
    virtual int cameraPixelCount(int cameraNumber) const = 0;
    // Whether the camera delivers its pixels in reverse order.
    virtual bool cameraReverse(int cameraNumber) const = 0;
    // The camera's own gain setting (the script's gain attribute).
    virtual bool cameraHighGain(int cameraNumber) const = 0;
    // The camera's calibration curves for its binning, in sensor pixel order:
    // the high-gain pair when highGain is set, else the low-gain pair.
    virtual CalibrationCurves cameraCalibration(int cameraNumber, bool highGain) const = 0;
    // The camera's stored background scan; empty before any capture.
    virtual TrevokDriverResult::Values cameraBackground(int cameraNumber) const = 0;

    virtual double lambdaMin() const = 0;
    virtual double lambdaMax() const = 0;

    // The pixel counts of the cameras whose data the calculation uses.
    virtual std::set<int> calculationPixelCounts(int calculationIndex) const = 0;
};

#endif
