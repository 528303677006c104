#include "TrevokDriverPDScriptNode.h"

#include "TrevokDriverDocument.h"
#include "TrevokDriverScriptAttributes.h"

#include <limits>

QList<int> TrevokDriverPDScriptNode::parseEntryList(const QString& text, int lineNumber,
                                                    const TrevokDriverDocument& document, QString& message)
{
    const QString line = QString::number(lineNumber);
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        message = QStringLiteral("No PD entries found \"%1\" (%2).").arg(text, line);
        return {};
    }

    const QList<int> definedUnits = document.pdNumbers();
    QList<int> keys;
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.count() != 2) {
            message = QStringLiteral("Invalid PD entry \"%1\" (%2).").arg(entry, line);
            return {};
        }
        int unit = 0;
        // A unit number whose key would not fit an int cannot be told apart
        // from another unit's key; it is refused as not a valid number.
        const qint64 keyLimit = std::numeric_limits<int>::max() / 10 - 1;
        if (!TrevokDriverScriptAttributes::toInt(parts[0], unit) || unit > keyLimit || unit < -keyLimit) {
            message = QStringLiteral("Invalid PD number \"%1\" (%2)").arg(parts[0], line);
            return {};
        }
        int channel = 0;
        if (!TrevokDriverScriptAttributes::toInt(parts[1], channel)) {
            message = QStringLiteral("Invalid PD channel number \"%1\" (%2)").arg(parts[1], line);
            return {};
        }
        if (channel != 1 && channel != 2) {
            message = QStringLiteral("Channel number \"%1\" is out of range (%2).").arg(QString::number(channel), line);
            return {};
        }
        if (!definedUnits.contains(unit)) {
            message = QStringLiteral("Undefined PD number \"%1\" (%2).").arg(QString::number(unit), line);
            return {};
        }
        keys.append(unit * 10 + channel - 1);
    }
    return keys;
}
