/*
 * Drives Bootloader's device-information read and reset against a simulated FTDI bus and
 * instrument, so no hardware is needed. The fixture installs the simulated bus in
 * USBFtdiBackendRegistry so USBDriver::listDevices finds the one attached chip and opens it. It
 * then clears the chip's recorded host bytes and configuration log, so each test sees only what
 * Bootloader itself sends. Tests check the returned USBResult, the instrument's request log and
 * the firmware version held by the driver's device, which a successful information read updates
 * and a failed one leaves alone.
 */
#include "Bootloader.h"
#include "BootloaderCommRequest.h"
#include "SimFtdiBus.h"
#include "SimInstrument.h"
#include "USBDriver.h"
#include "USBFtdiBackendRegistry.h"
#include "USBPacketProtocol.h"

#include <gtest/gtest.h>

namespace {

// A camera with firmware 6.3 on an FT2232H, opened through a driver.
class BootloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh bus per test keeps attached chips and recorded traffic from leaking between
        // tests.
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
        // Serial number, description and firmware 6.3 are the values the information-read test
        // expects back.
        m_instrument = std::make_shared<SimInstrument>(QStringLiteral("KWBP018010042"),
                                                       QStringLiteral("Line camera 2048"), 6, 3);
        m_chip = m_bus->attach(USBIFtdiBackend::ChipFT2232H, m_instrument);
        m_driver = std::make_unique<USBDriver>(std::make_shared<USBPacketProtocol>());
        const USBDriver::DeviceList devices = USBDriver::listDevices(true);
        // Exactly one device must be listed, otherwise devices.first() below could pick any of
        // them.
        ASSERT_EQ(1, devices.count());
        ASSERT_TRUE(m_driver->open(devices.first(), 500000).isOk());
        // Opening the device already writes to and configures the chip; clearing here leaves both
        // logs empty for the code under test.
        m_chip->clearHostBytes(m_chip->commandPort());
        m_chip->clearConfigurationLog(m_chip->commandPort());
    }
    void TearDown() override
    {
        // The driver is destroyed while its backend is still installed; uninstalling afterwards
        // empties the registry for the next test.
        m_driver.reset();
        USBFtdiBackendRegistry::install(nullptr);
    }

    // Lists the command number of each request the instrument received, in arrival order, so a
    // test can tell how far a read sequence got.
    QList<int> commandsSeen() const
    {
        QList<int> commands;
        for (const SimInstrument::Request& request : m_instrument->requests())
            commands.append(request.command);
        return commands;
    }

    // Asks the open device, which is where readDeviceInfo stores the version it read.
    USBFirmwareVersion firmware() const { return m_driver->device()->firmwareVersion(); }

    std::shared_ptr<SimFtdiBus> m_bus;
    std::shared_ptr<SimInstrument> m_instrument;
    std::shared_ptr<SimFtdiChip> m_chip;
    std::unique_ptr<USBDriver> m_driver;
};

TEST_F(BootloaderTest, ReadsTheInformationPageAndSetsTheFirmwareVersion)
{
    BootloaderDeviceInfo info;
    // Starts true so the test proves the read clears it for the short information form.
    bool flag = true;
    const USBResult result = Bootloader().readDeviceInfo(*m_driver, &info, &flag);
    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_TRUE(info.isValid());
    EXPECT_EQ(QStringLiteral("KWBP018010042"), info.serialNumber());
    EXPECT_EQ(QStringLiteral("Line camera 2048"), info.description());
    EXPECT_EQ((USBFirmwareVersion{6, 3}), info.firmwareVersion());
    EXPECT_FALSE(flag);
    EXPECT_EQ((USBFirmwareVersion{6, 3}), firmware());
    // The information read (20), page select (21) and page read (18) each appear once, in this
    // order; the failure cases below stop the sequence at each of these steps.
    EXPECT_EQ((QList<int>{20, 21, 18}), commandsSeen());
    // Every socket was purged before the first request.
    EXPECT_EQ(QStringLiteral("purge 3"), m_chip->configurationLog(m_chip->commandPort()).value(0));
    EXPECT_EQ(QStringLiteral("purge 3"), m_chip->configurationLog(m_chip->dataPort()).last());
}

