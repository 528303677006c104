// The usual base of instrument commands: an ID from the process-wide counter,
// storage for the answer payload and the outcome. Derived commands supply the
// command byte, payload, status judgement and expected answer length.
#ifndef USBDEFAULTCOMMREQUEST_H
#define USBDEFAULTCOMMREQUEST_H

#include "USBICommRequest.h"

#include <mutex>

class USBDefaultCommRequest : public USBICommRequest
{
public:
    USBDefaultCommRequest();

    bool isCommand(int kind) const override;
    void setReceivedData(const QByteArray& data) override;
    QByteArray receivedData() const override;
    bool checksResponse() const override { return false; }
    USBResult checkResponse(const QByteArray& payload) override;
    USBResult readRawResponse(const std::shared_ptr<USBISocket>& socket) override;
    int id() const override { return m_id; }
    void setResult(const USBResult& result) override;
    bool isFinished() const override;
    USBResult result() const override;

private:
    const int m_id;
    // The receive thread completes a request while its owner may poll it.
    mutable std::mutex m_mutex;
    QByteArray m_receivedData;
    USBResult m_result;
    bool m_finished = false;
};

#endif
