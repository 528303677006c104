// One command exchange with an instrument as the packet protocol sees it:
// what to send, how to judge the answer, and where the outcome is kept.
// Requests are held by shared pointers and used for one exchange each.
#ifndef USBICOMMREQUEST_H
#define USBICOMMREQUEST_H

#include "USBResult.h"

#include <QByteArray>

#include <memory>

class USBISocket;

class USBICommRequest
{
public:
    virtual ~USBICommRequest() = default;

    // Sent without packet framing; no answer is awaited.
    virtual bool isRaw() const = 0;
    virtual unsigned char command() const = 0;
    virtual QByteArray payload() const = 0;
    virtual bool isCommand(int kind) const = 0;
    virtual void setReceivedData(const QByteArray& data) = 0;
    virtual QByteArray receivedData() const = 0;
    virtual USBResult checkStatus(unsigned char status) const = 0;
    virtual int expectedLength() const = 0;
    // True when checkResponse judges the answer payload instead of the length test.
    virtual bool checksResponse() const = 0;
    virtual USBResult checkResponse(const QByteArray& payload) = 0;
    virtual USBResult readRawResponse(const std::shared_ptr<USBISocket>& socket) = 0;
    virtual int id() const = 0;
    // Records the outcome and marks the request finished.
    virtual void setResult(const USBResult& result) = 0;
    virtual bool isFinished() const = 0;
    virtual USBResult result() const = 0;
    virtual std::shared_ptr<void> context() const { return nullptr; }

    // The next request ID of the process: 101, 102, ... Safe to call from any
    // thread; no two calls return the same ID.
    static int takeNextId();
};

#endif
