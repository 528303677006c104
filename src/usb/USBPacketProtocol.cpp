#include "USBPacketProtocol.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverLittleEndian.h"
#include "TrevokDriverThreadName.h"
#include "TrevokLock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum PacketType : unsigned char { AnswerPacket = 0x05, ShortPacket = 0x07, LongPacket = 0x08 };

// With nothing in flight the receive thread waits this long at most before
// it begins another pass; queued requests and stops wake it earlier.
constexpr std::chrono::milliseconds IdleWait(1000);

USBResult failure(const char* text)
{
    return USBResult::failure(QString::fromLatin1(text));
}

int headerLengthOf(unsigned char type)
{
    switch (type) {
    case AnswerPacket:
    case LongPacket:
        return 8;
    case ShortPacket:
        return 2;
    default:
        return 0;
    }
}

int millisecondsUntil(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

USBPacketProtocol::USBPacketProtocol()
{
    std::srand(1420);
}

USBPacketProtocol::~USBPacketProtocol()
{
    requestStop();
    wakeReceiveThread();
    TrevokLock threadLock(m_threadMutex);
    if (m_thread.joinable()) {
        if (onReceiveThread())
            m_thread.detach();
        else
            m_thread.join();
    }
}

QByteArray USBPacketProtocol::encodeRequest(std::uint32_t id, unsigned char command, const QByteArray& payload)
{
    TREVOK_ASSERT(payload.size() <= MaxPayloadLength);
    QByteArray packet;
    packet.reserve(8 + payload.size());
    packet.append(char(AnswerPacket));
    TrevokDriverLittleEndian::append(packet, id, 4);
    packet.append(char(command));
    TrevokDriverLittleEndian::append(packet, static_cast<quint64>(payload.size()), 2);
    packet.append(payload);
    return packet;
}

void USBPacketProtocol::setThreadName(const std::string& name)
{
    TrevokLock lock(m_mutex);
    m_threadName = name;
}

bool USBPacketProtocol::isRunning() const
{
    TrevokLock lock(m_mutex);
    return m_state.isRunning();
}

USBPacketProtocolState::Phase USBPacketProtocol::phase() const
{
    TrevokLock lock(m_mutex);
    return m_state.phase();
}

void USBPacketProtocol::setStreamReceiver(int packetId, QObject* receiver)
{
    m_eventDelivery.setStreamReceiver(packetId, receiver);
}

void USBPacketProtocol::removeStreamReceiver(int packetId)
{
    m_eventDelivery.removeStreamReceiver(packetId);
}

void USBPacketProtocol::setErrorReceiver(QObject* receiver)
{
    m_eventDelivery.setErrorReceiver(receiver);
}

void USBPacketProtocol::setDirectPacketHandler(IDirectPacketHandler* handler)
{
    TREVOK_ASSERT(!isRunning());
    TrevokLock lock(m_mutex);
    m_packetHandler = handler;
}

void USBPacketProtocol::setDirectStreamHandler(IDirectStreamHandler* handler)
{
    std::shared_ptr<USBISocket> socket;
    std::uint64_t passes = 0;
    {
        TrevokLock lock(m_mutex);
        m_streamHandler = handler;
        if (!m_state.isRunning() || onReceiveThread())
            return;
        passes = m_passes;
        socket = m_activeSocket;
    }
    if (socket)
        socket->wake();
    // Return only once the receive thread has begun a pass that sees the new
    // handler, so the caller knows the packet parser no longer reads the socket.
    TrevokLock lock(m_mutex);
    m_changed.wait(lock.native(),
                   [&]() REQUIRES(m_mutex) { return m_passes != passes || !m_state.isRunning(); });
}

USBPacketProtocol::IDirectPacketHandler* USBPacketProtocol::handler()
{
    return m_packetHandler ? m_packetHandler : &m_eventDelivery;
}

USBPacketProtocol::IDirectPacketHandler* USBPacketProtocol::currentHandler()
{
    TrevokLock lock(m_mutex);
    return handler();
}

bool USBPacketProtocol::onReceiveThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

void USBPacketProtocol::startThread()
{
    if (onReceiveThread())
        return; // the running thread takes up new entries itself
    TrevokLock threadLock(m_threadMutex);
    {
        TrevokLock lock(m_mutex);
        if (m_state.isRunning())
            return;
    }
    if (m_thread.joinable())
        m_thread.join(); // a thread that has ended on its own
    {
        TrevokLock lock(m_mutex);
        if (!m_installedSocket)
            return;
        m_state.apply(Event::Start);
    }
    m_thread = std::thread([this] { run(); });
}

void USBPacketProtocol::wakeReceiveThread()
{
    std::shared_ptr<USBISocket> socket;
    {
        TrevokLock lock(m_mutex);
        socket = m_activeSocket ? m_activeSocket : m_installedSocket;
    }
    if (socket)
        socket->wake();
}

bool USBPacketProtocol::requestStop()
{
    TrevokLock lock(m_mutex);
    if (!m_state.canStop())
        return false;
    m_state.apply(Event::Stop);
    return true;
}

void USBPacketProtocol::start()
{
    startThread();
}

bool USBPacketProtocol::stop()
{
    if (onReceiveThread()) {
        // The thread cannot wait for itself; it ends after this pass.
        requestStop();
        return false;
    }
    {
        TrevokLock threadLock(m_threadMutex);
        if (m_thread.joinable()) {
            requestStop();
            wakeReceiveThread();
            m_thread.join();
        }
    }
    // Not under the thread mutex: the receive thread holds the pump while it
    // hands packets to an owner that may start the thread of another protocol.
    clearReceiveBuffer();
    return true;
}

void USBPacketProtocol::clearReceiveBuffer()
{
    TrevokLock pump(m_pumpMutex);
    m_bufferStart = m_bufferEnd = 0;
    m_lastUnsolicited = false;
}

std::shared_ptr<USBISocket> USBPacketProtocol::socket() const
{
    TrevokLock lock(m_mutex);
    return m_installedSocket;
}

std::shared_ptr<USBISocket> USBPacketProtocol::refreshActiveSocket()
{
    TrevokLock lock(m_mutex);
    m_activeSocket = m_installedSocket;
    return m_activeSocket;
}

void USBPacketProtocol::writeRequest(const std::shared_ptr<USBISocket>& socket,
                                     const std::shared_ptr<USBICommRequest>& request)
{
    const QByteArray payload = request->payload();
    if (payload.size() > MaxPayloadLength)
        throw failure("Request payload is too long.");
    {
        // Awaited before it is written, so that an answer parsed at once is kept.
        TrevokLock lock(m_mutex);
        m_waiting.insert(request->id());
        m_received.erase(request->id());
    }
    socket->write(encodeRequest(static_cast<std::uint32_t>(request->id()), request->command(), payload));
}

USBResult USBPacketProtocol::judgeAnswer(const std::shared_ptr<USBICommRequest>& request, const StoredPacket& packet)
{
    const USBResult statusResult = request->checkStatus(packet.status);
    if (!statusResult.isOk())
        return statusResult;
    if (request->checksResponse()) {
        const USBResult responseResult = request->checkResponse(packet.payload);
        if (!responseResult.isOk())
            return responseResult;
    } else {
        if (packet.payload.size() != request->expectedLength())
            return failure("Unexpected packet length.");
        request->setReceivedData(packet.payload);
    }
    return USBResult();
}

USBResult USBPacketProtocol::sendRequest(const std::shared_ptr<USBICommRequest>& request)
{
    const std::shared_ptr<USBISocket> socket = refreshActiveSocket();
    if (!socket) {
        const USBResult result = failure("Invalid communication handle.");
        request->setResult(result);
        return result;
    }
    // A handler may not wait on its own receive thread for an answer that
    // thread would have to read (it queues requests instead).
    TREVOK_ASSERT(!onReceiveThread());
    if (onReceiveThread()) {
        const USBResult result = failure("A request cannot wait on the thread that reads its answer.");
        request->setResult(result);
        return result;
    }

    auto completion = std::make_shared<Completion>();
    {
        // Decided under the lock the ending thread takes: either the thread
        // takes this request or gives it back as it ends, or it is exchanged
        // here (no thread, or one that is stopping).
        TrevokLock lock(m_mutex);
        if (m_state.canStop()) {
            Pending pending;
            pending.entry.requestId = request->id();
            pending.entry.request = request;
            pending.completion = completion;
            m_queue.push_back(pending);
        } else {
            completion.reset();
        }
    }
    if (completion) {
        socket->wake();
        TrevokLock lock(m_mutex);
        m_changed.wait(lock.native(),
                       [&]() REQUIRES(m_mutex) { return completion->finished || completion->orphaned; });
        if (completion->finished)
            return completion->result;
        // The thread ended before it answered (a receive failure or a stop)
        // and gave the request back: it is exchanged here.
    }
    return exchangeHere(socket, request);
}

USBResult USBPacketProtocol::exchangeHere(const std::shared_ptr<USBISocket>& socket,
                                          const std::shared_ptr<USBICommRequest>& request)
{
    TrevokLock pump(m_pumpMutex);
    const int id = request->id();
    try {
        if (request->isRaw()) {
            socket->writeByte(request->command());
            socket->write(request->payload());
            request->setResult(USBResult());
            return USBResult();
        }
        writeRequest(socket, request);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
        for (;;) {
            StoredPacket packet;
            bool answered = false;
            {
                TrevokLock lock(m_mutex);
                const auto found = m_received.find(id);
                if (found != m_received.end()) {
                    packet = found->second;
                    m_received.erase(found);
                    m_waiting.erase(id);
                    answered = true;
                }
            }
            if (answered) {
                const USBResult result = judgeAnswer(request, packet);
                request->setResult(result);
                return result;
            }
            if (Clock::now() >= deadline)
                throw failure("Communication timed out");
            receive(socket, deadline, false);
        }
    } catch (const USBResult& result) {
        {
            TrevokLock lock(m_mutex);
            m_waiting.erase(id);
            m_received.erase(id);
        }
        request->setResult(result);
        return result;
    }
}

void USBPacketProtocol::receive(const std::shared_ptr<USBISocket>& socket, Clock::time_point until, bool gather)
{
    // Packets behind an answer that the last pass stopped at come first.
    if (m_bufferStart < m_bufferEnd) {
        parseBuffer(socket);
        return;
    }
    int queued = socket->waitForData(1, millisecondsUntil(until));
    if (queued > 0 && gather && queued < BurstBytes)
        queued = socket->waitForData(BurstBytes, BurstWaitMs);
    if (queued > 0) {
        if (m_buffer.size() < m_bufferEnd + static_cast<size_t>(queued))
            m_buffer.resize(m_bufferEnd + static_cast<size_t>(queued));
        socket->read(m_buffer.data() + m_bufferEnd, queued);
        m_bufferEnd += static_cast<size_t>(queued);
    }
    parseBuffer(socket);
}

void USBPacketProtocol::parseBuffer(const std::shared_ptr<USBISocket>& socket)
{
    // The rest of a packet cut short arrives right behind it; an exact read
    // fetches it and fails with the socket's time-out when it does not come.
    const auto ensure = [&](size_t wanted) REQUIRES(m_pumpMutex) {
        const size_t have = m_bufferEnd - m_bufferStart;
        if (have >= wanted)
            return;
        const size_t missing = wanted - have;
        if (m_buffer.size() < m_bufferEnd + missing)
            m_buffer.resize(m_bufferEnd + missing);
        socket->read(m_buffer.data() + m_bufferEnd, static_cast<int>(missing));
        m_bufferEnd += missing;
    };
    // On every way out, including a failure part way through the read.
    struct PassEnd
    {
        USBPacketProtocol& protocol;
        ~PassEnd() { protocol.endPass(); }
    } passEnd{*this};

    try {
        while (m_bufferStart < m_bufferEnd) {
            const unsigned char type = static_cast<unsigned char>(m_buffer[m_bufferStart]);
            const int headerLength = headerLengthOf(type);
            if (headerLength == 0)
                throw failure("Communication stream is corrupted.");
            ensure(static_cast<size_t>(headerLength));
            const QByteArray header = QByteArray::fromRawData(m_buffer.data() + m_bufferStart, headerLength);
            StoredPacket packet; // the header's fields
            int length = 0;
            if (type == AnswerPacket) {
                packet.id = static_cast<int>(TrevokDriverLittleEndian::read(header, 1, 4));
                packet.status = static_cast<unsigned char>(header.at(5));
                length = static_cast<int>(TrevokDriverLittleEndian::read(header, 6, 2));
            } else if (type == ShortPacket) {
                length = static_cast<unsigned char>(header.at(1));
            } else {
                length = static_cast<int>(TrevokDriverLittleEndian::read(header, 2, 2));
                const auto first = static_cast<std::uint32_t>(TrevokDriverLittleEndian::read(header, 0, 4));
                const auto second = static_cast<std::uint32_t>(TrevokDriverLittleEndian::read(header, 4, 4));
                if (first != second)
                    throw USBResult::failure(
                        QStringLiteral("Header checksum (%1) failed.").arg(first ^ second, 8, 16, QLatin1Char('0')));
            }
            ensure(static_cast<size_t>(headerLength + length));
            const char* payload = m_buffer.data() + m_bufferStart + headerLength;
            m_bufferStart += static_cast<size_t>(headerLength + length);
            m_lastUnsolicited = type != AnswerPacket;
            deliver(type, packet.id, packet.status, payload, length);
            if (type == AnswerPacket) {
                // The request it answers completes before anything behind it
                // is handed over (a start's answer opens a stream).
                TrevokLock lock(m_mutex);
                if (!m_received.empty())
                    break;
            }
        }
    } catch (const USBResult&) {
        m_bufferStart = m_bufferEnd = 0;
        forgetAwaited();
        throw;
    }
    if (m_bufferStart == m_bufferEnd)
        m_bufferStart = m_bufferEnd = 0;
}

void USBPacketProtocol::endPass()
{
    currentHandler()->packetsHandedOver();
}

void USBPacketProtocol::forgetAwaited()
{
    TrevokLock lock(m_mutex);
    m_waiting.clear();
    m_received.clear();
}

void USBPacketProtocol::deliver(int type, int id, unsigned char status, const char* payload, int length)
{
    IDirectPacketHandler* target = currentHandler();
    if (target->acceptsPacket(id)) {
        target->packetReceived(id, payload, length);
        return;
    }
    TrevokLock lock(m_mutex);
    if (!m_waiting.count(id))
        return; // nobody takes it, nobody awaits it
    StoredPacket& packet = m_received[id];
    packet.type = static_cast<unsigned char>(type);
    packet.id = id;
    packet.status = status;
    packet.payload = QByteArray(payload, length);
}

void USBPacketProtocol::postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver)
{
    Pending pending;
    pending.entry.requestId = request->id();
    pending.entry.request = request;
    pending.entry.receiver = receiver;
    std::shared_ptr<USBISocket> socket;
    bool running = false;
    {
        TrevokLock lock(m_mutex);
        if (!m_installedSocket) {
            request->setResult(failure("Invalid communication handle."));
            return;
        }
        m_queue.push_back(pending);
        socket = m_activeSocket ? m_activeSocket : m_installedSocket;
        running = m_state.isRunning();
    }
    if (running)
        socket->wake();
    startThread();
}

