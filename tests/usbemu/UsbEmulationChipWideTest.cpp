// What holds for a whole emulated chip: its EEPROM, which the libftdi
// backend (through the emulated USB device) and the D2XX backend (through
// the stand-in D2XX library, FT_ReadEE) read alike, and its USB reset,
// which the library makes once per chip with the chip's other interface
// released first.
#include "SimBench.h"
#include "SimInstrument.h"
#include "USBD2xxBackend.h"
#include "USBDevice.h"
#include "USBDriver.h"
#include "USBFtdiBackendRegistry.h"
#include "USBPacketProtocol.h"
#include "UsbEmulationFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using B = USBIFtdiBackend;

class UsbEmulationChipWideTest : public UsbEmulationFixture
{
protected:
    void TearDown() override
    {
        unsetenv("TREVOK_D2XX_STANDIN_BENCH");
        USBFtdiBackendRegistry::install(nullptr);
        UsbEmulationFixture::TearDown();
    }
};

struct ReadSerial
{
    int status = -1;
    std::string text;
};

// Opens the interface listed under `serial` and reads its EEPROM serial number.
ReadSerial readListed(B& backend, const std::string& serial)
{
    ReadSerial read;
    unsigned count = 0;
    backend.createDeviceInfoList(&count);
    std::vector<B::NodeInfo> nodes(count);
    backend.getDeviceInfoList(nodes.data(), count, &count);
    for (unsigned i = 0; i < count; ++i) {
        if (serial != std::string(nodes[i].serialNumber, strnlen(nodes[i].serialNumber, B::SerialNumberSize)))
            continue;
        B::Handle handle = 0;
        read.status = backend.open(static_cast<int>(i), &handle);
        if (read.status != B::Ok)
            return read;
        char text[64] = {};
        unsigned length = 0;
        const auto layout = static_cast<B::EepromLayout>(B::eepromLayoutOf(nodes[i].type));
        read.status = backend.readEepromSerialNumber(handle, layout, text, sizeof(text), &length);
        read.text.assign(text, length);
        backend.close(handle);
        return read;
    }
    ADD_FAILURE() << serial << " is not listed";
    return read;
}

TEST_F(UsbEmulationChipWideTest, TheLibftdiAndD2xxBackendsReadTheSameEepromSerialNumbers)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString benchFile = directory.filePath(QStringLiteral("chips.json"));
    QFile file(benchFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"instruments": [
        {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0", "chip": "FT232H"},
        {"kind": "camera", "serial": "KWBP018010002", "firmware": "8.0"},
        {"kind": "camera", "serial": "KWBP012010003", "firmware": "1.0", "chip": "FT-X"},
        {"kind": "camera", "serial": "KWBP012010004", "firmware": "1.0", "chip": "FT232R", "eepromSerial": "KWBP012019999"},
        {"kind": "pd", "serial": "KWBP006010005", "eepromSerial": "garbage"}]})");
    file.close();
    // The libftdi backend on the bench's chips as USB devices; the D2XX
    // backend on a bench of its own, built from the same file.
    const std::shared_ptr<B> bench = SimBench::backendFromFile(benchFile);
    m_bus = std::shared_ptr<SimFtdiBus>(bench, dynamic_cast<SimFtdiBus*>(bench.get()));
    ASSERT_TRUE(m_bus);
    startEmulation();
    setenv("TREVOK_D2XX_STANDIN_BENCH", benchFile.toLocal8Bit().constData(), 1);
    std::string error;
    const auto d2xx = USBD2xxBackend::load(TREVOK_D2XX_STANDIN, &error);
    ASSERT_TRUE(d2xx) << error;

    const struct
    {
        const char* listed;
        const char* eeprom;
    } cases[] = {{"KWBP012010001", "KWBP012010001"}, {"KWBP018010002A", "KWBP018010002"},
                 {"KWBP018010002B", "KWBP018010002"}, {"KWBP012010003", "KWBP012010003"},
                 {"KWBP012010004", "KWBP012019999"}, {"KWBP006010005", "garbage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        const ReadSerial throughLibftdi = readListed(*m_backend, c.listed);
        const ReadSerial throughD2xx = readListed(*d2xx, c.listed);
        EXPECT_EQ(B::Ok, throughLibftdi.status);
        EXPECT_EQ(c.eeprom, throughLibftdi.text);
        EXPECT_EQ(throughLibftdi.status, throughD2xx.status);
        EXPECT_EQ(throughLibftdi.text, throughD2xx.text);
    }
}

TEST_F(UsbEmulationChipWideTest, AChipIsResetOnceWithItsOtherInterfaceReleasedFirst)
{
    // A reset through one interface reaches every interface still claimed;
    // the library resets an FT2232H once, through its command interface B.
    auto chip = m_bus->attach(B::ChipFT2232H, std::make_shared<SimInstrument>(QStringLiteral("KWBP018010001"),
                                                                               QStringLiteral("Line camera"), 8, 0));
    startEmulation();
    USBFtdiBackendRegistry::install(m_backend);
    const USBDriver::DeviceList devices = USBDriver::listDevices(m_backend, true);
    ASSERT_EQ(1, devices.count());
    const std::shared_ptr<USBDevice> device = devices.first();
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    ASSERT_TRUE(driver.open(device, 500000).isOk());

    device->resetPorts();
    EXPECT_EQ(0, chip->settings(SimFtdiChip::PortA).portResetCount);
    EXPECT_EQ(1, chip->settings(SimFtdiChip::PortB).portResetCount);
    EXPECT_TRUE(m_testbed->waitUntilPortsClosed(chip, std::chrono::seconds(5)));
    driver.close();

    // Opened again, the device works as before.
    ASSERT_TRUE(driver.open(device, 500000).isOk());
    driver.close();
    EXPECT_EQ(0, m_backend->openHandleCount());
}

} // namespace
