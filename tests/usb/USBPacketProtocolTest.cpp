/*
 * Tests the packet protocol over a simulated chip and instrument: how requests are framed, how
 * answers are matched to requests by ID, status and length, and how short and long unsolicited
 * packets and corrupt streams are handled. Requests are sent either synchronously through the
 * driver or posted to the receive thread, which writes them, parses the incoming stream and hands
 * out results. Results go to a direct handler when one is given, and otherwise go out as Qt events
 * to receiver objects. Further tests cover timeouts, first-in-first-out order, idleness, stopping
 * from the protocol's own thread, ID uniqueness across threads, raw requests and a handler that
 * takes over the socket.
 */
#include "ProtocolFixture.h"
#include "USBPacketErrorEvent.h"
#include "USBPacketStreamEvent.h"
#include "USBRequestEvent.h"

#include <QCoreApplication>

#include <atomic>

#include <set>

namespace {

using PacketProtocolTest = ProtocolFixture;

// The expected frames show the layout: tag 0x05, the request ID as four little-endian bytes, the
// command byte, the payload length as two little-endian bytes, then the payload. For example, ID
// 101 becomes 65 00 00 00, ID 0x01020304 becomes 04 03 02 01, and a payload of 0x1234 bytes gets
// length bytes 34 12.
TEST(PacketWireFormatTest, RequestPacketLayout)
{
    EXPECT_EQ(QByteArray("\x05\x65\x00\x00\x00\x12\x02\x00\x01\x02", 10),
              USBPacketProtocol::encodeRequest(101, 0x12, QByteArray("\x01\x02", 2)));
    EXPECT_EQ(QByteArray("\x05\x04\x03\x02\x01\x7f\x00\x00", 8),
              USBPacketProtocol::encodeRequest(0x01020304, 0x7F, QByteArray()));
    const QByteArray big(0x1234, 'p');
    EXPECT_EQ(QByteArray("\x05\x01\x00\x00\x00\x01\x34\x12", 8) + big,
              USBPacketProtocol::encodeRequest(1, 1, big));
}

// Host bytes are cleared after open so that only the request frame is compared. sendRequest
// returns once the answer has finished the request. The expected frame is built from the request's
// own ID because IDs come from a counter shared by every request made so far.
TEST_F(PacketProtocolTest, RequestGoesOutFramedAndTheAnswerCompletesIt)
{
    m_instrument->setHandler(0x12, [](const SimInstrument::Request&) {
        return SimInstrument::Answer::ok(QByteArray("\xAA\xBB\xCC", 3));
    });
    open();
    m_chip->clearHostBytes(0);

    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray("\x01\x02", 2), 3);
    EXPECT_FALSE(request->isFinished());
    const USBResult result = m_driver->sendRequest(request);
    ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    EXPECT_TRUE(request->isFinished());
    EXPECT_EQ(QByteArray("\xAA\xBB\xCC", 3), request->receivedData());

    const quint32 id = static_cast<quint32>(request->id());
    EXPECT_EQ(bytes({0x05, int(id & 0xFF), int(id >> 8 & 0xFF), int(id >> 16 & 0xFF), int(id >> 24), 0x12, 0x02,
                     0x00, 0x01, 0x02}),
              m_chip->hostBytes(0));
    ASSERT_EQ(1, m_instrument->requests().count());
    EXPECT_EQ(id, m_instrument->requests().first().id);
    EXPECT_EQ(0, m_protocol->awaitedRequestCount());
}