void USBPacketProtocol::finishCurrent(const USBResult& result)
{
    Pending done;
    {
        TrevokLock lock(m_mutex);
        m_state.apply(Event::Finish);
        done = m_current;
        m_current = Pending();
        m_waiting.erase(done.entry.requestId);
        m_received.erase(done.entry.requestId);
    }
    done.entry.request->setResult(result);
    if (done.completion) {
        TrevokLock lock(m_mutex);
        done.completion->result = result;
        done.completion->finished = true;
    } else {
        // Without the lock, so that the handler may use the protocol
        // (queue requests, ask whether it is idle...).
        currentHandler()->requestFinished(done.entry, result);
    }
    TrevokLock lock(m_mutex);
    // Idle only now: whoever waits for that reads what the handler made of the result.
    m_state.apply(Event::Delivered);
    m_changed.notify_all();
}

int USBPacketProtocol::awaitedRequestCount() const
{
    TrevokLock lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

int USBPacketProtocol::keptAnswerCount() const
{
    TrevokLock lock(m_mutex);
    return static_cast<int>(m_received.size());
}

void USBPacketProtocol::clearQueue()
{
    TrevokLock lock(m_mutex);
    // The request taken stays: its answer is on its way. A synchronous
    // caller's request stays too: its caller waits for it.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [](const Pending& pending) { return !pending.completion; }),
                  m_queue.end());
    m_changed.notify_all();
}

