// Hands a protocol's deliveries to Qt receiver objects as events, for a
// protocol whose owner installs no direct packet handler: an unsolicited
// packet to the stream receiver of its ID, a request's result to the object
// it was posted with, a receive failure to the error receiver. The protocol
// delivers through it as through any handler.
#ifndef USBPACKETEVENTDELIVERY_H
#define USBPACKETEVENTDELIVERY_H

#include "TrevokMutex.h"
#include "USBIProtocol.h"

#include <QMap>

class USBPacketEventDelivery : public USBIProtocol::IDirectPacketHandler
{
public:
    void setStreamReceiver(int packetId, QObject* receiver);
    void removeStreamReceiver(int packetId);
    void setErrorReceiver(QObject* receiver);
    QPointer<QObject> errorReceiver() const;

    void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override;
    void communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver) override;
    void packetReceived(int packetId, const char* payload, int size) override;
    // A packet with a stream receiver goes to it, and nowhere else.
    bool acceptsPacket(int packetId) override;

private:
    // A leaf: nothing is called with it held (events are posted after).
    mutable TrevokMutex m_mutex;
    QMap<int, QPointer<QObject>> m_streamReceivers GUARDED_BY(m_mutex);
    QPointer<QObject> m_errorReceiver GUARDED_BY(m_mutex);
};

#endif
