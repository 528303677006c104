/*
 * Keeps the receivers under one mutex and turns each delivery into a Qt event sent with
 * QCoreApplication::postEvent, so the receiving object handles it on its own thread. Receivers are
 * held by QPointer, so a receiver deleted since it was registered is skipped and gets no event.
 */
#include "USBPacketEventDelivery.h"

#include "TrevokLock.h"
#include "USBPacketErrorEvent.h"
#include "USBPacketStreamEvent.h"
#include "USBRequestEvent.h"

#include <QCoreApplication>

void USBPacketEventDelivery::setStreamReceiver(int packetId, QObject* receiver)
{
    TrevokLock lock(m_mutex);
    // insert replaces any receiver already set for this ID, so one packet ID has at most one
    // receiver.
    m_streamReceivers.insert(packetId, QPointer<QObject>(receiver));
}

void USBPacketEventDelivery::removeStreamReceiver(int packetId)
{
    TrevokLock lock(m_mutex);
    m_streamReceivers.remove(packetId);
}

void USBPacketEventDelivery::setErrorReceiver(QObject* receiver)
{
    TrevokLock lock(m_mutex);
    m_errorReceiver = receiver;
}

QPointer<QObject> USBPacketEventDelivery::errorReceiver() const
{
    TrevokLock lock(m_mutex);
    return m_errorReceiver;
}

// No lock is needed here because the receiver travels in the entry. A request posted with null or
// with a since-deleted object gets no event.
void USBPacketEventDelivery::requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result)
{
    if (QObject* receiver = entry.receiver.data())
        QCoreApplication::postEvent(receiver, new USBRequestEvent(entry.request, result));
}

void USBPacketEventDelivery::communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver)
{
    if (QObject* receiver = errorReceiver.data())
        QCoreApplication::postEvent(receiver, new USBPacketErrorEvent(0, result));
}

void USBPacketEventDelivery::packetReceived(int packetId, const char* payload, int size)
{
    // The receiver is copied out under the lock and the event is posted after release. The payload
    // is copied into a QByteArray because the caller's buffer outlives only this call.
    QPointer<QObject> receiver;
    {
        TrevokLock lock(m_mutex);
        receiver = m_streamReceivers.value(packetId);
    }
    if (QObject* object = receiver.data())
        QCoreApplication::postEvent(object,
                                    new USBPacketStreamEvent(packetId, QByteArray(payload, size), USBResult()));
}

// An ID whose receiver object was deleted still counts as taken, so its packets are accepted and
// then dropped by packetReceived.
bool USBPacketEventDelivery::acceptsPacket(int packetId)
{
    TrevokLock lock(m_mutex);
    return m_streamReceivers.contains(packetId);
}
