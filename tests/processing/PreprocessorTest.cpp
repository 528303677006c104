/*
 * Tests the calibration and background-subtraction preprocessors and the interpolator against
 * hand-worked numbers. Each preprocessor is built for one camera. setUp and refresh then read that
 * camera's curves, gain, pixel order or background from a FakeProcessingContext, and process
 * changes a scan in place. Further cases check that a real-form scan gets the same values as its
 * complex form and stays real where it can. The interpolator cases check where outputs fall on the
 * input pixels and that resampling is linear.
 */
#include "FakeProcessingContext.h"

#include "TrevokDriverBackgroundSubtractPreprocessor.h"
#include "TrevokDriverCalibratePreprocessor.h"
#include "TrevokDriverInterpolator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Value = TrevokDriverResult::Value;
using Values = TrevokDriverResult::Values;

Values reals(const std::vector<double>& parts)
{
    Values values;
    for (double part : parts)
        values.emplace_back(part, 0.0);
    return values;
}

TEST(TrevokDriverCalibratePreprocessor, FollowsTheCameraGainAndPixelOrder)
{
    FakeProcessingContext context;
    FakeProcessingContext::Camera& camera = context.cameras[4];
    // The first list holds the gradients and the second the offsets, as the worked cases show: low
    // gain pixel 0 is (30 + 10) × 0.5 = 20 and pixel 2 is (1 - 1) × 2 = 0.
    camera.lowGainCurves = {{0.5f, 1.0f, 2.0f}, {10.0f, 0.0f, -1.0f}};
    camera.highGainCurves = {{2.0f, 3.0f, 4.0f}, {1.0f, 2.0f, 3.0f}};
    struct Case
    {
        const char* name;
        bool highGain;
        bool reverse;
        std::vector<double> expected;
    };
    // Input (30, 5 + 7i, 1): value = (re + offset) * gradient, imaginary 0.
    const Case cases[] = {
        {"low gain", false, false, {20.0, 5.0, 0.0}},
        {"high gain", true, false, {62.0, 21.0, 16.0}},
        {"low gain, reversed curves", false, true, {29 * 2.0, 5.0, 11 * 0.5}},
        {"high gain, reversed curves", true, true, {33 * 4.0, 21.0, 2 * 2.0}},
    };
    // With reverse set, pixel i takes the curves at index 2 - i: reversed low gain pixel 0 is (30
    // - 1) × 2 = 58 and pixel 2 is (1 + 10) × 0.5 = 5.5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.highGain = c.highGain;
        camera.reverse = c.reverse;
        // Each case gets a fresh preprocessor, followed by setUp and then refresh, so it reads the
        // gain and reverse flags just set on the camera.
        TrevokDriverCalibratePreprocessor preprocessor(4);
        preprocessor.setUp(context, 4);
        preprocessor.refresh(context);
        // Pixel 1's imaginary part of 7 does not reach the output: at low gain pixel 1 gives (5 +
        // 0) × 1 = 5, and the loop below checks that every imaginary part comes out zero.
        TrevokDriverResult scan(Values{{30, 0}, {5, 7}, {1, 0}});
        preprocessor.process(scan);
        EXPECT_EQ(realParts(scan), c.expected);
        for (const Value& value : scan.values())
            EXPECT_EQ(value.imag(), 0.0);
    }
}

TEST(TrevokDriverBackgroundSubtractPreprocessor, SubtractsTheStoredBackgroundOnceThereIsOne)
{
    FakeProcessingContext context;
    context.cameras[2].pixelCount = 2;
    TrevokDriverBackgroundSubtractPreprocessor preprocessor(2);
    preprocessor.setUp(context, 2);
    preprocessor.refresh(context);
    TrevokDriverResult scan(Values{{5, 1}, {7, 0}});
    preprocessor.process(scan);
    // With no background set, the camera's default background is empty and the scan passes
    // unchanged.
    EXPECT_EQ(scan.values(), (Values{{5, 1}, {7, 0}}));

    context.cameras[2].background = Values{{1, 2}, {10, 0}};
    // The background is taken at refresh, not before.
    preprocessor.process(scan);
    EXPECT_EQ(scan.values(), (Values{{5, 1}, {7, 0}}));
    preprocessor.refresh(context);
    preprocessor.process(scan);
    // (5, 1) - (1, 2) = (4, -1) and (7, 0) - (10, 0) = (-3, 0).
    EXPECT_EQ(scan.values(), (Values{{4, -1}, {-3, 0}}));
}

