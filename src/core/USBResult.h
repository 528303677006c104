// The outcome of a USB-layer operation: success, or failure with a text.
// Open, close and request operations return it; socket reads and writes
// throw it.
#ifndef USBRESULT_H
#define USBRESULT_H

#include <QString>

class USBResult
{
public:
    enum Code { Success = 0, Failure = 2 };

    USBResult() = default;
    static USBResult failure(const QString& description) { return USBResult(Failure, description); }

    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    bool isOk() const { return m_code == Success; }
    // "Success" for a successful result, else the failure text.
    QString text() const;

private:
    USBResult(int code, const QString& description) : m_code(code), m_description(description) {}

    int m_code = Success;
    QString m_description;
};

#endif
