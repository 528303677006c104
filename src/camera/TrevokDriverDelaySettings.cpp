/*
 * Holds the trigger delay property and encodes it as the fixed-length block a camera downloads.
 */
#include "TrevokDriverDelaySettings.h"

#include "TrevokDriverLittleEndian.h"

TrevokDriverDelaySettings::TrevokDriverDelaySettings()
{
    set(TriggerDelay, 0);
}

QByteArray TrevokDriverDelaySettings::toBlock() const
{
    QByteArray block;
    // The value passes through qint64, so a negative delay keeps its two's-complement bits in the
    // BlockLength bytes.
    TrevokDriverLittleEndian::append(block, static_cast<quint64>(static_cast<qint64>(readInt(TriggerDelay))),
                                     BlockLength);
    return block;
}
