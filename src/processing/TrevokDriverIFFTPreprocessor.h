// Replaces a scan by its inverse discrete Fourier transform, scaled by 1/N,
// optionally after resampling it onto an even wave-number grid. The transform
// runs in single precision through one FFTW plan that is made once, when the
// scan length is known, and reused for every scan.
#ifndef TREVOKDRIVERIFFTPREPROCESSOR_H
#define TREVOKDRIVERIFFTPREPROCESSOR_H

#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverInterpolator.h"

#include <QLoggingCategory>

#include <fftw3.h>

Q_DECLARE_LOGGING_CATEGORY(lcTrevokIFFT)

class TrevokDriverIFFTPreprocessor : public TrevokDriverIPreprocessor
{
public:
    explicit TrevokDriverIFFTPreprocessor(bool interpolate = true);
    ~TrevokDriverIFFTPreprocessor() override;

    TrevokDriverIFFTPreprocessor(const TrevokDriverIFFTPreprocessor&) = delete;
    TrevokDriverIFFTPreprocessor& operator=(const TrevokDriverIFFTPreprocessor&) = delete;

    // The transform length is the length of the camera's scans: its pixel
    // count for its binning.
    void setUp(const TrevokDriverIProcessingContext& context, int cameraNumber) override;
    void process(TrevokDriverResult& scan) override;
    // Rebuilds the interpolator from the current wavelength range; the plan
    // and the buffers stay.
    void refresh(const TrevokDriverIProcessingContext& context) override;

    // Makes the buffers and the plan for transforms of length n (replacing
    // any earlier ones) and the interpolator for the wavelength range.
    void forceSettings(double lambdaMin, double lambdaMax, int n);

    int length() const { return m_N; }
    bool interpolates() const { return m_interpolate; }
    const TrevokDriverInterpolator& interpolator() const { return m_interpolator; }
    // Changes whenever a new plan is made; tells tests that a refresh kept it.
    const void* planIdentity() const { return m_plan; }

private:
    void release();

    int m_N = 0;
    fftwf_complex* m_pInput = nullptr;
    fftwf_complex* m_pOutput = nullptr;
    fftwf_plan m_plan = nullptr;
    TrevokDriverInterpolator m_interpolator;
    bool m_interpolate;
};

#endif