// The request expects 4 bytes and the answer brings 3, which fails it with "Unexpected packet
// length." and stores no data. Command 0x13 is forced to answer with status 7, and that status
// becomes the result text.
TEST_F(PacketProtocolTest, AnswersAreJudgedByStatusAndLength)
{
    m_instrument->setHandler(0x12, [](const SimInstrument::Request&) {
        return SimInstrument::Answer::ok(QByteArray("\xAA\xBB\xCC", 3));
    });
    m_instrument->forceStatus(0x13, 7);
    open();

    auto wrongLength = std::make_shared<TestCommRequest>(0x12, QByteArray(), 4);
    EXPECT_EQ(QStringLiteral("Unexpected packet length."), m_driver->sendRequest(wrongLength).text());
    EXPECT_TRUE(wrongLength->isFinished());
    EXPECT_EQ(QStringLiteral("Unexpected packet length."), wrongLength->result().text());
    EXPECT_TRUE(wrongLength->receivedData().isEmpty());

    auto refused = std::make_shared<TestCommRequest>(0x13, QByteArray(), 0);
    EXPECT_EQ(QStringLiteral("Status 7"), m_driver->sendRequest(refused).text());
    EXPECT_TRUE(refused->receivedData().isEmpty());

    // The stream stays in step: the next exchange works.
    auto next = std::make_shared<TestCommRequest>(0x12, QByteArray(), 3);
    EXPECT_TRUE(m_driver->sendRequest(next).isOk());
    EXPECT_EQ(0, m_protocol->awaitedRequestCount());
}

// The injected bytes are an answer frame for ID 0x270F with status 0 and two payload bytes,
// followed by a one-byte short packet. Neither is kept as an answer, and the real request still
// gets its own "ok".
TEST_F(PacketProtocolTest, AnswersNobodyAwaitsAreDropped)
{
    m_instrument->setHandler(0x12, [](const SimInstrument::Request&) { return SimInstrument::Answer::ok("ok"); });
    open();
    // An answer for an ID nobody waits for, and a short packet, both without
    // handler or stream receiver.
    m_chip->sendToHost(0, bytes({0x05, 0x0F, 0x27, 0x00, 0x00, 0x00, 0x02, 0x00, 0x55, 0x66, 0x07, 0x01, 0x77}));
    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 2);
    EXPECT_TRUE(m_driver->sendRequest(request).isOk());
    EXPECT_EQ(QByteArray("ok"), request->receivedData());
    EXPECT_EQ(0, m_protocol->keptAnswerCount());
    EXPECT_EQ(1000u, m_chip->settings(0).readTimeout); // applied when the protocol took the socket
}

// Short packets are tag 0x07, a one-byte length and the payload. Long ones carry an eight-byte
// header that repeats the same four bytes, with a two-byte little-endian length at offsets 2 and
// 3. All four, including the empty one, must reach the handler as packets with ID 0 and no error.
TEST_F(PacketProtocolTest, UnsolicitedPacketFormsReachTheDirectHandler)
{
    RecordingHandler& handler = m_handler;
    open(&handler);
    m_protocol->start();
    m_chip->sendToHost(0, bytes({0x07, 0x02, 0x11, 0x22}));
    m_chip->sendToHost(0, bytes({0x08, 0x00, 0x04, 0x00, 0x08, 0x00, 0x04, 0x00, 0xA1, 0xA2, 0xA3, 0xA4}));
    m_chip->sendToHost(0, bytes({0x07, 0x00}));
    // The byte at offset 1 of a long header is not interpreted.
    m_chip->sendToHost(0, bytes({0x08, 0x5A, 0x01, 0x00, 0x08, 0x5A, 0x01, 0x00, 0xEE}));
    ASSERT_TRUE(handler.waitFor([&] { return handler.packets.size() == 4; }));
    EXPECT_EQ(0, handler.packets[0].first);
    EXPECT_EQ(bytes({0x11, 0x22}), handler.packets[0].second);
    EXPECT_EQ(bytes({0xA1, 0xA2, 0xA3, 0xA4}), handler.packets[1].second);
    EXPECT_TRUE(handler.packets[2].second.isEmpty());
    EXPECT_EQ(bytes({0xEE}), handler.packets[3].second);
    EXPECT_TRUE(handler.locked<bool>([&] { return handler.errors.empty(); }));
}

