// The packet protocol of one socket. Requests go out as
//   05 | request ID (u32) | command (u8) | payload length (u16) | payload
// and instruments send three packet forms (little-endian):
//   05 | ID (u32) | status (u8) | length (u16) | payload   answer to a request
//   07 | length (u8) | payload                              short unsolicited
//   08 | x | length (u16) | same four bytes again | payload long unsolicited
// Answers are matched to awaited requests by ID; unsolicited packets (ID 0)
// and answers nobody awaits go to the delivery handler or nowhere. Every
// delivery (packets, results, receive failures) takes one path: through the
// owner's direct packet handler or, without one, through the adapter that
// posts Qt events to receiver objects.
//
// The receive thread writes queued requests one at a time, first in, first
// out, and parses what arrives. It waits on the socket for data, and is
// woken through the socket when a request is queued or a stop asked for: it
// never sleeps on a timer. What has arrived is read in one piece and parsed
// from a buffer, so that a stream of packets costs one wake-up per burst.
// Only one thread reads the socket at a time: a synchronous request made
// while the receive thread runs is queued and handed its answer by it.
#ifndef USBPACKETPROTOCOL_H
#define USBPACKETPROTOCOL_H

#include "TrevokMutex.h"
#include "USBIProtocol.h"
#include "USBPacketEventDelivery.h"
#include "USBPacketProtocolState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

class USBPacketProtocol : public USBIProtocol
{
public:
    USBPacketProtocol();
    ~USBPacketProtocol() override;
    USBPacketProtocol(const USBPacketProtocol&) = delete;
    USBPacketProtocol& operator=(const USBPacketProtocol&) = delete;

    void setThreadName(const std::string& name) override;
    bool isRunning() const override;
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
    USBPacketProtocolState::Phase phase() const;

    // The request packet for `id`, `command` and `payload` (at most 65,535 bytes).
    static QByteArray encodeRequest(std::uint32_t id, unsigned char command, const QByteArray& payload);

    static constexpr int AnswerTimeoutMs = 4000;
    static constexpr int MaxPayloadLength = 0xFFFF;
    // While a stream flows, the receive thread lets this much gather (or
    // waits this long) before it parses: one wake-up per burst, not per packet.
    static constexpr int BurstBytes = 0x10000;
    static constexpr int BurstWaitMs = 2;

private:
    using Clock = std::chrono::steady_clock;
    using Phase = USBPacketProtocolState::Phase;
    using Event = USBPacketProtocolState::Event;

    struct StoredPacket
    {
        unsigned char type = 0;
        int id = 0;
        unsigned char status = 0;
        QByteArray payload;
    };

    // A synchronous request queued behind the receive thread waits for this.
    // Guarded by the protocol's m_mutex; waited for on m_changed.
    struct Completion
    {
        bool finished = false;
        bool orphaned = false; // the receive thread ended before answering it
        USBResult result;
    };

    struct Pending
    {
        QueueEntry entry;
        std::shared_ptr<Completion> completion; // set for a synchronous request
    };

