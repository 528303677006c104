// HDF5 prints its error stack to standard error by default; the writers
// report failures themselves. Restores the previous handler when done.
#ifndef TREVOKHDF5QUIET_H
#define TREVOKHDF5QUIET_H

#include <hdf5.h>

class TrevokHdf5Quiet
{
public:
    TrevokHdf5Quiet()
    {
        H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~TrevokHdf5Quiet() { H5Eset_auto2(H5E_DEFAULT, m_function, m_data); }
    TrevokHdf5Quiet(const TrevokHdf5Quiet&) = delete;
    TrevokHdf5Quiet& operator=(const TrevokHdf5Quiet&) = delete;

private:
    H5E_auto2_t m_function = nullptr;
    void* m_data = nullptr;
};

#endif
