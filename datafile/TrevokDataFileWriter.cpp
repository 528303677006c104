/*
 * Writes one completed run to an HDF5 file by way of a temporary file that is renamed into place.
 * write checks the name and the record and probes the temporary with a system call. RunWriter then
 * fills the file in this order: root attributes, one group per calculation holding its result,
 * kept scans and axes, then instruments, photodiode channels and settings. Calculations come
 * before instruments because writing them collects the point count of each camera, which
 * writeInstruments stores as pixels. Any failure removes the temporary, and file errors are
 * rethrown with the final file name in front.
 */
#include "TrevokDataFileWriter.h"

#include "TrevokDataFileError.h"
#include "TrevokDataFileParts.h"
#include "TrevokHdf5Group.h"
#include "TrevokHdf5Quiet.h"
#include "TrevokHdf5Rows.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

// An empty vector gives false.
bool hasImaginaryParts(const std::vector<std::complex<double>>& values)
{
    return std::any_of(values.begin(), values.end(), [](const std::complex<double>& v) { return v.imag() != 0.0; });
}

// Keeps only the real parts, for storing a real calculation as float64.
std::vector<double> realParts(const std::vector<std::complex<double>>& values)
{
    std::vector<double> parts(values.size());
    std::transform(values.begin(), values.end(), parts.begin(), [](const std::complex<double>& v) { return v.real(); });
    return parts;
}

bool isCode(const TrevokLibException& exception, TrevokLibException::ErrorCode code)
{
    return exception.getErrorCode() == code;
}

// Holds references to the file, document and record for one write() call, and fills m_cameraPoints
// as it writes calculations.
class RunWriter
{
public:
    RunWriter(TrevokHdf5Group& file, const TrevokLibDocument& document, const TrevokRunRecord& record)
        : m_file(file), m_document(document), m_record(record)
    {
    }

    void write()
    {
        TrevokDataFileParts::writeRoot(m_file, m_record);
        TrevokHdf5Group calculations = m_file.createGroup("calculations");
        std::set<std::string> taken;
        // Each calculation adds to m_cameraPoints, which writeInstruments reads straight after.
        for (int index = 0; index < m_document.getCalculationCount(); ++index)
            writeCalculation(calculations, index, taken);
        TrevokDataFileParts::writeInstruments(m_file, m_document, m_cameraPoints);
        writePhotodiodes();
        TrevokDataFileParts::writeSettings(m_file, m_record);
    }

private:
    void writeCalculation(TrevokHdf5Group& calculations, int index, std::set<std::string>& taken)
    {
        const TrevokScriptOutline::Calculation shape = TrevokDataFileParts::calculationShape(m_record, index);
        TrevokHdf5Group group = TrevokDataFileParts::createCalculation(calculations, m_document, m_record, index, taken);

        const int counted = m_document.getScansCounted(index);
        std::vector<std::complex<double>> result;
        // Only DataPointCountMismatch is tolerated. The calculation is then written with no result
        // dataset but still gets its scans and axes; any other library error aborts the file.
        try {
            result = m_document.getComplexResult(index);
        } catch (const TrevokLibException& exception) {
            // A gate that let no scan through leaves no mean to write.
            if (!isCode(exception, TrevokLibException::DataPointCountMismatch))
                throw;
        }
        // Complex storage is used when the outline says so or when any result value has an
        // imaginary part. For example, a real-outlined result of 1+0i and 2+0i stays float64.
        bool complexValues = shape.complexValues || hasImaginaryParts(result);
        // points starts at the result's length; when there is no result, writeScans takes it from
        // the first kept scan.
        size_t points = result.size();
        if (!result.empty()) {
            TrevokHdf5Object dataset =
                complexValues ? group.writeValues("result", result) : group.writeValues("result", realParts(result));
            dataset.setAttribute("index", index);
            dataset.setAttribute("scans_counted", counted);
        }
        // On false, the link "scans" is deleted and every scan is written again as complex. The
        // result dataset written above keeps its real type.
        if (!writeScans(group, index, complexValues, points)) {
            // A kept scan with imaginary parts under a real result: keep them all.
            TrevokHdf5Handle::check(H5Ldelete(group.id(), "scans", H5P_DEFAULT), "rewrite the dataset \"scans\"");
            complexValues = true;
            writeScans(group, index, complexValues, points);
        }
        // Records the final choice, made after any rewrite of the scans.
        group.setAttribute("complex", complexValues ? 1 : 0);
        TrevokDataFileParts::writeAxes(group, m_record, index, points);
        // emplace keeps the first count for a camera that appears in several calculations.
        if (points > 0)
            for (int camera : shape.cameras)
                m_cameraPoints.emplace(camera, points);
    }

