// An open HDF5 file or group: makes child groups and writes whole
// one-dimensional datasets. The file's own object is its root group.
#ifndef TREVOKHDF5GROUP_H
#define TREVOKHDF5GROUP_H

#include "TrevokHdf5Object.h"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

class TrevokHdf5Group : public TrevokHdf5Object
{
public:
    using TrevokHdf5Object::TrevokHdf5Object;

    // Creates (truncates) the file `fileName`; the group is its root.
    static TrevokHdf5Group createFile(const std::string& fileName);

    TrevokHdf5Group createGroup(const std::string& name);
    // float64, complex128 and int64 datasets of the values.
    TrevokHdf5Object writeValues(const std::string& name, const std::vector<double>& values);
    TrevokHdf5Object writeValues(const std::string& name, const std::vector<std::complex<double>>& values);
    TrevokHdf5Object writeValues(const std::string& name, const std::vector<std::int64_t>& values);

private:
    TrevokHdf5Object write(const std::string& name, hid_t fileType, hid_t memoryType, size_t count, const void* data);
};

#endif