// The instrument writes the answer frame itself, with the request's ID in bytes 1 to 4
// little-endian, and puts two short packets right after it. Answer::none() then keeps the
// simulator from sending a second answer.
TEST_F(PacketProtocolTest, AnAnswerReachesItsRequestBeforeThePacketsBehindIt)
{
    // A start's answer and the first records behind it, in one read: the
    // owner must hear of the answer first (it opens the stream for them).
    class OrderHandler : public RecordingHandler
    {
    public:
        // Logs before passing on, so the log shows the order in which the receive thread called
        // the handler.
        void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override
        {
            log.push_back("answer");
            RecordingHandler::requestFinished(entry, result);
        }
        void packetReceived(int packetId, const char* payload, int size) override
        {
            log.push_back("packet");
            RecordingHandler::packetReceived(packetId, payload, size);
        }
        std::vector<std::string> log; // receive thread only, read once it has both
    } handler;
    m_instrument->setHandler(0x2C, [this](const SimInstrument::Request& request) {
        QByteArray answer = bytes({0x05, 0, 0, 0, 0, 0x00, 0x00, 0x00});
        for (int i = 0; i < 4; ++i)
            answer[1 + i] = char((request.id >> (8 * i)) & 0xFF);
        m_chip->sendToHost(0, answer + bytes({0x07, 0x01, 0x42, 0x07, 0x01, 0x43}));
        return SimInstrument::Answer::none();
    });
    open(&handler);
    auto start = std::make_shared<TestCommRequest>(0x2C, QByteArray(), 0);
    m_protocol->postRequest(start, nullptr);
    ASSERT_TRUE(handler.waitFor([&] { return handler.finishedIds.size() == 1 && handler.packets.size() == 2; }));
    m_protocol->stop();
    EXPECT_EQ(handler.log, (std::vector<std::string>{"answer", "packet", "packet"}));
}

// 0xFFFF is the largest length the two-byte field can carry. The i % 251 pattern does not line up
// with 256-byte boundaries, so a shifted chunk shows. The payload is checked both as an answer and
// as an unsolicited long packet.
TEST_F(PacketProtocolTest, LongestPayloadsArriveWhole)
{
    RecordingHandler& handler = m_handler;
    QByteArray big(0xFFFF, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);
    m_instrument->setHandler(0x30, [&](const SimInstrument::Request&) { return SimInstrument::Answer::ok(big); });
    open(&handler);

    auto request = std::make_shared<TestCommRequest>(0x30, QByteArray(), 0xFFFF);
    ASSERT_TRUE(m_driver->sendRequest(request).isOk());
    EXPECT_EQ(big, request->receivedData());

    m_protocol->start();
    m_instrument->sendLongPacket(big);
    ASSERT_TRUE(handler.waitFor([&] { return handler.packets.size() == 1; }));
    EXPECT_EQ(big, handler.packets[0].second);
}

// A payload of 0x10000 bytes is one more than the length field holds, so the request is refused
// with its own text.
TEST_F(PacketProtocolTest, RequestPayloadBeyondTheLengthFieldIsRefused)
{
    open();
    auto request = std::make_shared<TestCommRequest>(0x30, QByteArray(0x10000, 'x'), 0);
    EXPECT_EQ(QStringLiteral("Request payload is too long."), m_driver->sendRequest(request).text());
    m_chip->clearHostBytes(0);
    EXPECT_TRUE(m_chip->hostBytes(0).isEmpty());
}

struct CorruptCase
{
    QByteArray stream;
    const char* message;
};

