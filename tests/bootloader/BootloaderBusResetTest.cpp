/*
 * Checks BootloaderBusReset's two bus-wide resets against simulated FTDI buses installed in
 * USBFtdiBackendRegistry. The fixture attaches one FT232H per row of s_instruments, each with its
 * own SimInstrument. Chips and instruments are kept in table order, so index i ties a chip, its
 * firmware and its expected outcome together. Each test runs resetAllDevices or resetAllPorts and
 * then reads back what the simulated chips saw: bytes on the command port, the configuration log,
 * reset counters and whether a port was left open. Each test installs nullptr again at its end, so
 * the next test starts without its bus.
 */
#include "BootloaderBusReset.h"
#include "ResetWatchingBus.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimInstrument.h"
#include "USBDevice.h"
#include "USBDriver.h"
#include "USBFtdiBackendRegistry.h"
#include "USBIFtdiBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One row of the fixture's table: the serial the simulated instrument reports, and whether the
// resets are expected to reach it.
struct Instrument
{
    const char* serial;
    bool resettable;
};

class BusResetTest : public testing::Test
{
protected:
    // Installs the bus before attaching so the reset code finds it through the registry, then
    // attaches in table order so m_chips[i] and m_instruments[i] belong to s_instruments[i].
    void SetUp() override
    {
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
        for (const Instrument& instrument : s_instruments) {
            auto firmware = std::make_shared<SimInstrument>(QString::fromLatin1(instrument.serial),
                                                            QStringLiteral("Instrument"), 2, 0);
            m_chips.push_back(m_bus->attach(USBIFtdiBackend::ChipFT232H, firmware));
            m_instruments.push_back(firmware);
        }
    }
    void TearDown() override { USBFtdiBackendRegistry::install(nullptr); }

    // Cameras of every model the resets cover; the photodiode unit (6, 1),
    // model (24, 1) and foreign chips are left alone.
    static constexpr Instrument s_instruments[] = {
        {"KWBP005010001", true},  {"KWBP011010001", true},  {"KWBP012010001", true}, {"KWBP013010001", true},
        {"KWBP018010001", true},  {"KWBP018020001", true},  {"KWBP020010001", true}, {"KWBP033010001", true},
        {"KWBP024010001", false}, {"KWBP006010001", false}, {"ABCD123456789", false}};

    std::shared_ptr<SimFtdiBus> m_bus;
    std::vector<std::shared_ptr<SimFtdiChip>> m_chips;
    std::vector<std::shared_ptr<SimInstrument>> m_instruments;
};

// Namespace-scope definition that pre-C++17 builds need, because SetUp and the tests odr-use the
// array.
constexpr Instrument BusResetTest::s_instruments[];

// resetAllDevices must give each covered instrument exactly one unlocked reset, send nothing to
// the others, and leave every command port closed.
TEST_F(BusResetTest, RestartsEachCoveredInstrumentWithUnlockThenReset)
{
    BootloaderBusReset::resetAllDevices();

    for (size_t i = 0; i < m_instruments.size(); ++i) {
        SCOPED_TRACE(s_instruments[i].serial);
        const bool expected = s_instruments[i].resettable;
        EXPECT_EQ(m_instruments[i]->bootloader().unlockedResetCount(), expected ? 1 : 0);
        const QByteArray written = m_chips[i]->hostBytes(m_chips[i]->commandPort());
        if (expected) {
            // 06, the 36-character unlock text, then 02.
            ASSERT_EQ(written.size(), 38);
            EXPECT_EQ(written.at(0), '\x06');
            EXPECT_EQ(written.at(37), '\x02');
        } else {
            EXPECT_TRUE(written.isEmpty());
        }
        EXPECT_FALSE(m_chips[i]->isOpen(m_chips[i]->commandPort()));
    }
}

