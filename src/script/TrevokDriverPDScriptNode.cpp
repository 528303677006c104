/*
 * Reads "pd" elements into photodiode units registered with the document, and reads the
 * comma-separated "unit:channel" lists that other elements use to name photodiode channels. A list
 * entry is checked against the units the document holds at that moment, so a unit must be defined
 * earlier in the script than any list that names it. Each channel is encoded as an int key, unit *
 * 10 + channel - 1. Both directions bound the unit number by KeyLimit so that every key fits an
 * int.
 */
#include "TrevokDriverPDScriptNode.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverPD.h"
#include "TrevokDriverScriptAttributes.h"
#include "USBSerialNumber.h"

#include <Properties>

#include <limits>
#include <memory>

using Attributes = TrevokDriverScriptAttributes;

namespace {

// The largest unit number whose photodiode keys (number * 10 + 1) fit an int.
const int KeyLimit = std::numeric_limits<int>::max() / 10 - 1;
// The bounds are inclusive: 50 and 3000 are accepted, while 49.9 is refused.
const double LowestTriggerLevel = 50.0;
const double HighestTriggerLevel = 3000.0;

// On for "true" or "1" in any case; anything else, or nothing, is off.
bool readFlag(const QDomElement& element, const QString& name)
{
    // An absent attribute reads as an empty string and so is off. Unlike readBool, a value such as
    // "yes" does not fail; it simply counts as off.
    const QString value = element.attribute(name).toLower();
    return value == QLatin1String("true") || value == QLatin1String("1");
}

} // namespace

bool TrevokDriverPDScriptNode::parse(const QDomElement& element, TrevokDriverDocument& document, QString& message)
{
    TREVOK_ASSERT(element.tagName() == QLatin1String("pd"));

    USBSerialNumber serial;
    int number = 0;
    if (!Attributes::readDeviceIdentity(element, serial, number, message))
        return false;
    // Keys of larger numbers would not fit an int.
    if (number > KeyLimit || number < -KeyLimit) {
        // The message points to the "number" attribute's line where the DOM knows it. Example:
        // KeyLimit is 2147483647 / 10 - 1 = 214748363, and its highest key, 2147483631, still fits
        // an int.
        message = Attributes::invalidParameter(element, QStringLiteral("number"));
        return false;
    }

    const QString alreadyDefined = QStringLiteral("PD \"%1\" already defined (%2).");
    if (document.hasPD(number)) {
        message = Attributes::quoting(alreadyDefined, QString::number(number), element);
        return false;
    }
    for (int otherNumber : document.pdNumbers()) {
        // Each listed number is checked with hasPD before pd() is called on it.
        if (document.hasPD(otherNumber) && document.pd(otherNumber).serialNumber() == serial) {
            message = Attributes::quoting(alreadyDefined, serial.toText(), element);
            return false;
        }
    }

    // Channels are stored here as indices 0 and 1 ("ch1", "ch2"); entry lists name them as 1 and 2
    // and subtract one.
    QSet<int> enabled;
    QSet<int> highGain;
    if (readFlag(element, QStringLiteral("ch1")))
        enabled.insert(0);
    if (readFlag(element, QStringLiteral("ch2")))
        enabled.insert(1);
    if (readFlag(element, QStringLiteral("highgain1")))
        highGain.insert(0);
    if (readFlag(element, QStringLiteral("highgain2")))
        highGain.insert(1);
    // At least one channel must be on. A high-gain flag on a channel that is off is not checked
    // against the enabled set.
    if (enabled.isEmpty()) {
        message = Attributes::atLine(QStringLiteral("No PD channels are enabled (%1)."), element);
        return false;
    }

    // The unit is built before the optional attributes are read; if one of them fails, the unit is
    // dropped without being added, because addPD is called last.
    auto pd = std::make_shared<TrevokDriverPD>(enabled, highGain);
    pd->setSerialNumber(serial);
    pd->setPDNumber(number);

    if (element.hasAttribute(QStringLiteral("triglevel"))) {
        double level = 0.0;
        if (!Attributes::readDouble(element, QStringLiteral("triglevel"), level, message))
            return false;
        if (level < LowestTriggerLevel || level > HighestTriggerLevel) {
            // This message carries no line number, unlike the others in this reader.
            message = QStringLiteral("Trigger level \"%1\" out of range. Must be in range [50 .. 3000] mV.")
                          .arg(PropertyValue::truncateToInt(level));
            return false;
        }
        pd->setTriggerLevel(level);
    }

    if (element.hasAttribute(QStringLiteral("window"))) {
        int window = 0;
        // Any integer is accepted for the window; no range is checked here.
        if (!Attributes::readInt(element, QStringLiteral("window"), window, message))
            return false;
        pd->setWindow(window);
    }

    document.addPD(number, pd);
    return true;
}

QList<int> TrevokDriverPDScriptNode::parseEntryList(const QString& text, int lineNumber,
                                                    const TrevokDriverDocument& document, QString& message)
{
    const QString line = QString::number(lineNumber);
    // Empty parts are dropped: "1:1,,2:2" yields two entries, and "," yields none, which leads to
    // "No PD entries found".
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        message = QStringLiteral("No PD entries found \"%1\" (%2).").arg(text, line);
        return {};
    }

    const QList<int> definedUnits = document.pdNumbers();
    QList<int> keys;
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // Exactly one colon is allowed: "3" and "3:1:1" are both refused.
        if (parts.count() != 2) {
            message = QStringLiteral("Invalid PD entry \"%1\" (%2).").arg(entry, line);
            return {};
        }
        int unit = 0;
        // A unit number whose key would not fit an int cannot be told apart
        // from another unit's key; it is refused as not a valid number.
        if (!Attributes::toInt(parts[0], unit) || unit > KeyLimit || unit < -KeyLimit) {
            message = QStringLiteral("Invalid PD number \"%1\" (%2)").arg(parts[0], line);
            return {};
        }
        int channel = 0;
        if (!Attributes::toInt(parts[1], channel)) {
            message = QStringLiteral("Invalid PD channel number \"%1\" (%2)").arg(parts[1], line);
            return {};
        }
        // Only channels 1 and 2 exist; "3:0" is refused here.
        if (channel != 1 && channel != 2) {
            message = QStringLiteral("Channel number \"%1\" is out of range (%2).").arg(QString::number(channel), line);
            return {};
        }
        // The document holds only the units parsed so far, so a unit that is defined later in the
        // script counts as undefined.
        if (!definedUnits.contains(unit)) {
            message = QStringLiteral("Undefined PD number \"%1\" (%2).").arg(QString::number(unit), line);
            return {};
        }
        // Example: unit 3, channel 2 gives 3 * 10 + 2 - 1 = 31, and unit 3, channel 1 gives 30.
        keys.append(unit * 10 + channel - 1);
    }
    return keys;
}
