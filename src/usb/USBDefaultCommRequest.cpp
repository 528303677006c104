/*
 * Supplies the shared parts of a command: an ID taken at construction, and the answer payload and
 * outcome, both kept under one mutex so that a receiving thread can complete the request while its
 * owner polls it. By default no command kind matches, no response check is made, and the raw read
 * returns a default result.
 */
#include "USBDefaultCommRequest.h"

USBDefaultCommRequest::USBDefaultCommRequest() : m_id(takeNextId()) {}

bool USBDefaultCommRequest::isCommand(int) const
{
    return false;
}

void USBDefaultCommRequest::setReceivedData(const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receivedData = data;
}

QByteArray USBDefaultCommRequest::receivedData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receivedData;
}

USBResult USBDefaultCommRequest::checkResponse(const QByteArray&)
{
    return USBResult();
}

USBResult USBDefaultCommRequest::readRawResponse(const std::shared_ptr<USBISocket>&)
{
    return USBResult();
}

void USBDefaultCommRequest::setResult(const USBResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    // Set under the same lock as the result, so a poller that sees isFinished() true reads the
    // stored result.
    m_finished = true;
}

bool USBDefaultCommRequest::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

USBResult USBDefaultCommRequest::result() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}
