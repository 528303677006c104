/*
 * Records a stream's scan sets into an HDF5 file that grows under FILE.tmp and takes its final
 * name only when complete. The constructor creates the file, a calculations group and three
 * per-set columns. The first append() builds one group per calculation, sized from that first set,
 * and every append() then adds one row to each dataset. finish() flushes the datasets, writes the
 * closing attributes, closes the file and renames it. discard() releases every handle and deletes
 * the temporary file; fail() and the destructor both rely on it, and m_open makes later calls
 * refuse or do nothing.
 */
#include "TrevokStreamFileWriter.h"

#include "TrevokDataFileError.h"
#include "TrevokDataFileParts.h"
#include "TrevokHdf5Quiet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

TrevokStreamFileWriter::TrevokStreamFileWriter(const std::string& fileName, const TrevokLibDocument& document,
                                               const TrevokRunRecord& record, TrevokLibDocument::StreamPolicy policy)
    : m_fileName(fileName), m_temporary(fileName + ".tmp"), m_document(document), m_record(record), m_policy(policy)
{
    if (fileName.empty())
        throw TrevokDataFileError("no file name given");
    TrevokDataFileParts::probeWritable(fileName, m_temporary);
    // Set before any HDF5 object exists, so that a failure below reaches discard() through fail()
    // and removes the partly written temporary file.
    m_open = true;
    const TrevokHdf5Quiet quiet;
    try {
        m_file = std::make_unique<TrevokHdf5Group>(TrevokHdf5Group::createFile(m_temporary));
        m_calculationGroup = std::make_unique<TrevokHdf5Group>(m_file->createGroup("calculations"));
        m_scanCounter = std::make_unique<TrevokHdf5Column>(m_file->id(), "scan_counter", TrevokHdf5Column::Type::Int64);
        m_hostTime = std::make_unique<TrevokHdf5Column>(m_file->id(), "host_time_s", TrevokHdf5Column::Type::Float64);
        m_setIndex = std::make_unique<TrevokHdf5Column>(m_file->id(), "set_index", TrevokHdf5Column::Type::Int64);
    } catch (const std::exception& error) {
        // A throwing constructor never runs the destructor, so the cleanup in fail() is the only
        // one this half-built writer gets.
        fail(error);
    }
}

TrevokStreamFileWriter::~TrevokStreamFileWriter()
{
    discard();
}

void TrevokStreamFileWriter::fail(const std::exception& error)
{
    discard();
    throw TrevokDataFileError("cannot write '" + m_fileName + "': " + error.what());
}

// The returned reference may point into m_row, so it stays valid only until the next call. For
// example, a real part row {1.5, 2} becomes {(1.5,0), (2,0)}.
const std::vector<std::complex<double>>& TrevokStreamFileWriter::values(const TrevokLibDocument::StreamSet& set,
                                                                         size_t index)
{
    if (set.realResults.empty())
        return set.results[index];
    const std::vector<double>& parts = set.realResults[index];
    m_row.assign(parts.begin(), parts.end());
    return m_row;
}

void TrevokStreamFileWriter::startCalculations(const TrevokLibDocument::StreamSet& set)
{
    std::set<std::string> taken;
    // A stream of real parts has no imaginary parts to keep: its rows are real.
    const bool realParts = !set.realResults.empty();
    const size_t count = realParts ? set.realResults.size() : set.results.size();
    for (size_t index = 0; index < count; ++index) {
        const int calculation = static_cast<int>(index);
        const std::vector<std::complex<double>>& values = this->values(set, index);
        const TrevokScriptOutline::Calculation shape = TrevokDataFileParts::calculationShape(m_record, calculation);
        // Decided once from the first set and fixed for the file's lifetime. Real-part streams are
        // never complex; otherwise the calculation's shape or any nonzero imaginary value in the
        // first set makes the rows complex.
        const bool complexValues =
            !realParts && (shape.complexValues || std::any_of(values.begin(), values.end(), [](const std::complex<double>& v) {
                               return v.imag() != 0.0;
                           }));
        Calculation entry{TrevokDataFileParts::createCalculation(*m_calculationGroup, m_document, m_record,
                                                                 calculation, taken),
                          nullptr, nullptr};
        entry.group.setAttribute("complex", complexValues ? 1 : 0);
        // The row width is this first set's point count; later sets of another size are written as
        // zeros in append().
        entry.scans = std::make_unique<TrevokHdf5Rows>(entry.group.id(), "scans", values.size(), complexValues);
        entry.counted = std::make_unique<TrevokHdf5Column>(entry.group.id(), "counted", TrevokHdf5Column::Type::Int64);
        TrevokDataFileParts::writeAxes(entry.group, m_record, calculation, values.size());
        // emplace keeps the first count when several calculations share a camera.
        for (int camera : shape.cameras)
            m_cameraPoints.emplace(camera, values.size());
        m_calculations.push_back(std::move(entry));
    }
    // The photodiode dataset exists only if the first set had values, and its width is fixed from
    // that set.
    if (!set.pdValues.empty())
        m_pdValues = std::make_unique<TrevokHdf5Rows>(m_file->id(), "pd_values", set.pdValues.size(), false);
}

