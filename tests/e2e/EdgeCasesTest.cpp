// Edge cases across the facade: negative values in kept scans and dump
// files, kept scans resized by the next run, leftovers of earlier dump
// files, odd script values and USB tuning values.
#include "E2eSupport.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Adds small file helpers to BenchFixture. Each helper takes a std::string path and turns it into
// a QString for Qt.
class EdgeCases : public BenchFixture
{
protected:
    static bool exists(const std::string& name) { return QFileInfo::exists(QString::fromStdString(name)); }

    // Opening with WriteOnly replaces any earlier content of the file. If the open fails,
    // ASSERT_TRUE returns from this void helper and marks the test failed. The file closes when
    // the QFile leaves scope.
    static void writeFile(const std::string& name, const QByteArray& bytes)
    {
        QFile file(QString::fromStdString(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Returns an empty array when the file cannot be opened. A missing dump therefore fails the
    // size checks that follow instead of being read.
    static QByteArray read(const std::string& name)
    {
        QFile file(QString::fromStdString(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Kept scans go through two outputs. getScan gives doubles, which keep the sign, while getAllScans
// and the dump file give 16-bit values, which wrap modulo 65536. At pixel 17, scan 0 is (0 - 1.5)
// * 2 = -3, which wraps to 65536 - 3 = 65533. Scan 1 is -1, which wraps to 65535.
TEST_F(EdgeCases, NegativeValuesAfterBackgroundSubtractionWrapToSixteenBits)
{
    // The background is the mean of scans 0 to 3, so scan k of a run lies
    // (k - 1.5) * 2 above it.
    useBench(bench({benchCamera("KWBP005010001", "2.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 500, \"slope\": 1, "
                                "\"scanStep\": 2}")}));
    // Camera 1 is the master. Its scans have the background subtracted before calculation "c",
    // which keeps every scan.
    const std::string file = writeScript(script("<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                                                "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
                                                "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/>"
                                                "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    // The background must be captured before the run. Its four scans set the reference that each
    // later scan is measured against.
    ASSERT_TRUE(succeeds([&] { document.captureBackground(4); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(4); }));
    const std::string dump = path("negative.bin");
    // Turns on the dump of calculation 0 before the run, so every scan of the run is written to
    // the file.
    ASSERT_TRUE(succeeds([&] { document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));

    std::vector<double> scan;
    ASSERT_TRUE(succeeds([&] { scan = document.getScan(0, 0); }));
    EXPECT_DOUBLE_EQ(scan[17], -3.0);
    std::vector<std::vector<std::uint16_t>> all;
    ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0][17], 65533); // -3
    EXPECT_EQ(all[1][17], 65535); // -1
    EXPECT_EQ(all[2][17], 1);
    EXPECT_EQ(all[3][17], 3);
    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    // The result is the mean of -3, -1, 1 and 3, which is 0, so the wrapped values do not reach
    // it.
    EXPECT_NEAR(result[17], 0.0, 1e-9);

    const QByteArray bytes = read(dump);
    // The dump is a 4-byte header followed by 4 scans of 1024 two-byte values: 4 + 8192 bytes.
    // Pixel 17 of scan k starts at 4 + 2 * (1024k + 17). The high byte comes first, as "fffd" for
    // 65533 shows.
    ASSERT_EQ(bytes.size(), 4 + 4 * 2 * 1024);
    EXPECT_EQ(bytes.mid(4 + 2 * 17, 2), QByteArray::fromHex("fffd"));
    EXPECT_EQ(bytes.mid(4 + 2 * (1024 + 17), 2), QByteArray::fromHex("ffff"));
    EXPECT_EQ(bytes.mid(4 + 2 * (2 * 1024 + 17), 2), QByteArray::fromHex("0001"));
}

// A run with 5 scans and then one with 2 leave only the 2 scans of the last run. Index 1 is valid,
// and index 2, equal to the kept count, is the first one refused.
TEST_F(EdgeCases, KeptScansFollowTheScanCountOfTheLastRun)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/>"
                                                "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(5); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<std::vector<std::uint16_t>> all;
    ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(succeeds([&] { document.getScan(0, 1); }));
    // The refusal must give the IndexOutOfRange code and this exact message.
    EXPECT_TRUE(throwsLib([&] { document.getComplexScan(0, 2); }, TrevokLibException::IndexOutOfRange,
                          "Scan index out of range."));
}

// The dump and a ".tmp" file beside it already hold 100000 bytes each. After the run the dump must
// be exactly 4 + 2 * 2048 = 4100 bytes, so none of the old tail survives, and the ".tmp" file must
// be gone.
TEST_F(EdgeCases, LeftoversOfEarlierDumpFilesAreReplaced)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    const std::string dump = path("old.bin");
    writeFile(dump, QByteArray(100000, 'x'));
    writeFile(dump + ".tmp", QByteArray(100000, 'y'));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(1); }));
    ASSERT_TRUE(succeeds([&] { document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    const QByteArray bytes = read(dump);
    ASSERT_EQ(bytes.size(), 4 + 2 * 2048);
    // The four header bytes are compared byte for byte.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("00010800"));
    EXPECT_FALSE(exists(dump + ".tmp"));
}

// The ramp is 4000 + p, so it reaches 4095 at pixel 95. From pixel 96, where it would be 4096,
// every value must stay at 4095. The mean of the 2 scans equals that single value.
TEST_F(EdgeCases, TheTwelveBitModelClampsAtItsMaximum)
{
    useBench(bench({benchCamera("KWBP020010001", "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 4000, \"slope\": 1}")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP020010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    ASSERT_EQ(result.size(), 2048u);
    // ASSERT stops at the first wrong pixel, and streaming p names that pixel.
    for (size_t p = 0; p < result.size(); ++p)
        ASSERT_DOUBLE_EQ(result[p], std::min<double>(4095, 4000 + static_cast<double>(p))) << p;
}

// Binning 3 is refused when the script is initialised, before any run, with DeviceOpenFailed and a
// message listing the allowed values.
TEST_F(EdgeCases, ABinningWithoutPixelCountIsRefusedAtOpen)
{
    useBench(bench({benchCamera("KWBP012010001", "1.0", "\"lineRateHz\": 0")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\" "
                                                "binning=\"3\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(file); }, TrevokLibException::DeviceOpenFailed,
                          "Camera KWBP012010001: Binning 3 is not supported; it must be 0, 1 or 2."));
}

// The first command a camera gets decides how it describes itself: a camera
// that refuses it must not be taken into use with a default description.
TEST_F(EdgeCases, ACameraRefusingItsFirstCommandFailsTheOpen)
{
    // The "busy" fault with afterScans 0 refuses the camera's first command once.
    useBench(bench({benchCamera("KWBP024010001", "1.0",
                                "\"pixels\": 1024, \"lineRateHz\": 0, \"faults\": [{\"kind\": \"busy\", "
                                "\"afterScans\": 0}]")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP024010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    // The same document is initialised again after the failure. 1024 values show that the camera
    // now describes itself by the bench's "pixels" key.
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(file); }, TrevokLibException::DeviceOpenFailed,
                          "Target device is busy"));
    // The busy answer came once; the camera opens and describes itself now.
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    EXPECT_EQ(result.size(), 1024u);
}

// Each pair gives a single-device template and the pixel count its kept scans must have. The same
// document is initialised again for each case without a close in between. Each case checks the
// length of the third kept scan.
TEST_F(EdgeCases, SingleDeviceTemplatesOfTheCompressedFamilies)
{
    useBench(bench({benchCamera("KWBP018010007", "6.0", "\"lineRateHz\": 0, \"pixels\": 512"),
                    benchCamera("KWBP018020003", "7.0", "\"lineRateHz\": 0, \"pixels\": 1024"),
                    benchCamera("KWBP005010001", "2.0", "\"lineRateHz\": 0")}));
    const std::pair<TrevokLibDocument::SingleDeviceType, size_t> cases[] = {
        {TrevokLibDocument::SingleDeviceType5, 512},
        {TrevokLibDocument::SingleDeviceType6, 1024},
        {TrevokLibDocument::SingleDeviceType0, 1024},
        {TrevokLibDocument::SingleDeviceTrevokI, 1024},
    };
    TrevokLibDocument document;
    for (const auto& c : cases) {
        // Streaming c.first prints the template's enum value when a case fails.
        ASSERT_TRUE(succeeds([&] { document.initialiseSingleDevice(c.first, true, false); })) << c.first;
        ASSERT_TRUE(succeeds([&] { document.setScanCount(3); }));
        ASSERT_TRUE(succeeds([&] { document.runMeasurement(); })) << c.first;
        std::vector<std::vector<std::uint16_t>> all;
        ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[2].size(), c.second) << c.first;
    }
}

// The USB tuning values are process-wide; each case puts them back.
class UsbParameters : public EdgeCases
{
protected:
    // SetUp saves the values in force before the test. TearDown restores them and then runs the
    // base TearDown, so the next test starts from the saved values.
    void SetUp() override { TrevokLibDocument::getUSBParameters(&m_latency, &m_transferSize, &m_blockSize); }
    void TearDown() override
    {
        TrevokLibDocument::setUSBParameters(m_latency, m_transferSize, m_blockSize);
        EdgeCases::TearDown();
    }

    // These hold the saved values. They are zero only until SetUp has run.
    int m_latency = 0;
    int m_transferSize = 0;
    int m_blockSize = 0;
};

// The test first checks that getUSBParameters returns exactly what was set. A noisy ramp then runs
// 20 scans through the small blocks. At pixel 1000 the mean should be 10 + 5 * 1000 = 5010. The
// tolerance is 4 * 300 / sqrt(20), about 268 counts: the noise level divided by the square root of
// the scan count, taken four times.
TEST_F(UsbParameters, AreReadBackAsSetAndSmallBlocksStillCarryCompressedScans)
{
    // Sets a latency of 4, a transfer size of 8192 and a block size of 4096 before any camera is
    // opened.
    TrevokLibDocument::setUSBParameters(4, 8192, 4096);
    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    EXPECT_EQ(latency, 4);
    EXPECT_EQ(transferSize, 8192);
    EXPECT_EQ(blockSize, 4096);

    useBench(bench({benchCamera("KWBP018010001", "8.0",
                                "\"pixels\": 2048, \"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 10, "
                                "\"slope\": 5, \"noise\": 300, \"seed\": 3}")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/>"
                                                "</calculation>\n"));
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(file); }));
    ASSERT_TRUE(succeeds([&] { document.setScanCount(20); }));
    ASSERT_TRUE(succeeds([&] { document.runMeasurement(); }));
    std::vector<std::vector<std::uint16_t>> all;
    ASSERT_TRUE(succeeds([&] { all = document.getAllScans(0); }));
    ASSERT_EQ(all.size(), 20u);
    // Noise of this size needs the wide compressed blocks; the mean stays on the ramp.
    std::vector<double> result;
    ASSERT_TRUE(succeeds([&] { result = document.getResult(0); }));
    EXPECT_NEAR(result[1000], 10 + 5 * 1000, 4 * 300 / std::sqrt(20.0));
}

// Only the block size is set to 0, while latency and transfer size keep their current values. The
// camera must then refuse the open with DeviceOpenFailed. No message is checked.
TEST_F(UsbParameters, ABlockSizeTheCameraRefusesFailsTheOpen)
{
    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    TrevokLibDocument::setUSBParameters(latency, transferSize, 0);
    useBench(bench({benchCamera("KWBP018010001", "8.0", "\"pixels\": 256, \"lineRateHz\": 0")}));
    const std::string file = writeScript(script("<camera serial=\"KWBP018010001\" number=\"1\" master=\"1\"/>\n"
                                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"));
    TrevokLibDocument document;
    EXPECT_TRUE(throwsLib([&] { document.initialiseScript(file); }, TrevokLibException::DeviceOpenFailed));
    // Restores the saved block size before the second attempt, so the same document must now
    // initialise. TearDown's own restore comes too late for that.
    TrevokLibDocument::setUSBParameters(latency, transferSize, blockSize);
    EXPECT_TRUE(succeeds([&] { document.initialiseScript(file); }));
}

} // namespace
