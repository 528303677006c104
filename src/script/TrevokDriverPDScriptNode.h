// Photodiode units in the script. For now this reads the photodiode entry
// lists by which calculations name photodiode channels ("pdgate", "pdnorm"):
// entries "unit:channel" separated by commas, each naming channel 1 or 2 of
// a unit defined above. The reader of the "pd" element itself belongs here
// as well and is still to come.
#ifndef TREVOKDRIVERPDSCRIPTNODE_H
#define TREVOKDRIVERPDSCRIPTNODE_H

#include <QList>
#include <QString>

class TrevokDriverDocument;

class TrevokDriverPDScriptNode
{
public:
    // The photodiode keys (unit number * 10 + channel - 1) in the order of the
    // text, duplicates kept; empty entries are skipped. An empty list means
    // failure, with the message ending in lineNumber, the line of the element
    // that carries the list.
    static QList<int> parseEntryList(const QString& text, int lineNumber, const TrevokDriverDocument& document,
                                     QString& message);
};

#endif
