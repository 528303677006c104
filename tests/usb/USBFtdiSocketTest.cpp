/*
 * Exercises the plain and the buffered FTDI socket against a simulated bus on which each test
 * plugs in one chip. A test lists the devices, takes the command socket or socket 1 from the only
 * device, opens it and then checks what the simulated chip recorded: configuration commands in
 * order, timeouts, open counts, bytes sent toward it and block requests. Transfers report failure
 * by throwing a USBResult, which the fixture turns into its text, while open, close, purge and
 * applyTimeouts return their outcome. The buffered tests share a fixture whose chip releases data
 * only in blocks that the socket asks for.
 */
#include "SimBusFixture.h"
#include "USBDriver.h"
#include "USBFtdiBufferedSocket.h"
#include "USBFtdiSocket.h"
#include "USBParameters.h"

#include <QStringList>

namespace {

class FtdiSocketTest : public SimBusFixture
{
protected:
    // Lists the bus and expects exactly one device. On an empty list it returns null, so callers
    // that go on without an ASSERT crash rather than test the wrong device.
    std::shared_ptr<USBDevice> onlyDevice()
    {
        const USBDriver::DeviceList devices = USBDriver::listDevices(false);
        EXPECT_EQ(1, devices.count());
        return devices.isEmpty() ? nullptr : devices.first();
    }

    // Runs a transfer that is expected to throw. Every thrown USBResult must carry code 2, and its
    // text is returned. If nothing is thrown, the text "no failure" makes the comparison in the
    // caller fail with a readable value.
    static QString failureText(const std::function<void()>& transfer)
    {
        try {
            transfer();
        } catch (const USBResult& result) {
            EXPECT_EQ(2, result.code());
            return result.text();
        }
        return QStringLiteral("no failure");
    }
};

// One chip variant for the open test: the chip type to plug in, its listed serial, the
// configuration commands the chip must record in order, and the thread priority the socket must
// report.
struct OpenCase
{
    int chipType;
    const char* serial;
    QStringList log;
    int threadPriority;
};

// Lets gtest print a case by its serial alone in test names and failure output, instead of dumping
// the QStringList.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.serial;
}

class PlainSocketOpenTest : public FtdiSocketTest, public ::testing::WithParamInterface<OpenCase>
{
};

// Opening at 500000 must record exactly the commands of the case in that order. The 500000 shows
// up as "baudRate 500000" for the chips that set a baud rate. Closing must also release the chip's
// command port.
TEST_P(PlainSocketOpenTest, ConfiguresTheChipInOrder)
{
    const OpenCase& c = GetParam();
    auto chip = m_bus->addChip(c.chipType, QString::fromLatin1(c.serial));
    const std::shared_ptr<USBDevice> device = onlyDevice();
    ASSERT_TRUE(device);
    const auto socket = device->commandSocket();
    const USBResult result = socket->open(500000);
    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_TRUE(socket->isOpen());
    EXPECT_EQ(c.log, chip->configurationLog(chip->commandPort()));
    EXPECT_EQ(c.threadPriority, socket->threadPriority());
    EXPECT_TRUE(socket->close().isOk());
    EXPECT_FALSE(chip->isOpen(chip->commandPort()));
}

// Every open sequence ends with this purge, so the four cases share it.
const QString Purge = QStringLiteral("purge 3");

INSTANTIATE_TEST_SUITE_P(
    ChipTypes, PlainSocketOpenTest,
    ::testing::Values(OpenCase{USBIFtdiBackend::ChipFT232H, "KWBH005010003",
                               {"bitMode 0xff 0x00", "bitMode 0xff 0x40", "latencyTimer 2",
                                "usbParameters 65536 65536", "flowControl 0x0100 0 0", Purge},
                               6},
                      OpenCase{USBIFtdiBackend::ChipFT2232H, "KWBP018010001",
                               {"bitMode 0xff 0x00", "baudRate 500000", "flowControl 0x0100 0 0",
                                "dataCharacteristics 8 0 2", "latencyTimer 2", "usbParameters 8192 256", Purge},
                               7},
                      OpenCase{USBIFtdiBackend::ChipFT232R, "KWAP006010002",
                               {"baudRate 500000", "flowControl 0x0000 0 0", "dataCharacteristics 8 0 2",
                                "latencyTimer 2", "usbParameters 8192 256", Purge},
                               7},
                      OpenCase{USBIFtdiBackend::ChipXSeries, "KWBP011010004",
                               {"baudRate 500000", "flowControl 0x0100 0 0", "dataCharacteristics 8 0 2",
                                "latencyTimer 2", "usbParameters 8192 256", Purge},
                               7}));

