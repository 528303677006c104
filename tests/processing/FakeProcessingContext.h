// A stand-in for the driver document as processing sees it: cameras with
// fixed properties, a wavelength range, and calculation pixel counts taken
// from a list of calculations as the document takes them from its own.
#ifndef FAKEPROCESSINGCONTEXT_H
#define FAKEPROCESSINGCONTEXT_H

#include "ScanSet.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverIProcessingContext.h"

#include <map>
#include <vector>

// Implements the processing context from plain public fields that a test fills in directly. Every
// camera getter looks the camera up with map::at, so a camera number never added to cameras throws
// std::out_of_range instead of yielding a default camera.
class FakeProcessingContext : public TrevokDriverIProcessingContext
{
public:
    // Holds the values one camera reports. The defaults give a zero-pixel, forward, low-gain
    // camera with default-constructed curves and background.
    struct Camera
    {
        int pixelCount = 0;
        bool reverse = false;
        bool highGain = false;
        CalibrationCurves lowGainCurves;
        CalibrationCurves highGainCurves;
        TrevokDriverResult::Values background;
    };

    int cameraPixelCount(int cameraNumber) const override { return cameras.at(cameraNumber).pixelCount; }
    bool cameraReverse(int cameraNumber) const override { return cameras.at(cameraNumber).reverse; }
    bool cameraHighGain(int cameraNumber) const override { return cameras.at(cameraNumber).highGain; }
    CalibrationCurves cameraCalibration(int cameraNumber, bool highGain) const override
    {
        const Camera& camera = cameras.at(cameraNumber);
        return highGain ? camera.highGainCurves : camera.lowGainCurves;
    }
    TrevokDriverResult::Values cameraBackground(int cameraNumber) const override
    {
        return cameras.at(cameraNumber).background;
    }
    double lambdaMin() const override { return minimumWavelength; }
    double lambdaMax() const override { return maximumWavelength; }
    // Forwards to the calculation's own pixelCounts with this context, so calculations must point
    // at a live vector holding an element at calculationIndex before this is called.
    std::set<int> calculationPixelCounts(int calculationIndex) const override
    {
        return calculations->at(static_cast<size_t>(calculationIndex)).pixelCounts(*this);
    }

    std::map<int, Camera> cameras;
    double minimumWavelength = 1.0;
    double maximumWavelength = 2.0;
    const std::vector<TrevokDriverCalculation>* calculations = nullptr;
};

// A camera scan of real values.
inline ScanRecord realScan(const std::vector<double>& values, quint8 gateFlag = 0, int counter = 0)
{
    // Each value becomes a complex point with a zero imaginary part, and the scan is marked Valid
    // so that processing acts on it.
    ScanRecord record;
    record.counter = counter;
    record.gateFlag = gateFlag;
    for (double value : values)
        record.scan.values().emplace_back(value, 0.0);
    record.scan.setState(TrevokDriverResult::Valid);
    return record;
}

// Reads through complexCopy, so it works whichever form the result holds.
inline std::vector<double> realParts(const TrevokDriverResult& result)
{
    std::vector<double> parts;
    for (const TrevokDriverResult::Value& value : result.complexCopy())
        parts.push_back(value.real());
    return parts;
}

#endif
