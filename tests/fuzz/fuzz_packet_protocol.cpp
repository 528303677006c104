// The packet protocol's parser over an instrument's byte stream: answer,
// short and long packets, header checks, answers matched to the waiting
// request, unsolicited packets to a direct handler or a stream receiver.
// The stream arrives on an in-memory socket while a synchronous request
// waits, which runs the same parser as the receive thread does.
//
// Input: a mode byte (bits 0-1: no handler, a direct handler that takes
// packet ID 0, a direct handler that takes every packet, or a stream
// receiver for ID 0; bit 2: the request judges its answer itself; bit 3: a
// second request follows on the same stream), the expected answer length,
// then the stream. The waiting request has ID 101, so the stream can answer
// it: 05 65 00 00 00 <status> <length u16> <payload>.
#include "FuzzInput.h"
#include "FuzzSocket.h"
#include "USBDefaultCommRequest.h"
#include "USBPacketProtocol.h"

#include <QObject>

#include <cstdlib>

namespace {

const int RequestId = 101;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class FuzzRequest : public USBDefaultCommRequest
{
public:
    FuzzRequest(int expectedLength, bool checksResponse)
        : m_expectedLength(expectedLength), m_checksResponse(checksResponse)
    {
    }

    bool isRaw() const override { return false; }
    unsigned char command() const override { return 0x12; }
    QByteArray payload() const override { return QByteArray("\x01\x02", 2); }
    USBResult checkStatus(unsigned char status) const override
    {
        return status == 0 ? USBResult() : USBResult::failure(QStringLiteral("Refused"));
    }
    int expectedLength() const override { return m_expectedLength; }
    bool checksResponse() const override { return m_checksResponse; }
    USBResult checkResponse(const QByteArray& payload) override
    {
        setReceivedData(payload);
        return payload.size() == m_expectedLength ? USBResult() : USBResult::failure(QStringLiteral("Short"));
    }
    int id() const override { return RequestId; }

private:
    int m_expectedLength;
    bool m_checksResponse;
};

class Handler : public USBIProtocol::IDirectPacketHandler
{
public:
    explicit Handler(bool takesEverything) : m_takesEverything(takesEverything) {}

    void requestFinished(const USBIProtocol::QueueEntry&, const USBResult&) override {}
    void communicationError(const USBResult&, const QPointer<QObject>&) override {}
    void packetReceived(int, const char*, int size) override { bytes += size; }
    bool acceptsPacket(int packetId) override { return m_takesEverything || packetId == 0; }

    long long bytes = 0;

private:
    bool m_takesEverything;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const int mode = input.byte();
    const int expectedLength = input.byte();
    const QByteArray stream = input.rest();

    // The answer that ends every exchange: request 101, status 0, no payload.
    const QByteArray closing("\x05\x65\x00\x00\x00\x00\x00\x00", 8);
    const auto socket = std::make_shared<FuzzSocket>(stream, closing);

    Handler handler((mode & 3) == 2);
    QObject receiver;
    USBPacketProtocol protocol;
    if ((mode & 3) == 1 || (mode & 3) == 2)
        protocol.setDirectPacketHandler(&handler);
    else if ((mode & 3) == 3)
        protocol.setStreamReceiver(0, &receiver);
    protocol.setSocket(socket);

    const int requests = (mode & 8) ? 2 : 1;
    for (int i = 0; i < requests; ++i) {
        const auto request = std::make_shared<FuzzRequest>(expectedLength, (mode & 4) != 0);
        const USBResult result = protocol.sendRequest(request);
        check(request->isFinished());
        check(result.isOk() == request->result().isOk());
        if (result.isOk() && !request->checksResponse())
            check(request->receivedData().size() == expectedLength);
        // Nothing is left waiting or kept once the exchange is over.
        check(protocol.awaitedRequestCount() == 0);
        check(protocol.keptAnswerCount() == 0);
    }
    check(!protocol.isRunning());
    protocol.setSocket(nullptr);
    // Stream events still posted to the receiver go with it.
    return 0;
}
