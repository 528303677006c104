// Owns one HDF5 identifier (file, group, dataset, dataspace, type, property
// list or attribute) and closes it with the function that fits its kind.
// A failed HDF5 call returns a negative identifier: taking one throws
// TrevokDataFileError naming what was being done.
#ifndef TREVOKHDF5HANDLE_H
#define TREVOKHDF5HANDLE_H

#include <hdf5.h>

#include <string>

class TrevokHdf5Handle
{
public:
    TrevokHdf5Handle() = default;
    // Takes `id`, which `what` describes for the error when it is negative.
    TrevokHdf5Handle(hid_t id, const std::string& what);
    ~TrevokHdf5Handle();
    TrevokHdf5Handle(TrevokHdf5Handle&& other) noexcept;
    TrevokHdf5Handle& operator=(TrevokHdf5Handle&& other) noexcept;
    TrevokHdf5Handle(const TrevokHdf5Handle&) = delete;
    TrevokHdf5Handle& operator=(const TrevokHdf5Handle&) = delete;

    hid_t id() const { return m_id; }
    // Closes now and reports whether the close succeeded (a file's close
    // writes what HDF5 still holds).
    bool close();

    // Throws TrevokDataFileError with `what` when an HDF5 call returned a negative status.
    static void check(herr_t status, const std::string& what);

private:
    hid_t m_id = H5I_INVALID_HID;
};

#endif
