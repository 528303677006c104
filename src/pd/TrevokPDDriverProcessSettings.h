// The acquisition settings of a photodiode unit: window, value scaling,
// enabled and high-gain channels. The document keeps one block; every unit
// copies it and fills in its own channels before a run (command 32).
#ifndef TREVOKPDDRIVERPROCESSSETTINGS_H
#define TREVOKPDDRIVERPROCESSSETTINGS_H

#include "TrevokPDDriverProcessSettingsTraits.h"

#include <Properties>

#include <QByteArray>

class TrevokPDDriverProcessSettings : public Properties<TrevokPDDriverProcessSettingsTraits>
{
public:
    enum Id : PropertyId {
        Active = 0,
        Window = 1,
        Scaling = 2,
        Channel1HighGain = 3,
        Channel2HighGain = 4,
        Channel1Enabled = 5,
        Channel2Enabled = 6,
        Option1 = 7,
        Option2 = 8,
        Rate = 9
    };
    static constexpr int PayloadLength = 11;

    // Stores every default, in id order.
    TrevokPDDriverProcessSettings();

    // The 11 bytes of command 32, multi-byte fields little-endian.
    QByteArray toPayload() const;

    // What the scaling selector multiplies a group's mean by: 4, 2 or 1.
    double scalingPrefactor() const;
};

#endif