TEST_F(BootloaderTest, LongInformationFormAndOtherPageSizes)
{
    // Long information form with another page size and page version; the read must still succeed,
    // and now it sets the flag.
    m_instrument->bootloader().setLongInfoForm(true, true);
    m_instrument->bootloader().setPageSize(528);
    m_instrument->bootloader().setPageVersion(1);
    m_instrument->bootloader().setSerialNumber(QStringLiteral("KWAH018010042"));
    BootloaderDeviceInfo info;
    bool flag = false;
    ASSERT_TRUE(Bootloader().readDeviceInfo(*m_driver, &info, &flag).isOk());
    EXPECT_TRUE(flag);
    EXPECT_TRUE(info.isValid());
    EXPECT_EQ(1, info.pageVersion());
    EXPECT_EQ((USBFirmwareVersion{6, 3}), firmware());
}

TEST_F(BootloaderTest, CorruptPageLeavesTheFirmwareVersionUnchanged)
{
    // This first read succeeds and records 6.3 on the device.
    ASSERT_TRUE(Bootloader().readDeviceInfo(*m_driver, nullptr).isOk());
    m_instrument->bootloader().setFirmwareVersion(7, 1);
    // The instrument now reports 7.1 but its page ends in bytes the bootloader rejects, so the
    // device must keep 6.3.
    m_instrument->bootloader().setPageEnd(0xFF, 0xFE);
    BootloaderDeviceInfo info;
    const USBResult result = Bootloader().readDeviceInfo(*m_driver, &info);
    EXPECT_EQ(2, result.code());
    EXPECT_EQ(QStringLiteral("Data from device is corrupt"), result.text());
    EXPECT_EQ((USBFirmwareVersion{6, 3}), firmware());
    EXPECT_FALSE(info.isValid());
}

// One way to break the read: the fault applied to the instrument, the expected result text, and
// the requests that should have reached the instrument before the read stopped.
struct FailureCase
{
    const char* name;
    std::function<void(SimInstrument&)> fault;
    const char* message;
    QList<int> commands;
};

// Lets gtest print each parameter by its name instead of as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class BootloaderFailureTest : public BootloaderTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(BootloaderFailureTest, IsReturnedAndLeavesTheFirmwareVersion)
{
    const FailureCase& c = GetParam();
    c.fault(*m_instrument);
    const USBResult result = Bootloader().readDeviceInfo(*m_driver, nullptr);
    EXPECT_EQ(QString::fromLatin1(c.message), result.text());
    EXPECT_EQ(c.commands, commandsSeen());
    // The fixture never read the information before, so an untouched device still reports 0.0.
    EXPECT_EQ((USBFirmwareVersion{0, 0}), firmware());
}

