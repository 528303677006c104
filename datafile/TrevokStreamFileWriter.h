// Records a stream (TrevokLibDocument::startStream) as an HDF5 data file
// (docs/data-files.md): per calculation a `scans` dataset that grows by one
// row per scan set and a `counted` column, and per set the scan counter,
// the host time and the set's number, with the axes, instruments, settings
// and script as a run's file has them.
//
// The file grows as FILE.tmp beside FILE; finish() completes it and gives it
// the final name. A writer destroyed unfinished removes the temporary file,
// so an older FILE stays as it was. Memory stays bounded: each dataset
// gathers about 1 MiB before it writes.
#ifndef TREVOKSTREAMFILEWRITER_H
#define TREVOKSTREAMFILEWRITER_H

#include "TrevokHdf5Column.h"
#include "TrevokHdf5Group.h"
#include "TrevokHdf5Rows.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecord.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TrevokStreamFileWriter
{
public:
    // Creates FILE.tmp. Throws TrevokDataFileError when it cannot be written.
    TrevokStreamFileWriter(const std::string& fileName, const TrevokLibDocument& document,
                           const TrevokRunRecord& record, TrevokLibDocument::StreamPolicy policy);
    ~TrevokStreamFileWriter();
    TrevokStreamFileWriter(const TrevokStreamFileWriter&) = delete;
    TrevokStreamFileWriter& operator=(const TrevokStreamFileWriter&) = delete;

    // Appends one set. Throws TrevokDataFileError when the file cannot be written.
    void append(const TrevokLibDocument::StreamSet& set);
    // Writes the closing attributes (how long it streamed, how it ended),
    // closes the file and renames it to its final name.
    void finish(double durationSeconds, const std::string& ended);
    // Removes the temporary file; nothing is left under either name.
    void discard();

    std::int64_t sets() const { return m_sets; }
    std::int64_t skipped() const { return m_skipped; }
    const std::string& fileName() const { return m_fileName; }

private:
    struct Calculation
    {
        TrevokHdf5Group group;
        std::unique_ptr<TrevokHdf5Rows> scans;
        std::unique_ptr<TrevokHdf5Column> counted;
    };

    void startCalculations(const TrevokLibDocument::StreamSet& set);
    // A calculation's values in the set, complex as the rows take them: a
    // stream of real parts has them widened into m_row.
    const std::vector<std::complex<double>>& values(const TrevokLibDocument::StreamSet& set, size_t index);
    // Rethrows a failure as TrevokDataFileError naming the file.
    [[noreturn]] void fail(const std::exception& error);

    std::string m_fileName;
    std::string m_temporary;
    const TrevokLibDocument& m_document;
    TrevokRunRecord m_record;
    TrevokLibDocument::StreamPolicy m_policy;
    std::unique_ptr<TrevokHdf5Group> m_file;
    std::unique_ptr<TrevokHdf5Group> m_calculationGroup;
    std::vector<Calculation> m_calculations;
    std::unique_ptr<TrevokHdf5Column> m_scanCounter;
    std::unique_ptr<TrevokHdf5Column> m_hostTime;
    std::unique_ptr<TrevokHdf5Column> m_setIndex;
    std::unique_ptr<TrevokHdf5Rows> m_pdValues; // when the set-up has photodiode channels
    std::vector<std::complex<double>> m_pdRow;  // one set's values, as the rows take them
    std::vector<std::complex<double>> m_row;    // the same for a calculation's real parts
    std::map<int, size_t> m_cameraPoints;
    std::int64_t m_sets = 0;
    std::int64_t m_skipped = 0;
    bool m_open = false;
};

#endif
