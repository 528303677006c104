// Raised by calculation nodes and the scan dump writer while a scan set is
// processed; the calculation catches it and reports its message.
#ifndef TREVOKDRIVERCALCULATIONEXCEPTION_H
#define TREVOKDRIVERCALCULATIONEXCEPTION_H

#include <QString>

class TrevokDriverCalculationException
{
public:
    explicit TrevokDriverCalculationException(const QString& message) : m_message(message) {}

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

#endif
