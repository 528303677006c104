/*
 * Tests how USBDriver::listDevices turns the chips a backend reports into devices: one device per
 * chip, in the order shown, with one socket per interface. Chips whose interface groups are
 * incomplete or clash are dropped. Each TEST_F runs on a fresh simulated bus from SimBusFixture.
 * The last two tests instead use the registry's default backend and a hand-written backend that
 * misreports its list length. The filtered listing (true) drops the chip with the foreign serial
 * and description.
 */
#include "SimBusFixture.h"
#include "USBDriver.h"
#include "USBFtdiBufferedSocket.h"
#include "USBFtdiSocket.h"
#include "USBNullFtdiBackend.h"

#include <cstring>

namespace {

using DeviceListTest = SimBusFixture;

TEST_F(DeviceListTest, ListsOneDevicePerChipInLocationOrder)
{
    // The FT2232H has two interfaces but becomes a single device with two sockets.
    m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"), QStringLiteral("Line camera"));
    m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"), QStringLiteral("PD unit"));
    m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBH005010003"));
    m_bus->addChip(USBIFtdiBackend::ChipXSeries, QStringLiteral("KWAP011010004"));
    m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("FT7Q2XZ1"), QStringLiteral("Someone's cable"));

    const USBDriver::DeviceList all = USBDriver::listDevices(false);
    ASSERT_EQ(5, all.count());
    // Chips added without a description are listed as "Trevok instrument"; the usbId follows the
    // chip type, so both FT232R chips share 0x04036001.
    const struct
    {
        const char* serial;
        const char* description;
        std::uint32_t usbId;
        int sockets;
    } expected[] = {{"KWBP018010001", "Line camera", 0x04036010, 2},
                    {"KWAP006010002", "PD unit", 0x04036001, 1},
                    {"KWBH005010003", "Trevok instrument", 0x04036014, 1},
                    {"KWAP011010004", "Trevok instrument", 0x04036015, 1},
                    {"FT7Q2XZ1", "Someone's cable", 0x04036001, 1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QString::fromLatin1(expected[i].serial), all.at(i)->serialNumber());
        EXPECT_EQ(QString::fromLatin1(expected[i].description), all.at(i)->description());
        EXPECT_EQ(expected[i].usbId, all.at(i)->usbId());
        EXPECT_EQ(expected[i].sockets, all.at(i)->sockets().count());
        // Listing reads no firmware, so every device reports version {0, 0}.
        EXPECT_EQ((USBFirmwareVersion{0, 0}), all.at(i)->firmwareVersion());
    }

    const USBDriver::DeviceList own = USBDriver::listDevices(true);
    // The filter drops only the foreign cable, leaving 4 devices with the X-series chip last.
    ASSERT_EQ(4, own.count());
    EXPECT_EQ(QStringLiteral("KWAP011010004"), own.last()->serialNumber());
}

TEST_F(DeviceListTest, FT2232HCommandSocketComesFromInterfaceBAndDataSocketFromA)
{
    m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    // List: 0 = FT232R, 1 = FT2232H "A", 2 = FT2232H "B".
    const USBDriver::DeviceList devices = USBDriver::listDevices(true);
    ASSERT_EQ(2, devices.count());
    const std::shared_ptr<USBDevice> camera = devices.at(1);
    ASSERT_EQ(2, camera->sockets().count());

    // Index 2 is the FT2232H's "B" interface, opened in serial mode as the command socket; the
    // FT232R's only socket uses index 0 and no serial mode.
    const auto command = std::dynamic_pointer_cast<USBFtdiSocket>(camera->commandSocket());
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->serialMode());
    EXPECT_EQ(2, command->deviceIndex());

    // socket(1) is the buffered data socket on interface A (index 1), and it is also the first
    // entry of dataSockets().
    const auto data = std::dynamic_pointer_cast<USBFtdiBufferedSocket>(camera->socket(1));
    ASSERT_TRUE(data);
    EXPECT_EQ(1, data->deviceIndex());
    EXPECT_EQ(camera->dataSockets().first(), camera->socket(1));

    const auto single = std::dynamic_pointer_cast<USBFtdiSocket>(devices.at(0)->commandSocket());
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->serialMode());
    EXPECT_EQ(0, single->deviceIndex());
}