TEST_F(PacketProtocolTest, CorruptedStreamsFailTheWaitingRequest)
{
    // Neither 0x06 nor 0x00 starts a known packet. The two checksum texts match the XOR of the
    // header's two four-byte halves read little-endian: 0x00040008 ^ 0x00040108 = 0x00000100, and
    // 0x0004FF08 ^ 0x80040008 = 0x8000FF00.
    const CorruptCase cases[] = {
        {bytes({0x06}), "Communication stream is corrupted."},
        {bytes({0x00, 0x05}), "Communication stream is corrupted."},
        {bytes({0x08, 0x00, 0x04, 0x00, 0x08, 0x01, 0x04, 0x00}), "Header checksum (00000100) failed."},
        {bytes({0x08, 0xFF, 0x04, 0x00, 0x08, 0x00, 0x04, 0x80}), "Header checksum (8000ff00) failed."},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.message);
        const QByteArray stream = c.stream;
        // The stream is captured by value because the lambda outlives this loop iteration inside
        // the instrument.
        m_instrument->setHandler(0x12, [this, stream](const SimInstrument::Request&) {
            m_instrument->sendRaw(stream);
            return SimInstrument::Answer::none();
        });
        // After a failed case the driver may have no device, so it is opened again before the next
        // case.
        if (!m_driver->device())
            open();
        m_chip->sendToHost(0, QByteArray()); // nothing
        auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 0);
        EXPECT_EQ(QString::fromLatin1(c.message), m_driver->sendRequest(request).text());
        EXPECT_EQ(QString::fromLatin1(c.message), request->result().text());
        EXPECT_EQ(0, m_protocol->awaitedRequestCount());
        EXPECT_EQ(0, m_protocol->keptAnswerCount());
        // Drops any bytes left from the corrupt stream so that the next case starts in step.
        m_driver->purge();
    }
}

// With a direct handler the receive failure goes to the handler and the receive thread ends.
// isRunning is polled for up to about 2000 ms, and the socket stays open.
TEST_F(PacketProtocolTest, ReceiveFailureGoesToTheHandlerAndEndsTheThread)
{
    RecordingHandler& handler = m_handler;
    open(&handler);
    m_protocol->start();
    m_chip->sendToHost(0, bytes({0x08, 0x00, 0x04, 0x00, 0x08, 0x01, 0x04, 0x00}));
    ASSERT_TRUE(handler.waitFor([&] { return handler.errors.size() == 1; }));
    EXPECT_EQ(QStringLiteral("Header checksum (00000100) failed."), handler.errors[0].text());
    for (int i = 0; i < 2000 && m_protocol->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(m_protocol->isRunning());
    // With a handler the socket is left to the owner.
    EXPECT_TRUE(m_driver->device()->commandSocket()->isOpen());
}

TEST_F(PacketProtocolTest, ARequestPostedWhileAReceiveFailureIsHandledIsStillServed)
{
    // A device that queues its stop as it hears of the failure: the thread
    // that is about to end must not leave the stop without a thread.
    class StoppingHandler : public RecordingHandler
    {
    public:
        // Posts a stop request from inside the error callback, on the receive thread that is about
        // to end. The request must still be written and answered.
        void communicationError(const USBResult& result, const QPointer<QObject>& receiver) override
        {
            RecordingHandler::communicationError(result, receiver);
            protocol->postRequest(stop, nullptr);
        }
        std::shared_ptr<USBPacketProtocol> protocol;
        std::shared_ptr<TestCommRequest> stop = std::make_shared<TestCommRequest>(0x25, QByteArray(), 0);
    } handler;
    m_instrument->setHandler(0x25, [](const SimInstrument::Request&) { return SimInstrument::Answer::ok(); });
    handler.protocol = m_protocol;
    open(&handler);
    m_protocol->start();
    m_chip->sendToHost(0, bytes({0x06}));
    ASSERT_TRUE(handler.waitFor([&] { return handler.finishedIds.size() == 1; })) << "the stop was never sent";
    EXPECT_EQ(handler.finishedIds[0], handler.stop->id());
    EXPECT_TRUE(handler.results[0].isOk()) << handler.results[0].text().toStdString();
    m_protocol->stop();
}

// With no answer, the request fails after the four-second answer timeout, within 500 ms of it, and
// is no longer awaited.
TEST_F(PacketProtocolTest, UnansweredRequestTimesOutAfterFourSeconds)
{
    m_instrument->setHandler(0x12, [](const SimInstrument::Request&) { return SimInstrument::Answer::none(); });
    open();
    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 0);
    const auto started = std::chrono::steady_clock::now();
    const USBResult result = m_driver->sendRequest(request);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(QStringLiteral("Communication timed out"), result.text());
    EXPECT_GE(waited, std::chrono::milliseconds(4000));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
    EXPECT_EQ(0, m_protocol->awaitedRequestCount());
}

