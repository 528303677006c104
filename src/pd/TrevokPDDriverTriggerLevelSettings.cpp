/*
 * Packs the unit's two trigger thresholds and a flag into the 5-byte payload of the trigger-level
 * command.
 */
#include "TrevokPDDriverTriggerLevelSettings.h"

#include "TrevokDriverLittleEndian.h"

namespace {

// Millivolts as the unit counts them: 5 mV steps of the 16-bit value.
quint64 steps(int millivolts)
{
    // The division truncates: 500 mV gives 100 steps, and 502 mV also gives 100.
    return static_cast<quint64>(static_cast<quint16>(millivolts) / 5);
}

} // namespace

TrevokPDDriverTriggerLevelSettings::TrevokPDDriverTriggerLevelSettings()
{
    set(FirstThreshold, 500.0);
    set(SecondThreshold, 500.0);
    set(TriggerFlag, false);
    set(Reserved104, false);
    set(Reserved105, 0);
}

QByteArray TrevokPDDriverTriggerLevelSettings::toPayload() const
{
    QByteArray payload;
    TrevokDriverLittleEndian::append(payload, steps(readInt(FirstThreshold)), 2);
    TrevokDriverLittleEndian::append(payload, steps(readInt(SecondThreshold)), 2);
    // A set flag is sent as 4, otherwise 0.
    TrevokDriverLittleEndian::append(payload, readBool(TriggerFlag) ? 4 : 0, 1);
    return payload;
}
