// Several cameras in one set-up, calibration from flash, and facades on
// separate threads.
#include "E2eSupport.h"

#include <QFile>

#include <thread>

namespace {

// Adds nothing to BenchFixture; each test installs its own bench with useBench before it opens a
// document, so the bench helpers come from the base class.
class MultiCamera : public BenchFixture
{
};

TEST_F(MultiCamera, TwoSynchronisedCamerasDeliverOneScanEachPerScanSet)
{
    // Camera 1 reads 100 + p + 5k at pixel p of scan k, and camera 2 reads 7 + 2p + k. Camera 3
    // reads a constant 3000 over 2048 pixels. The expectations below rebuild these ramps by hand,
    // so a change to any signal entry must be matched there.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"signal\": {\"shape\": \"ramp\", \"level\": 100, \"slope\": 1, \"scanStep\": 5}"),
                    benchCamera("KWBP012010002", "1.0",
                                "\"signal\": {\"shape\": \"ramp\", \"level\": 7, \"slope\": 2, \"scanStep\": 1}"),
                    benchCamera("KWBP018010003", "8.0", "\"pixels\": 2048, \"lineRateHz\": 5000, "
                                "\"signal\": {\"shape\": \"constant\", \"level\": 3000}")}));
    // Camera 3 is the master. getResult and getScan address the calculations by their order in the
    // script: 0 is "first", 1 is "both" and 2 is "ratio". Only the first two keep their scans, so
    // getScan is asked about calculation 1 only.
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
        "<camera serial=\"KWBP012010002\" number=\"2\"/>\n"
        "<camera serial=\"KWBP018010003\" number=\"3\" master=\"1\"/>\n"
        "<calculation name=\"first\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n"
        "<calculation name=\"both\" keepscans=\"1\"><add><measurement camera=\"1\"/><measurement camera=\"2\"/></add>"
        "</calculation>\n"
        "<calculation name=\"ratio\"><divide><measurement camera=\"3\"/><measurement camera=\"2\"/></divide>"
        "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    // Synchronised integration is what pairs scan k of every camera in one scan set. The per-scan
    // check on "both" below depends on this pairing.
    ASSERT_TRUE(succeeds([&] { document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(4); }));
    // Both runs expect the same numbers. This shows that the ramp's scan index starts again at 0
    // with each runMeasurement on the same document.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(succeeds([&] { document.runMeasurement(); })) << "run " << run;
        std::vector<double> first;
        std::vector<double> both;
        std::vector<double> ratio;
        ASSERT_TRUE(succeeds([&] { first = document.getResult(0); }));
        ASSERT_TRUE(succeeds([&] { both = document.getResult(1); }));
        ASSERT_TRUE(succeeds([&] { ratio = document.getResult(2); }));
        ASSERT_EQ(both.size(), 2048u);
        ASSERT_EQ(ratio.size(), 2048u);
        // Mean scan index 1.5 of four scans on both cameras.
        for (int p = 0; p < 2048; ++p) {
            // For pixel 10 this is 100 + 10 + 7.5 = 117.5.
            const double one = 100 + p + 5 * 1.5;
            // 65535 is the largest 16-bit value. With 2048 pixels the highest expectation is 7 +
            // 4094 + 1.5 = 4102.5, so the cap does not bind here.
            const double two = std::min(65535.0, 7 + 2.0 * p + 1.5);
            ASSERT_DOUBLE_EQ(first[static_cast<size_t>(p)], one) << p;
            ASSERT_DOUBLE_EQ(both[static_cast<size_t>(p)], one + two) << p;
        }
        // Scan k of one camera meets scan k of the other.
        for (int k = 0; k < 4; ++k) {
            std::vector<double> scan;
            ASSERT_TRUE(succeeds([&] { scan = document.getScan(1, k); }));
            // For scan 2 this is (100 + 10 + 10) + (7 + 20 + 2) = 120 + 29 = 149.
            ASSERT_DOUBLE_EQ(scan[10], (100 + 10 + 5 * k) + (7 + 20 + k)) << "scan " << k;
        }
        // At pixel 0 camera 2 reads 7 + k, so the expected value is the mean of the per-scan
        // ratios, about 359.23. The ratio of the means, 3000 / 8.5 ≈ 352.94, would fail this
        // check, so division happens scan by scan before averaging.
        EXPECT_NEAR(ratio[0], (3000.0 / 7 + 3000.0 / 8 + 3000.0 / 9 + 3000.0 / 10) / 4, 1e-9);
    }
}