    void run();
    void startThread();
    bool onReceiveThread() const;
    // Writes the request's packet and registers its ID as awaited; throws.
    void writeRequest(const std::shared_ptr<USBISocket>& socket, const std::shared_ptr<USBICommRequest>& request)
        EXCLUDES(m_mutex);
    // Judges an answer and completes the request; the outcome.
    USBResult judgeAnswer(const std::shared_ptr<USBICommRequest>& request, const StoredPacket& packet);
    // Gives the taken request its result and hands it to whoever waits for
    // it (Finish, then Delivered). The handler is called without the lock.
    void finishCurrent(const USBResult& result) EXCLUDES(m_mutex);
    // The synchronous exchange on the calling thread, when no receive thread runs.
    USBResult exchangeHere(const std::shared_ptr<USBISocket>& socket, const std::shared_ptr<USBICommRequest>& request)
        EXCLUDES(m_pumpMutex, m_mutex);
    // Waits for data until `until` (or a wake-up), reads what has arrived and
    // parses every whole packet; throws a USBResult on a stream failure.
    // `gather`: a stream flows, so wait a little for a burst.
    void receive(const std::shared_ptr<USBISocket>& socket, Clock::time_point until, bool gather)
        REQUIRES(m_pumpMutex) EXCLUDES(m_mutex);
    // Parses whole packets from the buffer; a packet cut short is completed
    // with exact reads, which fail on the socket's read time-out.
    void parseBuffer(const std::shared_ptr<USBISocket>& socket) REQUIRES(m_pumpMutex) EXCLUDES(m_mutex);
    // The one delivery path of a parsed packet: to the handler if it takes
    // it, else kept for the request that awaits it, else dropped. The
    // payload is valid during the call only.
    void deliver(int type, int id, unsigned char status, const char* payload, int length) EXCLUDES(m_mutex);
    // The owner's handler, or the Qt event adapter when there is none.
    IDirectPacketHandler* handler() REQUIRES(m_mutex);
    IDirectPacketHandler* currentHandler() EXCLUDES(m_mutex);
    void endPass() EXCLUDES(m_mutex);
    // The receive thread's passes until it ends; true when a receive
    // failure ended them.
    bool servePasses() EXCLUDES(m_pumpMutex, m_mutex);
    // A receive failure: the handler hears of it before the awaited request does.
    void failReceive(const std::shared_ptr<USBISocket>& socket, const USBResult& result) EXCLUDES(m_mutex);
    // The thread ends: the request it had taken goes back to the queue's
    // front, and synchronous callers still queued take their requests back.
    void endThread() REQUIRES(m_mutex);
    // Empties the awaited and kept answers after a stream failure.
    void forgetAwaited() EXCLUDES(m_mutex);
    // Drops what was read and not parsed: it belongs to a stream that the
    // reader has left (stopped, or another socket). Not while a thread pumps.
    void clearReceiveBuffer() EXCLUDES(m_pumpMutex);
    std::shared_ptr<USBISocket> refreshActiveSocket() EXCLUDES(m_mutex);
    void wakeReceiveThread() EXCLUDES(m_mutex);
    // Asks the running thread to stop; false when it was not running or already asked.
    bool requestStop() EXCLUDES(m_mutex);
    bool idle() const REQUIRES(m_mutex);

    // The protocol mutex: the state and everything it speaks of. Never held
    // while the socket is read or written, nor while a handler is called.
    mutable TrevokMutex m_mutex;
    // The thread ended, began a pass, went idle, or completed a synchronous request.
    std::condition_variable m_changed;
    USBPacketProtocolState m_state GUARDED_BY(m_mutex);
    std::shared_ptr<USBISocket> m_installedSocket GUARDED_BY(m_mutex);
    std::shared_ptr<USBISocket> m_activeSocket GUARDED_BY(m_mutex);
    std::deque<Pending> m_queue GUARDED_BY(m_mutex); // waiting to be taken, oldest first
    // The request taken off the queue (Writing, Awaiting, Delivering, or
    // Stopping with a request taken), and when its answer is due.
    Pending m_current GUARDED_BY(m_mutex);
    Clock::time_point m_deadline GUARDED_BY(m_mutex);
    std::set<int> m_waiting GUARDED_BY(m_mutex);
    std::map<int, StoredPacket> m_received GUARDED_BY(m_mutex);
    // Passes the thread has begun: a new stream handler is in use once it grows.
    std::uint64_t m_passes GUARDED_BY(m_mutex) = 0;
    IDirectPacketHandler* m_packetHandler GUARDED_BY(m_mutex) = nullptr;
    IDirectStreamHandler* m_streamHandler GUARDED_BY(m_mutex) = nullptr;
    std::string m_threadName GUARDED_BY(m_mutex) = "trevok-usb";
    // Delivers when the owner installed no handler; has its own leaf lock.
    USBPacketEventDelivery m_eventDelivery;

    // The pump mutex: held by whichever thread reads the socket (the receive
    // thread for a pass, or a synchronous exchange), so one reads at a time.
    // Taken before m_mutex, never after it. Receive buffer: bytes read and
    // not parsed yet, from m_bufferStart.
    TrevokMutex m_pumpMutex;
    std::vector<char> m_buffer GUARDED_BY(m_pumpMutex);
    size_t m_bufferStart GUARDED_BY(m_pumpMutex) = 0;
    size_t m_bufferEnd GUARDED_BY(m_pumpMutex) = 0;
    // The last packet parsed was unsolicited: a stream flows, let bursts gather.
    bool m_lastUnsolicited GUARDED_BY(m_pumpMutex) = false;

    // Serialises starting and joining the thread; taken before the others.
    TrevokMutex m_threadMutex;
    std::thread m_thread GUARDED_BY(m_threadMutex);
    std::atomic<std::thread::id> m_threadId{};
};

#endif
