// Listing, opening, configuring and bytes both ways through libftdi on
// emulated chips of every supported type.
#include "USBByteRing.h"
#include "USBLibFtdiStream.h"
#include "UsbEmulationFixture.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

struct ChipCase
{
    int chipType;
    const char* serial;
    std::uint32_t id;
};

const ChipCase s_chips[] = {
    {USBIFtdiBackend::ChipFT232R, "KWAP006010001", 0x04036001},
    {USBIFtdiBackend::ChipFT2232H, "KWBP018010002", 0x04036010},
    {USBIFtdiBackend::ChipFT232H, "KWBP012010003", 0x04036014},
    {USBIFtdiBackend::ChipXSeries, "KWAP006010004", 0x04036015},
};

std::string text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

class UsbEmulationTransferTest : public UsbEmulationFixture
{
};

// A program that ends at once (trevok emulate -- true) drops the emulation as
// soon as it is up: its loop must end even if it had not started running yet.
TEST_F(UsbEmulationTransferTest, EmulationDroppedAsSoonAsItIsUpEnds)
{
    m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010003"), QStringLiteral("Line camera"));
    for (int round = 0; round < 200; ++round) {
        SimUsbTestbed testbed(m_bus);
        ASSERT_TRUE(testbed.isValid()) << testbed.errorText().toStdString();
    }
}

TEST_F(UsbEmulationTransferTest, ListsEveryChipTypeWithTheFT2232HAsTwoInterfaces)
{
    for (const ChipCase& chip : s_chips)
        m_bus->addChip(chip.chipType, QString::fromLatin1(chip.serial), QStringLiteral("Line camera"));
    startEmulation();

    std::vector<USBIFtdiBackend::NodeInfo> nodes = list();
    ASSERT_EQ(5u, nodes.size());
    // The list follows the bus; the interfaces of one chip are next to each other, A first.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        if (text(nodes[i].serialNumber, 16) == "KWBP018010002A") {
            EXPECT_EQ("KWBP018010002B", text(nodes[i + 1].serialNumber, 16));
        }
    }
    std::sort(nodes.begin(), nodes.end(), [](const USBIFtdiBackend::NodeInfo& a, const USBIFtdiBackend::NodeInfo& b) {
        return text(a.serialNumber, 16) < text(b.serialNumber, 16);
    });
    struct Expected
    {
        const char* serial;
        const char* description;
        unsigned type;
        std::uint32_t id;
    };
    const Expected expected[] = {
        {"KWAP006010001", "Line camera", USBIFtdiBackend::ChipFT232R, 0x04036001},
        {"KWAP006010004", "Line camera", USBIFtdiBackend::ChipXSeries, 0x04036015},
        {"KWBP012010003", "Line camera", USBIFtdiBackend::ChipFT232H, 0x04036014},
        {"KWBP018010002A", "Line camera A", USBIFtdiBackend::ChipFT2232H, 0x04036010},
        {"KWBP018010002B", "Line camera B", USBIFtdiBackend::ChipFT2232H, 0x04036010},
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].serial, text(nodes[i].serialNumber, sizeof(nodes[i].serialNumber)));
        EXPECT_EQ(expected[i].description, text(nodes[i].description, sizeof(nodes[i].description)));
        EXPECT_EQ(expected[i].type, nodes[i].type);
        EXPECT_EQ(expected[i].id, nodes[i].id);
        EXPECT_EQ(0u, nodes[i].flags & 1u);
    }
    // The interfaces of the FT2232H differ in the low four bits of their
    // location only; every chip has a location of its own.
    EXPECT_EQ(nodes[3].locationId & ~0xFu, nodes[4].locationId & ~0xFu);
    EXPECT_EQ(1u, nodes[3].locationId & 0xFu);
    EXPECT_EQ(2u, nodes[4].locationId & 0xFu);
    EXPECT_EQ(0u, nodes[0].locationId & 0xFu);
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            EXPECT_NE(nodes[i].locationId & ~0xFu, nodes[j].locationId & ~0xFu) << i << " and " << j;
        }
    }
}