    // The kept scans, if the calculation keeps them; false when a real
    // dataset met a scan with imaginary parts. Sets `points` when there was
    // no result to take it from.
    bool writeScans(TrevokHdf5Group& group, int index, bool complexValues, size_t& points)
    {
        std::unique_ptr<TrevokHdf5Rows> rows;
        // Reads scans from index 0 until the document reports IndexOutOfRange. The dataset is
        // created lazily, so a calculation with no kept scans gets no "scans" dataset.
        for (int scan = 0;; ++scan) {
            std::vector<std::complex<double>> values;
            try {
                values = m_document.getComplexScan(index, scan);
            } catch (const TrevokLibException& exception) {
                // Past the last kept scan, or none kept.
                if (!isCode(exception, TrevokLibException::IndexOutOfRange))
                    throw;
                break;
            }
            if (!complexValues && hasImaginaryParts(values))
                return false;
            if (!rows) {
                if (points == 0)
                    points = values.size();
                // The row width is fixed here, at points values per row.
                rows = std::make_unique<TrevokHdf5Rows>(group.id(), "scans", points, complexValues);
            }
            rows->append(values.data());
        }
        // Writes the rows still gathered; this is skipped when no scan was kept.
        if (rows)
            rows->flush();
        return true;
    }

    void writePhotodiodes()
    {
        TrevokHdf5Group photodiodes = m_file.createGroup("pd");
        // Only photodiode units from the outline get a group, named by their number, and channels
        // 1 and 2 are tried in turn.
        for (const TrevokScriptOutline::Unit& unit : m_record.outline.units()) {
            if (unit.kind != TrevokScriptOutline::UnitKind::PhotodiodeUnit)
                continue;
            TrevokHdf5Group group = photodiodes.createGroup(std::to_string(unit.number));
            for (int channel = 1; channel <= 2; ++channel) {
                std::vector<double> values;
                try {
                    values = m_document.getPDValues(unit.number, channel);
                } catch (const TrevokLibException& exception) {
                    // A channel the script left off.
                    if (!isCode(exception, TrevokLibException::PDNotAvailable))
                        throw;
                    continue;
                }
                TrevokHdf5Object dataset = group.writeValues("channel" + std::to_string(channel), values);
                // Each channel dataset carries the document's reference value for that unit and
                // channel.
                dataset.setAttribute("reference", m_document.getPDReference(unit.number, channel));
            }
        }
    }

    TrevokHdf5Group& m_file;
    const TrevokLibDocument& m_document;
    const TrevokRunRecord& m_record;
    std::map<int, size_t> m_cameraPoints;
};

} // namespace

void TrevokDataFileWriter::write(const std::string& fileName, const TrevokLibDocument& document,
                                 const TrevokRunRecord& record)
{
    if (fileName.empty())
        throw TrevokDataFileError("no file name given");
    if (!record.completed)
        throw TrevokDataFileError("cannot write '" + fileName + "': no run has completed since the initialisation");
    // The temporary sits in the same directory as the final file, so rename stays within one file
    // system and replaces the file in a single step.
    const std::string temporary = fileName + ".tmp";
    TrevokDataFileParts::probeWritable(fileName, temporary);
    const TrevokHdf5Quiet quiet;
    try {
        TrevokHdf5Group file = TrevokHdf5Group::createFile(temporary);
        RunWriter(file, document, record).write();
        // Closing is checked because HDF5 may write buffered data only at close. A failed close
        // throws and removes the temporary.
        if (!file.handle().close())
            throw TrevokDataFileError("HDF5 could not complete the file");
    } catch (const TrevokDataFileError& error) {
        std::remove(temporary.c_str());
        // The final name is prefixed and errno is kept. Other exceptions, TrevokLibException among
        // them, pass through unchanged after the temporary is removed.
        throw TrevokDataFileError("cannot write '" + fileName + "': " + error.what(), error.errorNumber());
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    // rename replaces any existing file of that name. errno is saved before remove can change it.
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw TrevokDataFileError("cannot write '" + fileName + "': " + std::strerror(error), error);
    }
}