bool USBPacketProtocol::idle() const
{
    return !m_state.isRunning() || (m_state.is(Phase::Idle) && m_queue.empty());
}

bool USBPacketProtocol::isIdle() const
{
    TrevokLock lock(m_mutex);
    return idle();
}

void USBPacketProtocol::waitUntilIdle()
{
    TrevokLock lock(m_mutex);
    m_changed.wait(lock.native(), [this]() REQUIRES(m_mutex) { return idle(); });
}

void USBPacketProtocol::setSocket(const std::shared_ptr<USBISocket>& socket)
{
    std::shared_ptr<USBISocket> installed;
    std::shared_ptr<USBISocket> previous;
    bool queued = false;
    bool running = false;
    {
        TrevokLock lock(m_mutex);
        previous = m_activeSocket ? m_activeSocket : m_installedSocket;
        running = m_state.isRunning();
        m_installedSocket.reset();
        if (socket) {
            m_installedSocket = socket->clone();
            if (!running)
                m_activeSocket = m_installedSocket;
        }
        installed = m_installedSocket;
        queued = !m_queue.empty();
    }

    if (installed) {
        installed->applyTimeouts();
        // A thread still running parses on; it takes up the new socket at its next pass.
        if (!running)
            clearReceiveBuffer();
        if (queued)
            startThread();
        return;
    }

    if (!onReceiveThread()) {
        // The thread ends at its next pass, finding no socket.
        if (previous)
            previous->wake();
        TrevokLock threadLock(m_threadMutex);
        {
            TrevokLock lock(m_mutex);
            m_changed.wait_for(lock.native(), std::chrono::milliseconds(5000),
                               [this]() REQUIRES(m_mutex) { return !m_state.isRunning(); });
            running = m_state.isRunning();
        }
        if (!running && m_thread.joinable())
            m_thread.join();
    }
    if (!isRunning())
        clearReceiveBuffer();
    TrevokLock lock(m_mutex);
    m_queue.clear();
    m_waiting.clear();
    m_received.clear();
    m_activeSocket.reset();
    m_changed.notify_all();
}