// Eight posted echo requests must reach the instrument in the order they were posted and finish
// with their own payloads, in the same order, at the handler. The instrument handler records its
// thread under a mutex because it runs off the test thread.
TEST_F(PacketProtocolTest, QueuedRequestsRunFirstInFirstOutOnTheReceiveThread)
{
    std::mutex mutex;
    std::vector<std::thread::id> handlerThreads;
    m_instrument->setHandler(0x21, [&](const SimInstrument::Request& request) {
        std::lock_guard<std::mutex> lock(mutex);
        handlerThreads.push_back(std::this_thread::get_id());
        return SimInstrument::Answer::ok(request.payload);
    });
    RecordingHandler& handler = m_handler;
    open(&handler);

    std::vector<std::shared_ptr<TestCommRequest>> requests;
    for (int i = 0; i < 8; ++i) {
        requests.push_back(std::make_shared<TestCommRequest>(0x21, QByteArray(1, char('a' + i)), 1));
        ASSERT_TRUE(m_driver->postRequest(requests.back(), nullptr).isOk());
    }
    m_driver->waitUntilIdle();
    ASSERT_TRUE(handler.waitFor([&] { return handler.finishedIds.size() == 8; }));

    const QList<SimInstrument::Request> seen = m_instrument->requests();
    ASSERT_EQ(8, seen.count());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<quint32>(requests[i]->id()), seen[i].id);
        EXPECT_EQ(requests[i]->id(), handler.finishedIds[static_cast<size_t>(i)]);
        EXPECT_TRUE(handler.results[static_cast<size_t>(i)].isOk());
        EXPECT_TRUE(requests[i]->isFinished());
        EXPECT_EQ(QByteArray(1, char('a' + i)), requests[i]->receivedData());
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::thread::id& id : handlerThreads)
        EXPECT_NE(std::this_thread::get_id(), id); // written from the receive thread
    EXPECT_TRUE(m_driver->isIdle());
}

// Whoever waits for the protocol to be idle reads what the handler made of
// the last answer (a camera's sensor configuration fixes its pixel count):
// the protocol is idle only once the handler has the result.
TEST_F(PacketProtocolTest, ProtocolIsIdleOnlyOnceTheHandlerHasTheResult)
{
    class HoldingHandler : public RecordingHandler
    {
    public:
        // Blocks the receive thread inside the result callback until the test sets released, after
        // telling the test it has entered.
        void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                entered = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            RecordingHandler::requestFinished(entry, result);
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    } handler;
    m_instrument->setHandler(0x21, [](const SimInstrument::Request& request) {
        return SimInstrument::Answer::ok(request.payload);
    });
    open(&handler);
    const auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(handler.mutex);
            handler.released = true;
        }
        handler.changed.notify_all();
    };
    // On every way out the receive thread is let go and ended before the handler goes.
    struct Finally
    {
        std::function<void()> run;
        ~Finally() { run(); }
    } closeOnExit{[&] {
        release();
        m_driver->close();
    }};
    ASSERT_TRUE(m_driver->postRequest(std::make_shared<TestCommRequest>(0x21, QByteArray("a"), 1), nullptr).isOk());
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        ASSERT_TRUE(handler.changed.wait_for(lock, std::chrono::seconds(2), [&] { return handler.entered; }));
    }
    // The handler holds the result, so the protocol must not report idle yet. waitUntilIdle may
    // return only after the release.
    EXPECT_FALSE(m_driver->isIdle());
    release();
    m_driver->waitUntilIdle();
    EXPECT_EQ(1u, handler.locked<size_t>([&] { return handler.finishedIds.size(); }));
}

