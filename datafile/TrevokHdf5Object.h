// An open HDF5 file, group or dataset, to which attributes are attached.
// Texts are stored as variable-length UTF-8 strings, which h5py reads as
// str; a text that is not valid UTF-8 is taken as Latin-1 and converted.
#ifndef TREVOKHDF5OBJECT_H
#define TREVOKHDF5OBJECT_H

#include "TrevokHdf5Handle.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TrevokHdf5Object
{
public:
    explicit TrevokHdf5Object(TrevokHdf5Handle handle) : m_handle(std::move(handle)) {}

    hid_t id() const { return m_handle.id(); }
    TrevokHdf5Handle& handle() { return m_handle; }

    void setAttribute(const std::string& name, const std::string& value);
    void setAttribute(const std::string& name, const char* value) { setAttribute(name, std::string(value)); }
    void setAttribute(const std::string& name, double value);
    void setAttribute(const std::string& name, std::int64_t value);
    void setAttribute(const std::string& name, int value) { setAttribute(name, static_cast<std::int64_t>(value)); }
    void setAttribute(const std::string& name, const std::vector<std::int64_t>& values);

    // Complex values as h5py reads them into complex128: a compound of two
    // float64 named "r" and "i", the layout of std::complex<double>.
    static TrevokHdf5Handle complexType();
    // The text as valid UTF-8.
    static std::string utf8(const std::string& text);

private:
    void write(const std::string& name, hid_t fileType, hid_t memoryType, hid_t space, const void* data);

    TrevokHdf5Handle m_handle;
};

#endif