void USBPacketProtocol::failReceive(const std::shared_ptr<USBISocket>& socket, const USBResult& result)
{
    IDirectPacketHandler* target = nullptr;
    bool ownerHandles = false;
    bool awaited = false;
    {
        TrevokLock lock(m_mutex);
        target = handler();
        ownerHandles = m_packetHandler != nullptr;
        awaited = m_state.is(Phase::Awaiting);
    }
    // An owner's handler decides what becomes of the socket; without one
    // the stream is out of step for good.
    if (!ownerHandles)
        socket->close();
    // The handler hears of the failure before the awaited request does, so
    // that whoever waits on that request already sees the device as failed.
    // The request is not idle meanwhile (Awaiting).
    target->communicationError(result, m_eventDelivery.errorReceiver());
    if (awaited)
        finishCurrent(result);
}

bool USBPacketProtocol::servePasses()
{
    for (;;) {
        std::shared_ptr<USBISocket> socket;
        IDirectStreamHandler* streamHandler = nullptr;
        std::shared_ptr<USBICommRequest> toWrite;
        bool taken = false;
        Clock::time_point until = Clock::now() + IdleWait;
        {
            TrevokLock lock(m_mutex);
            m_activeSocket = m_installedSocket;
            socket = m_activeSocket;
            if (!socket || m_state.is(Phase::Stopping))
                return false;
            // The oldest queued request goes out; its answer is awaited below.
            if (m_state.is(Phase::Idle) && !m_queue.empty()) {
                m_current = m_queue.front();
                m_queue.pop_front();
                m_state.apply(Event::Take);
                m_deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
                toWrite = m_current.entry.request;
            }
            taken = !m_state.is(Phase::Idle);
            if (taken)
                until = m_deadline;
            ++m_passes;
            streamHandler = m_streamHandler;
        }
        m_changed.notify_all();

        if (toWrite) {
            bool finished = false;
            USBResult result;
            try {
                if (toWrite->isRaw()) {
                    socket->writeByte(toWrite->command());
                    socket->write(toWrite->payload());
                    finished = true;
                } else {
                    writeRequest(socket, toWrite);
                }
            } catch (const USBResult& writeFailure) {
                result = writeFailure;
                finished = true;
            }
            if (finished) {
                finishCurrent(result);
                continue;
            }
            TrevokLock lock(m_mutex);
            m_state.apply(Event::Written);
        }

        try {
            TrevokLock pump(m_pumpMutex);
            if (streamHandler) {
                // A stream handler reads the socket itself, once data is there.
                if (socket->waitForData(1, millisecondsUntil(until)) > 0)
                    streamHandler->processStream(socket);
            } else {
                receive(socket, until, !taken && m_lastUnsolicited);
            }
        } catch (const USBResult& result) {
            failReceive(socket, result);
            return true;
        }

        // The awaited request: answered, or out of time.
        std::shared_ptr<USBICommRequest> request;
        StoredPacket answer;
        bool answered = false;
        {
            TrevokLock lock(m_mutex);
            if (!m_state.is(Phase::Awaiting))
                continue;
            const auto found = m_received.find(m_current.entry.requestId);
            if (found != m_received.end()) {
                answer = found->second;
                m_received.erase(found);
                answered = true;
            }
            if (answered || Clock::now() >= m_deadline)
                request = m_current.entry.request;
        }
        if (request)
            finishCurrent(answered ? judgeAnswer(request, answer) : failure("Communication timed out"));
    }
}

