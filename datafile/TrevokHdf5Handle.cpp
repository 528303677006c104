/*
 * Keeps each HDF5 identifier owned by exactly one handle. Construction rejects a negative
 * identifier by throwing, moves pass ownership and leave the source invalid, and close picks the
 * closing call from the identifier's runtime type.
 */
#include "TrevokHdf5Handle.h"

#include "TrevokDataFileError.h"

#include <utility>

TrevokHdf5Handle::TrevokHdf5Handle(hid_t id, const std::string& what) : m_id(id)
{
    if (id < 0)
        throw TrevokDataFileError("HDF5 could not " + what);
}

TrevokHdf5Handle::~TrevokHdf5Handle()
{
    close();
}

TrevokHdf5Handle::TrevokHdf5Handle(TrevokHdf5Handle&& other) noexcept : m_id(std::exchange(other.m_id, H5I_INVALID_HID))
{
}

TrevokHdf5Handle& TrevokHdf5Handle::operator=(TrevokHdf5Handle&& other) noexcept
{
    if (this != &other) {
        close();
        // The source is left invalid so that its destructor's close returns at once instead of
        // closing the same identifier a second time.
        m_id = std::exchange(other.m_id, H5I_INVALID_HID);
    }
    return *this;
}

bool TrevokHdf5Handle::close()
{
    if (m_id < 0)
        return true;
    // The member is cleared before closing, so a failed close is not retried by the destructor.
    const hid_t id = std::exchange(m_id, H5I_INVALID_HID);
    switch (H5Iget_type(id)) {
    case H5I_FILE:
        return H5Fclose(id) >= 0;
    case H5I_GROUP:
        return H5Gclose(id) >= 0;
    case H5I_DATASET:
        return H5Dclose(id) >= 0;
    case H5I_DATASPACE:
        return H5Sclose(id) >= 0;
    case H5I_DATATYPE:
        return H5Tclose(id) >= 0;
    case H5I_ATTR:
        return H5Aclose(id) >= 0;
    case H5I_GENPROP_LST:
        return H5Pclose(id) >= 0;
    default:
        return H5Idec_ref(id) >= 0;
    }
}

void TrevokHdf5Handle::check(herr_t status, const std::string& what)
{
    if (status < 0)
        throw TrevokDataFileError("HDF5 could not " + what);
}
