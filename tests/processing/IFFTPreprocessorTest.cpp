/*
 * Checks the inverse-FFT preprocessor against a direct O(N²) sum. The cases cover known transforms
 * of constants and impulses, random complex input, resampling through the interpolator when
 * constructed with true, lengths taken from the camera's pixel count, plan reuse across refresh,
 * lengths 0 and 1, one debug line per set-up, and concurrent planning. Each test sets a length
 * either with forceSettings or with setUp on a FakeProcessingContext camera. The transform helper
 * then runs process on a fresh result and returns it for comparison.
 */
#include "FakeProcessingContext.h"

#include "TrevokDriverIFFTPreprocessor.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace {

using Value = TrevokDriverResult::Value;
using Values = TrevokDriverResult::Values;

constexpr double Pi = 3.141592653589793;

// The unnormalised inverse transform scaled by 1/N, in double precision.
Values referenceTransform(const Values& input)
{
    const size_t n = input.size();
    Values output(n);
    // Reducing j*k modulo n before scaling keeps the angle within one turn, so large products lose
    // no precision in the polar call. The positive exponent matches the direction the
    // impulse-at-index-1 case fixes.
    for (size_t k = 0; k < n; ++k) {
        Value sum(0, 0);
        for (size_t j = 0; j < n; ++j)
            sum += input[j] * std::polar(1.0, 2 * Pi * static_cast<double>((j * k) % n) / static_cast<double>(n));
        output[k] = sum / static_cast<double>(n);
    }
    return output;
}

void expectNear(const Values& actual, const Values& expected, double tolerance)
{
    // ASSERT returns from this helper on a length mismatch, so the element loop never indexes past
    // the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].real(), expected[i].real(), tolerance) << "bin " << i;
        EXPECT_NEAR(actual[i].imag(), expected[i].imag(), tolerance) << "bin " << i;
    }
}

TrevokDriverResult transform(TrevokDriverIFFTPreprocessor& preprocessor, const Values& input)
{
    TrevokDriverResult scan(input);
    preprocessor.process(scan);
    return scan;
}

TEST(TrevokDriverIFFTPreprocessor, TransformsOfSimpleSignals)
{
    const int n = 64;
    // Passing false turns resampling off, so the output is the bare transform; the resampling test
    // below passes true.
    TrevokDriverIFFTPreprocessor preprocessor(false);
    preprocessor.forceSettings(1.0, 2.0, n);
    ASSERT_EQ(preprocessor.length(), n);

    // A constant c: c in bin 0, nothing elsewhere.
    Values expected(n, Value(0, 0));
    // 3.5 summed over 64 points and divided by 64 leaves 3.5 in bin 0.
    expected[0] = Value(3.5, 0);
    expectNear(transform(preprocessor, Values(n, Value(3.5, 0))).values(), expected, 1e-5);

    // An impulse v at index 0: v/N in every bin.
    Values impulse(n, Value(0, 0));
    impulse[0] = Value(8.0, 0);
    // 8 / 64 = 0.125 in every one of the 64 bins.
    expectNear(transform(preprocessor, impulse).values(), Values(n, Value(8.0 / n, 0)), 1e-6);

    // An impulse at index 1 fixes the direction: bin k is e^(+2 pi i k / N) / N.
    impulse[0] = Value(0, 0);
    impulse[1] = Value(1.0, 0);
    Values rotating(n);
    for (int k = 0; k < n; ++k)
        rotating[static_cast<size_t>(k)] = std::polar(1.0 / n, 2 * Pi * k / n);
    expectNear(transform(preprocessor, impulse).values(), rotating, 1e-6);

    // Complex input, imaginary parts included.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-100.0, 100.0);
    Values noise(n);
    for (Value& value : noise)
        value = Value(uniform(random), uniform(random));
    // The looser 1e-3 tolerance allows for rounding across 64 terms of modulus up to about 141.
    expectNear(transform(preprocessor, noise).values(), referenceTransform(noise), 1e-3);
}

TEST(TrevokDriverIFFTPreprocessor, ResamplesBeforeTheTransform)
{
    const int n = 32;
    FakeProcessingContext context;
    context.cameras[2].pixelCount = n;
    context.minimumWavelength = 500.0;
    context.maximumWavelength = 900.0;
    TrevokDriverIFFTPreprocessor preprocessor(true);
    // setUp reads the pixel count and wavelength range from camera 2, so the expected interpolator
    // below is built from the same 500 to 900 range and length 32.
    preprocessor.setUp(context, 2);

    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1000.0);
    Values scan(n);
    for (Value& value : scan)
        value = Value(uniform(random), uniform(random));
    // The expected output is the interpolator's resampled scan run through the reference
    // transform, so the two match only if resampling happens before the transform.
    const Values resampled = TrevokDriverInterpolator(500.0, 900.0, n).apply(scan);
    expectNear(transform(preprocessor, scan).values(), referenceTransform(resampled), 1e-3);
}

