// Subtracts the camera's stored background scan, as captured by the last
// background capture. Before any capture scans pass unchanged.
#ifndef TREVOKDRIVERBACKGROUNDSUBTRACTPREPROCESSOR_H
#define TREVOKDRIVERBACKGROUNDSUBTRACTPREPROCESSOR_H

#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverResult.h"

class TrevokDriverBackgroundSubtractPreprocessor : public TrevokDriverIPreprocessor
{
public:
    explicit TrevokDriverBackgroundSubtractPreprocessor(int cameraNumber);

    void setUp(const TrevokDriverIProcessingContext& context, int cameraNumber) override;
    void process(TrevokDriverResult& scan) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;

    int cameraNumber() const { return m_cameraNumber; }
    const TrevokDriverResult::Values& background() const { return m_background; }

private:
    int m_cameraNumber;
    TrevokDriverResult::Values m_background;
    // The background's real parts when it has no imaginary parts; empty otherwise.
    TrevokDriverResult::RealValues m_realBackground;
};

#endif