void TrevokStreamFileWriter::append(const TrevokLibDocument::StreamSet& set)
{
    if (!m_open)
        throw TrevokDataFileError("cannot write '" + m_fileName + "': the file is closed");
    const TrevokHdf5Quiet quiet;
    try {
        // m_sets is still 0 until an append succeeds, so the layout is built exactly once, from
        // the first set written.
        if (m_sets == 0)
            startCalculations(set);
        const size_t count = set.realResults.empty() ? set.results.size() : set.realResults.size();
        for (size_t index = 0; index < m_calculations.size() && index < count; ++index) {
            Calculation& calculation = m_calculations[index];
            const std::vector<std::complex<double>>& values = this->values(set, index);
            // A set whose points differ from the first's cannot be a row; it is
            // written as zeros so that the rows stay one per set.
            if (values.size() == calculation.scans->points()) {
                calculation.scans->append(values.data());
            } else {
                const std::vector<std::complex<double>> zeros(calculation.scans->points());
                calculation.scans->append(zeros.data());
            }
            // A set without an entry for this calculation records 0.
            const bool counted = index < set.counted.size() && set.counted[index] != 0;
            calculation.counted->append(static_cast<std::int64_t>(counted ? 1 : 0));
        }
        m_scanCounter->append(static_cast<std::int64_t>(set.scanCounter));
        m_hostTime->append(set.hostTimeSeconds);
        m_setIndex->append(static_cast<std::int64_t>(set.index));
        if (m_pdValues) {
            // Pads or truncates to the first set's width: with width 4 and 2 values, the last two
            // entries are written as 0.
            m_pdRow.assign(m_pdValues->points(), std::complex<double>());
            for (size_t k = 0; k < m_pdRow.size() && k < set.pdValues.size(); ++k)
                m_pdRow[k] = set.pdValues[k];
            m_pdValues->append(m_pdRow.data());
        }
    } catch (const std::exception& error) {
        fail(error);
    }
    // Counted only after every dataset took its row; a failed append has already discarded the
    // file.
    ++m_sets;
    m_skipped += set.skippedBefore;
}

void TrevokStreamFileWriter::finish(double durationSeconds, const std::string& ended)
{
    if (!m_open)
        throw TrevokDataFileError("cannot write '" + m_fileName + "': the file is closed");
    const TrevokHdf5Quiet quiet;
    try {
        for (Calculation& calculation : m_calculations) {
            calculation.scans->flush();
            calculation.counted->flush();
        }
        m_scanCounter->flush();
        m_hostTime->flush();
        m_setIndex->flush();
        if (m_pdValues)
            m_pdValues->flush();
        TrevokRunRecord record = m_record;
        record.durationSeconds = durationSeconds;
        // Clamped to int: 3,000,000,000 sets become 2147483647.
        record.scansRequested = static_cast<int>(std::min<std::int64_t>(m_sets + m_skipped, 0x7FFFFFFF));
        TrevokDataFileParts::writeRoot(*m_file, record);
        m_file->setAttribute("recording", "stream");
        m_file->setAttribute("policy", m_policy == TrevokLibDocument::StreamEverySet ? "every_set" : "latest_set");
        m_file->setAttribute("sets", m_sets);
        m_file->setAttribute("sets_skipped", m_skipped);
        m_file->setAttribute("ended", ended);
        TrevokDataFileParts::writeInstruments(*m_file, m_document, m_cameraPoints);
        TrevokDataFileParts::writeSettings(*m_file, record);
        // The datasets and groups are released before the file itself is closed.
        m_calculations.clear();
        m_scanCounter.reset();
        m_hostTime.reset();
        m_setIndex.reset();
        m_pdValues.reset();
        m_calculationGroup.reset();
        // A failed close goes to fail(), which removes the temporary file.
        if (!m_file->handle().close())
            throw TrevokDataFileError("HDF5 could not complete the file");
        m_file.reset();
    } catch (const std::exception& error) {
        fail(error);
    }
    if (std::rename(m_temporary.c_str(), m_fileName.c_str()) != 0) {
        // errno is saved before discard(), whose calls may overwrite it.
        const int error = errno;
        discard();
        throw TrevokDataFileError("cannot write '" + m_fileName + "': " + std::strerror(error), error);
    }
    // Cleared only after the rename, so the destructor's discard() finds the writer closed and
    // leaves the finished file in place.
    m_open = false;
}

void TrevokStreamFileWriter::discard()
{
    // Repeated calls, and calls after finish(), do nothing.
    if (!m_open)
        return;
    m_open = false;
    const TrevokHdf5Quiet quiet;
    m_calculations.clear();
    m_scanCounter.reset();
    m_hostTime.reset();
    m_setIndex.reset();
    m_pdValues.reset();
    m_calculationGroup.reset();
    m_file.reset();
    // The result is ignored; a temporary file that was never created leaves nothing to remove.
    std::remove(m_temporary.c_str());
}
