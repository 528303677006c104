// Every backend operation on emulated chips: what reaches the chip (its
// configuration log), the EEPROM layouts, block release, purge, queue
// status and read time-outs.
#include "UsbEmulationFixture.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <future>

namespace {

// Each test here adds exactly one chip through this helper, and the chip is added before emulation
// starts. The returned pointer lets the test drive the chip and read what reached it.
class UsbEmulationOperationsTest : public UsbEmulationFixture
{
protected:
    std::shared_ptr<SimFtdiChip> startWith(int chipType, const char* serial)
    {
        auto chip = m_bus->addChip(chipType, QString::fromLatin1(serial));
        startEmulation();
        return chip;
    }
};

// One backend call made on an open handle. status is the code the call must return, and logged is
// the only line the chip's configuration log may hold afterwards.
struct ConfigurationCase
{
    const char* name;
    std::function<int(USBIFtdiBackend&, USBIFtdiBackend::Handle)> call;
    int status;
    const char* logged; // nullptr: nothing reaches the chip
};

// Every case is run on every chip type, in this order. The refused values (baud 0, 9 data bits,
// latency 0, 1 and 256, transfer size 100) must return their error and leave the log empty.
// Flow-control modes are logged as four hex digits, and bit-mode values in lower-case hex.
const ConfigurationCase s_configurations[] = {
    {"baud 500000", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setBaudRate(h, 500000); },
     USBIFtdiBackend::Ok, "baudRate 500000"},
    {"baud 3000000", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setBaudRate(h, 3000000); },
     USBIFtdiBackend::Ok, "baudRate 3000000"},
    {"baud 0", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setBaudRate(h, 0); },
     USBIFtdiBackend::InvalidBaudRate, nullptr},
    {"8E1", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setDataCharacteristics(h, 8, 0, 2); },
     USBIFtdiBackend::Ok, "dataCharacteristics 8 0 2"},
    {"7O2", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setDataCharacteristics(h, 7, 2, 1); },
     USBIFtdiBackend::Ok, "dataCharacteristics 7 2 1"},
    {"9 bits", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setDataCharacteristics(h, 9, 0, 0); },
     USBIFtdiBackend::InvalidParameter, nullptr},
    {"RTS/CTS", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setFlowControl(h, 0x0100, 0, 0); },
     USBIFtdiBackend::Ok, "flowControl 0x0100 0 0"},
    {"XON/XOFF", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setFlowControl(h, 0x0400, 17, 19); },
     USBIFtdiBackend::Ok, "flowControl 0x0400 17 19"},
    {"no flow control", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setFlowControl(h, 0, 0, 0); },
     USBIFtdiBackend::Ok, "flowControl 0x0000 0 0"},
    {"latency 2", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setLatencyTimer(h, 2); },
     USBIFtdiBackend::Ok, "latencyTimer 2"},
    {"latency 0", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setLatencyTimer(h, 0); },
     USBIFtdiBackend::InvalidParameter, nullptr},
    {"latency 1, below what every backend takes", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setLatencyTimer(h, 1); },
     USBIFtdiBackend::InvalidParameter, nullptr},
    {"latency 255", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setLatencyTimer(h, 255); },
     USBIFtdiBackend::Ok, "latencyTimer 255"},
    {"latency 256", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setLatencyTimer(h, 256); },
     USBIFtdiBackend::InvalidParameter, nullptr},
    {"sync FIFO", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setBitMode(h, 0xFF, 0x40); },
     USBIFtdiBackend::Ok, "bitMode 0xff 0x40"},
    {"purge receive", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.purge(h, 1); },
     USBIFtdiBackend::Ok, "purge 1"},
    {"purge transmit", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.purge(h, 2); },
     USBIFtdiBackend::Ok, "purge 2"},
    {"port reset", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.resetPort(h); },
     USBIFtdiBackend::Ok, "resetPort"},
    // Host-side settings: nothing goes to the chip.
    {"transfer sizes", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setUSBParameters(h, 0x10000, 0x10000); },
     USBIFtdiBackend::Ok, nullptr},
    {"transfer size 100", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setUSBParameters(h, 100, 0); },
     USBIFtdiBackend::InvalidParameter, nullptr},
    {"time-outs", [](USBIFtdiBackend& b, USBIFtdiBackend::Handle h) { return b.setTimeouts(h, 100, 200); },
     USBIFtdiBackend::Ok, nullptr},
};

