// Reading of element attributes and child counts, shared by every script
// element reader. Each reader fails with one message that ends in the line
// number of the element in parentheses; these helpers build the messages that
// several readers share, so that each text is written once.
//
// Qt's DOM gives an element the line on which its start tag ends and gives
// attribute nodes no line at all; messages about an attribute therefore carry
// the attribute's line where the DOM knows it and the element's line else.
#ifndef TREVOKDRIVERSCRIPTATTRIBUTES_H
#define TREVOKDRIVERSCRIPTATTRIBUTES_H

#include "USBSerialNumber.h"

#include <QDomElement>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class TrevokDriverScriptAttributes
{
public:
    // Keyword text (compared exactly) and the value it stands for.
    using KeywordTable = QVector<QPair<QString, int>>;

    // The DOM line of a node as message text; a node without a line (the DOM
    // reports -1) takes the line of its nearest ancestor that has one.
    static int lineOf(const QDomNode& node);
    static int attributeLine(const QDomElement& element, const QString& name);

    // Fills the only placeholder of format with the node's line. Messages
    // that also quote script text fill all their placeholders in one arg()
    // call instead, so that a "%1" inside the quoted text stays as written.
    static QString atLine(const QString& format, const QDomNode& node);
    // Fills "%1" with text and "%2" with the node's line, in one pass.
    static QString quoting(const QString& format, const QString& text, const QDomNode& node);

    // "Missing attribute" for the first of names that the element lacks.
    static bool require(const QDomElement& element, const QStringList& names, QString& message);

    // "Invalid number of child nodes" unless the element has exactly count
    // child nodes of any kind (comments and text included).
    static bool requireChildCount(const QDomElement& element, int count, QString& message);

    // Absent: the default. Present: "true"/"1" or "false"/"0" in any case.
    static bool readBool(const QDomElement& element, const QString& name, bool defaultValue, bool& value,
                         QString& message);
    // Absent: the default. Present: a key of the table, compared exactly.
    static bool readKeyword(const QDomElement& element, const QString& name, int defaultValue,
                            const KeywordTable& table, int& value, QString& message);

    // A present attribute as a decimal integer or as a finite decimal number;
    // anything else fails with "Invalid parameter" at the attribute's line.
    static bool readInt(const QDomElement& element, const QString& name, int& value, QString& message);
    // The identity of a device element (camera or pd): no child nodes, the
    // required serial and number attributes, a serial number that parses and
    // an integer number.
    static bool readDeviceIdentity(const QDomElement& element, USBSerialNumber& serial, int& number,
                                   QString& message);
    static bool readDouble(const QDomElement& element, const QString& name, double& value, QString& message);
    static QString invalidParameter(const QDomElement& element, const QString& name);

    // Plain conversions, without messages.
    static bool toInt(const QString& text, int& value);
    static bool toDouble(const QString& text, double& value);
};

#endif
