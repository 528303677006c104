// A command to a photodiode unit as a request of the packet protocol: the
// command byte, its payload and the answer length the command expects.
#ifndef TREVOKPDDRIVERCOMMREQUEST_H
#define TREVOKPDDRIVERCOMMREQUEST_H

#include "USBDefaultCommRequest.h"

#include <QByteArray>

class TrevokPDDriverCommRequest : public USBDefaultCommRequest
{
public:
    enum Command : unsigned char {
        SetProcessSettings = 32,
        SetTriggerLevel = 34,
        Start = 36,
        Stop = 37
    };

    // A code the unit does not know is a programming error.
    explicit TrevokPDDriverCommRequest(unsigned char command, const QByteArray& payload = QByteArray());

    // Whether the unit knows the command code.
    static bool isKnownCommand(unsigned char command);
    // Answer data bytes of a known command.
    static int replyLength(unsigned char command);
    // The unit's return code as a result.
    static USBResult statusResult(unsigned char status);

    bool isRaw() const override { return false; }
    unsigned char command() const override { return m_command; }
    QByteArray payload() const override { return m_payload; }
    bool isCommand(int kind) const override { return kind == m_command; }
    USBResult checkStatus(unsigned char status) const override { return statusResult(status); }
    int expectedLength() const override { return replyLength(m_command); }

private:
    const unsigned char m_command;
    const QByteArray m_payload;
};

#endif
