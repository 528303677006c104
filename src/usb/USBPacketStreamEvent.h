// An unsolicited packet, posted to the stream receiver of its packet ID.
#ifndef USBPACKETSTREAMEVENT_H
#define USBPACKETSTREAMEVENT_H

#include "USBResult.h"

#include <QByteArray>
#include <QEvent>

class USBPacketStreamEvent : public QEvent
{
public:
    // Receivers tell this event apart by comparing QEvent::type() with this value; USBRequestEvent
    // uses a different one.
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1001);

    // The event holds its own QByteArray and result, so they outlive the delivery call whose
    // payload is valid during the call only.
    USBPacketStreamEvent(int packetId, const QByteArray& payload, const USBResult& result)
        : QEvent(EventType), m_packetId(packetId), m_payload(payload), m_result(result)
    {
    }

    int packetId() const { return m_packetId; }
    const QByteArray& payload() const { return m_payload; }
    const USBResult& result() const { return m_result; }

private:
    int m_packetId;
    QByteArray m_payload;
    USBResult m_result;
};

#endif
