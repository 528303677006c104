// Chips of a virtual bus presented as USB devices (SimUsbTestbed) and
// reached through the libftdi backend, as a program on a machine with the
// real chips reaches them. Add chips to m_bus, then call startEmulation().
#ifndef USBEMULATIONFIXTURE_H
#define USBEMULATIONFIXTURE_H

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimUsbTestbed.h"
#include "USBLibFtdiBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class UsbEmulationFixture : public ::testing::Test
{
protected:
    using Handle = USBIFtdiBackend::Handle;

    void TearDown() override
    {
        // The backend closes its handles before the devices go.
        m_backend.reset();
        m_testbed.reset();
    }

    void startEmulation()
    {
        m_testbed = std::make_unique<SimUsbTestbed>(m_bus);
        ASSERT_TRUE(m_testbed->isValid()) << m_testbed->errorText().toStdString();
        m_backend = std::make_shared<USBLibFtdiBackend>();
    }

    std::vector<USBIFtdiBackend::NodeInfo> list(USBIFtdiBackend& backend)
    {
        unsigned count = 0;
        EXPECT_EQ(USBIFtdiBackend::Ok, backend.createDeviceInfoList(&count));
        std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
        unsigned filled = 0;
        EXPECT_EQ(USBIFtdiBackend::Ok, backend.getDeviceInfoList(nodes.data(), count, &filled));
        nodes.resize(filled);
        return nodes;
    }
    std::vector<USBIFtdiBackend::NodeInfo> list() { return list(*m_backend); }

    // Lists the devices and opens the entry with that serial-number text.
    Handle openSerial(const std::string& serial, USBIFtdiBackend* backend = nullptr)
    {
        USBIFtdiBackend& used = backend ? *backend : *m_backend;
        const std::vector<USBIFtdiBackend::NodeInfo> nodes = list(used);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (serial != std::string(nodes[i].serialNumber, strnlen(nodes[i].serialNumber, sizeof(nodes[i].serialNumber))))
                continue;
            Handle handle = 0;
            const int status = used.open(static_cast<int>(i), &handle);
            EXPECT_EQ(USBIFtdiBackend::Ok, status) << "opening " << serial;
            return handle;
        }
        ADD_FAILURE() << serial << " is not listed";
        return 0;
    }

    // Reads exactly `count` bytes, waiting at most `timeoutMs` for them.
    std::string readBytes(Handle handle, unsigned count, unsigned timeoutMs = 5000)
    {
        EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(handle, timeoutMs, timeoutMs));
        std::string bytes(count, '\0');
        unsigned arrived = 0;
        EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->read(handle, &bytes[0], count, &arrived));
        bytes.resize(arrived);
        return bytes;
    }

    void writeBytes(Handle handle, const std::string& bytes)
    {
        unsigned written = 0;
        ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->write(handle, bytes.data(), static_cast<unsigned>(bytes.size()), &written));
        ASSERT_EQ(bytes.size(), written);
    }

    std::shared_ptr<SimFtdiBus> m_bus = std::make_shared<SimFtdiBus>();
    std::unique_ptr<SimUsbTestbed> m_testbed;
    std::shared_ptr<USBLibFtdiBackend> m_backend;
};

#endif