// USBParameters is a process-wide instance. Its latency and transfer size are saved and restored
// right after open, before any ASSERT can leave the test early, so later tests see the old values.
// The log shows the new values taken over: latency 5 and "usbParameters 32768 0". The buffered
// socket ends up with 200 ms read and write timeouts, where the plain socket in a later test gets
// 1000.
TEST_F(FtdiSocketTest, BufferedSocketTakesTheUSBParameters)
{
    USBParameters& parameters = USBParameters::instance();
    const int latency = parameters.latency();
    const int transferSize = parameters.transferSize();
    parameters.setLatency(5);
    parameters.setTransferSize(32768);

    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    const auto data = onlyDevice()->socket(1);
    const USBResult result = data->open(500000);
    parameters.setLatency(latency);
    parameters.setTransferSize(transferSize);

    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_EQ((QStringList{"bitMode 0xff 0x00", "latencyTimer 5", "usbParameters 32768 0", "flowControl 0x0100 0 0",
                           "purge 3"}),
              chip->configurationLog(SimFtdiChip::PortA));
    EXPECT_EQ(6, data->threadPriority());
    EXPECT_EQ(0, data->applyTimeouts());
    EXPECT_EQ(200u, chip->settings(SimFtdiChip::PortA).readTimeout);
    EXPECT_EQ(200u, chip->settings(SimFtdiChip::PortA).writeTimeout);
}

// A second open fails with code 2 and "Device already open" but does not touch the handle. The
// chip still counts one open, and writes still go through: an empty write returns 0 and "abc"
// returns 3.
TEST_F(FtdiSocketTest, OpeningAnOpenSocketKeepsItsHandle)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    ASSERT_TRUE(socket->open(500000).isOk());
    const USBResult again = socket->open(500000);
    EXPECT_EQ(2, again.code());
    EXPECT_EQ(QStringLiteral("Device already open"), again.text());
    EXPECT_TRUE(socket->isOpen());
    EXPECT_EQ(1, chip->settings(0).openCount);
    EXPECT_EQ(0, socket->write(QByteArray())); // still usable
    EXPECT_EQ(3, socket->write(QByteArray("abc")));
}

class UnknownSerialTest : public FtdiSocketTest, public ::testing::WithParamInterface<const char*>
{
};

// Each parameter replaces the serial the chip reports from its EEPROM, while the listing keeps the
// serial it was added with. Open must then refuse with "Unknown USB serial number" and leave both
// the socket and the chip's port closed.
TEST_P(UnknownSerialTest, ChipDoesNotOpen)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    chip->setEepromSerialNumber(QString::fromLatin1(GetParam()));
    const auto socket = onlyDevice()->commandSocket();
    const USBResult result = socket->open(500000);
    EXPECT_EQ(QStringLiteral("Unknown USB serial number"), result.text());
    EXPECT_FALSE(socket->isOpen());
    EXPECT_FALSE(chip->isOpen(0));
}

INSTANTIATE_TEST_SUITE_P(EepromTexts, UnknownSerialTest,
                         ::testing::Values("", "KWBP0A501XXXX", "FT7Q2XZ1", "KWBP01801000"));

// Two driver refusals keep the driver's status text. A chip held by another process gives "Device
// not opened". A chip unplugged between listing and opening gives "Device not found", so the
// socket is fetched again before the unplug.
TEST_F(FtdiSocketTest, DriverRefusalsCarryTheStatusText)
{
    auto held = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    held->setHeldByOtherProcess(true);
    auto socket = onlyDevice()->commandSocket();
    EXPECT_EQ(QStringLiteral("Device not opened"), socket->open(500000).text());
    EXPECT_FALSE(socket->isOpen());

    held->setHeldByOtherProcess(false);
    socket = onlyDevice()->commandSocket();
    held->unplug(); // after listing, before opening
    EXPECT_EQ(QStringLiteral("Device not found"), socket->open(500000).text());
}

