/*
 * Tests USBDriver's device lifecycle on the simulated bus. open hands each registered protocol a
 * copy of its socket and applies the time-outs, start and stop drive the protocols, and close
 * releases every interface. A failed or refused open leaves no socket half open, and requests made
 * with no open device are refused with a text result. The reset test installs its own
 * ResetWatchingBus, which records, for each chip reset, the interface that was still open.
 */
#include "ProtocolFixture.h"
#include "ResetWatchingBus.h"

namespace {

class DriverTest : public SimBusFixture
{
protected:
    // Counts other than 1 are recorded as a failure but still return normally, with nullptr on an
    // empty list, because ASSERT macros only work in functions returning void.
    std::shared_ptr<USBDevice> listOnly()
    {
        const USBDriver::DeviceList devices = USBDriver::listDevices(true);
        EXPECT_EQ(1, devices.count());
        return devices.isEmpty() ? nullptr : devices.first();
    }
};

TEST_F(DriverTest, OpenGivesEveryProtocolItsSocketAndCloseTakesThemBack)
{
    std::shared_ptr<SimInstrument> instrument;
    auto chip = attach(USBIFtdiBackend::ChipFT2232H, "KWBP018010001", &instrument);
    instrument->setHandler(0x40, [](const SimInstrument::Request&) { return SimInstrument::Answer::ok("c"); });
    auto command = std::make_shared<USBPacketProtocol>();
    auto data = std::make_shared<USBPacketProtocol>();
    USBDriver driver(command);
    // The data protocol takes slot 1, matching socket 1; slot 0 holds the command protocol passed
    // to the constructor.
    driver.setProtocol(data, 1);
    ASSERT_EQ(2, driver.protocolCount());

    const auto device = listOnly();
    ASSERT_TRUE(driver.open(device, 500000).isOk());
    EXPECT_EQ(device, driver.device());
    EXPECT_TRUE(chip->isOpen(SimFtdiChip::PortA));
    EXPECT_TRUE(chip->isOpen(SimFtdiChip::PortB));
    // Each protocol holds a copy of its own socket, with the time-outs applied.
    EXPECT_EQ(device->socket(0)->deviceIndex(), command->socket()->deviceIndex());
    EXPECT_EQ(device->socket(1)->deviceIndex(), data->socket()->deviceIndex());
    // Port B carries the command socket on an FT2232H and gets a read timeout of 1000; port A, the
    // data socket, gets 200.
    EXPECT_EQ(1000u, chip->settings(SimFtdiChip::PortB).readTimeout);
    EXPECT_EQ(200u, chip->settings(SimFtdiChip::PortA).readTimeout);

    auto request = std::make_shared<TestCommRequest>(0x40, QByteArray(), 1);
    EXPECT_TRUE(driver.sendRequest(request, 0).isOk());
    EXPECT_EQ(QByteArray("c"), request->receivedData());

    // The block size reaches the protocol's copy of the data socket.
    EXPECT_FALSE(device->setBlockSize(0, 4096)); // the command socket reads no blocks
    EXPECT_TRUE(device->setBlockSize(1, 4096));
    driver.start();
    EXPECT_TRUE(command->isRunning());
    EXPECT_TRUE(data->isRunning());
    // Polls for up to about 2000 ms, because the data protocol's first block request on port A
    // arrives asynchronously after start().
    for (int i = 0; i < 2000 && chip->blockRequests(SimFtdiChip::PortA) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, chip->blockRequests(SimFtdiChip::PortA)); // one block outstanding, none arrived
    EXPECT_TRUE(chip->isOpen(SimFtdiChip::PortA));
    driver.stop(); // the data protocols only
    EXPECT_TRUE(command->isRunning());
    EXPECT_FALSE(data->isRunning());

    // close also stops the command protocol and takes its socket back, so command->socket() is
    // empty afterwards.
    driver.close();
    EXPECT_FALSE(driver.device());
    EXPECT_FALSE(command->isRunning());
    EXPECT_FALSE(command->socket());
    EXPECT_FALSE(chip->isOpen(SimFtdiChip::PortA));
    EXPECT_FALSE(chip->isOpen(SimFtdiChip::PortB));
    driver.close(); // nothing open: no effect
}

TEST_F(DriverTest, ASecondDeviceIsRefused)
{
    attach(USBIFtdiBackend::ChipFT232R, "KWAP006010002");
    attach(USBIFtdiBackend::ChipFT232R, "KWAP006010003");
    const USBDriver::DeviceList devices = USBDriver::listDevices(true);
    ASSERT_EQ(2, devices.count());
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    ASSERT_TRUE(driver.open(devices.at(0), 500000).isOk());
    const USBResult second = driver.open(devices.at(1), 500000);
    // The refusal carries code 2 and leaves the first device open and the second device's socket
    // untouched.
    EXPECT_EQ(2, second.code());
    EXPECT_EQ(QStringLiteral("Another device is already open"), second.text());
    EXPECT_EQ(devices.at(0), driver.device());
    EXPECT_TRUE(devices.at(0)->commandSocket()->isOpen());
    EXPECT_FALSE(devices.at(1)->commandSocket()->isOpen());
}

TEST_F(DriverTest, AFailingDataSocketLeavesEverySocketClosed)
{
    auto chip = attach(USBIFtdiBackend::ChipFT2232H, "KWBP018010001");
    const auto device = listOnly();
    // Someone else holds the data interface already.
    const auto other = listOnly();
    // A second listing gives separate device objects for the same chip, so opening other's socket
    // 1 claims interface A before the driver tries to.
    ASSERT_TRUE(other->socket(1)->open(0).isOk());

    USBDriver driver(std::make_shared<USBPacketProtocol>());
    const USBResult result = driver.open(device, 500000);
    // Interface B had already opened for the command socket when A failed, and it is closed again;
    // A stays with the other holder.
    EXPECT_EQ(QStringLiteral("Device not opened"), result.text());
    EXPECT_FALSE(driver.device());
    EXPECT_FALSE(device->commandSocket()->isOpen());
    EXPECT_FALSE(chip->isOpen(SimFtdiChip::PortB));
    EXPECT_TRUE(chip->isOpen(SimFtdiChip::PortA)); // the other holder keeps its own
}

TEST_F(DriverTest, RequestsNeedAnOpenDevice)
{
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    auto request = std::make_shared<TestCommRequest>(0x40, QByteArray(), 0);
    // With no device, sendRequest and postRequest both fail with the same text, and the idle, wait
    // and purge calls return at once instead of blocking.
    EXPECT_EQ(QStringLiteral("No device is open"), driver.sendRequest(request, 0).text());
    EXPECT_EQ(QStringLiteral("No device is open"), driver.postRequest(request, nullptr, 0).text());
    EXPECT_TRUE(driver.isIdle());
    driver.waitUntilIdle();
    driver.purge();
}

TEST_F(DriverTest, ClosingDropsQueuedRequests)
{
    std::shared_ptr<SimInstrument> instrument;
    attach(USBIFtdiBackend::ChipFT232R, "KWAP006010002", &instrument);
    std::atomic<int> answered{0};
    instrument->setHandler(0x40, [&](const SimInstrument::Request&) {
        ++answered;
        return SimInstrument::Answer::ok();
    });
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    ASSERT_TRUE(driver.open(listOnly(), 500000).isOk());
    std::vector<std::shared_ptr<TestCommRequest>> requests;
    // 200 requests are posted back to back so that many are still queued when close() runs.
    for (int i = 0; i < 200; ++i) {
        requests.push_back(std::make_shared<TestCommRequest>(0x40, QByteArray(), 0));
        driver.postRequest(requests.back(), nullptr, 0);
    }
    driver.close();
    EXPECT_TRUE(driver.isIdle());
    int finished = 0;
    for (const auto& request : requests)
        finished += request->isFinished() ? 1 : 0;
    // Each request the instrument answered is finished and each dropped one is not, so the two
    // counts match wherever close() cut the queue.
    EXPECT_EQ(answered.load(), finished);
}

} // namespace

