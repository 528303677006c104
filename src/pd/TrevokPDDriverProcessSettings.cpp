/*
 * Holds the unit's acquisition settings as properties and packs them into the 11-byte payload of
 * the settings command; it also maps the scaling selector to the factor applied to group means.
 */
#include "TrevokPDDriverProcessSettings.h"

#include "TrevokDriverLittleEndian.h"

TrevokPDDriverProcessSettings::TrevokPDDriverProcessSettings()
{
    set(Active, false);
    set(Window, 20);
    set(Scaling, 2);
    set(Channel1HighGain, false);
    set(Channel2HighGain, false);
    set(Channel1Enabled, true);
    set(Channel2Enabled, false);
    set(Option1, false);
    set(Option2, false);
    set(Rate, 10000u);
}

QByteArray TrevokPDDriverProcessSettings::toPayload() const
{
    using TrevokDriverLittleEndian::append;
    // Packs two flags into one byte, the first as bit 0 and the second as bit 1, so channel 1
    // enabled and channel 2 disabled gives 1.
    auto bits = [this](Id first, Id second) {
        return static_cast<quint64>((readBool(first) ? 1 : 0) | (readBool(second) ? 2 : 0));
    };
    QByteArray payload;
    append(payload, readBool(Active) ? 1 : 0, 1);
    // The window takes two bytes, so only its low 16 bits are sent.
    append(payload, static_cast<quint64>(static_cast<quint16>(readInt(Window))), 2);
    append(payload, static_cast<quint64>(static_cast<quint8>(readInt(Scaling))), 1);
    append(payload, bits(Channel1HighGain, Channel2HighGain), 1);
    append(payload, bits(Channel1Enabled, Channel2Enabled), 1);
    append(payload, bits(Option1, Option2), 1);
    // The rate is unsigned: read through the variant, not the int rule,
    // so that values above the int range keep their bits.
    append(payload, static_cast<quint64>(static_cast<quint32>(get(Rate).toLongLong())), 4);
    return payload;
}

double TrevokPDDriverProcessSettings::scalingPrefactor() const
{
    // Selector 1 gives 4, 2 (the default) gives 2, and any other value gives 1.
    switch (readInt(Scaling)) {
    case 1:
        return 4.0;
    case 2:
        return 2.0;
    default:
        return 1.0;
    }
}
