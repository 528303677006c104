// Averaged results and kept scans equal what the bench's signal makes of
// each scan, for plain and compressed models, binning and reverse.
#include "E2eSupport.h"

#include <cmath>

namespace {

// One camera model and script setting; hardwarePairs and softwareGroup together say how
// expectedScan reduces the raw ramp.
struct DecodeCase
{
    const char* name;
    const char* serial;
    const char* firmware;
    int pixels;        // sensor pixels of the model
    // Written into the script's binning attribute; across the cases, the combined reduction is 2
    // to that power, for example binning 2 gives 1×4 for plain models and 2×2 for half-binning
    // compressed ones.
    int binning;
    bool reverse;
    int hardwarePairs; // 2 when the camera itself streams pixel-pair means
    int softwareGroup; // pixels the library averages per output value
};

// Lets googletest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodedResults : public BenchFixture, public ::testing::WithParamInterface<DecodeCase>
{
protected:
    // These must stay equal to the numbers in the bench JSON built in the test body, because
    // expectedScan rebuilds the signal from them.
    static constexpr double Level = 1000;
    static constexpr double Slope = 3;
    static constexpr double ScanStep = 2;
    static constexpr int Scans = 4;

    // What the library must make of scan k of the run.
    std::vector<double> expectedScan(int k) const
    {
        const DecodeCase& c = GetParam();
        std::vector<double> values = rampScan(c.pixels, Level, Slope, ScanStep, k);
        if (c.hardwarePairs > 1)
            values = binnedMean(values, c.hardwarePairs);
        values = binnedMean(values, c.softwareGroup);
        return c.reverse ? reversed(values) : values;
    }
};

TEST_P(DecodedResults, ResultIsTheMeanOfTheDecodedScansAndEachScanIsKept)
{
    const DecodeCase& c = GetParam();
    // The pixel count is added to the camera JSON only when it differs from 2048.
    const std::string pixels = c.pixels != 2048
                                   ? ", \"pixels\": " + std::to_string(c.pixels)
                                   : std::string();
    useBench(bench({benchCamera(c.serial, c.firmware,
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 1000, \"slope\": 3, "
                                "\"scanStep\": 2}" +
                                    pixels)}));
    const std::string file = writeScript(script(std::string("<camera serial=\"") + c.serial +
                                                "\" number=\"1\" master=\"1\" binning=\"" + std::to_string(c.binning) +
                                                "\" reverse=\"" + (c.reverse ? "1" : "0") +
                                                "\"/>\n<calculation name=\"scan\" keepscans=\"1\"><measurement "
                                                "camera=\"1\"/></calculation>\n"));

    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(Scans); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    // Each expected scan is divided by Scans before it is summed; the 1e-9 tolerance below covers
    // the rounding this order of operations leaves.
    std::vector<double> mean(expectedScan(0).size(), 0.0);
    for (int k = 0; k < Scans; ++k) {
        const std::vector<double> expected = expectedScan(k);
        for (size_t i = 0; i < mean.size(); ++i)
            mean[i] += expected[i] / Scans;
    }

    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    ASSERT_EQ(result.size(), mean.size());
    for (size_t i = 0; i < mean.size(); ++i)
        ASSERT_NEAR(result[i], mean[i], 1e-9) << "pixel " << i;

    // The complex result must carry the same mean in its real part and an imaginary part that is
    // exactly zero.
    std::vector<std::complex<double>> complexResult;
    ASSERT_TRUE(succeeds([&] { complexResult = document.getComplexResult(0); }));
    ASSERT_EQ(complexResult.size(), mean.size());
    for (size_t i = 0; i < mean.size(); ++i) {
        ASSERT_NEAR(complexResult[i].real(), mean[i], 1e-9);
        ASSERT_EQ(complexResult[i].imag(), 0.0);
    }

    // Kept scans are checked twice: getScan must equal the decoded doubles exactly, and
    // getAllScans must hold the same values as uint16.
    std::vector<std::vector<std::uint16_t>> all;
    ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
    ASSERT_EQ(all.size(), static_cast<size_t>(Scans));
    for (int k = 0; k < Scans; ++k) {
        const std::vector<double> expected = expectedScan(k);
        std::vector<double> scan;
        ASSERT_TRUE(succeeds([&] { scan = document.getScan(0, k); }));
        ASSERT_EQ(scan, expected) << "scan " << k;
        ASSERT_EQ(all[static_cast<size_t>(k)].size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(all[static_cast<size_t>(k)][i], static_cast<std::uint16_t>(expected[i])) << "scan " << k;
    }
    // Indices Scans and -1 lie just outside the valid range 0 to Scans - 1 on either side.
    EXPECT_TRUE(throwsLib([&] { document.getScan(0, Scans); }, TrevokLibException::IndexOutOfRange,
                          "Scan index out of range."));
    EXPECT_TRUE(throwsLib([&] { document.getScan(0, -1); }, TrevokLibException::IndexOutOfRange,
                          "Scan index out of range."));
}

const DecodeCase decodeCases[] = {
    {"Plain2048", "KWBP012010001", "1.0", 2048, 0, false, 1, 1},
    {"PlainBinning1", "KWBP012010001", "1.0", 2048, 1, false, 1, 2},
    {"PlainBinning2", "KWBP012010001", "1.0", 2048, 2, false, 1, 4},
    {"PlainBinning1Reverse", "KWBP012010001", "1.0", 2048, 1, true, 1, 2},
    {"Plain1024Reverse", "KWBP005010001", "2.0", 1024, 0, true, 1, 1},
    {"Compressed", "KWBP018010001", "8.0", 1024, 0, false, 1, 1},
    {"CompressedHalfBinning1", "KWBP018010001", "8.0", 1024, 1, false, 2, 1},
    {"CompressedHalfBinning2Reverse", "KWBP018010001", "8.0", 1024, 2, true, 2, 2},
    {"CompressedFirmware5Binning1", "KWBP018010001", "5.0", 1024, 1, false, 1, 2},
    // The mean of four, as the plain decoder gives for the same binning.
    {"CompressedFirmware5Binning2Reverse", "KWBP018010001", "5.0", 1024, 2, true, 1, 4},
    {"CompressedModel18Variant2", "KWBP018020001", "9.0", 2048, 0, true, 1, 1},
    {"CompressedModel33HalfBinning1", "KWBP033010001", "1.0", 1024, 1, true, 2, 1},
    {"PlainModel24ShortHeader", "KWBP024010001", "1.0", 1024, 1, false, 1, 2},
    {"PlainModel11", "KWBP011010001", "3.0", 2048, 0, false, 1, 1},
    {"PlainModel13Binning2", "KWBP013010001", "2.0", 2048, 2, true, 1, 4},
};

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Models, DecodedResults, ::testing::ValuesIn(decodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

} // namespace