// Opens the command interface of each of the four chip types and runs every configuration case on
// it. It then writes through the same handle to show that the cases, the port reset among them,
// left it usable.
TEST_F(UsbEmulationOperationsTest, ConfigurationReachesTheChipOnEveryType)
{
    const int types[] = {USBIFtdiBackend::ChipFT232R, USBIFtdiBackend::ChipFT2232H, USBIFtdiBackend::ChipFT232H,
                         USBIFtdiBackend::ChipXSeries};
    for (int type : types)
        m_bus->addChip(type, QStringLiteral("KWBP0180100%1").arg(type, 2, 10, QLatin1Char('0')));
    startEmulation();
    for (const std::shared_ptr<SimFtdiChip>& chip : m_bus->chips()) {
        // The command interface: B on an FT2232H.
        const int port = chip->commandPort();
        // Only a two-port chip gets a suffix. The log is read from commandPort, so the suffix and
        // port must name the same interface.
        const std::string serial = chip->serialNumber().toStdString() + (chip->portCount() == 2 ? "B" : "");
        const Handle handle = openSerial(serial);
        ASSERT_NE(0u, handle);
        for (const ConfigurationCase& configuration : s_configurations) {
            SCOPED_TRACE(serial + ": " + configuration.name);
            // Cleared before each call, so the comparison holds only the line this call produced.
            chip->clearConfigurationLog(port);
            EXPECT_EQ(configuration.status, configuration.call(*m_backend, handle));
            const QStringList log = chip->configurationLog(port);
            if (configuration.logged) {
                // An exact one-element list: any second line sent alongside the expected one
                // fails.
                EXPECT_EQ(QStringList{QString::fromLatin1(configuration.logged)}, log);
            } else {
                // The joined log shows what reached the chip when nothing should have.
                EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char(',')).toStdString();
            }
        }
        // Still usable after all of it, the port reset included.
        writeBytes(handle, "after");
        // Checked with endsWith, so only the last five bytes the chip received must be these.
        EXPECT_TRUE(chip->hostBytes(port).endsWith("after"));
        EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(handle));
    }
}

// Each chip type answers its EEPROM serial under one layout only. Reading with any of the other
// three layouts must fail with EepromReadFailed and report a length of zero.
TEST_F(UsbEmulationOperationsTest, EepromAnswersOnlyTheLayoutOfItsChip)
{
    struct Case
    {
        int chipType;
        USBIFtdiBackend::EepromLayout layout;
    };
    // The loop below pairs cases[i] with chips()[i], so it relies on chips() keeping the order in
    // which the chips were added.
    const Case cases[] = {
        {USBIFtdiBackend::ChipFT232R, USBIFtdiBackend::ProgramDataVersion2},
        {USBIFtdiBackend::ChipFT2232H, USBIFtdiBackend::ProgramDataVersion3},
        {USBIFtdiBackend::ChipFT232H, USBIFtdiBackend::ProgramDataVersion5},
        {USBIFtdiBackend::ChipXSeries, USBIFtdiBackend::XSeriesEeprom},
    };
    const USBIFtdiBackend::EepromLayout layouts[] = {
        USBIFtdiBackend::ProgramDataVersion2, USBIFtdiBackend::ProgramDataVersion3,
        USBIFtdiBackend::ProgramDataVersion5, USBIFtdiBackend::XSeriesEeprom};
    for (const Case& c : cases) {
        auto chip = m_bus->addChip(c.chipType, QStringLiteral("KWBP0180100%1").arg(c.chipType, 2, 10, QLatin1Char('0')));
        // What the EEPROM holds, not the USB serial number, is read.
        chip->setEepromSerialNumber(QStringLiteral("EE%1").arg(c.chipType));
    }
    startEmulation();
    const auto chips = m_bus->chips();
    for (size_t i = 0; i < chips.size(); ++i) {
        // A two-port chip is opened through interface A; the others use the bare serial.
        const std::string serial = chips[i]->serialNumber().toStdString() + (chips[i]->portCount() == 2 ? "A" : "");
        const Handle handle = openSerial(serial);
        for (USBIFtdiBackend::EepromLayout layout : layouts) {
            SCOPED_TRACE(serial + " layout " + std::to_string(layout));
            char text[64] = {};
            unsigned length = 0;
            const int status = m_backend->readEepromSerialNumber(handle, layout, text, sizeof(text), &length);
            // The expected text is EE followed by the chip type as a number, as set on the chip
            // above.
            if (layout == cases[i].layout) {
                EXPECT_EQ(USBIFtdiBackend::Ok, status);
                EXPECT_EQ("EE" + std::to_string(cases[i].chipType), std::string(text, length));
            } else {
                EXPECT_EQ(USBIFtdiBackend::EepromReadFailed, status);
                EXPECT_EQ(0u, length);
            }
        }
        // A short buffer gets the start of the text.
        char two[2] = {};
        unsigned length = 0;
        // A two-byte buffer still returns Ok, with a length of 2 and only the EE prefix; there is
        // no room for a terminating zero.
        EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->readEepromSerialNumber(handle, cases[i].layout, two, 2, &length));
        EXPECT_EQ("EE", std::string(two, length));
        m_backend->close(handle);
    }
}

