// Photodiode units in the script: the reader of the "pd" element, which
// builds a unit and registers it with the document under its number, and of
// the photodiode entry lists by which calculations name photodiode channels
// ("pdgate", "pdnorm"): entries "unit:channel" separated by commas, each
// naming channel 1 or 2 of a unit defined above.
#ifndef TREVOKDRIVERPDSCRIPTNODE_H
#define TREVOKDRIVERPDSCRIPTNODE_H

#include <QDomElement>
#include <QList>
#include <QString>

class TrevokDriverDocument;

class TrevokDriverPDScriptNode
{
public:
    // Fails with one message that ends in the element's line number (the
    // trigger-level range message excepted).
    static bool parse(const QDomElement& element, TrevokDriverDocument& document, QString& message);

    // The photodiode keys (unit number * 10 + channel - 1) in the order of the
    // text, duplicates kept; empty entries are skipped. An empty list means
    // failure, with the message ending in lineNumber, the line of the element
    // that carries the list.
    static QList<int> parseEntryList(const QString& text, int lineNumber, const TrevokDriverDocument& document,
                                     QString& message);
};

#endif