TEST_F(DeviceListTest, IncompleteChipGroupsYieldNoDevice)
{
    // An FT2232H with only one interface visible.
    auto halfVisible = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    // With interface A hidden, only one interface of the FT2232H is listed, which is not enough
    // for a device.
    halfVisible->setInterfaceListed(SimFtdiChip::PortA, false);
    // An FT2232H whose two interfaces both claim to be "A": no command socket.
    auto twoA = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010002"));
    twoA->setListedSerialNumber(SimFtdiChip::PortB, QStringLiteral("KWBP018010002A"));
    // Two single-interface chips reported at one location.
    m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010003"), QStringLiteral("x"), 0x7000);
    m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010004"), QStringLiteral("y"), 0x7000);
    // One good chip among them.
    m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010005"));

    const USBDriver::DeviceList devices = USBDriver::listDevices(false);
    // Of the five chips only the last, complete FT2232H becomes a device; each of the other groups
    // is dropped as a whole.
    ASSERT_EQ(1, devices.count());
    EXPECT_EQ(QStringLiteral("KWBP018010005"), devices.first()->serialNumber());
}

TEST_F(DeviceListTest, UnpluggedChipsAreNotListed)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    EXPECT_EQ(1, USBDriver::listDevices(true).count());
    // The device list is built afresh on each call, so an unplugged chip is simply missing from
    // the next listing.
    chip->unplug();
    EXPECT_TRUE(USBDriver::listDevices(true).isEmpty());
}

TEST_F(DeviceListTest, RescanReachesTheBackend)
{
    EXPECT_TRUE(USBDriver::rescan().isOk());
    EXPECT_TRUE(USBDriver::rescan().isOk());
    // Each rescan() reaches the backend once: two calls give a count of 2.
    EXPECT_EQ(2, m_bus->rescanCount());
}

TEST(DeviceListDefaultTest, TheDefaultBackendListsNothing)
{
    // Installing nullptr makes the registry fall back to a USBNullFtdiBackend, which lists no
    // chips.
    USBFtdiBackendRegistry::install(nullptr);
    EXPECT_TRUE(USBDriver::listDevices(false).isEmpty());
    EXPECT_TRUE(std::dynamic_pointer_cast<USBNullFtdiBackend>(USBFtdiBackendRegistry::current()));
}

// A backend whose list grows between counting and filling, as when a chip
// is plugged in at that moment: the listing must stay within what it allocated.
class GrowingListBackend : public USBNullFtdiBackend
{
public:
    // Counts a single node; getDeviceInfoList below then fills whatever capacity it is given and
    // reports three more nodes than that.
    int createDeviceInfoList(unsigned* count) override
    {
        *count = 1;
        return Ok;
    }
    int getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count) override
    {
        for (unsigned i = 0; i < capacity; ++i) {
            nodes[i] = NodeInfo();
            nodes[i].type = ChipFT232R;
            nodes[i].id = 0x04036001;
            nodes[i].locationId = 0x100 + i;
            // A full serial field without terminator.
            std::memcpy(nodes[i].serialNumber, "KWAP006010002XYZ", 16);
        }
        *count = capacity + 3; // claims more than it was given room for
        return Ok;
    }
};

TEST(DeviceListDefaultTest, ListingHonoursTheAllocatedLengthAndUnterminatedTexts)
{
    // Exactly one device comes back despite the count of capacity + 3, and the 16-character serial
    // with no terminating zero is read whole: "KWAP006010002XYZ".
    const USBDriver::DeviceList devices = USBDriver::listDevices(std::make_shared<GrowingListBackend>(), false);
    ASSERT_EQ(1, devices.count());
    EXPECT_EQ(QStringLiteral("KWAP006010002XYZ"), devices.first()->serialNumber());
}

} // namespace