namespace {

TEST_F(DriverTest, DeviceWideSocketOperations)
{
    auto chip = attach(USBIFtdiBackend::ChipFT2232H, "KWBP018010001");
    USBDriver driver(std::make_shared<USBPacketProtocol>());
    const auto device = listOnly();
    ASSERT_TRUE(driver.open(device, 500000).isOk());
    chip->clearConfigurationLog(SimFtdiChip::PortA);
    chip->clearConfigurationLog(SimFtdiChip::PortB);

    driver.purgeData();
    // purgeData reaches only the data interface A, logged as "purge 3"; the command interface B
    // logs nothing.
    EXPECT_EQ(QStringList{"purge 3"}, chip->configurationLog(SimFtdiChip::PortA));
    EXPECT_TRUE(chip->configurationLog(SimFtdiChip::PortB).isEmpty());
    // applyTimeouts sets the same values that open() did: 200 on A and 1000 on B.
    device->applyTimeouts();
    EXPECT_EQ(200u, chip->settings(SimFtdiChip::PortA).readTimeout);
    EXPECT_EQ(1000u, chip->settings(SimFtdiChip::PortB).readTimeout);

    // Programming the EEPROM gives code 2, the same code as the refused second open.
    EXPECT_EQ(2, device->programEeprom(QStringLiteral("x"), QStringLiteral("y"), 0).code());
}

// A reset goes to the whole chip and takes the claim of its other
// interfaces with it, so those close first and the chip is reset once.
TEST(DeviceResetTest, ResetsEachChipOnceWithItsOtherInterfacesClosedFirst)
{
    auto bus = std::make_shared<ResetWatchingBus>();
    USBFtdiBackendRegistry::install(bus);
    struct Case
    {
        int chipType;
        const char* serial;
        int commandPort;
    };
    // On the FT2232H the command socket sits on port B; on the FT232H, with its single interface,
    // it is port 0.
    const Case cases[] = {{USBIFtdiBackend::ChipFT2232H, "KWBP018010001", SimFtdiChip::PortB},
                          {USBIFtdiBackend::ChipFT232H, "KWBP012010001", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        auto chip = bus->attach(c.chipType, std::make_shared<SimInstrument>(QString::fromLatin1(c.serial),
                                                                             QStringLiteral("Line camera"), 6, 3));
        std::shared_ptr<USBDevice> device;
        // Both cases share one bus, so the device is picked from the listing by serial rather than
        // taken as the first entry.
        for (const auto& listed : USBDriver::listDevices(true)) {
            if (listed->serialNumber() == QLatin1String(c.serial))
                device = listed;
        }
        ASSERT_TRUE(device);
        USBDriver driver(std::make_shared<USBPacketProtocol>());
        ASSERT_TRUE(driver.open(device, 500000).isOk());
        const QStringList before = bus->resets();

        device->resetPorts();
        // Exactly one entry is added per reset, naming only the command port as still open, as in
        // "KWBP018010001 open: B"; every other interface was closed before the reset.
        EXPECT_EQ(QStringList(before) << QString::fromLatin1(c.serial) + QStringLiteral(" open: ") +
                                             (c.commandPort == SimFtdiChip::PortB ? "B" : "A"),
                  bus->resets());
        for (int port = 0; port < chip->portCount(); ++port) {
            // Only the command port counts a port reset, and every port ends up closed.
            EXPECT_EQ(port == c.commandPort ? 1 : 0, chip->settings(port).portResetCount) << "port " << port;
            EXPECT_FALSE(chip->isOpen(port)) << "port " << port;
        }
        // Closed, nothing is reset.
        device->resetPorts();
        EXPECT_EQ(before.size() + 1, bus->resets().size());
        // The device opens again, each interface configured afresh.
        driver.close();
        ASSERT_TRUE(driver.open(device, 500000).isOk());
        for (int port = 0; port < chip->portCount(); ++port)
            EXPECT_EQ(2, chip->settings(port).openCount) << "port " << port;
        driver.close();
    }
    // This plain TEST has no fixture TearDown, so it uninstalls the bus itself before the next
    // test runs.
    USBFtdiBackendRegistry::install(nullptr);
}

} // namespace
