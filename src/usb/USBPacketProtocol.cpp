#include "USBPacketProtocol.h"

#include "TrevokDriverAssert.h"
#include "USBPacketErrorEvent.h"
#include "USBPacketStreamEvent.h"
#include "USBRequestEvent.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>

namespace {

enum PacketType : unsigned char { AnswerPacket = 0x05, ShortPacket = 0x07, LongPacket = 0x08 };

std::uint32_t readU32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

int readU16(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return int(b[0]) | int(b[1]) << 8;
}

USBResult failure(const char* text)
{
    return USBResult::failure(QString::fromLatin1(text));
}

} // namespace

USBPacketProtocol::USBPacketProtocol()
{
    std::srand(1420);
}

USBPacketProtocol::~USBPacketProtocol()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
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
    for (int shift = 0; shift < 32; shift += 8)
        packet.append(char((id >> shift) & 0xFF));
    packet.append(char(command));
    packet.append(char(payload.size() & 0xFF));
    packet.append(char((payload.size() >> 8) & 0xFF));
    packet.append(payload);
    return packet;
}

void USBPacketProtocol::setStreamReceiver(int packetId, QObject* receiver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamReceivers.insert(packetId, QPointer<QObject>(receiver));
}

void USBPacketProtocol::removeStreamReceiver(int packetId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamReceivers.remove(packetId);
}

void USBPacketProtocol::setErrorReceiver(QObject* receiver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorReceiver = receiver;
}

void USBPacketProtocol::setDirectPacketHandler(IDirectPacketHandler* handler)
{
    TREVOK_ASSERT(!isRunning());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packetHandler = handler;
}

void USBPacketProtocol::setDirectStreamHandler(IDirectStreamHandler* handler)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_streamHandler = handler;
    if (!m_running.load() || onReceiveThread())
        return;
    // Return only once the receive thread has begun a pass that sees the new
    // handler, so the caller knows the packet parser no longer reads the socket.
    m_streamHandlerSeen = false;
    m_changed.wait(lock, [this] { return m_streamHandlerSeen || !m_running.load(); });
}

bool USBPacketProtocol::onReceiveThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

void USBPacketProtocol::startThread()
{
    if (onReceiveThread())
        return; // the running thread takes up new entries itself
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (m_running.load())
        return;
    if (m_thread.joinable())
        m_thread.join(); // a thread that has ended on its own
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_installedSocket)
            return;
    }
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
}

void USBPacketProtocol::start()
{
    startThread();
}

bool USBPacketProtocol::stop()
{
    if (onReceiveThread()) {
        // The thread cannot wait for itself; it ends after this pass.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        return false;
    }
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopRequested = true;
        }
        m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = false;
    return true;
}

std::shared_ptr<USBISocket> USBPacketProtocol::socket() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installedSocket;
}

std::shared_ptr<USBISocket> USBPacketProtocol::refreshActiveSocket()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeSocket = m_installedSocket;
    return m_activeSocket;
}

USBResult USBPacketProtocol::sendRequest(const std::shared_ptr<USBICommRequest>& request)
{
    const std::shared_ptr<USBISocket> socket = refreshActiveSocket();
    if (!socket) {
        const USBResult result = failure("Invalid communication handle.");
        request->setResult(result);
        return result;
    }

    const int id = request->id();
    try {
        if (request->isRaw()) {
            socket->writeByte(request->command());
            socket->write(request->payload());
            request->setResult(USBResult());
            return USBResult();
        }

        const QByteArray payload = request->payload();
        if (payload.size() > MaxPayloadLength)
            throw failure("Request payload is too long.");
        {
            // Awaited before it is written, so that an answer parsed at once
            // by the receive thread is kept.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.insert(id);
            m_received.erase(id);
        }
        socket->write(encodeRequest(static_cast<std::uint32_t>(id), request->command(), payload));

        const auto started = std::chrono::steady_clock::now();
        StoredPacket packet;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto found = m_received.find(id);
                if (found != m_received.end()) {
                    packet = found->second;
                    m_received.erase(found);
                    m_waiting.erase(id);
                    break;
                }
            }
            std::unique_lock<std::mutex> pump(m_pumpMutex, std::try_to_lock);
            if (pump.owns_lock()) {
                processIncoming(socket);
                pump.unlock();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_received.count(id))
                    continue;
            }
            if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(AnswerTimeoutMs))
                throw failure("Communication timed out");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }

        const USBResult statusResult = request->checkStatus(packet.status);
        if (!statusResult.isOk())
            throw statusResult;
        if (request->checksResponse()) {
            const USBResult responseResult = request->checkResponse(packet.payload);
            if (!responseResult.isOk())
                throw responseResult;
        } else {
            if (packet.payload.size() != request->expectedLength())
                throw failure("Unexpected packet length.");
            request->setReceivedData(packet.payload);
        }
        request->setResult(USBResult());
        return USBResult();
    } catch (const USBResult& result) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.erase(id);
            m_received.erase(id);
        }
        request->setResult(result);
        return result;
    }
}

