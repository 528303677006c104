// Gating, referencing calculations, the inverse FFT and background
// subtraction, seen through the results of whole runs.
#include "E2eSupport.h"

#include <algorithm>
#include <cmath>

namespace {

class Processing : public BenchFixture
{
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return from the enclosing
    // function, and this one returns a value. On failure it returns an empty vector, so a caller's
    // size check stops the test.
    std::vector<double> result(TrevokLibDocument& document, int calculation)
    {
        std::vector<double> values;
        EXPECT_TRUE(succeeds([&] { values = document.getResult(calculation); }));
        return values;
    }
};

// Model 18 reports the auxiliary input in its scan header; with "alternate"
// scan k reads k mod 2.
const char* const AuxBench =
    "{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"KWBP018010001\", \"firmware\": \"8.0\", "
    "\"pixels\": 256, \"lineRateHz\": 0, \"aux\": \"alternate\", "
    "\"signal\": {\"shape\": \"ramp\", \"level\": 1000, \"slope\": 1, \"scanStep\": 10}}]}";

TEST_F(Processing, AuxGateCountsOnlyScansInTheGateStateAndKeepsZerosForTheOthers)
{
    // The model 18 bench reports the auxiliary input in each scan header. It alternates, so scan k
    // reads 1000 + p + 10k with aux equal to k mod 2.
    useBench(AuxBench);
    // Calculations 0 and 1 gate on the aux input, high and low respectively, and keep their scans.
    // Calculation 2 counts every scan.
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"odd\" keepscans=\"1\" auxgate=\"1\" gatestate=\"1\"><measurement camera=\"1\"/></calculation>\n"
        "<calculation name=\"even\" keepscans=\"1\" auxgate=\"1\" gatestate=\"0\"><measurement camera=\"1\"/></calculation>\n"
        "<calculation name=\"all\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    // Gating on the auxiliary input makes aux-out mode 5 available.
    EXPECT_TRUE(succeeds([&] { document.setAuxOutMode(TrevokLibDocument::OutPortMode5); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(6); }));
    // Six scans give three gated in for each of "odd" and "even".
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    // Odd scans 1, 3, 5 average to scan 3; even scans 0, 2, 4 to scan 2.
    const std::vector<double> odd = result(document, 0);
    const std::vector<double> even = result(document, 1);
    const std::vector<double> all = result(document, 2);
    ASSERT_EQ(odd.size(), 256u);
    ASSERT_EQ(even.size(), 256u);
    ASSERT_EQ(all.size(), 256u);
    // At pixel 0, "odd" is 1030, "even" 1020 and "all" 1025, the last being the mean of scan
    // indices 0 to 5.
    for (int p = 0; p < 256; ++p) {
        ASSERT_DOUBLE_EQ(odd[static_cast<size_t>(p)], 1000 + p + 30) << p;
        ASSERT_DOUBLE_EQ(even[static_cast<size_t>(p)], 1000 + p + 20) << p;
        ASSERT_DOUBLE_EQ(all[static_cast<size_t>(p)], 1000 + p + 25) << p;
    }

    std::vector<std::vector<std::uint16_t>> kept;
    ASSERT_TRUE(succeeds([&] { kept = document.getAllScans(0); }));
    // There is one slot per scan of the run, not per counted scan, so the indices still match scan
    // numbers.
    ASSERT_EQ(kept.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(kept[static_cast<size_t>(k)].size(), 256u);
        for (int p = 0; p < 256; ++p) {
            // Gated-out scans are zeros. Counted ones hold the raw 16-bit sample, so for scan 5 at
            // pixel 255 the value is 1000 + 255 + 50 = 1305.
            const std::uint16_t expected = k % 2 == 1 ? static_cast<std::uint16_t>(1000 + p + 10 * k) : 0;
            ASSERT_EQ(kept[static_cast<size_t>(k)][static_cast<size_t>(p)], expected) << "scan " << k << " pixel " << p;
        }
    }
}

TEST_F(Processing, AuxGateDumpFileHoldsOnlyTheCountedScans)
{
    useBench(AuxBench);
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"odd\" auxgate=\"1\" gatestate=\"1\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(5); }));
    const std::string dump = path("odd.bin");
    // Dumping is switched on for calculation 0 before the run, so the file is written during
    // runMeasurement.
    ASSERT_TRUE(succeeds([&] { document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    QFile written(QString::fromStdString(dump));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Header: the run's scan count and the pixel count; then scans 1 and 3.
    ASSERT_EQ(bytes.size(), 4 + 2 * 2 * 256);
    // Both header fields are big-endian 16-bit values. 0x0005 is the five scans of the run, even
    // though only two were written, and 0x0100 is 256 pixels.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x05);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x00);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData()) + 4;
    for (int scan = 0; scan < 2; ++scan) {
        // Maps written slot 0 to scan 1 and slot 1 to scan 3.
        const int k = 2 * scan + 1;
        for (int p = 0; p < 256; ++p) {
            const int offset = 2 * (scan * 256 + p);
            // Each sample has its high byte first. Scan 3 at pixel 0 must read 1030.
            ASSERT_EQ((data[offset] << 8) | data[offset + 1], 1000 + p + 10 * k) << "scan " << k << " pixel " << p;
        }
    }
}

TEST_F(Processing, ReferencedCalculationsFollowTheirSourceScanByScan)
{
    useBench(AuxBench);
    // "twice" doubles "odd", "sum" adds "odd" and "twice", and "offset" takes 1000 from "sum".
    // Each reference is defined after the calculation it names.
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"odd\" auxgate=\"1\" gatestate=\"1\"><measurement camera=\"1\"/></calculation>\n"
        "<calculation name=\"twice\" keepscans=\"1\"><multiply><reference calculation=\"odd\"/><scalar value=\"2\"/>"
        "</multiply></calculation>\n"
        "<calculation name=\"sum\"><add><reference calculation=\"odd\"/><reference calculation=\"twice\"/></add>"
        "</calculation>\n"
        "<calculation name=\"offset\"><subtract><reference calculation=\"sum\"/><scalar value=\"1000\"/></subtract>"
        "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(4); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    // Only scans 1 and 3 reach "odd", so the references count those only.
    const std::vector<double> odd = result(document, 0);
    const std::vector<double> twice = result(document, 1);
    const std::vector<double> sum = result(document, 2);
    const std::vector<double> offset = result(document, 3);
    ASSERT_EQ(twice.size(), 256u);
    ASSERT_EQ(sum.size(), 256u);
    ASSERT_EQ(offset.size(), 256u);
    for (size_t p = 0; p < 256; ++p) {
        // Scans 1 and 3 have a mean index of 2, hence +20 rather than the +15 of all four scans.
        ASSERT_DOUBLE_EQ(odd[p], 1000 + static_cast<double>(p) + 20);
        // At pixel 0: odd 1020, twice 2040, sum 3060 and offset 2060. These hold only if each
        // reference sees the same counted scans as its source.
        ASSERT_DOUBLE_EQ(twice[p], 2 * odd[p]);
        ASSERT_DOUBLE_EQ(sum[p], 3 * odd[p]);
        ASSERT_DOUBLE_EQ(offset[p], 3 * odd[p] - 1000);
    }
    std::vector<std::vector<std::uint16_t>> kept;
    ASSERT_TRUE(succeeds([&] { kept = document.getAllScans(1); }));
    // A referencing calculation keeps a slot for every scan of the run, zero where its source was
    // gated out.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0][7], 0);
    // Scan 1 at pixel 7 is 2 × 1017 = 2034, and scan 3 below is 2 × 1037 = 2074.
    EXPECT_EQ(kept[1][7], 2 * (1000 + 7 + 10));
    EXPECT_EQ(kept[2][7], 0);
    EXPECT_EQ(kept[3][7], 2 * (1000 + 7 + 30));
}

TEST_F(Processing, InverseFftPutsThePeakAtTheFringeDepth)
{
    // The camera spans wavelengths 1.0 to 2.0 over 1024 pixels. It carries a single fringe of
    // amplitude 4000 on a 20000 level at depth 150.
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 1024, \"lineRateHz\": 0, \"lambdaMin\": 1.0, \"lambdaMax\": 2.0, "
                                "\"signal\": {\"shape\": \"fringes\", \"level\": 20000, \"amplitude\": 4000, "
                                "\"depths\": [150]}")}));
    // "depth" and "complex" resample before the inverse FFT, while "raw" sets interpolate to 0 and
    // transforms the samples as read.
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"depth\"><magnitude><measurement camera=\"1\" ifft=\"1\"/></magnitude></calculation>\n"
        "<calculation name=\"complex\"><measurement camera=\"1\" ifft=\"1\"/></calculation>\n"
        "<calculation name=\"raw\"><measurement camera=\"1\" ifft=\"1\" interpolate=\"0\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(3); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    const std::vector<double> depth = result(document, 0);
    ASSERT_EQ(depth.size(), 1024u);
    // Bin 0 holds the mean level; the fringe shows at its depth and its mirror.
    EXPECT_NEAR(depth[0], 20000, 20);
    // The search skips the bins near 0, where the level's leakage lies, and the mirrored upper
    // half.
    const auto peak = std::max_element(depth.begin() + 10, depth.begin() + 512);
    EXPECT_EQ(peak - depth.begin(), 150);
    // A real cosine of amplitude 4000 splits into two bins of 2000 each. The check therefore
    // allows the peak down to 0.8 × 2000 = 1600.
    EXPECT_GT(*peak, 0.8 * 4000 / 2);
    // The mirror bin is 1024 − 150 = 874.
    EXPECT_NEAR(depth[1024 - 150], *peak, 0.05 * *peak);

