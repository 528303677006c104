// The scan dump file written by runs: its bytes, its name only after a
// successful run, and no temporary file left behind.
#include "E2eSupport.h"

#include "USBFtdiBackendRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

class DumpFile : public BenchFixture
{
protected:
    void SetUp() override
    {
        // At pixel p of scan k the camera gives 100 + 30 p + 7 k, and it carries a stall fault
        // after five scans.
        useBench(bench({benchCamera("KWBP005010001", "2.0",
                                    "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 100, \"slope\": "
                                    "30, \"scanStep\": 7}, \"faults\": [{\"kind\": \"stall\", \"afterScans\": 5}]")}));
        m_script = writeScript(script("<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                                      "<calculation name=\"spectrum\" keepscans=\"1\"><measurement camera=\"1\"/>"
                                      "</calculation>\n"));
        // Every test starts with the script initialised. An assertion here stops the test if that
        // fails.
        ASSERT_TRUE(succeeds([&] { m_document.initialiseScript(m_script); }));
    }

    static bool exists(const std::string& name) { return QFileInfo::exists(QString::fromStdString(name)); }

    static QByteArray read(const std::string& name)
    {
        // An empty array on a failed open makes size checks fail for a missing file.
        QFile file(QString::fromStdString(name));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    std::string m_script;
    TrevokLibDocument m_document;
};

TEST_F(DumpFile, HoldsTheHeaderAndEveryScanAsBigEndianSixteenBitValues)
{
    const std::string dump = path("scans.bin");
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(3); }));
    ASSERT_TRUE(succeeds([&] { m_document.runMeasurement(); }));

    const QByteArray bytes = read(dump);
    // A 4-byte header comes first, then 3 scans * 1024 pixels * 2 bytes, which is 6148 bytes.
    ASSERT_EQ(bytes.size(), 4 + 3 * 2 * 1024);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("00030400"));
    // Skips the 4-byte header, so offsets below count from the first pixel.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData()) + 4;
    std::vector<std::vector<std::uint16_t>> kept;
    ASSERT_TRUE(succeeds([&] { kept = m_document.getAllScans(0); }));
    ASSERT_EQ(kept.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        for (int p = 0; p < 1024; ++p) {
            // For scan 1, pixel 2 the offset is 2 * (1024 + 2) = 2052.
            const int offset = 2 * (k * 1024 + p);
            // 100 + 30 p + 7 k, clamped to the 16-bit range of the camera.
            const int expected = std::min(65535, 100 + 30 * p + 7 * k);
            // The high byte comes first. The largest expected value, 100 + 30 * 1023 + 7 * 2 =
            // 30,804, stays within 16 bits.
            ASSERT_EQ((data[offset] << 8) | data[offset + 1], expected) << "scan " << k << " pixel " << p;
            // The dump and the kept scans must agree value for value.
            ASSERT_EQ(kept[static_cast<size_t>(k)][static_cast<size_t>(p)], expected);
        }
    }
    EXPECT_FALSE(exists(dump + ".tmp"));
}

TEST_F(DumpFile, AnEmptyNameTurnsDumpingOffForTheNextRuns)
{
    const std::string dump = path("scans.bin");
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(1); }));
    ASSERT_TRUE(succeeds([&] { m_document.runMeasurement(); }));
    // One scan gives 4 + 2048 bytes.
    EXPECT_EQ(read(dump).size(), 4 + 2 * 1024);
    // The dump is removed, so the next check sees whether a new one is created.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(dump)));

    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, std::string()); }));
    ASSERT_TRUE(succeeds([&] { m_document.runMeasurement(); }));
    EXPECT_FALSE(exists(dump));
    EXPECT_FALSE(exists(dump + ".tmp"));
}