// Camera scans arrive real; the preprocessors give them the values they give
// the same scan in complex form, and keep them real where those are real.
TEST(TrevokDriverBackgroundSubtractPreprocessor, ARealScanGetsTheValuesOfItsComplexForm)
{
    struct Case
    {
        const char* name;
        Values background;
        TrevokDriverResult::Form form;
    };
    const Case cases[] = {
        {"a real background", Values{{1.5, 0}, {10, -0.0}}, TrevokDriverResult::Real},
        {"a background with an imaginary part", Values{{1.5, 2}, {10, 0}}, TrevokDriverResult::Complex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessingContext context;
        context.cameras[2].pixelCount = 2;
        context.cameras[2].background = c.background;
        TrevokDriverBackgroundSubtractPreprocessor preprocessor(2);
        preprocessor.setUp(context, 2);
        preprocessor.refresh(context);
        // RealValues builds the scan in real form, while reals() builds the same numbers in
        // complex form with +0 imaginary parts.
        TrevokDriverResult real{TrevokDriverResult::RealValues{5, -7}};
        TrevokDriverResult complex(reals({5, -7}));
        preprocessor.process(real);
        preprocessor.process(complex);
        // A background whose imaginary parts are all zero, -0.0 included, leaves the scan real. A
        // nonzero imaginary part makes it complex.
        EXPECT_EQ(real.form(), c.form);
        EXPECT_EQ(real.complexCopy(), complex.complexCopy());
        // +0 - (-0) is +0: no zero imaginary part turns negative.
        for (const Value& value : real.complexCopy())
            EXPECT_FALSE(value.imag() == 0.0 && std::signbit(value.imag()));
    }
}

TEST(TrevokDriverCalibratePreprocessor, ARealScanStaysReal)
{
    FakeProcessingContext context;
    context.cameras[4].lowGainCurves = {{0.5f, 1.0f}, {10.0f, -1.0f}};
    TrevokDriverCalibratePreprocessor preprocessor(4);
    preprocessor.setUp(context, 4);
    preprocessor.refresh(context);
    TrevokDriverResult scan{TrevokDriverResult::RealValues{30, 5}};
    preprocessor.process(scan);
    EXPECT_TRUE(scan.isReal());
    // (30 + 10) × 0.5 = 20 and (5 - 1) × 1 = 4, and the result keeps the real form.
    EXPECT_EQ(scan.realValues(), (TrevokDriverResult::RealValues{20.0, 4.0}));
}

TEST(TrevokDriverInterpolator, PositionsRunEvenlyInWaveNumber)
{
    struct Case
    {
        const char* name;
        double lambdaMin;
        double lambdaMax;
        int n;
        std::vector<double> positions;
    };
    // Worked example: from 500 to 1000 over 3 outputs, output 1 sits at position 2/3, between
    // pixels 0 and 1. From 1 to 2 over 5 outputs, each position is 4 × (2 / λ - 1) for λ = 1,
    // 1.25, 1.5, 1.75 and 2. In both cases positions fall from the last pixel to the first.
    const Case cases[] = {
        {"three pixels over an octave", 500, 1000, 3, {2.0, 2.0 / 3.0, 0.0}},
        {"default wavelengths", 1.0, 2.0, 5, {4.0, 4.0 * (2.0 / 1.25 - 1.0), 4.0 * (2.0 / 1.5 - 1.0),
                                              4.0 * (2.0 / 1.75 - 1.0), 0.0}},
        {"a single pixel stays in place", 500, 1000, 1, {0.0}},
        {"no pixels", 500, 1000, 0, {}},
        {"equal wavelengths reverse the pixels", 700, 700, 4, {3.0, 2.0, 1.0, 0.0}},
        {"a decreasing range still stays within the scan", 1000, 500, 3, {2.0, 4.0 / 3.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Positions are fractional pixel indices into the input scan, one per output.
        const TrevokDriverInterpolator interpolator(c.lambdaMin, c.lambdaMax, c.n);
        ASSERT_EQ(interpolator.positions().size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_NEAR(interpolator.positions()[i], c.positions[i], 1e-12) << i;
    }
}

TEST(TrevokDriverInterpolator, ResamplesRealPartsLinearly)
{
    const TrevokDriverInterpolator three(500, 1000, 3);
    const Values out = three.apply(Values{{3, 9}, {6, 9}, {12, 9}});
    ASSERT_EQ(out.size(), 3u);
    // Output 0 is the last pixel, output 1 two thirds of the way from pixel 0
    // to pixel 1, output 2 the first pixel; imaginary parts are dropped.
    EXPECT_NEAR(out[0].real(), 12.0, 1e-12);
    // 3 + (6 - 3) × 2/3 = 5.
    EXPECT_NEAR(out[1].real(), 5.0, 1e-12);
    EXPECT_NEAR(out[2].real(), 3.0, 1e-12);
    for (const Value& value : out)
        EXPECT_EQ(value.imag(), 0.0);

    // A single pixel is left as it is.
    EXPECT_EQ(TrevokDriverInterpolator(1.0, 2.0, 1).apply(Values{{4.5, 0}}), (Values{{4.5, 0}}));
    // No pixels give no positions and an empty output.
    EXPECT_TRUE(TrevokDriverInterpolator(1.0, 2.0, 0).apply(Values()).empty());

    // Over a long scan the ends map onto the ends and every position is in range.
    const int n = 2048;
    const TrevokDriverInterpolator interpolator(400.0, 1100.0, n);
    std::vector<double> ramp(n);
    for (int i = 0; i < n; ++i)
        ramp[static_cast<size_t>(i)] = i;
    const Values resampled = interpolator.apply(reals(ramp));
    // The ramp's value at each pixel equals its index, so each output equals its own position. The
    // first output reads pixel 2047, the last reads pixel 0, and the strictly falling check shows
    // that no position repeats.
    EXPECT_NEAR(resampled.front().real(), n - 1, 1e-9);
    EXPECT_NEAR(resampled.back().real(), 0.0, 1e-9);
    for (size_t i = 1; i < resampled.size(); ++i)
        EXPECT_LT(resampled[i].real(), resampled[i - 1].real());
}

} // namespace
