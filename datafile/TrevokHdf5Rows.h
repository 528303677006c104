// A dataset that grows by rows: shape (rows, points), float64 or complex128,
// unlimited in rows and stored in chunks of whole rows of about 1 MiB. Rows
// are gathered into a chunk in memory and written a chunk at a time, so the
// file holds the values and the chunk index and nothing else, whatever the
// number of rows. Continuous recording appends to it as scans arrive.
//
// flush() writes the rows still gathered; rows not flushed are lost when it
// is destroyed.
#ifndef TREVOKHDF5ROWS_H
#define TREVOKHDF5ROWS_H

#include "TrevokHdf5Object.h"

#include <complex>
#include <vector>

class TrevokHdf5Rows : public TrevokHdf5Object
{
public:
    static constexpr size_t ChunkBytes = 1 << 20;

    // An empty dataset `name` under `parent` of rows of `points` values.
    TrevokHdf5Rows(hid_t parent, const std::string& name, size_t points, bool complexValues);

    // One row of `points` values; a float64 dataset keeps their real parts.
    void append(const std::complex<double>* row);
    void flush();

    size_t points() const { return m_points; }
    bool complexValues() const { return m_complexValues; }
    // Rows appended so far, flushed or not.
    size_t rows() const { return m_written + m_gathered; }
    size_t rowsPerChunk() const { return m_rowsPerChunk; }

private:
    std::string m_name;
    size_t m_points;
    bool m_complexValues;
    size_t m_rowsPerChunk;
    size_t m_written = 0;
    size_t m_gathered = 0;
    std::vector<double> m_buffer; // m_rowsPerChunk rows, two doubles per complex value
    TrevokHdf5Handle m_memoryType;
};

#endif