    std::vector<std::complex<double>> complexResult;
    ASSERT_TRUE(succeeds([&] { complexResult = document.getComplexResult(1); }));
    ASSERT_EQ(complexResult.size(), 1024u);
    // The complex result at the same bin must have the magnitude calculation's value to one part
    // in a million.
    EXPECT_NEAR(std::abs(complexResult[150]), *peak, 1e-6 * *peak);

    // Without resampling the fringe is not linear in wave number: its energy
    // spreads and the peak at the depth bin is much lower.
    const std::vector<double> raw = result(document, 2);
    ASSERT_EQ(raw.size(), 1024u);
    // This must stay below half the resampled peak.
    EXPECT_LT(std::abs(raw[150]), 0.5 * *peak);
}

TEST_F(Processing, CapturedBackgroundIsSubtractedFromLaterScans)
{
    // A constant level of 5000 on the model 12 camera, which yields 2048 values.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 5000}")}));
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
        "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
        "<calculation name=\"corrected\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(3); }));

    // A capture alone is no measurement.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(4); }));
    // getResult still throws NoMeasurementData after the capture, because only runMeasurement
    // produces results.
    EXPECT_TRUE(throwsLib([&] { document.getResult(0); }, TrevokLibException::NoMeasurementData,
                          "Measurement was not run. No data is available."));

    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    const std::vector<double> corrected = result(document, 0);
    ASSERT_EQ(corrected.size(), 2048u);
    // 5000 minus the captured 5000 leaves zero on every pixel.
    for (double value : corrected)
        ASSERT_NEAR(value, 0.0, 1e-9);
    // The capture did not change the run's own scan count.
    std::vector<std::vector<std::uint16_t>> kept;
    ASSERT_TRUE(succeeds([&] { kept = document.getAllScans(0); }));
    // Four scans were captured, yet three are kept: the capture's count does not replace the one
    // set by setScanCount.
    EXPECT_EQ(kept.size(), 3u);
}