// A handler that stops its own protocol (the stop cannot wait for the
// thread it runs on) leaves a protocol that the next request starts again.
TEST_F(PacketProtocolTest, AProtocolStoppedFromItsOwnThreadServesTheNextRequest)
{
    class StoppingHandler : public RecordingHandler
    {
    public:
        // Stops the protocol once, from its own receive thread. stop() returns false there because
        // it cannot wait for the thread it runs on.
        void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override
        {
            RecordingHandler::requestFinished(entry, result);
            if (stopOnce.exchange(false)) {
                EXPECT_FALSE(protocol->stop());
            }
        }
        std::shared_ptr<USBPacketProtocol> protocol;
        std::atomic<bool> stopOnce{true};
    } handler;
    m_instrument->setHandler(0x21, [](const SimInstrument::Request& request) {
        return SimInstrument::Answer::ok(request.payload);
    });
    handler.protocol = m_protocol;
    open(&handler);
    ASSERT_TRUE(m_driver->postRequest(std::make_shared<TestCommRequest>(0x21, QByteArray("a"), 1), nullptr).isOk());
    m_driver->waitUntilIdle(); // idle once the stopped thread has ended
    EXPECT_EQ(USBPacketProtocolState::Phase::Stopped, m_protocol->phase());
    ASSERT_TRUE(m_driver->postRequest(std::make_shared<TestCommRequest>(0x21, QByteArray("b"), 1), nullptr).isOk());
    EXPECT_TRUE(handler.waitFor([&] { return handler.finishedIds.size() == 2; }))
        << "the request after the stop was never served";
    m_protocol->stop();
}

// Two threads each make 5000 requests, and all 10000 IDs must differ. The next ID is the largest
// plus one, so both threads draw from one counter that goes up by one.
TEST_F(PacketProtocolTest, RequestsMadeOnTwoThreadsNeverShareAnId)
{
    std::vector<int> first;
    std::vector<int> second;
    const auto make = [](std::vector<int>* ids) {
        for (int i = 0; i < 5000; ++i)
            ids->push_back(std::make_shared<TestCommRequest>(1, QByteArray(), 0)->id());
    };
    std::thread one(make, &first);
    std::thread two(make, &second);
    one.join();
    two.join();
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(10000u, all.size());
    const auto next = std::make_shared<TestCommRequest>(1, QByteArray(), 0)->id();
    EXPECT_EQ(*all.rbegin() + 1, next);
}

