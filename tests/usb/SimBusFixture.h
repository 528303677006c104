// A fresh virtual FTDI bus installed as the process's backend for each test.
#ifndef SIMBUSFIXTURE_H
#define SIMBUSFIXTURE_H

#include "SimFtdiBus.h"
#include "SimInstrument.h"
#include "USBFtdiBackendRegistry.h"

#include <gtest/gtest.h>

#include <memory>

class SimBusFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
    }
    void TearDown() override { USBFtdiBackendRegistry::install(nullptr); }

    // An instrument on a chip of the given type.
    std::shared_ptr<SimFtdiChip> attach(int chipType, const char* serialNumber,
                                        std::shared_ptr<SimInstrument>* instrument = nullptr,
                                        int firmwareMajor = 6, int firmwareMinor = 3)
    {
        auto created = std::make_shared<SimInstrument>(QString::fromLatin1(serialNumber),
                                                       QStringLiteral("Line camera"), firmwareMajor, firmwareMinor);
        if (instrument)
            *instrument = created;
        return m_bus->attach(chipType, created);
    }

    std::shared_ptr<SimFtdiBus> m_bus;
};

#endif