INSTANTIATE_TEST_SUITE_P(
    OnTheWay, BootloaderFailureTest,
    ::testing::Values(
        FailureCase{"BusyInformationRead", [](SimInstrument& i) { i.forceStatus(20, 2); }, "Target device is busy",
                    {20}},
        FailureCase{"LockedPageSelect", [](SimInstrument& i) { i.forceStatus(21, 3); },
                    "Device was not unlocked for write", {20, 21}},
        FailureCase{"UnknownPageRead", [](SimInstrument& i) { i.forceStatus(18, 1); },
                    "Instruction was not recognised by target device", {20, 21, 18}},
        FailureCase{"ShortInformation",
                    [](SimInstrument& i) { i.bootloader().setInfoAnswer(QByteArray("\x01\x00\x00", 3)); },
                    "Unexpected bootloader information from device", {20}},
        FailureCase{"UnknownInformationForm",
                    [](SimInstrument& i) { i.bootloader().setInfoAnswer(QByteArray("\xFE\x01\x00\x00", 4)); },
                    "Unexpected bootloader information from device", {20}},
        // A page answer one byte short of the announced size.
        FailureCase{"ShortPage", [](SimInstrument& i) { i.bootloader().setPage(QByteArray(255, 'p')); },
                    "Unexpected packet length.", {20, 21, 18}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BootloaderTest, NeedsAnOpenDevice)
{
    // This driver is never opened, so both calls must fail before any chip is touched.
    USBDriver closed(std::make_shared<USBPacketProtocol>());
    EXPECT_EQ(QStringLiteral("No device is open"), Bootloader().readDeviceInfo(closed, nullptr).text());
    EXPECT_EQ(QStringLiteral("No device is open"), Bootloader().resetDevice(closed, true).text());
}

TEST_F(BootloaderTest, ResetWritesUnlockTextThenResetByte)
{
    // An unlock byte 0x06 followed by the unlock text, then the reset byte 0x02.
    const QByteArray expected = QByteArray("\x06") + "5c1f0e2a-7b3d-4a9e-9f62-d08b3c47e1a5" + QByteArray("\x02");
    ASSERT_TRUE(Bootloader().resetDevice(*m_driver, true).isOk());
    EXPECT_EQ(expected, m_chip->hostBytes(m_chip->commandPort()));
    EXPECT_EQ(1, m_instrument->bootloader().unlockedResetCount());
    EXPECT_EQ(0, m_instrument->bootloader().failedUnlockCount());

    // With protocol 0's receive thread running the two go through its queue.
    m_chip->clearHostBytes(m_chip->commandPort());
    // From here the writes are queued through protocol 0's receive thread; waitUntilIdle makes
    // sure they reached the chip before the bytes are compared.
    m_driver->protocol(0)->start();
    ASSERT_TRUE(Bootloader().resetDevice(*m_driver, true).isOk());
    m_driver->waitUntilIdle();
    EXPECT_EQ(expected, m_chip->hostBytes(m_chip->commandPort()));
    EXPECT_EQ(2, m_instrument->bootloader().unlockedResetCount());

    m_chip->clearHostBytes(m_chip->commandPort());
    ASSERT_TRUE(Bootloader().resetDevice(*m_driver, false).isOk());
    m_driver->waitUntilIdle();
    EXPECT_EQ(QByteArray("\x02"), m_chip->hostBytes(m_chip->commandPort()));
    // Without unlocking only the reset byte is sent, so resetCount rises to 3 while
    // unlockedResetCount stays at 2.
    EXPECT_EQ(3, m_instrument->bootloader().resetCount());
    EXPECT_EQ(2, m_instrument->bootloader().unlockedResetCount());
}

TEST_F(BootloaderTest, ReadsOverEverySingleInterfaceChipToo)
{
    const int chipTypes[] = {USBIFtdiBackend::ChipFT232R, USBIFtdiBackend::ChipFT232H, USBIFtdiBackend::ChipXSeries};
    for (int chipType : chipTypes) {
        SCOPED_TRACE(chipType);
        // Drops the previous driver and bus before a new one is installed; the fixture's own
        // TearDown still runs once the test ends.
        TearDown();
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
        auto instrument =
            std::make_shared<SimInstrument>(QStringLiteral("KWAP006010007"), QStringLiteral("PD unit"), 1, 4);
        m_bus->attach(chipType, instrument);
        m_driver = std::make_unique<USBDriver>(std::make_shared<USBPacketProtocol>());
        ASSERT_TRUE(m_driver->open(USBDriver::listDevices(true).value(0), 500000).isOk());
        ASSERT_TRUE(Bootloader().readDeviceInfo(*m_driver, nullptr).isOk());
        EXPECT_EQ((USBFirmwareVersion{1, 4}), firmware());
    }
}

} // namespace