// With block release on and 1000-byte blocks, port A holds back what the device sent. Each byte
// the host writes asks for one block.
TEST_F(UsbEmulationOperationsTest, DataInterfaceReleasesItsStreamInBlocks)
{
    auto chip = startWith(USBIFtdiBackend::ChipFT2232H, "KWBP018010001");
    const Handle handle = openSerial("KWBP018010001A");
    chip->setBlockRelease(SimFtdiChip::PortA, true, 1000);
    // Bytes run from 1 to 251 and never repeat within 251 places, so a shifted or missing byte
    // shows.
    std::string stream(2500, '\0');
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>(1 + i % 251);
    chip->sendToHost(SimFtdiChip::PortA, QByteArray(stream.data(), static_cast<int>(stream.size())));

    // The 100 ms read must time out empty, because no block was requested yet.
    EXPECT_EQ("", readBytes(handle, 1, 100)) << "bytes arrived before a block was asked for";
    // One request byte releases the first block: bytes 0 to 999.
    writeBytes(handle, std::string(1, '\0'));
    EXPECT_EQ(stream.substr(0, 1000), readBytes(handle, 1000));
    // Two request bytes ask for two blocks, but only 1500 bytes remain: one full block of 1000 and
    // a last one of 500.
    writeBytes(handle, std::string(2, '\0'));
    EXPECT_EQ(stream.substr(1000), readBytes(handle, 1500));
    // Three requests in all, one for each request byte written: 1 + 2.
    EXPECT_EQ(3, chip->blockRequests(SimFtdiChip::PortA));
    // The block requests are the chip's, not the firmware's.
    EXPECT_EQ(std::string(3, '\0'), chip->hostBytes(SimFtdiChip::PortA).toStdString());
}

TEST_F(UsbEmulationOperationsTest, QueueStatusCountsWhatArrivedAndPurgeEmptiesIt)
{
    auto chip = startWith(USBIFtdiBackend::ChipFT232H, "KWBP012010001");
    const Handle handle = openSerial("KWBP012010001");
    // The first byte is read by the test below; the remaining 99 must then show as queued.
    chip->sendToHost(0, QByteArray(100, 'x'));
    // The hundred bytes come in one transfer: once the first is read, the rest is queued.
    EXPECT_EQ("x", readBytes(handle, 1));
    // transmit and events start at 7, so the test sees that getStatus writes zero to them rather
    // than leaving them unchanged.
    unsigned queued = 0;
    unsigned transmit = 7;
    unsigned events = 7;
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->getQueueStatus(handle, &queued));
    EXPECT_EQ(99u, queued);
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->getStatus(handle, &queued, &transmit, &events));
    EXPECT_EQ(99u, queued);
    EXPECT_EQ(0u, transmit);
    EXPECT_EQ(0u, events);

    chip->clearConfigurationLog(0);
    // The combined flags reach the chip as two separate log lines, receive first: the same codes
    // as the single-flag purge cases in the configuration table.
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->purge(handle, USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit));
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->getQueueStatus(handle, &queued));
    EXPECT_EQ(0u, queued);
    EXPECT_EQ((QStringList{QStringLiteral("purge 1"), QStringLiteral("purge 2")}), chip->configurationLog(0));
    // The 99 purged bytes must not come back: a 50 ms read returns nothing.
    EXPECT_EQ("", readBytes(handle, 1, 50));
}

TEST_F(UsbEmulationOperationsTest, ReadsReturnWhatArrivedWhenTheTimeOutPasses)
{
    auto chip = startWith(USBIFtdiBackend::ChipFT232R, "KWAP006010001");
    const Handle handle = openSerial("KWAP006010001");
    chip->sendToHost(0, QByteArray("abcd"));
    const auto start = std::chrono::steady_clock::now();
    // Only 4 of the 10 bytes asked for arrive. The read returns them once the full 150 ms time-out
    // has passed, never earlier.
    EXPECT_EQ("abcd", readBytes(handle, 10, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    // Without a time-out a read waits until every byte is there.
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(handle, 0, 0));
    // The read blocks, so it runs on its own thread while this thread sends.
    auto reading = std::async(std::launch::async, [&] {
        std::string bytes(6, '\0');
        unsigned arrived = 0;
        const int status = m_backend->read(handle, &bytes[0], 6, &arrived);
        bytes.resize(arrived);
        return std::make_pair(status, bytes);
    });
    // The six bytes come in two sends of three, so the read must keep waiting past the first
    // three.
    chip->sendToHost(0, QByteArray("efg"));
    chip->sendToHost(0, QByteArray("hij"));
    const auto result = reading.get();
    EXPECT_EQ(USBIFtdiBackend::Ok, result.first);
    EXPECT_EQ("efghij", result.second);
}

// After close, every call with that handle, a second close included, must return InvalidHandle.
// 12345 was never issued as a handle.
TEST_F(UsbEmulationOperationsTest, ClosedAndUnknownHandlesAreRefused)
{
    startWith(USBIFtdiBackend::ChipFT232R, "KWAP006010001");
    const Handle handle = openSerial("KWAP006010001");
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->close(handle));
    unsigned count = 0;
    char byte = 0;
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_backend->close(handle));
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_backend->read(handle, &byte, 1, &count));
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_backend->write(handle, &byte, 1, &count));
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_backend->setBaudRate(handle, 9600));
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_backend->getQueueStatus(12345, &count));
    Handle other = 0;
    // One single-interface chip is listed, so index 7 is past the end of the list and -1 is before
    // its start.
    EXPECT_EQ(USBIFtdiBackend::DeviceNotFound, m_backend->open(7, &other));
    EXPECT_EQ(USBIFtdiBackend::DeviceNotFound, m_backend->open(-1, &other));
}

} // namespace
