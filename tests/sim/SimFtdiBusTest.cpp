// The virtual bus itself: it must behave like the real driver where the
// library relies on it, or tests over it prove nothing.
#include "SimFtdiBus.h"
#include "SimInstrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Handle = USBIFtdiBackend::Handle;

// Each test starts with an empty bus. Chips are listed in the order they were added, and a
// two-interface chip takes two list indices.
class SimBusTest : public ::testing::Test
{
protected:
    // open takes a list index, so the device list is rebuilt first and its count thrown away. A
    // failed open leaves the handle at 0 and records a failure without stopping the test.
    Handle openIndex(int index)
    {
        unsigned count = 0;
        m_bus.createDeviceInfoList(&count);
        Handle handle = 0;
        EXPECT_EQ(USBIFtdiBackend::Ok, m_bus.open(index, &handle));
        return handle;
    }

    SimFtdiBus m_bus;
};

TEST_F(SimBusTest, ListsFT2232HAsTwoInterfaces)
{
    m_bus.addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"), QStringLiteral("Camera"));
    auto single = m_bus.addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"), QStringLiteral("PD"));
    single->setHeldByOtherProcess(true);
    unsigned count = 0;
    ASSERT_EQ(0, m_bus.createDeviceInfoList(&count));
    // The FT2232H yields two nodes and the FT232R one, three in all.
    ASSERT_EQ(3u, count);
    USBIFtdiBackend::NodeInfo nodes[2];
    unsigned filled = 0;
    ASSERT_EQ(0, m_bus.getDeviceInfoList(nodes, 2, &filled));
    ASSERT_EQ(2u, filled); // never more than the room given
    // Each interface's serial and description get A or B appended to the chip's own.
    EXPECT_STREQ("KWBP018010001A", nodes[0].serialNumber);
    EXPECT_STREQ("KWBP018010001B", nodes[1].serialNumber);
    EXPECT_STREQ("Camera A", nodes[0].description);
    EXPECT_EQ(0x04036010u, nodes[0].id);
    EXPECT_EQ(6u, nodes[1].type);
    // The two interfaces of one chip share their location except in the low four bits.
    EXPECT_EQ(nodes[0].locationId & ~0xFu, nodes[1].locationId & ~0xFu);
    EXPECT_NE(nodes[0].locationId, nodes[1].locationId);

    USBIFtdiBackend::NodeInfo all[3];
    m_bus.getDeviceInfoList(all, 3, &filled);
    // Node 2 is the chip held by another process. Bit 0 of its flags is set and opening it gives
    // DeviceNotOpened, while index 3 lies past the list and gives DeviceNotFound.
    EXPECT_EQ(1u, all[2].flags & 1u);
    Handle handle = 0;
    EXPECT_EQ(USBIFtdiBackend::DeviceNotOpened, m_bus.open(2, &handle));
    EXPECT_EQ(USBIFtdiBackend::DeviceNotFound, m_bus.open(3, &handle));
}

TEST_F(SimBusTest, EepromAnswersOnlyTheReadThatFitsTheChip)
{
    m_bus.addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBH005010003"));
    const Handle handle = openIndex(0);
    char text[64];
    unsigned length = 0;
    // The FT232H answers only a version-5 read. A version-3 read fails and sets length to 0. With
    // 4 bytes of room the 13-character serial is cut to 4, and length reports 4.
    EXPECT_EQ(USBIFtdiBackend::EepromReadFailed,
              m_bus.readEepromSerialNumber(handle, USBIFtdiBackend::ProgramDataVersion3, text, 64, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0, m_bus.readEepromSerialNumber(handle, USBIFtdiBackend::ProgramDataVersion5, text, 64, &length));
    EXPECT_EQ(QByteArray("KWBH005010003"), QByteArray(text, static_cast<int>(length)));
    EXPECT_EQ(0, m_bus.readEepromSerialNumber(handle, USBIFtdiBackend::ProgramDataVersion5, text, 4, &length));
    EXPECT_EQ(4u, length);
}

TEST_F(SimBusTest, ReadsWaitForBytesUntilTheirTimeout)
{
    auto chip = m_bus.addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const Handle handle = openIndex(0);
    // Timeouts of 500 ms against bytes sent after about 30 ms. The read must return as soon as 4
    // bytes arrive, well under 400 ms, and not wait out its timeout.
    ASSERT_EQ(0, m_bus.setTimeouts(handle, 500, 500));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        chip->sendToHost(0, QByteArray("abcd"));
    });
    char buffer[8] = {};
    unsigned arrived = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, m_bus.read(handle, buffer, 4, &arrived));
    late.join();
    EXPECT_EQ(4u, arrived);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));

    // With 2 bytes queued and 8 asked for, the read ends at the 50 ms timeout and still returns
    // Ok, reporting 2 bytes.
    ASSERT_EQ(0, m_bus.setTimeouts(handle, 50, 50));
    chip->sendToHost(0, QByteArray("xy"));
    EXPECT_EQ(0, m_bus.read(handle, buffer, 8, &arrived));
    EXPECT_EQ(2u, arrived);
    EXPECT_EQ(QByteArray("xy"), QByteArray(buffer, 2));
}

