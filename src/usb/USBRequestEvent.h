// A queued request has finished; posted to the receiver given with it.
#ifndef USBREQUESTEVENT_H
#define USBREQUESTEVENT_H

#include "USBICommRequest.h"
#include "USBResult.h"

#include <QEvent>

#include <memory>

class USBRequestEvent : public QEvent
{
public:
    // Receivers recognise a finished request by comparing QEvent::type() with this value, which
    // differs from USBPacketStreamEvent's.
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1002);

    // The shared_ptr keeps the request alive until the event is destroyed, even after the caller
    // that posted it drops its own reference.
    USBRequestEvent(const std::shared_ptr<USBICommRequest>& request, const USBResult& result)
        : QEvent(EventType), m_request(request), m_result(result)
    {
    }

    const std::shared_ptr<USBICommRequest>& request() const { return m_request; }
    const USBResult& result() const { return m_result; }

private:
    std::shared_ptr<USBICommRequest> m_request;
    USBResult m_result;
};

#endif