void USBPacketProtocol::processIncoming(const std::shared_ptr<USBISocket>& socket)
{
    try {
        int available = socket->bytesAvailable();
        while (available > 0) {
            char header[8] = {};
            socket->read(header, 1);
            StoredPacket packet;
            packet.type = static_cast<unsigned char>(header[0]);
            int length = 0;
            switch (packet.type) {
            case AnswerPacket:
                socket->read(header + 1, 7);
                packet.id = static_cast<int>(readU32(header + 1));
                packet.status = static_cast<unsigned char>(header[5]);
                length = readU16(header + 6);
                break;
            case ShortPacket:
                socket->read(header + 1, 1);
                length = static_cast<unsigned char>(header[1]);
                break;
            case LongPacket: {
                socket->read(header + 1, 7);
                length = readU16(header + 2);
                const std::uint32_t first = readU32(header);
                const std::uint32_t second = readU32(header + 4);
                if (first != second)
                    throw USBResult::failure(QStringLiteral("Header checksum (%1) failed.")
                                                 .arg(first ^ second, 8, 16, QLatin1Char('0')));
                break;
            }
            default:
                throw failure("Communication stream is corrupted.");
            }

            packet.payload = QByteArray(length, '\0');
            if (length > 0)
                socket->read(packet.payload.data(), length);
            deliver(packet);

            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Let a waiting request see its answer; and a stream that
                // never pauses must not keep a stop waiting.
                if (!m_received.empty() || m_stopRequested)
                    break;
            }
            available = socket->bytesAvailable();
        }
    } catch (const USBResult&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
        m_received.clear();
        throw;
    }
}

void USBPacketProtocol::deliver(const StoredPacket& packet)
{
    IDirectPacketHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_packetHandler;
    }
    if (handler) {
        if (handler->acceptsPacket(packet.id)) {
            handler->packetReceived(packet.id, packet.payload);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.count(packet.id))
            m_received[packet.id] = packet;
        return;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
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
    QueueEntry entry;
    entry.requestId = request->id();
    entry.request = request;
    entry.receiver = receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_installedSocket) {
            request->setResult(failure("Invalid communication handle."));
            return;
        }
        m_queue.push_front(entry);
    }
    startThread();
}

int USBPacketProtocol::awaitedRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

int USBPacketProtocol::keptAnswerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_received.size());
}

void USBPacketProtocol::clearQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
}

bool USBPacketProtocol::isIdle() const
{
    if (!m_running.load())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty();
}

void USBPacketProtocol::waitUntilIdle()
{
    while (!isIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void USBPacketProtocol::setSocket(const std::shared_ptr<USBISocket>& socket)
{
    std::shared_ptr<USBISocket> installed;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        if (queued)
            startThread();
        return;
    }

    if (!onReceiveThread()) {
        // The thread ends at its next pass, finding no socket.
        std::lock_guard<std::mutex> threadLock(m_threadMutex);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(5000), [this] { return !m_running.load(); });
        }
        if (!m_running.load() && m_thread.joinable())
            m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_waiting.clear();
    m_received.clear();
    m_activeSocket.reset();
}

void USBPacketProtocol::run()
{
    m_threadId.store(std::this_thread::get_id());
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_activeSocket = m_installedSocket;
            if (!m_activeSocket || m_stopRequested)
                break;
        }

        // Queued requests, oldest first.
        bool ended = false;
        for (;;) {
            QueueEntry entry;
            IDirectPacketHandler* handler = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty())
                    break;
                m_activeSocket = m_installedSocket;
                if (!m_activeSocket) {
                    ended = true;
                    break;
                }
                entry = m_queue.back();
                handler = m_packetHandler;
            }
            const USBResult result = sendRequest(entry.request);
            if (handler)
                handler->requestFinished(entry, result);
            else if (QObject* receiver = entry.receiver.data())
                QCoreApplication::postEvent(receiver, new USBRequestEvent(entry.request, result));
            std::lock_guard<std::mutex> lock(m_mutex);
            // clearQueue may have run meanwhile: remove this entry only.
            if (!m_queue.empty() && m_queue.back().request == entry.request)
                m_queue.pop_back();
        }
        if (ended)
            break;

        std::shared_ptr<USBISocket> socket;
        IDirectStreamHandler* streamHandler = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_activeSocket = m_installedSocket;
            socket = m_activeSocket;
            if (!socket)
                break;
            m_streamHandlerSeen = true;
            streamHandler = m_streamHandler;
        }
        m_changed.notify_all();

        try {
            // A stream handler reads the socket too, so it holds the pump as
            // the parser does.
            std::lock_guard<std::mutex> pump(m_pumpMutex);
            if (streamHandler)
                streamHandler->processStream(socket);
            else
                processIncoming(socket);
        } catch (const USBResult& result) {
            IDirectPacketHandler* handler = nullptr;
            QPointer<QObject> errorReceiver;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                handler = m_packetHandler;
                errorReceiver = m_errorReceiver;
            }
            // The handler is called without the lock so that it may use the
            // protocol (ask whether it is idle, post a request...).
            if (handler) {
                handler->communicationError(result, errorReceiver);
            } else {
                socket->close();
                if (QObject* receiver = errorReceiver.data())
                    QCoreApplication::postEvent(receiver, new USBPacketErrorEvent(0, result));
            }
            break;
        }

        std::this_thread::sleep_for(std::chrono::microseconds(m_pollInterval.load()));
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(false);
    }
    m_threadId.store(std::thread::id());
    m_changed.notify_all();
}
