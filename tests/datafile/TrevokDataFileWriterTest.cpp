/*
 * Checks that TrevokDataFileWriter::write turns a completed run of a TrevokLibDocument, together
 * with the record kept by a TrevokRunRecorder, into an HDF5 file whose datasets and attributes
 * match what the document reports. Each test drives a run on a simulated bench given as JSON,
 * writes the file, and then reopens it read-only through the HDF5 C API with the readDataset,
 * readInteger and readText helpers. The fixture's runWithRecord keeps the recorder calls in step
 * with the document calls, so the record describes the run that was made. The failure cases check
 * the exception type, errno and message, and check that no ".tmp" file is left and that an
 * existing file is not changed.
 */
#include "BenchFixture.h"
#include "TrevokDataFileError.h"
#include "TrevokDataFileWriter.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <complex>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The bench has two cameras: the first gives a ramp signal, and the second, with 1024 pixels,
// gives a fringes signal. Each parameterised case picks one of them by its serial.
const char* const s_bench = R"({"instruments": [
    {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0", "lineRateHz": 0,
     "signal": {"shape": "ramp", "level": 1000, "slope": 3, "scanStep": 2}},
    {"kind": "camera", "serial": "KWBP018010002", "firmware": "8.0", "pixels": 1024, "lineRateHz": 0,
     "signal": {"shape": "fringes", "level": 20000, "amplitude": 4000, "depths": [40, 100]}}]})";

std::string script(const std::string& serial, const std::string& expression)
{
    // The script has one camera, numbered 1 and master, and a single calculation named "c" with
    // keepscans="1". The tests therefore look for its data under /calculations/c.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE TrevokScript>\n<config>\n<camera serial=\"" + serial +
           "\" number=\"1\" master=\"1\"/>\n<calculation name=\"c\" keepscans=\"1\">" + expression +
           "</calculation>\n</config>\n";
}

std::string contents(const std::string& path)
{
    // A missing file gives an empty string, because the failed stream yields no characters.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    struct stat status{};
    // stat succeeds for folders as well as files, so this returns true for a directory.
    return ::stat(path.c_str(), &status) == 0;
}

// A dataset of the file read back through HDF5, as complex values whatever its type.
struct Dataset
{
    // shape holds the current extent of each dimension, and maximum holds the largest extent.
    // maximum is H5S_UNLIMITED for a dimension that can still grow.
    std::vector<hsize_t> shape;
    std::vector<hsize_t> maximum;
    // This is true when the stored type is an HDF5 compound, which is read as a pair of real and
    // imaginary doubles.
    bool complexValues = false;
    bool chunked = false;
    // Real datasets are widened to complex with a zero imaginary part, so both kinds can be
    // compared with the document's complex getters.
    std::vector<std::complex<double>> values;
};

Dataset readDataset(hid_t file, const std::string& name)
{
    Dataset read;
    // If the dataset is missing, the failure is recorded and the caller gets an empty shape and
    // empty values.
    const hid_t dataset = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    if (dataset < 0) {
        ADD_FAILURE() << "no dataset " << name;
        return read;
    }
    const hid_t space = H5Dget_space(dataset);
    const int rank = H5Sget_simple_extent_ndims(space);
    read.shape.resize(static_cast<size_t>(rank));
    read.maximum.resize(static_cast<size_t>(rank));
    H5Sget_simple_extent_dims(space, read.shape.data(), read.maximum.data());
    const hid_t type = H5Dget_type(dataset);
    read.complexValues = H5Tget_class(type) == H5T_COMPOUND;
    const hid_t properties = H5Dget_create_plist(dataset);
    read.chunked = H5Pget_layout(properties) == H5D_CHUNKED;
    const hssize_t count = H5Sget_simple_extent_npoints(space);
    read.values.resize(static_cast<size_t>(count));
    if (read.complexValues) {
        // The 16-byte memory type places "r" at offset 0 and "i" at offset 8, which is the layout
        // of std::complex<double>. This lets H5Dread fill values directly. HDF5 matches compound
        // members by name, so the stored members must be called "r" and "i".
        const hid_t memory = H5Tcreate(H5T_COMPOUND, 16);
        H5Tinsert(memory, "r", 0, H5T_NATIVE_DOUBLE);
        H5Tinsert(memory, "i", 8, H5T_NATIVE_DOUBLE);
        EXPECT_GE(H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, read.values.data()), 0);
        H5Tclose(memory);
    } else {
        std::vector<double> real(static_cast<size_t>(count));
        // Reading as native double lets HDF5 convert whatever numeric type is stored.
        EXPECT_GE(H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, real.data()), 0);
        read.values.assign(real.begin(), real.end());
    }
    H5Pclose(properties);
    H5Tclose(type);
    H5Sclose(space);
    H5Dclose(dataset);
    return read;
}

std::int64_t readInteger(hid_t object, const char* attribute)
{
    // The value stays -1 when the attribute cannot be opened or read, and -1 is not a valid count.
    std::int64_t value = -1;
    const hid_t id = H5Aopen(object, attribute, H5P_DEFAULT);
    EXPECT_GE(id, 0) << attribute;
    H5Aread(id, H5T_NATIVE_INT64, &value);
    H5Aclose(id);
    return value;
}

