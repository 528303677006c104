// The trigger thresholds of a photodiode unit, in millivolts, sent with
// command 34 when the script gives a trigger level.
#ifndef TREVOKPDDRIVERTRIGGERLEVELSETTINGS_H
#define TREVOKPDDRIVERTRIGGERLEVELSETTINGS_H

#include "TrevokPDDriverTriggerLevelSettingsTraits.h"

#include <Properties>

#include <QByteArray>

class TrevokPDDriverTriggerLevelSettings : public Properties<TrevokPDDriverTriggerLevelSettingsTraits>
{
public:
    enum Id : PropertyId { FirstThreshold = 0, SecondThreshold = 1, TriggerFlag = 4, Reserved104 = 104, Reserved105 = 105 };
    static constexpr int PayloadLength = 5;

    // Stores every default, in id order.
    TrevokPDDriverTriggerLevelSettings();

    // The 5 bytes of command 34: each threshold in units of 5 mV, then the flag byte.
    QByteArray toPayload() const;
};

#endif
