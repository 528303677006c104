// An instrument on a single-interface chip, opened through a USBDriver with
// one USBPacketProtocol, plus a request and a direct handler for tests.
#ifndef PROTOCOLFIXTURE_H
#define PROTOCOLFIXTURE_H

#include "SimBusFixture.h"
#include "USBDefaultCommRequest.h"
#include "USBDriver.h"
#include "USBPacketProtocol.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A request whose command, payload, expected answer length and raw flag are all fixed when it is
// built, so a test decides exactly what the driver sends.
class TestCommRequest : public USBDefaultCommRequest
{
public:
    TestCommRequest(unsigned char command, const QByteArray& payload, int expectedLength, bool raw = false)
        : m_command(command), m_payload(payload), m_expectedLength(expectedLength), m_raw(raw)
    {
    }

    bool isRaw() const override { return m_raw; }
    unsigned char command() const override { return m_command; }
    QByteArray payload() const override { return m_payload; }
    USBResult checkStatus(unsigned char status) const override
    {
        // A status of zero gives a default-constructed USBResult; any other status becomes a
        // failure that carries the number, so status 3 gives the text "Status 3".
        return status == 0 ? USBResult() : USBResult::failure(QStringLiteral("Status %1").arg(int(status)));
    }
    int expectedLength() const override { return m_expectedLength; }

private:
    unsigned char m_command;
    QByteArray m_payload;
    int m_expectedLength;
    bool m_raw;
};

// Records what the receive thread hands over; unsolicited packets (ID 0) are
// taken, answers are left to the waiting requests.
class RecordingHandler : public USBIProtocol::IDirectPacketHandler
{
public:
    // The ID and the result are appended under one lock, so finishedIds[i] and results[i] always
    // belong to the same request.
    void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        finishedIds.push_back(entry.requestId);
        results.push_back(result);
        m_changed.notify_all();
    }
    void communicationError(const USBResult& result, const QPointer<QObject>&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        errors.push_back(result);
        m_changed.notify_all();
    }
    void packetReceived(int packetId, const char* payload, int size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        packets.emplace_back(packetId, QByteArray(payload, size));
        m_changed.notify_all();
    }
    bool acceptsPacket(int packetId) override { return packetId == 0; }

    // Waits up to two seconds for `done`, checked under the handler's lock.
    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked once before any waiting and again after each notify_all from
        // the callbacks, so a change that came before this call is still seen; false means two
        // seconds passed and done never held.
        return m_changed.wait_for(lock, std::chrono::seconds(2), done);
    }
    template <typename T>
    T locked(const std::function<T()>& read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read();
    }

    // These are public for the tests to inspect, but the callbacks above write them only while
    // holding m_mutex.
    std::vector<int> finishedIds;
    std::vector<USBResult> results;
    std::vector<USBResult> errors;
    std::vector<std::pair<int, QByteArray>> packets;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class ProtocolFixture : public SimBusFixture
{
protected:
    void SetUp() override
    {
        SimBusFixture::SetUp();
        // Exactly one FT232R chip is attached, so the filtered listing in open() finds a single
        // device; m_instrument gets the simulated instrument behind that chip.
        m_chip = attach(USBIFtdiBackend::ChipFT232R, "KWAP006010002", &m_instrument);
        m_protocol = std::make_shared<USBPacketProtocol>();
        // The driver takes this protocol as its command protocol, and m_protocol keeps a handle so
        // tests can query it, for example with isRunning().
        m_driver = std::make_unique<USBDriver>(m_protocol);
    }
    void TearDown() override
    {
        // The driver goes first, then the protocol, and the bus last, so closing the driver still
        // reaches the simulated backend that SimBusFixture::TearDown uninstalls.
        m_driver.reset();
        m_protocol.reset();
        SimBusFixture::TearDown();
    }

    void open(USBIProtocol::IDirectPacketHandler* handler = nullptr)
    {
        // The handler is registered for protocol 0 before the device opens; with nullptr the
        // driver opens without one.
        if (handler)
            m_driver->setDirectPacketHandler(handler, 0);
        // The filtered listing must hold exactly the one chip from SetUp; a failed ASSERT here
        // only returns from open(), so the calling test goes on.
        const USBDriver::DeviceList devices = USBDriver::listDevices(true);
        ASSERT_EQ(1, devices.count());
        const USBResult result = m_driver->open(devices.first(), 500000);
        ASSERT_TRUE(result.isOk()) << result.text().toStdString();
    }

    static QByteArray bytes(std::initializer_list<int> values)
    {
        QByteArray result;
        for (int value : values)
            result.append(char(value));
        return result;
    }

    std::shared_ptr<SimFtdiChip> m_chip;
    std::shared_ptr<SimInstrument> m_instrument;
    // Outlives the protocol's receive thread, which may still be delivering
    // when a test body ends: TearDown closes the driver first.
    RecordingHandler m_handler;
    std::shared_ptr<USBPacketProtocol> m_protocol;
    std::unique_ptr<USBDriver> m_driver;
};

#endif