TEST_F(MultiCamera, BackgroundCaptureCoversEveryCamera)
{
    // The two constant levels are 1200 and 3000, so the unsubtracted sum at any pixel is 4200.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"signal\": {\"shape\": \"constant\", \"level\": 1200}"),
                    benchCamera("KWBP018010002", "8.0", "\"pixels\": 2048, \"lineRateHz\": 5000, "
                                "\"signal\": {\"shape\": \"constant\", \"level\": 3000}")}));
    const std::string file = writeScript(script(
        "<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
        "<camera serial=\"KWBP018010002\" number=\"2\" master=\"1\"/>\n"
        "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
        "<preprocessor camera=\"2\" type=\"subtract_background\"/>\n"
        "<calculation name=\"sum\"><add><measurement camera=\"1\"/><measurement camera=\"2\"/></add></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(3); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<double> sum;
    ASSERT_TRUE(succeeds([&] { sum = document.getResult(0); }));
    ASSERT_EQ(sum.size(), 2048u);
    // No background has been captured yet, so subtract_background leaves both cameras' levels in
    // place.
    EXPECT_DOUBLE_EQ(sum[5], 4200);

    // One capture of five scan sets serves both cameras. If either camera were missed, its
    // constant level would survive in the sum.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(5); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    ASSERT_TRUE(succeeds([&] { sum = document.getResult(0); }));
    for (double value : sum)
        ASSERT_NEAR(value, 0, 1e-9);
}

TEST_F(MultiCamera, CalibrationFromFlashFollowsTheCameraGain)
{
    // Both cameras carry the same flash calibration. The calibrate preprocessor adds the chosen
    // gain's offset and multiplies by its gain: low gives (1000 + 10) × 0.5 = 505, and high gives
    // (1000 − 100) × 2 = 1800.
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 1000}, "
                                "\"calibration\": {\"gainLow\": 0.5, \"offsetLow\": 10, \"gainHigh\": 2, "
                                "\"offsetHigh\": -100}"),
                    benchCamera("KWBP005010002", "2.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 1000}, "
                                "\"calibration\": {\"gainLow\": 0.5, \"offsetLow\": 10, \"gainHigh\": 2, "
                                "\"offsetHigh\": -100}")}));
    // Each case gives the serial, extra camera attributes, the expected result length and the
    // calibrated value every pixel must reach.
    struct GainCase
    {
        const char* camera;
        const char* attributes;
        size_t pixels;
        double expected;
    };
    // With no gain attribute the low-gain pair applies. binning 1 halves 2048 values to 1024.
    // reverse cannot change a constant signal. binning 2 on the model 5 camera leaves 256 values.
    const GainCase cases[] = {
        {"KWBP012010001", "", 2048, (1000 + 10) * 0.5},
        {"KWBP012010001", " gain=\"lo\" binning=\"1\" reverse=\"1\"", 1024, (1000 + 10) * 0.5},
        {"KWBP012010001", " gain=\"hi\"", 2048, (1000 - 100) * 2.0},
        {"KWBP005010002", " gain=\"hi\" binning=\"2\"", 256, (1000 - 100) * 2.0},
    };
    for (const GainCase& c : cases) {
        // Labels any failure inside the loop with the serial and attributes of the case.
        SCOPED_TRACE(std::string(c.camera) + c.attributes);
        const std::string file = writeScript(script(std::string("<camera serial=\"") + c.camera +
                                                    "\" number=\"1\" master=\"1\"" + c.attributes + "/>\n"
                                                    "<preprocessor camera=\"1\" type=\"calibrate\"/>\n"
                                                    "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
        // A fresh document per case, so each script is initialised from scratch rather than on top
        // of the previous case.
        TrevokLibDocument document;
        ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
        ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
        ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
        std::vector<double> result;
        ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
        ASSERT_EQ(result.size(), c.pixels);
        for (double value : result)
            ASSERT_NEAR(value, c.expected, 1e-3);
    }
}

// Each thread owns its own document and its own camera. The test checks that two facades can
// initialise and measure at the same time without failing or mixing up data.
TEST_F(MultiCamera, SeparateFacadesMeasureOnSeparateThreads)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 111}"),
                    benchCamera("KWBP012010002", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"constant\", \"level\": 222}")}));
    const std::string scripts[] = {
        writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                    "one.xml"),
        writeScript(script("<camera serial=\"KWBP012010002\" number=\"1\" master=\"1\"/>\n"
                           "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                    "two.xml")};
    // Holds one slot per thread, and each thread writes only its own index. An empty string means
    // no TrevokLibException reached the catch.
    std::string failures[2];
    double values[2] = {0, 0};
    // Captures by reference. This works only because every thread is joined before the arrays are
    // read.
    const auto work = [&](int i) {
        try {
            TrevokLibDocument document;
            document.initialiseScript(scripts[i]);
            document.setScanCount(5);
            for (int run = 0; run < 5; ++run) {
                document.runMeasurement();
                // Holds pixel 100 of the last of the five runs, which must equal the camera's
                // constant level.
                values[i] = document.getResult(0).at(100);
            }
        } catch (const TrevokLibException& e) {
            failures[i] = e.getDescription();
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    // Both joins must come before the checks. Without them the reads would race the workers'
    // writes.
    first.join();
    second.join();
    // A failure's description is compared here so that it shows up in the test output.
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(values[0], 111);
    EXPECT_EQ(values[1], 222);
}

} // namespace
