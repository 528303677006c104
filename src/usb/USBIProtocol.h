// A packet protocol over one socket: synchronous and queued requests, a
// receive thread that runs the queue and parses incoming packets, and the
// hooks through which an owner takes over delivery.
//
// Contract for handlers: they run on the receive thread, without the
// protocol's lock, and may queue requests; a payload handed to
// packetReceived is valid only during the call.
#ifndef USBIPROTOCOL_H
#define USBIPROTOCOL_H

#include "USBICommRequest.h"
#include "USBISocket.h"
#include "USBResult.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class USBIProtocol
{
public:
    // One queued request and whom to tell when it is done.
    struct QueueEntry
    {
        int requestId = 0;
        std::shared_ptr<USBICommRequest> request;
        QPointer<QObject> receiver;
    };

    // Takes over delivery from the receive thread (cameras, photodiode units).
    // Called on the receive thread.
    class IDirectPacketHandler
    {
    public:
        virtual ~IDirectPacketHandler() = default;
        virtual void requestFinished(const QueueEntry& entry, const USBResult& result) = 0;
        virtual void communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver) = 0;
        virtual void packetReceived(int packetId, const char* payload, int size) = 0;
        virtual bool acceptsPacket(int packetId) = 0;
        // After the packets of one read have all been handed over: a handler
        // may wake its consumer once here rather than once per packet.
        // Must not throw.
        virtual void packetsHandedOver() {}
    };

    // Reads the socket itself in place of the packet parser; a thrown
    // USBResult ends the receive thread as a parser failure does.
    class IDirectStreamHandler
    {
    public:
        virtual ~IDirectStreamHandler() = default;
        virtual void processStream(const std::shared_ptr<USBISocket>& socket) = 0;
    };

    virtual ~USBIProtocol() = default;

    // The name of the receive thread (at most 15 characters show), e.g. "trevok-c1-data".
    virtual void setThreadName(const std::string& name) = 0;
    virtual bool isRunning() const = 0;
    virtual void setStreamReceiver(int packetId, QObject* receiver) = 0;
    virtual void removeStreamReceiver(int packetId) = 0;
    virtual void setErrorReceiver(QObject* receiver) = 0;
    virtual void setDirectPacketHandler(IDirectPacketHandler* handler) = 0;
    virtual void setDirectStreamHandler(IDirectStreamHandler* handler) = 0;
    virtual void start() = 0;
    virtual bool stop() = 0;
    virtual std::shared_ptr<USBISocket> socket() const = 0;
    virtual USBResult sendRequest(const std::shared_ptr<USBICommRequest>& request) = 0;
    virtual void postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver) = 0;
    virtual void clearQueue() = 0;
    virtual bool isIdle() const = 0;
    virtual void waitUntilIdle() = 0;
    virtual void setSocket(const std::shared_ptr<USBISocket>& socket) = 0;
};

#endif