TEST_F(DumpFile, AFailedRunLeavesNoFileUnderEitherName)
{
    const std::string dump = path("scans.bin");
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(2); }));
    ASSERT_TRUE(succeeds([&] { m_document.runMeasurement(); }));
    // The first run, of two scans, completes and leaves a dump.
    ASSERT_TRUE(exists(dump));

    // The camera stalls after its fifth scan, in the middle of this run.
    ASSERT_TRUE(succeeds([&] { m_document.setTimeout(300); }));
    // Six scans are requested, so this run reaches the stall.
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(6); }));
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Measurement encountered a time-out (waited longer than 300 ms)."));
    // The failed run removes even the dump left by the earlier successful run.
    EXPECT_FALSE(exists(dump));
    EXPECT_FALSE(exists(dump + ".tmp"));

    // What the failed run kept before the stall stays readable; the slot
    // after it exists but is empty.
    std::vector<double> scan;
    ASSERT_TRUE(succeeds([&] { scan = m_document.getScan(0, 2); }));
    // Scan 2, pixel 1: 100 + 30 + 7 * 2 = 144.
    EXPECT_EQ(scan[1], 100 + 30 + 7 * 2);
    // The empty slot makes getScan for it, and getAllScans for the whole set, report 0 of 1024
    // points.
    EXPECT_TRUE(throwsLib([&] { m_document.getScan(0, 3); }, TrevokLibException::DataPointCountMismatch,
                          "Result does not contain valid number of data points [0 != 1024]."));
    EXPECT_TRUE(throwsLib([&] { m_document.getAllScans(0); }, TrevokLibException::DataPointCountMismatch,
                          "Result does not contain valid number of data points [0 != 1024]."));
}

TEST_F(DumpFile, AnUnwritableNameFailsTheRunWithTheTemporaryName)
{
    const std::string dump = path("missing-directory/scans.bin");
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, dump); }));
    ASSERT_TRUE(succeeds([&] { m_document.setScanCount(2); }));
    // The folder does not exist, so the temporary file cannot be opened. The message names the
    // ".tmp" path.
    EXPECT_TRUE(throwsLib([&] { m_document.runMeasurement(); }, TrevokLibException::MeasurementFailed,
                          "Unable to open temporary scan dump file \"" + dump + ".tmp\"."));
    EXPECT_FALSE(exists(dump));

    // Turning dumping off lets the next run complete.
    ASSERT_TRUE(succeeds([&] { m_document.enableWriteScansToFile(0, std::string()); }));
    // The scan count of 2 still applies to this run.
    EXPECT_TRUE(succeeds([&] { m_document.runMeasurement(); }));
}

TEST_F(DumpFile, IndexIsChecked)
{
    // The script holds a single calculation, so only index 0 is valid.
    EXPECT_TRUE(throwsLib([&] { m_document.enableWriteScansToFile(1, path("x.bin")); },
                          TrevokLibException::IndexOutOfRange, "Calculation index out of range."));
    EXPECT_TRUE(throwsLib([&] { m_document.enableWriteScansToFile(-1, path("x.bin")); },
                          TrevokLibException::IndexOutOfRange, "Calculation index out of range."));
}

} // namespace

namespace {

// File names reach the library as the system's own calls take them (bytes
// in the local encoding), so a UTF-8 name with letters beyond ASCII names
// that file and no other.
TEST(FileNames, ScriptAndDumpFileNamesBeyondAsciiNameThoseFiles)
{
    // As on a system whose locale encodes file names in UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // QFile::encodeName gives the temporary path as local bytes, and the UTF-8 suffix is appended
    // as raw bytes.
    const std::string folder = QFile::encodeName(directory.path()).toStdString() + "/Me\xC3\x9F" "daten-\xC2\xB5";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string benchFile = folder + "/bench.json";
    const std::string scriptFile = folder + "/Aufbau-\xC3\xA4.xml";
    const std::string dumpFile = folder + "/Scans-\xC3\xB6.bin";
    std::ofstream(benchFile) << bench({benchCamera("KWBP005010001", "2.0", "\"lineRateHz\": 0")});
    std::ofstream(scriptFile) << script("<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                                        "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n");
    // This test has no fixture, so the bench is given through TREVOK_SIMULATION. install(nullptr)
    // follows both setting the variable and unsetting it at the end.
    setenv("TREVOK_SIMULATION", benchFile.c_str(), 1);
    USBFtdiBackendRegistry::install(nullptr);

    TrevokLibDocument document;
    EXPECT_TRUE(succeeds([&] {
        document.initialiseScript(scriptFile);
        document.enableWriteScansToFile(0, dumpFile);
        document.setScanCount(2);
        document.runMeasurement();
    }));
    document.close();
    struct stat status;
    EXPECT_EQ(::stat(dumpFile.c_str(), &status), 0);
    // The expected size is 4 + 2 scans * 2048 bytes = 4100, found at the exact non-ASCII name.
    EXPECT_EQ(status.st_size, 4 + 2 * 2 * 1024);

    unsetenv("TREVOK_SIMULATION");
    USBFtdiBackendRegistry::install(nullptr);
}

} // namespace
