/*
 * Creates a one-dimensional HDF5 dataset that grows, and appends values to it in batches. The
 * constructor creates an empty chunked dataset with no size limit. append stores each value's bit
 * pattern in m_gathered and flushes when ChunkValues have gathered. flush extends the dataset and
 * writes the gathered values at its end. The caller must call flush at the end, or the last
 * partial batch is lost.
 */
#include "TrevokHdf5Column.h"

#include <cstring>

TrevokHdf5Column::TrevokHdf5Column(hid_t parent, const std::string& name, Type type)
    : TrevokHdf5Object(TrevokHdf5Handle()), m_name(name), m_type(type)
{
    const std::string what = "create the dataset \"" + name + "\"";
    // Starts with zero values and an unlimited maximum, which HDF5 allows only for chunked
    // datasets, hence the chunk property.
    const hsize_t dimensions[1] = {0};
    const hsize_t maximum[1] = {H5S_UNLIMITED};
    const TrevokHdf5Handle space(H5Screate_simple(1, dimensions, maximum), what);
    const TrevokHdf5Handle properties(H5Pcreate(H5P_DATASET_CREATE), what);
    // ChunkValues is 131072 values of 8 bytes, which makes 1 MiB per chunk.
    const hsize_t chunk[1] = {ChunkValues};
    TrevokHdf5Handle::check(H5Pset_chunk(properties.id(), 1, chunk), what);
    const hid_t fileType = type == Type::Int64 ? H5T_STD_I64LE : H5T_IEEE_F64LE;
    handle() = TrevokHdf5Handle(
        H5Dcreate2(parent, name.c_str(), fileType, space.id(), H5P_DEFAULT, properties.id(), H5P_DEFAULT), what);
    m_gathered.reserve(ChunkValues);
}

void TrevokHdf5Column::append(std::int64_t value)
{
    // A value of the other type is converted to the column's type; a double converted to int64
    // truncates toward zero, so 2.9 becomes 2.
    if (m_type == Type::Float64) {
        append(static_cast<double>(value));
        return;
    }
    // Copying the bits with memcpy lets one vector hold both types; H5Dwrite then reads them as
    // the column's native type.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    m_gathered.push_back(bits);
    if (m_gathered.size() == ChunkValues)
        flush();
}

void TrevokHdf5Column::append(double value)
{
    if (m_type == Type::Int64) {
        append(static_cast<std::int64_t>(value));
        return;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    m_gathered.push_back(bits);
    if (m_gathered.size() == ChunkValues)
        flush();
}

void TrevokHdf5Column::flush()
{
    if (m_gathered.empty())
        return;
    const std::string what = "write the dataset \"" + m_name + "\"";
    // For example, with 131072 values written and 10 gathered, the extent grows to 131082 and the
    // hyperslab selects 10 values starting at 131072.
    const hsize_t total[1] = {m_written + m_gathered.size()};
    TrevokHdf5Handle::check(H5Dset_extent(id(), total), what);
    const TrevokHdf5Handle fileSpace(H5Dget_space(id()), what);
    const hsize_t start[1] = {m_written};
    const hsize_t count[1] = {m_gathered.size()};
    TrevokHdf5Handle::check(H5Sselect_hyperslab(fileSpace.id(), H5S_SELECT_SET, start, nullptr, count, nullptr), what);
    const TrevokHdf5Handle memorySpace(H5Screate_simple(1, count, nullptr), what);
    const hid_t memoryType = m_type == Type::Int64 ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE;
    TrevokHdf5Handle::check(
        H5Dwrite(id(), memoryType, memorySpace.id(), fileSpace.id(), H5P_DEFAULT, m_gathered.data()), what);
    m_written += m_gathered.size();
    m_gathered.clear();
}
