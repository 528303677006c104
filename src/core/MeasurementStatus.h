// The status of asynchronous device or processing work: ok, or a failure
// message with the status code its reporter chose (2 stream decoding,
// 3 calculation, 4 communication, 5 command result, 6 time-out).
#ifndef MEASUREMENTSTATUS_H
#define MEASUREMENTSTATUS_H

#include <QString>

class TrevokDriverException;
class USBResult;

class MeasurementStatus
{
public:
    MeasurementStatus() = default;
    MeasurementStatus(const QString& message, int code);
    explicit MeasurementStatus(const TrevokDriverException& exception);
    MeasurementStatus(const USBResult& result, int code);

    bool isOk() const { return m_ok; }
    const QString& message() const { return m_message; }
    int code() const { return m_code; }

private:
    bool m_ok = true;
    QString m_message;
    int m_code = 0;
};

#endif
