// The receive thread of a protocol failed and ended; posted to its error receiver.
#ifndef USBPACKETERROREVENT_H
#define USBPACKETERROREVENT_H

#include "USBResult.h"

#include <QEvent>

class USBPacketErrorEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1003);

    USBPacketErrorEvent(int value, const USBResult& result) : QEvent(EventType), m_value(value), m_result(result) {}

    int value() const { return m_value; }
    const USBResult& result() const { return m_result; }

private:
    int m_value;
    USBResult m_result;
};

#endif
