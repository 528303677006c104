#include "USBPacketProtocol.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverLittleEndian.h"
#include "TrevokDriverThreadName.h"
#include "TrevokLock.h"
#include "USBPacketErrorEvent.h"
#include "USBPacketStreamEvent.h"
#include "USBRequestEvent.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum PacketType : unsigned char { AnswerPacket = 0x05, ShortPacket = 0x07, LongPacket = 0x08 };

// With nothing in flight the receive thread waits this long at most before
// it looks at its flags again; queued requests and stops wake it earlier.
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
    std::shared_ptr<USBISocket> socket;
    {
        TrevokLock lock(m_mutex);
        m_stopRequested = true;
        socket = m_activeSocket;
    }
    if (socket)
        socket->wake();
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

void USBPacketProtocol::setStreamReceiver(int packetId, QObject* receiver)
{
    TrevokLock lock(m_mutex);
    m_streamReceivers.insert(packetId, QPointer<QObject>(receiver));
}

void USBPacketProtocol::removeStreamReceiver(int packetId)
{
    TrevokLock lock(m_mutex);
    m_streamReceivers.remove(packetId);
}

void USBPacketProtocol::setErrorReceiver(QObject* receiver)
{
    TrevokLock lock(m_mutex);
    m_errorReceiver = receiver;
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
    {
        TrevokLock lock(m_mutex);
        m_streamHandler = handler;
        if (!m_running.load() || onReceiveThread())
            return;
        m_streamHandlerSeen = false;
        socket = m_activeSocket;
    }
    if (socket)
        socket->wake();
    // Return only once the receive thread has begun a pass that sees the new
    // handler, so the caller knows the packet parser no longer reads the socket.
    TrevokLock lock(m_mutex);
    m_changed.wait(lock.native(),
                   [this]() REQUIRES(m_mutex) { return m_streamHandlerSeen || !m_running.load(); });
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
    if (m_running.load())
        return;
    if (m_thread.joinable())
        m_thread.join(); // a thread that has ended on its own
    {
        TrevokLock lock(m_mutex);
        if (!m_installedSocket)
            return;
    }
    m_running.store(true);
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

void USBPacketProtocol::start()
{
    startThread();
}

bool USBPacketProtocol::stop()
{
    if (onReceiveThread()) {
        // The thread cannot wait for itself; it ends after this pass.
        TrevokLock lock(m_mutex);
        m_stopRequested = true;
        return false;
    }
    {
        TrevokLock threadLock(m_threadMutex);
        if (m_thread.joinable()) {
            {
                TrevokLock lock(m_mutex);
                m_stopRequested = true;
            }
            wakeReceiveThread();
            m_thread.join();
        }
    }
    // Not under the thread mutex: the receive thread holds the pump while it
    // hands packets to an owner that may start the thread of another protocol.
    clearReceiveBuffer();
    TrevokLock lock(m_mutex);
    m_stopRequested = false;
    return true;
}

void USBPacketProtocol::clearReceiveBuffer()
{
    TrevokLock pump(m_pumpMutex);
    m_bufferStart = m_bufferEnd = 0;
    m_streaming = false;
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
    bool queued = false;
    {
        // Checked with the lock the ending thread takes to clear the flag:
        // either the thread sees this request, or the exchange happens here.
        TrevokLock lock(m_mutex);
        if (m_running.load()) {
            Pending pending;
            pending.entry.requestId = request->id();
            pending.entry.request = request;
            pending.completion = completion;
            m_queue.push_back(pending);
            queued = true;
        }
    }
    if (queued) {
        socket->wake();
        {
            TrevokLock lock(completion->mutex);
            completion->done.wait(lock.native(), [&]() REQUIRES(completion->mutex) {
                return completion->finished || completion->orphaned;
            });
            if (completion->finished)
                return completion->result;
        }
        // The thread ended before the request's turn (a receive failure or a
        // stop): the request is taken back and exchanged here.
        TrevokLock lock(m_mutex);
        for (auto entry = m_queue.begin(); entry != m_queue.end(); ++entry) {
            if (entry->completion == completion) {
                if (entry == m_queue.begin())
                    m_inFlight = false;
                m_queue.erase(entry);
                break;
            }
        }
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
            StoredPacket packet;
            packet.type = type;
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
            m_streaming = type != AnswerPacket;
            if (type == AnswerPacket) {
                packet.payload = QByteArray(payload, length);
                deliver(packet);
                // The request it answers completes before anything behind it
                // is handed over (a start's answer opens a stream).
                TrevokLock lock(m_mutex);
                if (!m_received.empty())
                    break;
                continue;
            }
            // Unsolicited packets reach a direct handler as a view into the
            // buffer; everything else gets its own copy.
            IDirectPacketHandler* handler = nullptr;
            {
                TrevokLock lock(m_mutex);
                handler = m_packetHandler;
            }
            if (handler && handler->acceptsPacket(packet.id)) {
                handler->packetReceived(packet.id, payload, length);
                continue;
            }
            packet.payload = QByteArray(payload, length);
            deliver(packet);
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
    IDirectPacketHandler* handler = nullptr;
    {
        TrevokLock lock(m_mutex);
        handler = m_packetHandler;
    }
    if (handler)
        handler->packetsHandedOver();
}

void USBPacketProtocol::forgetAwaited()
{
    TrevokLock lock(m_mutex);
    m_waiting.clear();
    m_received.clear();
}

void USBPacketProtocol::deliver(const StoredPacket& packet)
{
    IDirectPacketHandler* handler = nullptr;
    {
        TrevokLock lock(m_mutex);
        handler = m_packetHandler;
    }
    if (handler) {
        if (handler->acceptsPacket(packet.id)) {
            handler->packetReceived(packet.id, packet.payload.constData(), packet.payload.size());
            return;
        }
        TrevokLock lock(m_mutex);
        if (m_waiting.count(packet.id))
            m_received[packet.id] = packet;
        return;
    }

    TrevokLock lock(m_mutex);
    const auto receiver = m_streamReceivers.constFind(packet.id);
    if (receiver != m_streamReceivers.constEnd()) {
        if (QObject* object = receiver.value().data())
            QCoreApplication::postEvent(object, new USBPacketStreamEvent(packet.id, packet.payload, USBResult()));
        return;
    }
    if (m_waiting.count(packet.id))
        m_received[packet.id] = packet;
}

void USBPacketProtocol::postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver)
{
    Pending pending;
    pending.entry.requestId = request->id();
    pending.entry.request = request;
    pending.entry.receiver = receiver;
    std::shared_ptr<USBISocket> socket;
    {
        TrevokLock lock(m_mutex);
        if (!m_installedSocket) {
            request->setResult(failure("Invalid communication handle."));
            return;
        }
        m_queue.push_back(pending);
        socket = m_activeSocket ? m_activeSocket : m_installedSocket;
    }
    if (m_running.load())
        socket->wake();
    startThread();
}

void USBPacketProtocol::deliverResult(const Pending& pending, const USBResult& result)
{
    if (pending.completion) {
        TrevokLock lock(pending.completion->mutex);
        pending.completion->result = result;
        pending.completion->finished = true;
        pending.completion->done.notify_all();
        return;
    }
    IDirectPacketHandler* handler = nullptr;
    {
        TrevokLock lock(m_mutex);
        handler = m_packetHandler;
    }
    // The handler is called without the lock so that it may use the
    // protocol (queue requests, ask whether it is idle...).
    if (handler)
        handler->requestFinished(pending.entry, result);
    else if (QObject* receiver = pending.entry.receiver.data())
        QCoreApplication::postEvent(receiver, new USBRequestEvent(pending.entry.request, result));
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
    // The request in flight stays: its answer is on its way.
    if (m_inFlight && !m_queue.empty())
        m_queue.erase(m_queue.begin() + 1, m_queue.end());
    else
        m_queue.clear();
    if (m_queue.empty())
        m_changed.notify_all();
}

bool USBPacketProtocol::isIdle() const
{
    if (!m_running.load())
        return true;
    TrevokLock lock(m_mutex);
    return m_queue.empty() && !m_delivering;
}

void USBPacketProtocol::waitUntilIdle()
{
    TrevokLock lock(m_mutex);
    m_changed.wait(lock.native(),
                   [this]() REQUIRES(m_mutex) { return !m_running.load() || (m_queue.empty() && !m_delivering); });
}

void USBPacketProtocol::setSocket(const std::shared_ptr<USBISocket>& socket)
{
    std::shared_ptr<USBISocket> installed;
    std::shared_ptr<USBISocket> previous;
    bool queued = false;
    {
        TrevokLock lock(m_mutex);
        previous = m_activeSocket ? m_activeSocket : m_installedSocket;
        m_installedSocket.reset();
        if (socket) {
            m_installedSocket = socket->clone();
            if (!m_running.load())
                m_activeSocket = m_installedSocket;
        }
        installed = m_installedSocket;
        queued = !m_queue.empty();
    }

    if (installed) {
        installed->applyTimeouts();
        // A thread still running parses on; it takes up the new socket at its next pass.
        if (!m_running.load())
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
            m_changed.wait_for(lock.native(), std::chrono::milliseconds(5000), [this] { return !m_running.load(); });
        }
        if (!m_running.load() && m_thread.joinable())
            m_thread.join();
    }
    if (!m_running.load())
        clearReceiveBuffer();
    TrevokLock lock(m_mutex);
    m_queue.clear();
    m_inFlight = false;
    m_delivering = false;
    m_waiting.clear();
    m_received.clear();
    m_activeSocket.reset();
    m_changed.notify_all();
}

