/*
 * Creates a two-dimensional chunked dataset with zero rows and a fixed number of points per row.
 * append copies each row into the next slot of m_buffer and calls flush once m_rowsPerChunk rows
 * are gathered. flush grows the extent by the gathered rows, selects them as a hyperslab and
 * writes the buffer there. m_written counts rows already in the file and m_gathered counts rows
 * waiting in memory.
 */
#include "TrevokHdf5Rows.h"

#include <algorithm>

namespace {

TrevokHdf5Handle createDataset(hid_t parent, const std::string& name, hsize_t points, hsize_t rowsPerChunk,
                               hid_t fileType)
{
    const std::string what = "create the dataset \"" + name + "\"";
    const hsize_t dimensions[2] = {0, points};
    const hsize_t maximum[2] = {H5S_UNLIMITED, points};
    const TrevokHdf5Handle space(H5Screate_simple(2, dimensions, maximum), what);
    const TrevokHdf5Handle properties(H5Pcreate(H5P_DATASET_CREATE), what);
    // HDF5 does not allow a chunk dimension of zero, so a dataset of zero points still gets a
    // chunk one column wide.
    const hsize_t chunk[2] = {rowsPerChunk, std::max<hsize_t>(points, 1)};
    TrevokHdf5Handle::check(H5Pset_chunk(properties.id(), 2, chunk), what);
    return TrevokHdf5Handle(
        H5Dcreate2(parent, name.c_str(), fileType, space.id(), H5P_DEFAULT, properties.id(), H5P_DEFAULT), what);
}

} // namespace

// Rows per chunk is ChunkBytes divided by a row's bytes, with a minimum of 1. For example, 1000
// real points take 8000 bytes, giving 1048576 / 8000 = 131 rows. A row larger than 1 MiB gets one
// row per chunk.
TrevokHdf5Rows::TrevokHdf5Rows(hid_t parent, const std::string& name, size_t points, bool complexValues)
    : TrevokHdf5Object(TrevokHdf5Handle()),
      m_name(name),
      m_points(points),
      m_complexValues(complexValues),
      m_rowsPerChunk(std::max<size_t>(1, ChunkBytes / (std::max<size_t>(points, 1) * (complexValues ? 16 : 8)))),
      m_buffer(m_rowsPerChunk * points * (complexValues ? 2 : 1))
{
    if (complexValues) {
        m_memoryType = complexType();
    } else {
        m_memoryType = TrevokHdf5Handle(H5Tcopy(H5T_NATIVE_DOUBLE), "copy a type");
    }
    const TrevokHdf5Handle fileType(complexValues ? H5Tcopy(m_memoryType.id()) : H5Tcopy(H5T_IEEE_F64LE),
                                    "copy a type");
    // The base class was built with an empty handle. The created dataset is moved in only after
    // the memory type exists.
    handle() = createDataset(parent, name, points, m_rowsPerChunk, fileType.id());
}

void TrevokHdf5Rows::append(const std::complex<double>* row)
{
    double* out = m_buffer.data() + m_gathered * m_points * (m_complexValues ? 2 : 1);
    if (m_complexValues) {
        // std::complex<double> is laid out as two doubles, real then imaginary. The row therefore
        // copies as 2 * m_points doubles in the order the compound type expects.
        std::copy(reinterpret_cast<const double*>(row), reinterpret_cast<const double*>(row + m_points), out);
    } else {
        for (size_t i = 0; i < m_points; ++i)
            out[i] = row[i].real();
    }
    if (++m_gathered == m_rowsPerChunk)
        flush();
}

void TrevokHdf5Rows::flush()
{
    if (m_gathered == 0)
        return;
    const std::string what = "write the dataset \"" + m_name + "\"";
    const hsize_t total[2] = {m_written + m_gathered, m_points};
    TrevokHdf5Handle::check(H5Dset_extent(id(), total), what);
    const TrevokHdf5Handle fileSpace(H5Dget_space(id()), what);
    const hsize_t start[2] = {m_written, 0};
    const hsize_t count[2] = {m_gathered, m_points};
    TrevokHdf5Handle::check(H5Sselect_hyperslab(fileSpace.id(), H5S_SELECT_SET, start, nullptr, count, nullptr), what);
    const TrevokHdf5Handle memorySpace(H5Screate_simple(2, count, nullptr), what);
    // With zero points there is nothing to transfer. The extent still grows, so the row count
    // stays right.
    if (m_points > 0)
        TrevokHdf5Handle::check(
            H5Dwrite(id(), m_memoryType.id(), memorySpace.id(), fileSpace.id(), H5P_DEFAULT, m_buffer.data()), what);
    m_written += m_gathered;
    m_gathered = 0;
}