// Before open, transfers throw "Device not open" and status() reports code 1. writeByte(0x1FE)
// sends only the low byte 0xFE, so the chip sees five bytes in all. The eleven bytes received are
// read as 5 + 6, and bytesRead() counts all 11. A purge returning 0 drops the 20000 pending bytes.
TEST_F(FtdiSocketTest, PlainTransfers)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    EXPECT_EQ(QStringLiteral("Device not open"), failureText([&] { socket->writeByte(1); }));
    EXPECT_EQ(QStringLiteral("Device not open"), failureText([&] { socket->bytesAvailable(); }));
    EXPECT_EQ(1, socket->status().code);
    ASSERT_TRUE(socket->open(500000).isOk());

    socket->writeByte(0x1FE);
    EXPECT_EQ(4, socket->write(QByteArray("\x01\x02\x03\x04", 4)));
    EXPECT_EQ(QByteArray("\xFE\x01\x02\x03\x04", 5), chip->hostBytes(0));

    chip->sendToHost(0, QByteArray("hello world"));
    EXPECT_EQ(11, socket->bytesAvailable());
    EXPECT_EQ(11u, socket->status().rxBytes);
    char hello[5];
    socket->read(hello, 5);
    EXPECT_EQ(QByteArray("hello"), QByteArray(hello, 5));
    char rest[6];
    socket->read(rest, 6);
    EXPECT_EQ(QByteArray(" world"), QByteArray(rest, 6));
    EXPECT_EQ(11u, std::static_pointer_cast<USBFtdiSocket>(socket)->bytesRead());

    chip->sendToHost(0, QByteArray(20000, 'x'));
    EXPECT_EQ(0, socket->purge());
    EXPECT_EQ(0, socket->bytesAvailable());
}

// With the 1000 ms read timeout, a read of 8 bytes when only 3 arrive throws "Communication timed
// out" no sooner than 1000 ms after it started. The 3 bytes that did arrive are already written to
// the caller's buffer.
TEST_F(FtdiSocketTest, ShortPlainReadTimesOutAfterTheReadTimeout)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    ASSERT_TRUE(socket->open(500000).isOk());
    ASSERT_EQ(0, socket->applyTimeouts());
    EXPECT_EQ(1000u, chip->settings(0).readTimeout);

    chip->sendToHost(0, QByteArray("abc"));
    char buffer[8] = {};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(QStringLiteral("Communication timed out"), failureText([&] { socket->read(buffer, 8); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(QByteArray("abc"), QByteArray(buffer, 3)); // what arrived stays in the buffer
}

// After an unplug, write, bytesAvailable and read each throw "Communication error", and status()
// reports code 2. Close still succeeds.
TEST_F(FtdiSocketTest, UnpluggedChipFailsEveryTransfer)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    ASSERT_TRUE(socket->open(500000).isOk());
    chip->unplug();
    EXPECT_EQ(QStringLiteral("Communication error"), failureText([&] { socket->write(QByteArray("x")); }));
    EXPECT_EQ(QStringLiteral("Communication error"), failureText([&] { socket->bytesAvailable(); }));
    char byte;
    EXPECT_EQ(QStringLiteral("Communication error"), failureText([&] { socket->read(&byte, 1); }));
    EXPECT_EQ(2, socket->status().code);
    EXPECT_TRUE(socket->close().isOk());
}

// A clone uses the same handle: its write reaches the chip, and its close closes the original and
// the chip port too. Reopening through the original makes the clone report open again.
TEST_F(FtdiSocketTest, ClonesShareTheHandleAndItsClosing)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    ASSERT_TRUE(socket->open(500000).isOk());
    const auto copy = socket->clone();
    EXPECT_TRUE(copy->isOpen());
    copy->write(QByteArray("z"));
    EXPECT_EQ(QByteArray("z"), chip->hostBytes(0));

    copy->close();
    EXPECT_FALSE(socket->isOpen());
    EXPECT_FALSE(chip->isOpen(0));
    // Opening again through the original is possible and seen by the copy.
    ASSERT_TRUE(socket->open(500000).isOk());
    EXPECT_TRUE(copy->isOpen());
}

// resetPortAndClose on a closed socket does not reset the port. On an open socket it resets the
// port once and leaves both socket and chip closed.
TEST_F(FtdiSocketTest, ResetPortAndClose)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const auto socket = onlyDevice()->commandSocket();
    socket->resetPortAndClose(); // closed: nothing happens
    EXPECT_EQ(0, chip->settings(0).portResetCount);
    ASSERT_TRUE(socket->open(500000).isOk());
    socket->resetPortAndClose();
    EXPECT_EQ(1, chip->settings(0).portResetCount);
    EXPECT_FALSE(socket->isOpen());
    EXPECT_FALSE(chip->isOpen(0));
}

class BufferedSocketTest : public FtdiSocketTest
{
protected:
    // An ASSERT failing here aborts the test before its body runs. Socket 1 on the FT2232H is port
    // A. The chip is set to hold data back and release it only in 1000-byte blocks on request. The
    // socket is opened with 0 and asks for blocks of the same 1000 bytes.
    void SetUp() override
    {
        FtdiSocketTest::SetUp();
        m_chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
        m_chip->setBlockRelease(SimFtdiChip::PortA, true, 1000);
        m_socket = std::static_pointer_cast<USBFtdiBufferedSocket>(onlyDevice()->socket(1));
        ASSERT_TRUE(m_socket->open(0).isOk());
        ASSERT_EQ(0, m_socket->applyTimeouts());
        m_socket->setBlockSize(1000);
    }

