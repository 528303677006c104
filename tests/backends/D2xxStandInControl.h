// The stand-in D2XX library's test controls (standin/D2xxStandIn.cpp), and
// the D2XX backend loaded from it on a bench file of the test's own.
#ifndef D2XXSTANDINCONTROL_H
#define D2XXSTANDINCONTROL_H

#include "USBD2xxBackend.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class D2xxStandInControl
{
public:
    // Loads the stand-in at `library` (it stays loaded, as the backend keeps it).
    explicit D2xxStandInControl(const std::string& library)
    {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        m_fault = reinterpret_cast<FaultFunction>(dlsym(handle, "TrevokD2xxStandIn_fault"));
        m_setImage = reinterpret_cast<ImageFunction>(dlsym(handle, "TrevokD2xxStandIn_setEepromImage"));
    }

    bool isValid() const { return m_fault && m_setImage; }

    // A fault of the chip with that serial number on the stand-in's bench.
    unsigned long fault(const char* serial, const char* kind, unsigned value = 1) const
    {
        return m_fault(serial, kind, value);
    }
    // The EEPROM image the chip shows through FT_ReadEE; none: its own.
    void setEepromImage(const char* serial, const std::vector<std::uint8_t>& image) const
    {
        m_setImage(serial, image.data(), static_cast<unsigned>(image.size()));
    }

private:
    using FaultFunction = unsigned long (*)(const char*, const char*, unsigned);
    using ImageFunction = unsigned long (*)(const char*, const unsigned char*, unsigned);
    FaultFunction m_fault = nullptr;
    ImageFunction m_setImage = nullptr;
};

#endif