TEST_F(Processing, NoBackgroundLeavesScansUnchangedAndAnEmptyCaptureCompletesAtOnce)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 5000}")}));
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
        "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
        "<calculation name=\"corrected\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    // There is no background yet, so subtract_background passes the raw 5000 through.
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    for (double value : result(document, 0))
        ASSERT_DOUBLE_EQ(value, 5000);

    ASSERT_TRUE(succeeds([&] { document.captureBackground(3); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    for (double value : result(document, 0))
        ASSERT_NEAR(value, 0.0, 1e-9);

    // An empty capture starts no camera and leaves no background behind.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(0); }));
    // A negative count succeeds just as zero does rather than being rejected.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(-3); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    // The raw 5000 is back, so the empty captures discarded the background captured earlier.
    for (double value : result(document, 0))
        ASSERT_DOUBLE_EQ(value, 5000);
}

TEST_F(Processing, TheScriptsWavelengthRangeResamplesTheFringes)
{
    // The camera's range, 800 to 880, is the same as the one the script declares. Its fringes sit
    // at depths 60 and 300.
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 1024, \"lineRateHz\": 0, \"lambdaMin\": 800, \"lambdaMax\": 880, "
                                "\"signal\": {\"shape\": \"fringes\", \"level\": 10000, \"amplitude\": 3000, "
                                "\"depths\": [60, 300]}")}));
    // The document is written in full here, with lambdamin and lambdamax on the config element.
    const std::string file = writeScript(
        "<!DOCTYPE TrevokScript>\n<config lambdamin=\"800\" lambdamax=\"880\">\n"
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"depth\"><magnitude><measurement camera=\"1\" ifft=\"1\"/></magnitude></calculation>\n"
        "</config>\n");
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    const std::vector<double> depth = result(document, 0);
    ASSERT_EQ(depth.size(), 1024u);
    // The first check requires more than 0.6 × 1500 = 900. The second compares each peak with bins
    // 80 and 320.
    for (int bin : {60, 300}) {
        // Linear resampling damps the deeper fringe somewhat.
        EXPECT_GT(depth[static_cast<size_t>(bin)], 0.6 * 3000 / 2) << bin;
        // Well above its neighbourhood.
        EXPECT_GT(depth[static_cast<size_t>(bin)], 5 * depth[static_cast<size_t>(bin + 20)]) << bin;
    }
}