bool USBPacketProtocol::servePasses()
{
    for (;;) {
        std::shared_ptr<USBISocket> socket;
        IDirectStreamHandler* streamHandler = nullptr;
        Pending toWrite;
        bool write = false;
        bool inFlight = false;
        Clock::time_point until = Clock::now() + IdleWait;
        {
            TrevokLock lock(m_mutex);
            m_activeSocket = m_installedSocket;
            socket = m_activeSocket;
            if (!socket || m_stopRequested)
                return false;
            if (!m_inFlight && !m_queue.empty()) {
                toWrite = m_queue.front();
                write = true;
                m_inFlight = true;
                m_deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
            }
            inFlight = m_inFlight;
            if (m_inFlight)
                until = m_deadline;
            m_streamHandlerSeen = true;
            streamHandler = m_streamHandler;
        }
        m_changed.notify_all();

        // The oldest queued request goes out; its answer is awaited below.
        if (write) {
            const std::shared_ptr<USBICommRequest>& request = toWrite.entry.request;
            bool finished = false;
            USBResult result;
            try {
                if (request->isRaw()) {
                    socket->writeByte(request->command());
                    socket->write(request->payload());
                    request->setResult(USBResult());
                    finished = true;
                } else {
                    writeRequest(socket, request);
                }
            } catch (const USBResult& writeFailure) {
                result = writeFailure;
                request->setResult(result);
                finished = true;
                TrevokLock lock(m_mutex);
                m_waiting.erase(request->id());
            }
            if (finished) {
                deliverResult(toWrite, result);
                TrevokLock lock(m_mutex);
                m_inFlight = false;
                if (!m_queue.empty())
                    m_queue.pop_front();
                if (m_queue.empty())
                    m_changed.notify_all();
                continue;
            }
        }

        try {
            TrevokLock pump(m_pumpMutex);
            if (streamHandler) {
                // A stream handler reads the socket itself, once data is there.
                if (socket->waitForData(1, millisecondsUntil(until)) > 0)
                    streamHandler->processStream(socket);
            } else {
                receive(socket, until, !inFlight && m_streaming);
            }
        } catch (const USBResult& result) {
            IDirectPacketHandler* handler = nullptr;
            QPointer<QObject> errorReceiver;
            Pending failed;
            bool failInFlight = false;
            {
                TrevokLock lock(m_mutex);
                handler = m_packetHandler;
                errorReceiver = m_errorReceiver;
                if (m_inFlight && !m_queue.empty()) {
                    failed = m_queue.front();
                    m_queue.pop_front();
                    m_inFlight = false;
                    m_delivering = true;
                    failInFlight = true;
                }
            }
            // The handler hears of the failure before the request in flight
            // does, so that whoever waits on that request already sees the
            // device as failed. It is called without the lock so that it may
            // use the protocol (ask whether it is idle, post a request...).
            if (handler) {
                handler->communicationError(result, errorReceiver);
            } else {
                socket->close();
                if (QObject* receiver = errorReceiver.data())
                    QCoreApplication::postEvent(receiver, new USBPacketErrorEvent(0, result));
            }
            if (failInFlight) {
                failed.entry.request->setResult(result);
                deliverResult(failed, result);
                TrevokLock lock(m_mutex);
                m_delivering = false;
            }
            return true;
        }

        // The request in flight: answered, or out of time.
        Pending done;
        bool complete = false;
        StoredPacket answer;
        bool answered = false;
        {
            TrevokLock lock(m_mutex);
            if (m_inFlight && !m_queue.empty()) {
                const int id = m_queue.front().entry.requestId;
                const auto found = m_received.find(id);
                if (found != m_received.end()) {
                    answer = found->second;
                    m_received.erase(found);
                    answered = true;
                }
                if (answered || Clock::now() >= m_deadline) {
                    done = m_queue.front();
                    m_queue.pop_front();
                    m_waiting.erase(id);
                    m_inFlight = false;
                    m_delivering = true;
                    complete = true;
                }
            }
        }
        if (complete) {
            const USBResult result =
                answered ? judgeAnswer(done.entry.request, answer) : failure("Communication timed out");
            done.entry.request->setResult(result);
            deliverResult(done, result);
            TrevokLock lock(m_mutex);
            m_delivering = false;
            if (m_queue.empty())
                m_changed.notify_all();
        }
    }
}

void USBPacketProtocol::run()
{
    m_threadId.store(std::this_thread::get_id());
    {
        TrevokLock lock(m_mutex);
        TrevokDriverThreadName::set(m_threadName);
    }
    std::vector<std::shared_ptr<Completion>> orphans;
    for (;;) {
        const bool receiveFailed = servePasses();
        TrevokLock lock(m_mutex);
        // Requests posted while a receive failure was handled (a device's
        // stop, say) found this thread still running: it serves them rather
        // than leave them with no thread, as a new one would.
        if (receiveFailed && !m_queue.empty() && !m_stopRequested && m_installedSocket)
            continue;
        m_running.store(false);
        for (const Pending& pending : m_queue) {
            if (pending.completion)
                orphans.push_back(pending.completion);
        }
        break;
    }
    m_threadId.store(std::thread::id());
    m_changed.notify_all();
    // Synchronous callers still queued take their requests back.
    for (const std::shared_ptr<Completion>& completion : orphans) {
        TrevokLock lock(completion->mutex);
        completion->orphaned = true;
        completion->done.notify_all();
    }
}
