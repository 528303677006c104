/*
 * Creates an HDF5 file and returns its root group, makes child groups that track and index link
 * creation order, and writes whole one-dimensional datasets from vectors of doubles, complex
 * values or 64-bit integers. Each writeValues picks a little-endian file type and the matching
 * native memory type and passes both to write. write sizes a dataspace from the element count,
 * creates the dataset and writes it. Every identifier sits in a TrevokHdf5Handle, so a negative
 * result throws and temporaries close on leaving scope.
 */
#include "TrevokHdf5Group.h"

TrevokHdf5Group TrevokHdf5Group::createFile(const std::string& fileName)
{
    return TrevokHdf5Group(
        TrevokHdf5Handle(H5Fcreate(fileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "create the file"));
}

TrevokHdf5Group TrevokHdf5Group::createGroup(const std::string& name)
{
    const std::string what = "create the group \"" + name + "\"";
    // Readers list the members in the order they were written (calculations by index).
    const TrevokHdf5Handle properties(H5Pcreate(H5P_GROUP_CREATE), what);
    TrevokHdf5Handle::check(
        H5Pset_link_creation_order(properties.id(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED), what);
    return TrevokHdf5Group(
        TrevokHdf5Handle(H5Gcreate2(id(), name.c_str(), H5P_DEFAULT, properties.id(), H5P_DEFAULT), what));
}

TrevokHdf5Object TrevokHdf5Group::writeValues(const std::string& name, const std::vector<double>& values)
{
    return write(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.size(), values.data());
}

TrevokHdf5Object TrevokHdf5Group::writeValues(const std::string& name, const std::vector<std::complex<double>>& values)
{
    // The one compound type serves as both file and memory type, so values are stored in native
    // double layout. The handle closes the type once write returns.
    const TrevokHdf5Handle type = complexType();
    return write(name, type.id(), type.id(), values.size(), values.data());
}

TrevokHdf5Object TrevokHdf5Group::writeValues(const std::string& name, const std::vector<std::int64_t>& values)
{
    return write(name, H5T_STD_I64LE, H5T_NATIVE_INT64, values.size(), values.data());
}

TrevokHdf5Object TrevokHdf5Group::write(const std::string& name, hid_t fileType, hid_t memoryType, size_t count,
                                        const void* data)
{
    const std::string what = "write the dataset \"" + name + "\"";
    const hsize_t size = count;
    const TrevokHdf5Handle space(H5Screate_simple(1, &size, nullptr), what);
    TrevokHdf5Object dataset(TrevokHdf5Handle(
        H5Dcreate2(id(), name.c_str(), fileType, space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), what));
    // An empty vector still gives a zero-length dataset. The transfer is skipped because there is
    // nothing to write, and data() of an empty vector may be null.
    if (count > 0)
        TrevokHdf5Handle::check(H5Dwrite(dataset.id(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), what);
    return dataset;
}