TEST_F(UsbEmulationTransferTest, BytesGoBothWaysOnEveryInterface)
{
    for (const ChipCase& chip : s_chips)
        m_bus->addChip(chip.chipType, QString::fromLatin1(chip.serial));
    startEmulation();
    const auto chips = m_bus->chips();

    // More than a packet of each speed, so that the status bytes at every
    // packet boundary are stripped.
    std::string pattern(5000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 7 + 1);
    for (size_t c = 0; c < chips.size(); ++c) {
        const std::shared_ptr<SimFtdiChip>& chip = chips[c];
        for (int port = 0; port < chip->portCount(); ++port) {
            SCOPED_TRACE(chip->serialNumber().toStdString() + " port " + std::to_string(port));
            std::string serial = chip->serialNumber().toStdString();
            if (chip->portCount() == 2)
                serial += port == 0 ? "A" : "B";
            const Handle handle = openSerial(serial);
            ASSERT_NE(0u, handle);
            if (chip->chipType() == USBIFtdiBackend::ChipFT2232H && port == SimFtdiChip::PortA)
                chip->setBlockRelease(port, false, 0);
            // A UART carries what its baud rate lets through (9600 baud after
            // a reset would take five seconds for the pattern).
            ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setBaudRate(handle, 3000000));
            writeBytes(handle, "hello");
            EXPECT_EQ(QByteArray("hello"), chip->hostBytes(port));
            chip->sendToHost(port, QByteArray(pattern.data(), static_cast<int>(pattern.size())));
            EXPECT_EQ(pattern, readBytes(handle, static_cast<unsigned>(pattern.size())));
            EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(handle));
            EXPECT_FALSE(chip->isOpen(port));
        }
    }
    EXPECT_EQ(0, m_bus->openHandleCount());
    EXPECT_EQ(0, m_backend->openHandleCount());
}

} // namespace

TEST(LibFtdiReadChunk, IsWholePacketsOfTheEndpointAndAtMostSixteenKiB)
{
    const struct
    {
        unsigned transferSize;
        unsigned maxPacketSize;
        unsigned chunk;
    } cases[] = {
        {0x1040, 512, 0x1200}, // 8 packets and 64 bytes: rounded up, never a part packet
        {0x1000, 512, 0x1000}, {0x10000, 512, 0x4000}, {1, 512, 512},
        {100, 64, 128},         // full-speed chips: 64-byte packets
        {8192, 64, 8192},       {0x10000, 64, 0x4000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(USBLibFtdiStream::wholePacketTransferSize(c.transferSize, c.maxPacketSize), c.chunk)
            << c.transferSize << " in packets of " << c.maxPacketSize;
}

TEST(LibFtdiByteRing, KeepsOrderAcrossTheEndOfItsBufferAndRefusesWhatDoesNotFit)
{
    USBByteRing ring(10);
    std::deque<unsigned char> model;
    unsigned char next = 0;
    // Appends and takes of sizes that are prime to the capacity wrap at every place.
    for (int round = 0; round < 40; ++round) {
        unsigned char in[7];
        for (unsigned char& byte : in)
            byte = next++;
        const std::size_t appended = ring.append(in, 1 + round % 7);
        const std::size_t fits = std::min<std::size_t>(1 + round % 7, 10 - model.size());
        ASSERT_EQ(fits, appended) << "round " << round;
        model.insert(model.end(), in, in + appended);
        next = static_cast<unsigned char>(next - (7 - appended));
        unsigned char out[5] = {};
        const std::size_t taken = ring.take(out, 1 + round % 5);
        ASSERT_EQ(std::min<std::size_t>(1 + round % 5, model.size()), taken);
        for (std::size_t i = 0; i < taken; ++i) {
            ASSERT_EQ(model.front(), out[i]) << "round " << round;
            model.pop_front();
        }
        ASSERT_EQ(model.size(), ring.size());
        ASSERT_EQ(10 - model.size(), ring.room());
    }
}