TEST_F(Processing, WavelengthLimitsAreValidated)
{
    useBench(bench({benchCamera("KWBP018010001", "8.0", "\"pixels\": 256, \"lineRateHz\": 0")}));
    const struct
    {
        const char* attributes;
        const char* message;
    } cases[] = {
        {"lambdamin=\"900\" lambdamax=\"800\"", "Invalid wavelengths: LambdaMin 900 >= LambdaMax 800"},
        {"lambdamin=\"2.5\"", "Invalid wavelengths: LambdaMin 2.5 >= LambdaMax 2"},
        {"lambdamin=\"0\"", "Invalid wavelengths: LambdaMin 0 <= 0"},
        {"lambdamax=\"-1\"", "Invalid wavelengths: LambdaMax -1 <= 0"},
    };
    for (const auto& c : cases) {
        const std::string file = writeScript(std::string("<!DOCTYPE TrevokScript>\n<config ") + c.attributes +
                                             ">\n<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
                                             "<calculation name=\"c\"><measurement camera=\"1\" ifft=\"1\"/>"
                                             "</calculation>\n</config>\n");
        // A fresh document per case, because every case must fail during initialiseScript itself.
        TrevokLibDocument document;
        EXPECT_TRUE(throwsLib([&] { document.initialiseScript(file); }, TrevokLibException::ScriptValidationFailed,
                              c.message))
            << c.attributes;
    }
}

TEST_F(Processing, ARunInWhichNoScanCountsHasNoResultButKeepsZerosAndAnEmptyDump)
{
    // The auxiliary input stays low, so a gate on high never opens.
    useBench(bench({benchCamera("KWBP018010001", "8.0", "\"pixels\": 256, \"lineRateHz\": 0")}));
    // gatestate "true" is accepted like "1". The gate opens only on a high aux input, which this
    // bench never gives. "follow" takes its scans from "high".
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<calculation name=\"high\" keepscans=\"1\" auxgate=\"1\" gatestate=\"true\"><measurement camera=\"1\"/>"
        "</calculation>\n"
        "<calculation name=\"follow\" keepscans=\"1\"><magnitude><reference calculation=\"high\"/></magnitude>"
        "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(3); }));
    const std::string dump = path("none.bin");
    ASSERT_TRUE(succeeds([&] { document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    for (int calculation : {0, 1}) {
        // With no counted scan the result has 0 points against the camera's 256, so both
        // calculations fail. The reference inherits this emptiness from its source.
        EXPECT_TRUE(throwsLib([&] { document.getResult(calculation); }, TrevokLibException::DataPointCountMismatch,
                              "Result does not contain valid number of data points [0 != 256]."));
        std::vector<std::vector<std::uint16_t>> all;
        ASSERT_TRUE(succeeds([&] { all = document.getAllScans(calculation); }));
        // Each of the three scans still has a slot of 256 zeros.
        ASSERT_EQ(all.size(), 3u);
        for (const auto& scan : all)
            EXPECT_EQ(scan, std::vector<std::uint16_t>(256, 0));
    }
    QFile written(QString::fromStdString(dump));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Only the header is written: three scans and 256 pixels, with no scan data after it.
    EXPECT_EQ(written.readAll(), QByteArray::fromHex("00030100"));
}

TEST_F(Processing, ACameraInverseFftPreprocessorTransformsEveryScanOfTheCamera)
{
    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 512, \"lineRateHz\": 0, \"signal\": {\"shape\": \"fringes\", "
                                "\"level\": 8000, \"amplitude\": 2000, \"depths\": [40]}")}));
    // The ifft preprocessor transforms the camera's scans, so measurements without an ifft
    // attribute already yield depth bins.
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
        "<preprocessor camera=\"1\" type=\"ifft\"/>\n"
        "<calculation name=\"depth\" keepscans=\"1\"><magnitude><measurement camera=\"1\"/></magnitude>"
        "</calculation>\n"
        "<calculation name=\"complex\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    const std::vector<double> depth = result(document, 0);
    ASSERT_EQ(depth.size(), 512u);
    // As with the measurement-level transform, bin 0 carries the 8000 level.
    EXPECT_NEAR(depth[0], 8000, 10);
    // Bins 5 to 255 are searched, skipping the level's leakage and the mirrored half of 512.
    const auto peak = std::max_element(depth.begin() + 5, depth.begin() + 256);
    EXPECT_EQ(peak - depth.begin(), 40);
    std::vector<std::complex<double>> scan;
    // This is the second kept scan of "depth". Because "depth" stores the magnitude, its real part
    // is compared with the mean magnitude at bin 40.
    ASSERT_TRUE(succeeds([&] { scan = document.getComplexScan(0, 1); }));
    ASSERT_EQ(scan.size(), 512u);
    EXPECT_NEAR(scan[40].real(), depth[40], 1e-6 * depth[40]);
    std::vector<std::complex<double>> complexResult;
    ASSERT_TRUE(succeeds([&] { complexResult = document.getComplexResult(1); }));
    // The preprocessed complex result must agree with the magnitude calculation at the fringe bin.
    EXPECT_NEAR(std::abs(complexResult[40]), depth[40], 1e-6 * depth[40]);
}

} // namespace
