// Raised inside the library when a device's data stream cannot be decoded.
// The thread that decodes catches it and records it as a failed status; it
// never leaves the library.
#ifndef TREVOKDRIVEREXCEPTION_H
#define TREVOKDRIVEREXCEPTION_H

#include <QString>

class TrevokDriverException
{
public:
    TrevokDriverException(const QString& message, int code) : m_message(message), m_code(code) {}

    const QString& message() const { return m_message; }
    int code() const { return m_code; }

private:
    QString m_message;
    int m_code;
};

#endif