    // Builds a byte pattern in which misplaced or dropped bytes show. The i / 256 term shifts each
    // 256-byte cycle, for example i = 256 gives (1792 + 1) mod 256 = 1 instead of repeating the 0
    // at i = 0.
    static QByteArray stream(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 256);
        return bytes;
    }

    std::shared_ptr<SimFtdiChip> m_chip;
    std::shared_ptr<USBFtdiBufferedSocket> m_socket;
};

// No data is released before the socket asks for it. Reading 2500 bytes needs three 1000-byte
// blocks, and each request reaches the chip as one zero byte, so three zero bytes arrive and 500
// bytes are left in the third block. The remaining 500 bytes come from that block without a fourth
// request.
TEST_F(BufferedSocketTest, RequestsEachBlockWhenThePreviousIsUsedUp)
{
    const QByteArray sent = stream(3000);
    m_chip->sendToHost(SimFtdiChip::PortA, sent);
    EXPECT_EQ(0, m_socket->status().rxBytes); // nothing released before a request

    QByteArray received(2500, '\0');
    m_socket->read(received.data(), 2500);
    EXPECT_EQ(QByteArray(3, '\0'), m_chip->hostBytes(SimFtdiChip::PortA));
    EXPECT_EQ(500, m_socket->blockRemaining());

    QByteArray tail(500, '\0');
    m_socket->read(tail.data(), 500);
    EXPECT_EQ(3, m_chip->blockRequests(SimFtdiChip::PortA));
    EXPECT_EQ(0, m_socket->blockRemaining());
    EXPECT_EQ(sent, received + tail);
    EXPECT_EQ(3000, m_socket->totalRead());
}

// With no block outstanding, bytesAvailable asks for one and reports its 1000 bytes. A second call
// finds the block still unread and does not ask again, so 500 of the 1500 bytes stay on the chip.
TEST_F(BufferedSocketTest, BytesAvailableRequestsABlockWhenNoneIsOutstanding)
{
    m_chip->sendToHost(SimFtdiChip::PortA, stream(1500));
    EXPECT_EQ(1000, m_socket->bytesAvailable());
    EXPECT_EQ(1000, m_socket->bytesAvailable()); // block outstanding: no new request
    EXPECT_EQ(1, m_chip->blockRequests(SimFtdiChip::PortA));
    EXPECT_EQ(500, m_chip->pendingBytes(SimFtdiChip::PortA));
}

// Only 300 bytes of the requested 1000-byte block ever come, so a read of 400 cannot be met and
// fails with the buffered socket's own timeout text.
TEST_F(BufferedSocketTest, ChunkThatDoesNotArriveTimesOut)
{
    m_chip->sendToHost(SimFtdiChip::PortA, stream(300));
    QByteArray received(400, '\0');
    EXPECT_EQ(QStringLiteral("Reading data from device timed out"),
              failureText([&] { m_socket->read(received.data(), 400); }));
}

// Block progress is shared between clones. After the clone reads 200, both see 800 remaining, and
// a purge through the original zeroes it for the clone as well. The clone's next read then makes a
// second block request.
TEST_F(BufferedSocketTest, APurgeDropsTheBlockInProgressForEveryCopy)
{
    const auto reader = std::static_pointer_cast<USBFtdiBufferedSocket>(m_socket->clone());
    m_chip->sendToHost(SimFtdiChip::PortA, stream(1500));
    char head[200];
    reader->read(head, 200);
    EXPECT_EQ(800, reader->blockRemaining());

    EXPECT_EQ(0, m_socket->purge());
    EXPECT_EQ(0, reader->blockRemaining());
    // The next read asks for a block of its own rather than waiting for the rest of the old one.
    m_chip->sendToHost(SimFtdiChip::PortA, stream(100));
    char next[50];
    reader->read(next, 50);
    EXPECT_EQ(2, m_chip->blockRequests(SimFtdiChip::PortA));
}

// With block size 0 the read throws before asking for a block, so no request byte reaches the
// chip.
TEST_F(BufferedSocketTest, RefusesToReadWithoutABlockSize)
{
    m_socket->setBlockSize(0);
    char byte;
    EXPECT_EQ(QStringLiteral("Invalid block size (0)"), failureText([&] { m_socket->read(&byte, 1); }));
    EXPECT_TRUE(m_chip->hostBytes(SimFtdiChip::PortA).isEmpty());
}

} // namespace