// resetAllPorts resets the port of covered instruments only, never goes through the bootloader
// (resetCount stays 0) and leaves no port open.
TEST_F(BusResetTest, ResetsThePortOfEachCoveredInstrument)
{
    BootloaderBusReset::resetAllPorts();

    for (size_t i = 0; i < m_chips.size(); ++i) {
        SCOPED_TRACE(s_instruments[i].serial);
        const QStringList log = m_chips[i]->configurationLog(m_chips[i]->commandPort());
        EXPECT_EQ(log.contains(QStringLiteral("resetPort")), s_instruments[i].resettable);
        EXPECT_EQ(m_instruments[i]->bootloader().resetCount(), 0);
        EXPECT_FALSE(m_chips[i]->isOpen(m_chips[i]->commandPort()));
    }
}

// Index 2 is KWBP012010001, held open here through USBDriver: its bootloader counts no reset and
// its port stays open, while its neighbour at index 1 is still reset.
TEST_F(BusResetTest, LeavesADeviceThisProcessHoldsOpen)
{
    USBDriver holder;
    std::shared_ptr<USBDevice> held;
    for (const auto& device : USBDriver::listDevices(true)) {
        if (device->serialNumber() == QLatin1String("KWBP012010001"))
            held = device;
    }
    ASSERT_TRUE(held);
    ASSERT_TRUE(holder.open(held, 500000).isOk());

    BootloaderBusReset::resetAllDevices();

    EXPECT_EQ(m_instruments[2]->bootloader().resetCount(), 0);
    EXPECT_EQ(m_instruments[1]->bootloader().unlockedResetCount(), 1);
    EXPECT_TRUE(m_chips[2]->isOpen(m_chips[2]->commandPort()));
    holder.close();
}

// A port reset goes to the whole chip: an FT2232H's data interface closes
// first, and the chip is reset once, through its command interface.
TEST(BusReset, ResetsAnFT2232HOnceWithItsDataInterfaceClosed)
{
    auto bus = std::make_shared<ResetWatchingBus>();
    USBFtdiBackendRegistry::install(bus);
    auto chip = bus->attach(USBIFtdiBackend::ChipFT2232H,
                            std::make_shared<SimInstrument>(QStringLiteral("KWBP018010001"),
                                                            QStringLiteral("Instrument"), 8, 0));
    BootloaderBusReset::resetAllPorts();

    // One recorded reset for the chip, and port B counts it while port A counts none, so B is the
    // interface the reset went through.
    EXPECT_EQ(QStringList{QStringLiteral("KWBP018010001 open: B")}, bus->resets());
    EXPECT_EQ(0, chip->settings(SimFtdiChip::PortA).portResetCount);
    EXPECT_EQ(1, chip->settings(SimFtdiChip::PortB).portResetCount);
    EXPECT_EQ(0, bus->openHandleCount());
    USBFtdiBackendRegistry::install(nullptr);
}

// With no instrument the resets cover (an empty bus, then only a
// photodiode unit and a foreign chip), they return at once and touch nothing.
TEST(BusReset, WithoutCoveredInstrumentsTouchesNothing)
{
    auto bus = std::make_shared<SimFtdiBus>();
    USBFtdiBackendRegistry::install(bus);
    BootloaderBusReset::resetAllDevices();
    BootloaderBusReset::resetAllPorts();

    std::vector<std::shared_ptr<SimFtdiChip>> chips;
    for (const char* serial : {"KWBP006010001", "ABCD123456789"})
        chips.push_back(bus->attach(USBIFtdiBackend::ChipFT232R,
                                    std::make_shared<SimInstrument>(QString::fromLatin1(serial),
                                                                    QStringLiteral("Instrument"), 1, 0)));
    BootloaderBusReset::resetAllDevices();
    BootloaderBusReset::resetAllPorts();
    // Port 0 is an FT232R's only port; its open and reset counters must stay at zero and no byte
    // may have been written to it.
    for (const auto& chip : chips) {
        SCOPED_TRACE(chip->serialNumber().toStdString());
        EXPECT_EQ(chip->settings(0).openCount, 0);
        EXPECT_EQ(chip->settings(0).portResetCount, 0);
        EXPECT_TRUE(chip->hostBytes(0).isEmpty());
    }
    EXPECT_EQ(bus->openHandleCount(), 0);
    USBFtdiBackendRegistry::install(nullptr);
}

} // namespace