TEST(TrevokDriverIFFTPreprocessor, TheLengthIsTheCamerasBinnedScanLength)
{
    FakeProcessingContext context;
    // A 2048-pixel sensor binned by 4 delivers scans of 512 values.
    context.cameras[1].pixelCount = 512;
    TrevokDriverIFFTPreprocessor preprocessor;
    preprocessor.setUp(context, 1);
    EXPECT_EQ(preprocessor.length(), 512);
    EXPECT_EQ(preprocessor.interpolator().pixelCount(), 512);
    // A count of 512 shows the transform keeps the scan length.
    EXPECT_EQ(transform(preprocessor, Values(512, Value(1, 0))).count(), 512);
}

TEST(TrevokDriverIFFTPreprocessor, RefreshRebuildsTheInterpolatorAndKeepsThePlan)
{
    FakeProcessingContext context;
    context.cameras[1].pixelCount = 16;
    TrevokDriverIFFTPreprocessor preprocessor;
    preprocessor.setUp(context, 1);
    // Only the address is compared, to tell whether refresh built a new plan.
    const void* plan = preprocessor.planIdentity();
    const std::vector<double> before = preprocessor.interpolator().positions();

    context.minimumWavelength = 400.0;
    context.maximumWavelength = 1000.0;
    // The length stays 16, so the plan is expected to survive while the interpolator positions
    // follow the new 400 to 1000 range.
    preprocessor.refresh(context);
    EXPECT_EQ(preprocessor.planIdentity(), plan);
    EXPECT_EQ(preprocessor.length(), 16);
    EXPECT_EQ(preprocessor.interpolator().positions(), TrevokDriverInterpolator(400.0, 1000.0, 16).positions());
    EXPECT_NE(preprocessor.interpolator().positions(), before);
}

TEST(TrevokDriverIFFTPreprocessor, TinyLengths)
{
    // One value: the transform of length 1 is the value itself.
    TrevokDriverIFFTPreprocessor one(true);
    // With length 1 the 1/N scaling divides by 1, so the value comes back as 2.5.
    one.forceSettings(1.0, 2.0, 1);
    const TrevokDriverResult single = transform(one, Values{{2.5, 0}});
    ASSERT_EQ(single.count(), 1);
    EXPECT_NEAR(single.complexCopy()[0].real(), 2.5, 1e-6);
    EXPECT_NEAR(single.complexCopy()[0].imag(), 0.0, 1e-6);

    // Nothing set up: no plan, and an empty scan passes.
    TrevokDriverIFFTPreprocessor none;
    EXPECT_EQ(none.length(), 0);
    // A default-constructed preprocessor has length 0, and processing an empty scan with it still
    // gives an empty scan.
    EXPECT_TRUE(transform(none, Values()).values().empty());
    none.forceSettings(1.0, 2.0, 0);
    // Forcing length 0 builds no plan, so planIdentity stays null.
    EXPECT_EQ(none.planIdentity(), nullptr);
}

// Captures debug messages of the inverse-FFT category.
QStringList s_messages;

void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Filters by category name, so messages from other categories logged during set-up are not
    // counted.
    if (QLatin1String(context.category) == QLatin1String("trevok.processing.ifft"))
        s_messages.append(message);
}

TEST(TrevokDriverIFFTPreprocessor, LogsItsSetUpTime)
{
    QLoggingCategory::setFilterRules(QStringLiteral("trevok.processing.ifft.debug=true"));
    s_messages.clear();
    // The handler is installed only around forceSettings, so only the set-up's messages are
    // captured.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    TrevokDriverIFFTPreprocessor preprocessor;
    preprocessor.forceSettings(1.0, 2.0, 8);
    // The previous handler and the filter rules are restored before any ASSERT. A failing
    // assertion therefore cannot leave capture and debug output switched on for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Exactly one message means set-up logs its time once. exactMatch requires the whole message
    // to be that text with a whole number of milliseconds.
    ASSERT_EQ(s_messages.size(), 1);
    EXPECT_TRUE(QRegExp(QStringLiteral("Set-up in \\d+ ms")).exactMatch(s_messages.first()))
        << s_messages.first().toStdString();
}

TEST(TrevokDriverIFFTPreprocessor, PlansCanBeMadeOnSeveralThreadsAtOnce)
{
    // The planner is shared by the whole process; set-ups on different
    // threads must not corrupt each other's plans.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 3; ++round) {
                // Threads 0 to 3 get lengths 16, 32, 64 and 128, so each thread plans a different
                // size.
                const int n = 16 << t;
                TrevokDriverIFFTPreprocessor preprocessor(false);
                preprocessor.forceSettings(1.0, 2.0, n);
                Values impulse(static_cast<size_t>(n), Value(0, 0));
                // An impulse of height n at index 0 transforms to n / n = 1 in every bin.
                impulse[0] = Value(n, 0);
                TrevokDriverResult scan(impulse);
                preprocessor.process(scan);
                for (const Value& value : scan.values()) {
                    // Each thread writes only its own slot of failures, so the counters need no
                    // locking; they are read only after every join.
                    if (std::abs(value - Value(1, 0)) > 1e-5)
                        ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