std::string readText(hid_t object, const char* attribute)
{
    std::string value;
    const hid_t id = H5Aopen(object, attribute, H5P_DEFAULT);
    EXPECT_GE(id, 0) << attribute;
    if (id < 0)
        return value;
    // This is a variable-length UTF-8 string type, so HDF5 allocates the text itself. That memory
    // must be released with H5free_memory.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    char* data = nullptr;
    if (H5Aread(id, type, &data) >= 0 && data) {
        value = data;
        H5free_memory(data);
    }
    H5Tclose(type);
    H5Aclose(id);
    return value;
}

class DataFileWriter : public BenchFixture
{
protected:
    // Every test starts from the two-camera bench above.
    void SetUp() override { useBench(s_bench); }

    void runWithRecord(const std::string& scriptFile, int scans)
    {
        // Each recorder call sits next to the document step it describes: the script, the scan
        // count (recorded as "scan_count"), the start and the end of the run. runCompleted is
        // reached only if runMeasurement does not throw, so a failed run leaves the record
        // incomplete.
        m_recorder.initialisingScript(scriptFile);
        m_document.initialiseScript(scriptFile);
        m_document.setScanCount(scans);
        m_recorder.applied("scan_count", scans);
        m_recorder.runStarting();
        m_document.runMeasurement();
        m_recorder.runCompleted();
    }

    TrevokLibDocument m_document;
    TrevokRunRecorder m_recorder;
};

struct Measurement
{
    // what names the test instance, serial picks the bench camera, and points is the expected
    // number of values in each scan.
    const char* what;
    const char* serial;
    const char* expression;
    bool complexValues;
    int points;
};

class DataFileMeasurements : public DataFileWriter, public testing::WithParamInterface<Measurement>
{
};

// 150 scans fill two chunks of 64 rows and part of a third.
TEST_P(DataFileMeasurements, KeptScansAndTheResultReadBackExactlyInAFileOfTheirSize)
{
    const Measurement& m = GetParam();
    const int scans = 150;
    ASSERT_NO_THROW(runWithRecord(writeScript(script(m.serial, m.expression)), scans));
    const std::string file = path("run.h5");
    TrevokDataFileWriter::write(file, m_document, m_recorder.record());
    // Once write returns, no temporary file may remain beside the final one.
    EXPECT_FALSE(exists(file + ".tmp"));

    const hid_t h5 = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(h5, 0);
    const Dataset kept = readDataset(h5, "/calculations/c/scans");
    EXPECT_EQ(kept.shape, (std::vector<hsize_t>{scans, static_cast<hsize_t>(m.points)}));
    // Appendable: unlimited in rows, stored in chunks.
    EXPECT_EQ(kept.maximum[0], H5S_UNLIMITED);
    EXPECT_TRUE(kept.chunked);
    EXPECT_EQ(kept.complexValues, m.complexValues);
    // Scan k occupies values[k * points] up to values[(k + 1) * points], in the row-major order of
    // the 2-D dataset. The comparison is exact, with no tolerance.
    for (int k = 0; k < scans; ++k) {
        const std::vector<std::complex<double>> scan = m_document.getComplexScan(0, k);
        ASSERT_TRUE(std::equal(scan.begin(), scan.end(), kept.values.begin() + k * m.points)) << "scan " << k;
    }
    const Dataset result = readDataset(h5, "/calculations/c/result");
    EXPECT_EQ(result.complexValues, m.complexValues);
    EXPECT_EQ(result.values, m_document.getComplexResult(0));
    const hid_t dataset = H5Dopen2(h5, "/calculations/c/result", H5P_DEFAULT);
    // The result carries the number of scans it was computed from, which must equal the 150 scans
    // run.
    EXPECT_EQ(readInteger(dataset, "scans_counted"), scans);
    H5Dclose(dataset);
    H5Fclose(h5);

    // The values and little else, nothing that grows with the square of the
    // rows: the kept scans in whole chunks of 64 rows, the result and two axes.
    const int storedRows = (scans + 63) / 64 * 64 + 3;
    // For 150 scans: (150 + 63) / 64 * 64 = 192 rows, plus 3, gives 195. For the spectrum this is
    // 195 * 2048 * 8 = 3,194,880 bytes, and the inverse FFT case gives the same from 195 * 1024 *
    // 16. The limit is then 3,258,777.6 + 65,536 bytes.
    const double data = static_cast<double>(storedRows) * m.points * (m.complexValues ? 16 : 8);
    EXPECT_LT(static_cast<double>(contents(file).size()), data * 1.02 + 64 * 1024);
}

// Each instance is named after its "what" field, such as "spectrum".
INSTANTIATE_TEST_SUITE_P(Kinds, DataFileMeasurements,
                         testing::Values(Measurement{"spectrum", "KWBP012010001", "<measurement camera=\"1\"/>", false,
                                                     2048},
                                         Measurement{"inverse_fft", "KWBP018010002",
                                                     "<measurement camera=\"1\" ifft=\"1\"/>", true, 1024}),
                         [](const testing::TestParamInfo<Measurement>& info) { return std::string(info.param.what); });

