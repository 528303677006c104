// Sets the variables that choose the FTDI backend for one test and makes the
// process choose its backend anew from them; the test's end clears them.
#ifndef BACKENDENVIRONMENT_H
#define BACKENDENVIRONMENT_H

#include "TrevokLibBackendSelection.h"
#include "USBFtdiBackendRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class BackendEnvironment : public testing::Test
{
public:
    using Assignments = std::vector<std::pair<const char*, std::string>>;

    void choose(const Assignments& assignments)
    {
        clear();
        for (const auto& [name, value] : assignments)
            setenv(name, value.c_str(), 1);
        TrevokLibBackendSelection::install();
        USBFtdiBackendRegistry::install(nullptr);
    }

    void TearDown() override
    {
        clear();
        USBFtdiBackendRegistry::install(nullptr);
    }

private:
    static void clear()
    {
        for (const char* name :
             {"TREVOK_SIMULATION", "TREVOK_FTDI_BACKEND", "TREVOK_D2XX_LIBRARY", "TREVOK_D2XX_STANDIN_BENCH"})
            unsetenv(name);
    }
};

#endif
