// One bootloader command. Most kinds go as request packets; the reset,
// unlock and a few others go raw (command byte and payload, no answer).
#ifndef BOOTLOADERCOMMREQUEST_H
#define BOOTLOADERCOMMREQUEST_H

#include "USBICommRequest.h"

#include <mutex>

class BootloaderCommRequest : public USBICommRequest
{
public:
    enum Kind {
        ResetDevice = 0,
        ReadPage = 8,
        ReadInfo = 10,
        SelectInfoPage = 11,
        UnlockForWrite = 15,
        KindCount = 21
    };

    // `pageSize` is the page length that a kind-8 read expects.
    explicit BootloaderCommRequest(int kind, int pageSize = 0);

    void setPayload(const QByteArray& payload) { m_payload = payload; }
    int kind() const { return m_kind; }
    int pageSize() const { return m_pageSize; }
    // The page answer has its full length and ends in FF FF.
    bool pageIntact() const;

    bool isRaw() const override;
    unsigned char command() const override;
    QByteArray payload() const override { return m_payload; }
    bool isCommand(int kind) const override { return kind == m_kind; }
    void setReceivedData(const QByteArray& data) override;
    // With a page size, the page without its two end bytes (empty until a
    // whole page has arrived); otherwise everything received.
    QByteArray receivedData() const override;
    USBResult checkStatus(unsigned char status) const override;
    int expectedLength() const override;
    bool checksResponse() const override { return m_kind == ReadInfo; }
    USBResult checkResponse(const QByteArray& payload) override;
    USBResult readRawResponse(const std::shared_ptr<USBISocket>& socket) override;
    int id() const override { return m_id; }
    void setResult(const USBResult& result) override;
    bool isFinished() const override;
    USBResult result() const override;

    // The unlock text sent with kind 15.
    static const char UnlockText[];

private:
    const int m_kind;
    const int m_pageSize;
    const int m_id;
    QByteArray m_payload;
    mutable std::mutex m_mutex;
    QByteArray m_receivedData;
    USBResult m_result;
    bool m_finished = false;
};

#endif
