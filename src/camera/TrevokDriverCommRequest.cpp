/*
 * Wraps a camera command so the packet protocol can send it. The command byte, payload, expected
 * answer length and status check are all taken from the wrapped command.
 */
#include "TrevokDriverCommRequest.h"

#include "TrevokDriverAssert.h"

TrevokDriverCommRequest::TrevokDriverCommRequest(const TrevokDriverCameraCommand& command) : m_command(command)
{
    // Checked once here, so every later accessor can rely on a valid command.
    TREVOK_ASSERT(m_command.isValid());
}

TrevokDriverCommRequest::TrevokDriverCommRequest(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                 int action)
    : TrevokDriverCommRequest(TrevokDriverCameraCommand(model, firmware, action))
{
}

USBResult TrevokDriverCommRequest::checkStatus(unsigned char status) const
{
    // The status texts are the camera command's own, shared by all requests.
    return TrevokDriverCameraCommand::statusResult(status);
}
