// Scans a calculation keeps: real scans in 8 bytes a point, complex ones in
// 16, with the exact values either way.
#include "TrevokDriverKeptScan.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Values = TrevokDriverResult::Values;

TEST(KeptScan, RealScansKeepEightBytesAPointAndComplexOnesTheirImaginaryParts)
{
    struct Case
    {
        const char* name;
        Values values;
        bool real;
    };
    // denorm_min is the smallest positive double, so it is the tiniest nonzero imaginary part
    // there is, and it still makes the scan complex.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // A -0.0 imaginary part counts as zero, so the second case stays real at 8 bytes a point. An
    // imaginary part of denorm_min or 1e-300 forces 16.
    const Case cases[] = {
        {"camera data", {{1000.0, 0.0}, {65535.0, 0.0}, {0.5, 0.0}}, true},
        {"negative zero imaginary parts", {{-3.25, -0.0}, {7.0, 0.0}}, true},
        {"one imaginary part", {{1.0, 0.0}, {2.0, tiny}, {3.0, 0.0}}, false},
        {"an inverse FFT", {{0.125, -2.5}, {1e300, 1e-300}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverKeptScan kept;
        kept.assign(TrevokDriverResult(c.values));
        EXPECT_TRUE(kept.isValid());
        EXPECT_EQ(kept.isReal(), c.real);
        ASSERT_EQ(kept.count(), static_cast<int>(c.values.size()));
        // For example, the three-point camera data takes 3 × 8 = 24 bytes and the two-point
        // inverse FFT 2 × 16 = 32.
        EXPECT_EQ(kept.storageBytes(), c.values.size() * (c.real ? 8 : 16));
        const Values back = kept.complexValues();
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(back[i].real(), c.values[i].real()) << i;
            // When the scan is kept real, imaginary parts read back as zero.
            EXPECT_EQ(back[i].imag(), c.real ? 0.0 : c.values[i].imag()) << i;
            EXPECT_EQ(kept.realPart(static_cast<int>(i)), c.values[i].real()) << i;
        }
    }
}

TEST(KeptScan, ClearingKeepsTheStorageButNoValues)
{
    TrevokDriverKeptScan kept;
    kept.assign(TrevokDriverResult(Values(2048, {1.0, 0.0})));
    kept.clear();
    EXPECT_EQ(kept.state(), TrevokDriverResult::Empty);
    EXPECT_EQ(kept.count(), 0);
    // After clear the state is Empty and the count is 0, but the 2048 × 8 = 16384 bytes stay
    // allocated.
    EXPECT_EQ(kept.storageBytes(), 2048u * 8);
    kept.assignZeros(4);
    EXPECT_EQ(kept.realParts(), std::vector<double>(4, 0.0));
}

} // namespace