// The instruments are those the document opened, under their own serial
// numbers: a wildcard of the script, or of the built-in set-up, is resolved.
TEST_F(DataFileWriter, InstrumentsAreTheOnesTheDocumentHolds)
{
    struct SetUp
    {
        const char* what;
        bool singleDevice;
        std::int64_t pixels; // -1: not written
    };
    // In both set-ups the file must hold only the camera KWBP018010002, under that name. Only the
    // script set-up also expects its pixels attribute, 1024 as on the bench.
    const SetUp setUps[] = {{"script", false, 1024}, {"single device", true, -1}};
    for (const SetUp& setUp : setUps) {
        SCOPED_TRACE(setUp.what);
        if (setUp.singleDevice) {
            m_recorder.initialisingSingleDevice();
            m_document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceType5, false, false);
        } else {
            const std::string file = writeScript(script("kwbp01801xxxx", "<measurement camera=\"1\"/>"));
            m_recorder.initialisingScript(file);
            m_document.initialiseScript(file);
        }
        m_recorder.runStarting();
        m_document.runMeasurement();
        m_recorder.runCompleted();
        // Both passes write the same name, so the second write replaces the file of the first
        // pass.
        const std::string file = path("instruments.h5");
        TrevokDataFileWriter::write(file, m_document, m_recorder.record());
        // The document is closed so the next pass can initialise it again in the other mode.
        m_document.close();

        const hid_t h5 = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(h5, 0);
        const hid_t instruments = H5Gopen2(h5, "/instruments", H5P_DEFAULT);
        H5G_info_t members{};
        H5Gget_info(instruments, &members);
        // nlinks counts the members of /instruments. The bench has two cameras, but only the one
        // in use may appear.
        EXPECT_EQ(members.nlinks, 1u);
        const hid_t camera = H5Gopen2(instruments, "KWBP018010002", H5P_DEFAULT);
        ASSERT_GE(camera, 0);
        EXPECT_EQ(readText(camera, "kind"), "camera");
        EXPECT_EQ(readInteger(camera, "number"), 1);
        EXPECT_EQ(readText(camera, "firmware"), "8.0");
        EXPECT_EQ(readText(camera, "chip"), "FT2232H");
        EXPECT_EQ(H5Aexists(camera, "pixels") > 0, setUp.pixels >= 0);
        if (setUp.pixels >= 0) {
            EXPECT_EQ(readInteger(camera, "pixels"), setUp.pixels);
        }
        H5Gclose(camera);
        H5Gclose(instruments);
        H5Fclose(h5);
    }
}

TEST_F(DataFileWriter, AFailureLeavesNoFileAndKeepsTheOlderOne)
{
    const std::string older = path("older.h5");
    // The older file holds known text, so any write that touched it would show.
    std::ofstream(older) << "the older file";
    ASSERT_NO_THROW(runWithRecord(writeScript(script("KWBP012010001", "<measurement camera=\"1\"/>")), 2));

    // The record of a run that did not complete.
    TrevokRunRecord incomplete = m_recorder.record();
    // A record marked as not completed must be refused with TrevokDataFileError.
    incomplete.completed = false;
    EXPECT_THROW(TrevokDataFileWriter::write(older, m_document, incomplete), TrevokDataFileError);

    // The document cannot give its results.
    TrevokLibDocument uninitialised;
    // With a document that was never initialised, write is expected to throw TrevokLibException.
    EXPECT_THROW(TrevokDataFileWriter::write(older, uninitialised, m_recorder.record()), TrevokLibException);
    // After both refusals, the older file is unchanged and no temporary file remains.
    EXPECT_EQ(contents(older), "the older file");
    EXPECT_FALSE(exists(older + ".tmp"));

    // The final name is a folder: the rename fails after the file was written.
    const std::string folder = path("folder.h5");
    // The folder takes the final name, so writing the temporary file succeeds but replacing the
    // folder does not.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    try {
        TrevokDataFileWriter::write(folder, m_document, m_recorder.record());
        ADD_FAILURE() << "wrote over a folder";
    } catch (const TrevokDataFileError& error) {
        // The error carries EISDIR, and the message names the final path followed by the system's
        // text for that error.
        EXPECT_EQ(error.errorNumber(), EISDIR);
        EXPECT_EQ(std::string(error.what()), "cannot write '" + folder + "': Is a directory");
    }
    // The temporary file written before the failed rename must be removed.
    EXPECT_FALSE(exists(folder + ".tmp"));

    // No folder to write in.
    const std::string nowhere = path("missing/run.h5");
    try {
        TrevokDataFileWriter::write(nowhere, m_document, m_recorder.record());
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const TrevokDataFileError& error) {
        // The temporary file cannot be created in a missing folder. The errno is ENOENT, yet the
        // message names the final path rather than the ".tmp" one.
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(std::string(error.what()), "cannot write '" + nowhere + "': No such file or directory");
    }
}

} // namespace
