// A camera command as a request of the packet protocol: the command byte,
// payload, answer length and status texts all come from the camera command
// it carries. The camera queues one per command on its command protocol.
#ifndef TREVOKDRIVERCOMMREQUEST_H
#define TREVOKDRIVERCOMMREQUEST_H

#include "TrevokDriverCameraCommand.h"
#include "USBDefaultCommRequest.h"

class TrevokDriverCommRequest : public USBDefaultCommRequest
{
public:
    // The command must be valid: sending an action that the camera's table
    // lacks is a programming error.
    explicit TrevokDriverCommRequest(const TrevokDriverCameraCommand& command);
    TrevokDriverCommRequest(const USBModelPair& model, const USBFirmwareVersion& firmware, int action);

    int action() const { return m_command.action(); }
    void setPayload(const QByteArray& payload) { m_command.setPayload(payload); }

    bool isRaw() const override { return false; }
    unsigned char command() const override { return m_command.commandByte(); }
    QByteArray payload() const override { return m_command.payload(); }
    bool isCommand(int kind) const override { return kind == m_command.action(); }
    USBResult checkStatus(unsigned char status) const override;
    int expectedLength() const override { return m_command.expectedAnswerLength(); }

private:
    TrevokDriverCameraCommand m_command;
};

#endif
