// The packet protocol of one socket. Requests go out as
//   05 | request ID (u32) | command (u8) | payload length (u16) | payload
// and instruments send three packet forms (little-endian):
//   05 | ID (u32) | status (u8) | length (u16) | payload   answer to a request
//   07 | length (u8) | payload                              short unsolicited
//   08 | x | length (u16) | same four bytes again | payload long unsolicited
// Answers are matched to awaited requests by ID; unsolicited packets (ID 0)
// and answers nobody awaits go to the direct packet handler, to a stream
// receiver or nowhere.
//
// The receive thread runs queued requests first in, first out, then parses
// what has arrived, pass after pass. Only one thread reads the socket at a
// time: a synchronous request made while the receive thread is parsing lets
// that thread deliver its answer.
#ifndef USBPACKETPROTOCOL_H
#define USBPACKETPROTOCOL_H

#include "USBIProtocol.h"

#include <QMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

class USBPacketProtocol : public USBIProtocol
{
public:
    USBPacketProtocol();
    ~USBPacketProtocol() override;
    USBPacketProtocol(const USBPacketProtocol&) = delete;
    USBPacketProtocol& operator=(const USBPacketProtocol&) = delete;

    void setPollInterval(int microseconds) override { m_pollInterval.store(microseconds); }
    bool isRunning() const override { return m_running.load(); }
    void setStreamReceiver(int packetId, QObject* receiver) override;
    void removeStreamReceiver(int packetId) override;
    void setErrorReceiver(QObject* receiver) override;
    void setDirectPacketHandler(IDirectPacketHandler* handler) override;
    void setDirectStreamHandler(IDirectStreamHandler* handler) override;
    void start() override;
    bool stop() override;
    std::shared_ptr<USBISocket> socket() const override;
    USBResult sendRequest(const std::shared_ptr<USBICommRequest>& request) override;
    void postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver) override;
    void clearQueue() override;
    bool isIdle() const override;
    void waitUntilIdle() override;
    void setSocket(const std::shared_ptr<USBISocket>& socket) override;

    // Requests whose answer is awaited, and answers kept for them.
    int awaitedRequestCount() const;
    int keptAnswerCount() const;

    // The request packet for `id`, `command` and `payload` (at most 65,535 bytes).
    static QByteArray encodeRequest(std::uint32_t id, unsigned char command, const QByteArray& payload);

    static constexpr int AnswerTimeoutMs = 4000;
    static constexpr int MaxPayloadLength = 0xFFFF;

private:
    struct StoredPacket
    {
        unsigned char type = 0;
        int id = 0;
        unsigned char status = 0;
        QByteArray payload;
    };

    void run();
    void startThread();
    bool onReceiveThread() const;
    // Parses whole packets while bytes are queued; throws a USBResult.
    void processIncoming(const std::shared_ptr<USBISocket>& socket);
    void deliver(const StoredPacket& packet);
    std::shared_ptr<USBISocket> refreshActiveSocket();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // thread ended, or began a new pass
    std::shared_ptr<USBISocket> m_installedSocket;
    std::shared_ptr<USBISocket> m_activeSocket;
    bool m_stopRequested = false;
    QMap<int, QPointer<QObject>> m_streamReceivers;
    QPointer<QObject> m_errorReceiver;
    std::deque<QueueEntry> m_queue; // new entries at the front, taken from the back
    std::set<int> m_waiting;
    std::map<int, StoredPacket> m_received;
    bool m_streamHandlerSeen = false;
    IDirectPacketHandler* m_packetHandler = nullptr;
    IDirectStreamHandler* m_streamHandler = nullptr;

    std::mutex m_pumpMutex; // held by whichever thread reads the socket
    std::atomic<int> m_pollInterval{5000};

    std::mutex m_threadMutex; // serialises starting and joining the thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_threadId{};
};

#endif