TEST_F(SimBusTest, ClosingOrUnpluggingWakesABlockedReader)
{
    auto chip = m_bus.addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const Handle handle = openIndex(0); // no time-out: waits for the bytes
    // Starts at -1 so that a read which never stored its status cannot pass for Ok, which is 0.
    std::atomic<int> status{-1};
    std::thread reader([&] {
        char buffer[4];
        unsigned arrived = 0;
        status = m_bus.read(handle, buffer, 4, &arrived);
    });
    // Gives the reader time to reach its blocking read before the handle is closed under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Close must wake the blocked reader, which then returns InvalidHandle; closing the same
    // handle again also fails.
    EXPECT_EQ(0, m_bus.close(handle));
    reader.join();
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, status.load());
    EXPECT_EQ(USBIFtdiBackend::InvalidHandle, m_bus.close(handle));

    // After a close the same interface can be opened again.
    const Handle again = openIndex(0);
    std::thread second([&] {
        char buffer[4];
        unsigned arrived = 0;
        status = m_bus.read(again, buffer, 4, &arrived);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unplugging gives the blocked read IoError, and the handle keeps failing with IoError
    // afterwards.
    chip->unplug();
    second.join();
    EXPECT_EQ(USBIFtdiBackend::IoError, status.load());
    unsigned queued = 0;
    EXPECT_EQ(USBIFtdiBackend::IoError, m_bus.getQueueStatus(again, &queued));
}

TEST_F(SimBusTest, CountsTheHandlesHeldOpenUntilClosedEvenOnUnpluggedChips)
{
    auto dual = m_bus.addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    m_bus.addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    EXPECT_EQ(0, m_bus.openHandleCount());
    const Handle a = openIndex(0);
    const Handle b = openIndex(1);
    const Handle single = openIndex(2);
    // One handle per open interface: two for the FT2232H and one for the FT232R.
    EXPECT_EQ(3, m_bus.openHandleCount());
    Handle refused = 0;
    EXPECT_NE(USBIFtdiBackend::Ok, m_bus.open(2, &refused)); // a second open of one interface
    EXPECT_EQ(3, m_bus.openHandleCount());
    EXPECT_EQ(0, m_bus.close(single));
    EXPECT_EQ(2, m_bus.openHandleCount());
    // A vanished chip's handles stay the host's until it closes them.
    dual->unplug();
    m_bus.removeChip(dual);
    // Removing the unplugged chip leaves its two handles counted until each is closed.
    EXPECT_EQ(2, m_bus.openHandleCount());
    m_bus.close(a);
    m_bus.close(b);
    EXPECT_EQ(0, m_bus.openHandleCount());
}

TEST_F(SimBusTest, RecordsOfALongRunKeepTheLatestWithinTheirBounds)
{
    // A request-shaped packet for an attached instrument: ID, command 0x20, no payload.
    auto instrument = std::make_shared<SimInstrument>(QStringLiteral("KWAP006010002"), QStringLiteral("PD"), 1, 0);
    auto chip = m_bus.attach(USBIFtdiBackend::ChipFT232R, instrument);
    const Handle handle = openIndex(0);
    // The loop sends 100 more requests than are kept. With N = MaxRecordedRequests, the ids left
    // run from 101 up to N + 100.
    const int requests = SimInstrument::MaxRecordedRequests + 100;
    for (int id = 1; id <= requests; ++id) {
        // The id's low and high bytes go into bytes 1 and 2 of the packet.
        const char packet[8] = {0x05, static_cast<char>(id & 0xFF), static_cast<char>(id >> 8), 0, 0, 0x20, 0, 0};
        unsigned written = 0;
        ASSERT_EQ(USBIFtdiBackend::Ok, m_bus.write(handle, packet, sizeof packet, &written));
        // Purging after each write clears any answer before it can build up, and each purge adds a
        // "purge 3" entry to the chip's log.
        ASSERT_EQ(USBIFtdiBackend::Ok, m_bus.purge(handle, 3));
    }
    const QList<SimInstrument::Request> kept = instrument->requests();
    ASSERT_EQ(kept.size(), SimInstrument::MaxRecordedRequests);
    EXPECT_EQ(kept.back().id, static_cast<std::uint32_t>(requests));
    EXPECT_EQ(kept.front().id, static_cast<std::uint32_t>(requests - SimInstrument::MaxRecordedRequests + 1));

    const QStringList log = chip->configurationLog(0);
    // Any length from MaxLogEntries to twice that passes, so the test holds only that the log
    // stays bounded and ends with its newest entry.
    EXPECT_GE(log.size(), SimFtdiChip::MaxLogEntries);
    EXPECT_LE(log.size(), 2 * SimFtdiChip::MaxLogEntries);
    EXPECT_EQ(log.back(), QStringLiteral("purge 3"));
}

TEST_F(SimBusTest, StalledDeviceHoldsItsBytesBack)
{
    auto chip = m_bus.addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    const Handle handle = openIndex(0);
    // While stalled, the device's bytes stay out of the host's queue. Unstalling releases all 4,
    // and PurgeReceive then drops them.
    chip->setStalled(true);
    chip->sendToHost(0, QByteArray("late"));
    unsigned queued = 0;
    m_bus.getQueueStatus(handle, &queued);
    EXPECT_EQ(0u, queued);
    chip->setStalled(false);
    m_bus.getQueueStatus(handle, &queued);
    EXPECT_EQ(4u, queued);
    EXPECT_EQ(0, m_bus.purge(handle, USBIFtdiBackend::PurgeReceive));
    m_bus.getQueueStatus(handle, &queued);
    EXPECT_EQ(0u, queued);
}

TEST_F(SimBusTest, DataInterfaceReleasesOneBlockPerZeroByte)
{
    auto chip = m_bus.addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    // Port A hands over its bytes in blocks of 3, one block for each zero byte the host writes.
    chip->setBlockRelease(SimFtdiChip::PortA, true, 3);
    const Handle data = openIndex(0);
    chip->sendToHost(SimFtdiChip::PortA, QByteArray("abcdefgh"));
    unsigned queued = 0;
    unsigned written = 0;
    m_bus.getQueueStatus(data, &queued);
    EXPECT_EQ(0u, queued);
    m_bus.write(data, "\0", 1, &written);
    m_bus.getQueueStatus(data, &queued);
    EXPECT_EQ(3u, queued);
    m_bus.write(data, "\0", 1, &written);
    m_bus.getQueueStatus(data, &queued);
    EXPECT_EQ(6u, queued);
    // After two requests 6 of the 8 bytes are queued and 2 still wait on the chip.
    EXPECT_EQ(2, chip->pendingBytes(SimFtdiChip::PortA));
    // A further request lets the rest go; the unused credit stays for later bytes.
    m_bus.write(data, "\0", 1, &written);
    m_bus.getQueueStatus(data, &queued);
    EXPECT_EQ(8u, queued);
    chip->sendToHost(SimFtdiChip::PortA, QByteArray("ijk"));
    m_bus.getQueueStatus(data, &queued);
    // The third request had credit for 3 bytes and used 2. The 1 left lets one byte of "ijk"
    // through, so 8 + 1 = 9.
    EXPECT_EQ(9u, queued);
    // Each of the three zero bytes written counts as one block request.
    EXPECT_EQ(3, chip->blockRequests(SimFtdiChip::PortA));
}

// A chip presented as a USB device has no host buffer: its FIFO alone takes
// the device's bytes, the rest waits outside it, and the chip records how
// long its device waited on the full FIFO.
TEST_F(SimBusTest, WithoutAHostBufferTheFifoAloneTakesTheBytesAndTheWaitIsRecorded)
{
    auto chip = m_bus.addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    const Handle handle = openIndex(0);
    // With the host buffer the capacity is the 1024-byte FIFO plus HostBufferBytes; without it,
    // only the FIFO.
    EXPECT_EQ(1024 + SimFtdiChip::HostBufferBytes, chip->transmitCapacity(0));
    chip->setHostBuffer(false);
    EXPECT_EQ(1024, chip->transmitCapacity(0));

    const auto start = std::chrono::steady_clock::now();
    chip->sendToHost(0, QByteArray(3000, 'x'));
    unsigned queued = 0;
    m_bus.getQueueStatus(handle, &queued);
    EXPECT_EQ(1024u, queued);
    // The host sees 1024 queued while the chip still counts all 3000 bytes as its own and has no
    // room left.
    EXPECT_EQ(3000, chip->queuedBytes(0));
    EXPECT_FALSE(chip->hasTransmitRoom(0));
    char buffer[1024];
    unsigned arrived = 0;
    // What the host takes, the FIFO takes from what waited.
    ASSERT_EQ(USBIFtdiBackend::Ok, m_bus.read(handle, buffer, 1024, &arrived));
    m_bus.getQueueStatus(handle, &queued);
    // Reading 1024 lets the next 1024 into the FIFO. 952 bytes still wait outside, so the wait
    // goes on.
    EXPECT_EQ(1024u, queued);
    EXPECT_GT(chip->heldBackMs(0), 0.0) << "the wait goes on";
    // This read leaves 952 bytes in the FIFO and nothing outside it, which ends the wait.
    ASSERT_EQ(USBIFtdiBackend::Ok, m_bus.read(handle, buffer, 1024, &arrived));
    const double waited = chip->heldBackMs(0);
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The FIFO has room and nothing waits: the wait is over.
    EXPECT_TRUE(chip->hasTransmitRoom(0));
    // The recorded wait cannot exceed the time since sending began. It no longer grows, and it
    // equals the longest single wait.
    EXPECT_LE(waited, elapsed);
    EXPECT_EQ(waited, chip->heldBackMs(0));
    EXPECT_EQ(waited, chip->longestHoldBackMs(0));

    // A device that asks for room and is refused waits too; a second wait adds to the first.
    chip->sendToHost(0, QByteArray(200, 'y'));
    // The FIFO still holds 952 bytes, so 200 more exceed its 1024 and 128 must wait; the room
    // request is refused.
    EXPECT_FALSE(chip->requestRoomNotice(0));
    ASSERT_EQ(USBIFtdiBackend::Ok, m_bus.read(handle, buffer, 1024, &arrived));
    const double both = chip->heldBackMs(0);
    EXPECT_GT(both, waited);
    EXPECT_EQ(both, chip->heldBackMs(0)) << "the second wait is over";
    // heldBackMs adds the waits together while longestHoldBackMs keeps the longest one, so the sum
    // is at least the longest.
    EXPECT_GE(both, chip->longestHoldBackMs(0));

    // With the host buffer the same bytes wait on nothing.
    auto buffered = m_bus.addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010002"));
    // The second chip added takes list index 1.
    const Handle other = openIndex(1);
    buffered->sendToHost(0, QByteArray(3000, 'x'));
    m_bus.getQueueStatus(other, &queued);
    EXPECT_EQ(3000u, queued);
    EXPECT_EQ(0.0, buffered->heldBackMs(0));
}

// Counts each reset the instrument reports, and how many of those were unlocked; both counters are
// atomic.
class RecordingInstrument : public SimInstrument
{
public:
    RecordingInstrument() : SimInstrument(QStringLiteral("KWAP006010002"), QStringLiteral("PD"), 1, 0) {}
    std::atomic<int> resets{0};
    std::atomic<int> unlockedResets{0};

protected:
    void onReset(bool unlocked) override
    {
        ++resets;
        if (unlocked)
            ++unlockedResets;
    }
};

TEST_F(SimBusTest, InstrumentParsesRequestsAndBootloaderBytesAcrossWrites)
{
    auto instrument = std::make_shared<RecordingInstrument>();
    // The handler for command 0x44 answers Ok with the request's payload plus "!".
    instrument->setHandler(0x44, [](const SimInstrument::Request& request) {
        return SimInstrument::Answer::ok(request.payload + "!");
    });
    auto chip = m_bus.attach(USBIFtdiBackend::ChipFT232R, instrument);
    const Handle handle = openIndex(0);
    unsigned written = 0;
    // Ten bytes: 0x05, the id 42 over four bytes with the low byte first, command 0x44, a payload
    // length of 2 over two bytes with the low byte first, then "hi".
    const QByteArray request("\x05\x2A\x00\x00\x00\x44\x02\x00hi", 10);
    // After the first 3 bytes nothing is recorded; the request is parsed only once the other 7
    // arrive, so partial packets carry over between writes.
    m_bus.write(handle, request.constData(), 3, &written);
    EXPECT_TRUE(instrument->requests().isEmpty());
    m_bus.write(handle, request.constData() + 3, 7, &written);
    ASSERT_EQ(1, instrument->requests().count());
    EXPECT_EQ(42u, instrument->requests().first().id);
    EXPECT_EQ(QByteArray("hi"), instrument->requests().first().payload);

    char answer[11];
    unsigned arrived = 0;
    m_bus.setTimeouts(handle, 100, 100);
    m_bus.read(handle, answer, 11, &arrived);
    // The answer repeats the request's leading bytes, puts 0 where the command stood, and carries
    // the 3 bytes "hi!".
    EXPECT_EQ(QByteArray("\x05\x2A\x00\x00\x00\x00\x03\x00hi!", 11), QByteArray(answer, static_cast<int>(arrived)));

    const QByteArray unlock = QByteArray("\x06") + SimBootloaderResponder::UnlockText;
    // The unlock text is also split across writes, after 20 bytes; the three bytes that follow are
    // part of what the reset counts below check.
    m_bus.write(handle, unlock.constData(), 20, &written);
    m_bus.write(handle, unlock.constData() + 20, static_cast<unsigned>(unlock.size() - 20), &written);
    m_bus.write(handle, "\x02\x02\x09", 3, &written);
    EXPECT_EQ(2, instrument->resets.load());
    EXPECT_EQ(1, instrument->unlockedResets.load());
    EXPECT_EQ(1, instrument->unexpectedByteCount());

    // Unknown commands are answered "not recognised".
    m_bus.write(handle, "\x05\x01\x00\x00\x00\x77\x00\x00", 8, &written);
    m_bus.read(handle, answer, 8, &arrived);
    // The answer keeps the id, puts 0x01 where the command stood, and carries no payload.
    EXPECT_EQ(QByteArray("\x05\x01\x00\x00\x00\x01\x00\x00", 8), QByteArray(answer, 8));
}

TEST_F(SimBusTest, BootloaderAnswersCarryTheInstrumentIdentity)
{
    SimBootloaderResponder bootloader(QStringLiteral("KWBP018010042"), QStringLiteral("Camera"), 8, 2);
    EXPECT_EQ(QByteArray("\x01\x00", 2), bootloader.infoAnswer());
    bootloader.setLongInfoForm(true, true);
    EXPECT_EQ(QByteArray("\xFF\x01\x00\x01", 4), bootloader.infoAnswer());
    const QByteArray answer = bootloader.pageAnswer();
    // The page is 258 bytes long. The description starts at offset 4 and the serial at 44, and the
    // constructor's 8 and 2 sit at offset 64 as two-byte values with the high byte first.
    ASSERT_EQ(258, answer.size());
    EXPECT_EQ(QByteArray("\x35\x72\xD1\x02", 4), answer.left(4));
    EXPECT_EQ(QByteArray("Camera"), answer.mid(4, 6));
    EXPECT_EQ(QByteArray("KWBP018010042"), answer.mid(44, 13));
    EXPECT_EQ(QByteArray("\x00\x08\x00\x02", 4), answer.mid(64, 4));
    EXPECT_EQ(QByteArray("\xFF\xFF", 2), answer.right(2));
}

} // namespace
