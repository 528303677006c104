// Applies a camera's stored calibration: every pixel becomes
// (value + offset) * gradient, real-valued. The curves follow the camera's
// binning, gain setting and pixel order; they are reloaded before every run.
#ifndef TREVOKDRIVERCALIBRATEPREPROCESSOR_H
#define TREVOKDRIVERCALIBRATEPREPROCESSOR_H

#include "TrevokDriverIPreprocessor.h"

#include <QVector>

class TrevokDriverCalibratePreprocessor : public TrevokDriverIPreprocessor
{
public:
    explicit TrevokDriverCalibratePreprocessor(int cameraNumber);

    void setUp(const TrevokDriverIProcessingContext& context, int cameraNumber) override;
    void process(TrevokDriverResult& scan) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;

    int cameraNumber() const { return m_cameraNumber; }
    const QVector<float>& offsets() const { return m_offsets; }
    const QVector<float>& gradients() const { return m_gradients; }

private:
    int m_cameraNumber;
    QVector<float> m_offsets;
    QVector<float> m_gradients;
};

#endif