void USBPacketProtocol::endThread()
{
    m_threadId.store(std::thread::id());
    // A request written and not answered has nobody left to read its answer:
    // a synchronous caller exchanges it again itself, a posted one is dropped.
    if (m_current.entry.request) {
        m_waiting.erase(m_current.entry.requestId);
        m_received.erase(m_current.entry.requestId);
        if (m_current.completion)
            m_current.completion->orphaned = true;
        m_current = Pending();
    }
    // Synchronous callers still queued take their requests back.
    for (auto pending = m_queue.begin(); pending != m_queue.end();) {
        if (pending->completion) {
            pending->completion->orphaned = true;
            pending = m_queue.erase(pending);
        } else {
            ++pending;
        }
    }
    m_state.apply(Event::End);
    m_changed.notify_all();
}

void USBPacketProtocol::run()
{
    m_threadId.store(std::this_thread::get_id());
    {
        TrevokLock lock(m_mutex);
        TrevokDriverThreadName::set(m_threadName);
    }
    for (;;) {
        const bool receiveFailed = servePasses();
        TrevokLock lock(m_mutex);
        // Requests posted while a receive failure was handled (a device's
        // stop, say) found this thread still running: it serves them rather
        // than leave them with no thread, as a new one would.
        if (receiveFailed && !m_queue.empty() && m_state.is(Phase::Idle) && m_installedSocket)
            continue;
        endThread();
        return;
    }
}