// A firmware thread sends a "tick" short packet about every 300 µs while 50 synchronous echo
// requests run, so answers arrive mixed with unsolicited packets. Each request must still get
// exactly its own payload back.
TEST_F(PacketProtocolTest, SynchronousRequestsWhileTheReceiveThreadParses)
{
    m_instrument->setHandler(0x12, [](const SimInstrument::Request& request) {
        return SimInstrument::Answer::ok(request.payload);
    });
    RecordingHandler& handler = m_handler;
    open(&handler);
    m_protocol->start();
    SimInstrument* instrument = m_instrument.get();
    m_instrument->startFirmwareThread([instrument](const std::atomic<bool>& stopping) {
        while (!stopping.load()) {
            instrument->sendShortPacket(QByteArray("tick"));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    ASSERT_TRUE(handler.waitFor([&] { return !handler.packets.empty(); }));
    for (int i = 0; i < 50; ++i) {
        auto request = std::make_shared<TestCommRequest>(0x12, QByteArray::number(i), QByteArray::number(i).size());
        const USBResult result = m_driver->sendRequest(request);
        ASSERT_TRUE(result.isOk()) << result.text().toStdString();
        EXPECT_EQ(QByteArray::number(i), request->receivedData());
    }
    m_instrument->stopFirmwareThread();
    // The receive thread may still be handing ticks to the handler: end it
    // before the handler goes with this scope.
    m_driver.reset();
    // Driver and protocol are reset before the checks so that no receive thread can still call the
    // handler while it is read here or after it leaves scope.
    m_protocol.reset();
    EXPECT_TRUE(handler.locked<bool>([&] { return handler.errors.empty(); }));
    for (const auto& packet : handler.locked<std::vector<std::pair<int, QByteArray>>>([&] { return handler.packets; }))
        EXPECT_EQ(QByteArray("tick"), packet.second);
}

// The last argument marks the request as raw. Its command byte and payload go out as they are,
// with no frame, and nothing is left awaiting an answer.
TEST_F(PacketProtocolTest, RawRequestsGoUnframedAndAwaitNothing)
{
    open();
    m_chip->clearHostBytes(0);
    auto request = std::make_shared<TestCommRequest>(0x06, QByteArray("key"), 0, true);
    EXPECT_TRUE(m_driver->sendRequest(request).isOk());
    EXPECT_TRUE(request->isFinished());
    EXPECT_EQ(QByteArray("\x06key"), m_chip->hostBytes(0));
    EXPECT_EQ(0, m_protocol->awaitedRequestCount());
}

// A protocol with no socket fails both synchronous and posted requests with "Invalid communication
// handle.", still marks them finished, and starts no receive thread.
TEST_F(PacketProtocolTest, RequestsWithoutASocket)
{
    USBPacketProtocol protocol;
    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 0);
    EXPECT_EQ(QStringLiteral("Invalid communication handle."), protocol.sendRequest(request).text());
    EXPECT_TRUE(request->isFinished());
    auto posted = std::make_shared<TestCommRequest>(0x12, QByteArray(), 0);
    protocol.postRequest(posted, nullptr);
    EXPECT_EQ(QStringLiteral("Invalid communication handle."), posted->result().text());
    EXPECT_FALSE(protocol.isRunning());
    EXPECT_TRUE(protocol.isIdle());
}

// Receives the protocol's events on the test thread.
class EventSink : public QObject
{
public:
    // Takes the protocol's three event types, records what each carries and returns true. Any
    // other event goes to QObject.
    bool event(QEvent* event) override
    {
        if (event->type() == USBPacketStreamEvent::EventType) {
            const auto* stream = static_cast<USBPacketStreamEvent*>(event);
            streams.append(stream->payload());
            return true;
        }
        if (event->type() == USBRequestEvent::EventType) {
            const auto* finished = static_cast<USBRequestEvent*>(event);
            requestIds.append(finished->request()->id());
            requestResults.append(finished->result().text());
            return true;
        }
        if (event->type() == USBPacketErrorEvent::EventType) {
            errors.append(static_cast<USBPacketErrorEvent*>(event)->result().text());
            return true;
        }
        return QObject::event(event);
    }

    QList<QByteArray> streams;
    QList<int> requestIds;
    QStringList requestResults;
    QStringList errors;
};

// Posted events need a QCoreApplication. One is made on the first call if none exists and is kept
// for the whole process. argc and argv are static because Qt needs them to stay valid while the
// application lives.
QCoreApplication& application()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "trevok_usb_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    return *QCoreApplication::instance();
}

// Delivers posted events until `done` or two seconds have passed.
bool pumpEventsUntil(const std::function<bool()>& done)
{
    application();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Delivers the events posted so far, which run the sink's event() on this thread. The 1 ms
        // sleep gives the receive thread time to post more.
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(PacketProtocolTest, WithoutAHandlerEventsGoToReceiverObjects)
{
#if defined(__SANITIZE_THREAD__)
    // Qt's event queue hands the event over under Qt's own lock, which this
    // machine's Qt build does not show to ThreadSanitizer.
    GTEST_SKIP() << "Qt event hand-over is invisible to ThreadSanitizer";
#endif
    application();
    m_instrument->setHandler(0x12, [](const SimInstrument::Request&) { return SimInstrument::Answer::ok("x"); });
    EventSink sink;
    // Packets with ID 0 and receive failures go to the sink as events, and the request result goes
    // to the receiver given at post time.
    m_protocol->setStreamReceiver(0, &sink);
    m_protocol->setErrorReceiver(&sink);
    open();

    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 1);
    m_driver->postRequest(request, &sink);
    ASSERT_TRUE(pumpEventsUntil([&] { return sink.requestIds.count() == 1; }));
    EXPECT_EQ(request->id(), sink.requestIds.first());
    EXPECT_EQ(QStringLiteral("Success"), sink.requestResults.first());

    m_chip->sendToHost(0, bytes({0x07, 0x01, 0x42}));
    ASSERT_TRUE(pumpEventsUntil([&] { return sink.streams.count() == 1; }));
    EXPECT_EQ(bytes({0x42}), sink.streams.first());

    // A receive failure closes the socket and reaches the error receiver.
    m_chip->sendToHost(0, bytes({0x01}));
    ASSERT_TRUE(pumpEventsUntil([&] { return sink.errors.count() == 1; }));
    EXPECT_EQ(QStringLiteral("Communication stream is corrupted."), sink.errors.first());
    EXPECT_FALSE(m_chip->isOpen(0));
}

} // namespace

