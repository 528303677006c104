// The trigger delay a camera downloads before a measurement, in
// microseconds. It travels as a 4-byte little-endian block.
#ifndef TREVOKDRIVERDELAYSETTINGS_H
#define TREVOKDRIVERDELAYSETTINGS_H

#include "TrevokDriverDelaySettingsTraits.h"

#include <Properties>

#include <QByteArray>

class TrevokDriverDelaySettings : public Properties<TrevokDriverDelaySettingsTraits>
{
public:
    enum Id : PropertyId { TriggerDelay = 0 };

    TrevokDriverDelaySettings();

    // The trigger delay as a 32-bit little-endian number.
    QByteArray toBlock() const;

    static constexpr int BlockLength = 4;
};

#endif
