#include "ProtocolFixture.h"
#include "USBDataLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using DataLinkTest = ProtocolFixture;

// On a chip with a single interface the records share the command
// interface. Emptying it before a new stream must not take away the answer
// to a command already sent (a test mode): the link waits for it first.
TEST_F(DataLinkTest, PurgingASharedInterfaceWaitsForTheAnswersOfCommandsSent)
{
    m_instrument->setHandler(0x21, [](const SimInstrument::Request& request) {
        return SimInstrument::Answer::ok(request.payload);
    });
    m_instrument->setAnswerDelay(std::chrono::milliseconds(100));
    USBDataLink link(*m_driver, &m_handler);
    open(&m_handler);
    link.open();
    ASSERT_TRUE(link.sharesCommandInterface());
    EXPECT_FALSE(link.readsInBlocks());

    ASSERT_TRUE(m_driver->postRequest(std::make_shared<TestCommRequest>(0x21, QByteArray("a"), 1), nullptr).isOk());
    link.stop(USBDataLink::Leftovers::Purge);
    ASSERT_EQ(1u, m_handler.locked<size_t>([&] { return m_handler.finishedIds.size(); }))
        << "the answer was purged, or never read";
    EXPECT_TRUE(m_handler.locked<bool>([&] { return m_handler.results[0].isOk(); }));
    EXPECT_FALSE(m_protocol->isRunning()); // stopped between packets for the purge

    // A new stream reads the shared interface again: records reach the sink.
    link.start();
    m_chip->sendToHost(0, bytes({0x07, 0x01, 0x42}));
    ASSERT_TRUE(m_handler.waitFor([&] { return m_handler.packets.size() == 1; }));
    EXPECT_EQ(bytes({0x42}), m_handler.packets[0].second);
    m_driver->close();
}

// After a failure the stop's answer may have been lost, and the instrument
// may still be sending the broken stream when the host purges. What it
// sends until it falls quiet must not reach the next stream: a bare purge
// at once would leave the tail to be parsed as the next stream's start.
TEST_F(DataLinkTest, DrainingASharedInterfaceKeepsAnInstrumentsTailOutOfTheNextStream)
{
    USBDataLink link(*m_driver, &m_handler);
    open(&m_handler);
    link.open();
    ASSERT_TRUE(link.sharesCommandInterface());

    // The tail of a broken stream: bytes inside a record, for 60 ms.
    std::thread tail([this] {
        for (int i = 0; i < 6; ++i) {
            m_chip->sendToHost(0, bytes({0x42, 0x42, 0x42}));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    link.stop(USBDataLink::Leftovers::DrainThenPurge);
    link.start();
    tail.join();

    m_chip->sendToHost(0, bytes({0x07, 0x01, 0x43}));
    ASSERT_TRUE(m_handler.waitFor([&] { return !m_handler.packets.empty() || !m_handler.errors.empty(); }));
    EXPECT_TRUE(m_handler.locked<bool>([&] { return m_handler.errors.empty(); }))
        << "the tail reached the next stream";
    ASSERT_EQ(1u, m_handler.locked<size_t>([&] { return m_handler.packets.size(); }));
    EXPECT_EQ(bytes({0x43}), m_handler.packets[0].second);
    m_driver->close();
}

} // namespace