namespace {

// Reads whatever has arrived, in place of the packet parser.
class RawStreamReader : public USBIProtocol::IDirectStreamHandler
{
public:
    // Reads everything already available and appends it under the mutex, since this runs on the
    // receive thread while the test reads on its own thread.
    void processStream(const std::shared_ptr<USBISocket>& socket) override
    {
        const int available = socket->bytesAvailable();
        if (available <= 0)
            return;
        QByteArray bytes(available, '\0');
        socket->read(bytes.data(), available);
        std::lock_guard<std::mutex> lock(mutex);
        data += bytes;
    }
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }

    std::mutex mutex;
    QByteArray data;
};

TEST_F(PacketProtocolTest, DirectStreamHandlerTakesOverTheSocket)
{
    open();
    m_protocol->start();
    RawStreamReader reader;
    m_protocol->setDirectStreamHandler(&reader); // returns once the thread sees it
    // These bytes are not a packet, but while the reader holds the socket they are taken raw, so
    // no error follows and the thread keeps running.
    m_chip->sendToHost(0, QByteArray("\x01\x02\x03", 3)); // no packet, but no error either
    for (int i = 0; i < 2000 && reader.received().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(QByteArray("\x01\x02\x03", 3), reader.received());
    EXPECT_TRUE(m_protocol->isRunning());
    m_protocol->setDirectStreamHandler(nullptr);
    // After the reader is removed, this short packet goes back to the parser, so the reader's data
    // stays at 3 bytes.
    m_chip->sendToHost(0, QByteArray("\x07\x00", 2));
    m_protocol->stop();
    EXPECT_EQ(3, reader.received().size());
}

} // namespace

namespace {

// Unplugging ends the receive thread with the driver's "Communication error", and a later
// synchronous request fails with the same text.
TEST_F(PacketProtocolTest, UnpluggingEndsTheReceiveThreadWithTheDriverStatus)
{
    RecordingHandler& handler = m_handler;
    open(&handler);
    m_protocol->start();
    m_chip->unplug();
    ASSERT_TRUE(handler.waitFor([&] { return handler.errors.size() == 1; }));
    EXPECT_EQ(QStringLiteral("Communication error"), handler.errors[0].text());
    auto request = std::make_shared<TestCommRequest>(0x12, QByteArray(), 0);
    EXPECT_EQ(QStringLiteral("Communication error"), m_driver->sendRequest(request).text());
}

} // namespace
