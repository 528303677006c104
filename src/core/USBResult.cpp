/*
 * This text becomes the status message in MeasurementStatus and in the PD failure reports.
 */
#include "USBResult.h"

QString USBResult::text() const
{
    return isOk() ? QStringLiteral("Success") : m_description;
}
