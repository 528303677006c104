/*
 * Builds failed statuses from a message and code, from a driver exception's message and code, or
 * from a USB result whose ok flag carries over.
 */
#include "MeasurementStatus.h"

#include "TrevokDriverException.h"
#include "USBResult.h"

MeasurementStatus::MeasurementStatus(const QString& message, int code)
    : m_ok(false), m_message(message), m_code(code)
{
}

MeasurementStatus::MeasurementStatus(const TrevokDriverException& exception)
    : m_ok(false), m_message(exception.message()), m_code(exception.code())
{
}

// An ok result stays ok, with the text "Success"; the caller's code is kept either way.
MeasurementStatus::MeasurementStatus(const USBResult& result, int code)
    : m_ok(result.isOk()), m_message(result.text()), m_code(code)
{
}
