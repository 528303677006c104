/*
 * Runs an inverse FFT on each scan with one single-precision FFTW plan. forceSettings, called from
 * setUp, allocates input and output buffers of the camera's pixel count and measures a plan.
 * refresh only rebuilds the interpolator for the current wavelength range. process fills the
 * input, executes the plan and writes the output, scaled by 1/N, back into the scan. Plan
 * creation, destruction and buffer release all go through one process-wide mutex, and the scan
 * length must equal the planned length.
 */
#include "TrevokDriverIFFTPreprocessor.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverIProcessingContext.h"
#include "TrevokDriverResult.h"

#include <QElapsedTimer>

#include <mutex>

// Debug output stays off unless enabled, for example with
// QT_LOGGING_RULES="trevok.processing.ifft.debug=true".
Q_LOGGING_CATEGORY(lcTrevokIFFT, "trevok.processing.ifft", QtInfoMsg)

namespace {

// FFTW's planner keeps process-wide state: every plan creation and
// destruction, wherever it happens in the process, goes through this lock.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

TrevokDriverIFFTPreprocessor::TrevokDriverIFFTPreprocessor(bool interpolate)
    : m_interpolate(interpolate)
{
}

TrevokDriverIFFTPreprocessor::~TrevokDriverIFFTPreprocessor()
{
    release();
}

void TrevokDriverIFFTPreprocessor::release()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (m_plan)
        fftwf_destroy_plan(m_plan);
    fftwf_free(m_pInput);
    fftwf_free(m_pOutput);
    m_plan = nullptr;
    m_pInput = nullptr;
    m_pOutput = nullptr;
    m_N = 0;
}

void TrevokDriverIFFTPreprocessor::setUp(const TrevokDriverIProcessingContext& context, int cameraNumber)
{
    forceSettings(context.lambdaMin(), context.lambdaMax(), context.cameraPixelCount(cameraNumber));
}

void TrevokDriverIFFTPreprocessor::refresh(const TrevokDriverIProcessingContext& context)
{
    m_interpolator = TrevokDriverInterpolator(context.lambdaMin(), context.lambdaMax(), m_N);
}

void TrevokDriverIFFTPreprocessor::forceSettings(double lambdaMin, double lambdaMax, int n)
{
    // Frees any earlier plan and buffers first, so calling forceSettings again with a new length
    // does not leave the old ones allocated.
    release();
    m_interpolator = TrevokDriverInterpolator(lambdaMin, lambdaMax, n);
    // For a non-positive length, no plan is made and m_N stays 0 from release, so process returns
    // at once.
    if (n <= 0)
        return;

    QElapsedTimer timer;
    timer.start();
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        const size_t bytes = sizeof(fftwf_complex) * static_cast<size_t>(n);
        m_pInput = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
        m_pOutput = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
        TREVOK_ASSERT(m_pInput && m_pOutput);
        // FFTW_MEASURE times candidate algorithms on the buffers. This costs more at set-up but
        // makes each later execute faster, and the time taken is logged below.
        m_plan = fftwf_plan_dft_1d(n, m_pInput, m_pOutput, FFTW_BACKWARD, FFTW_MEASURE);
        TREVOK_ASSERT(m_plan);
    }
    m_N = n;
    qCDebug(lcTrevokIFFT, "Set-up in %d ms", static_cast<int>(timer.elapsed()));

    // Measuring overwrote the buffers.
    for (int i = 0; i < m_N; ++i)
        m_pInput[i][1] = 0.0f;
}

void TrevokDriverIFFTPreprocessor::process(TrevokDriverResult& scan)
{
    TrevokDriverResult::Values& data = scan.values();
    TREVOK_ASSERT(static_cast<int>(data.size()) == m_N);
    if (m_N == 0)
        return;

    fftwf_complex* input = m_pInput;
    if (m_interpolate) {
        // Resampled straight into the transform's input; the samples are real.
        TREVOK_ASSERT(m_interpolator.pixelCount() == m_N);
        for (int i = 0; i < m_N; ++i) {
            input[i][0] = static_cast<float>(m_interpolator.sample(data.data(), i));
            input[i][1] = 0.0f;
        }
    } else {
        for (const TrevokDriverResult::Value& value : data) {
            (*input)[0] = static_cast<float>(value.real());
            (*input)[1] = static_cast<float>(value.imag());
            ++input;
        }
    }
    fftwf_execute(m_plan);
    // FFTW's backward transform is unnormalised, so scaling by 1/N makes it the true inverse; for
    // N = 1024, every output is multiplied by about 0.000977.
    const double scale = 1.0 / m_N;
    const fftwf_complex* output = m_pOutput;
    for (TrevokDriverResult::Value& value : data) {
        value = TrevokDriverResult::Value((*output)[0] * scale, (*output)[1] * scale);
        ++output;
    }
}
