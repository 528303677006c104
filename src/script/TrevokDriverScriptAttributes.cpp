/*
 * Holds the attribute readers and message builders shared by the element readers. Each reader
 * returns false and fills message on failure; when an attribute is absent, the readers with a
 * default write that default instead. Line numbers come from the DOM, and a node without a line
 * falls back to its nearest ancestor that has one.
 */
#include "TrevokDriverScriptAttributes.h"

#include <cmath>

int TrevokDriverScriptAttributes::lineOf(const QDomNode& node)
{
    // Climbs parent by parent until a node reports a positive line, and returns -1 if none does.
    for (QDomNode current = node; !current.isNull(); current = current.parentNode()) {
        if (current.lineNumber() > 0)
            return current.lineNumber();
    }
    return -1;
}

int TrevokDriverScriptAttributes::attributeLine(const QDomElement& element, const QString& name)
{
    // attributeNode() is not const, though it changes nothing; a copy shares the node.
    QDomElement owner = element;
    // A missing attribute gives a null node, which falls back to the element's line just like an
    // attribute without a line.
    const QDomAttr attribute = owner.attributeNode(name);
    if (!attribute.isNull() && attribute.lineNumber() > 0)
        return attribute.lineNumber();
    return lineOf(element);
}

QString TrevokDriverScriptAttributes::atLine(const QString& format, const QDomNode& node)
{
    return format.arg(lineOf(node));
}

QString TrevokDriverScriptAttributes::quoting(const QString& format, const QString& text, const QDomNode& node)
{
    // Filling both placeholders in one arg() call keeps a "%2" inside text from being replaced by
    // the line number.
    return format.arg(text, QString::number(lineOf(node)));
}

bool TrevokDriverScriptAttributes::require(const QDomElement& element, const QStringList& names, QString& message)
{
    // Names are checked in the order given, and only the first missing one is reported.
    for (const QString& name : names) {
        if (!element.hasAttribute(name)) {
            message = quoting(QStringLiteral("Missing attribute \"%1\" (%2)"), name, element);
            return false;
        }
    }
    return true;
}

bool TrevokDriverScriptAttributes::requireChildCount(const QDomElement& element, int count, QString& message)
{
    // Text and comment nodes are counted too, so an element that must have no children fails if it
    // contains any node at all.
    if (element.childNodes().count() != count) {
        message = atLine(QStringLiteral("Invalid number of child nodes (%1)."), element);
        return false;
    }
    return true;
}

bool TrevokDriverScriptAttributes::readBool(const QDomElement& element, const QString& name, bool defaultValue,
                                            bool& value, QString& message)
{
    if (!element.hasAttribute(name)) {
        value = defaultValue;
        return true;
    }
    const QString text = element.attribute(name);
    const QString lower = text.toLower();
    // The check ignores case, so "TRUE" and "True" both read as true. The message quotes the text
    // as written, not its lower-case form.
    if (lower == QLatin1String("true") || lower == QLatin1String("1")) {
        value = true;
        return true;
    }
    if (lower == QLatin1String("false") || lower == QLatin1String("0")) {
        value = false;
        return true;
    }
    message = quoting(QStringLiteral("Invalid value for \"%1\" (%2). Expected \"true\", \"1\", \"false\" or \"0\"."),
                      text, element);
    return false;
}

bool TrevokDriverScriptAttributes::readKeyword(const QDomElement& element, const QString& name, int defaultValue,
                                               const KeywordTable& table, int& value, QString& message)
{
    if (!element.hasAttribute(name)) {
        value = defaultValue;
        return true;
    }
    const QString text = element.attribute(name);
    // The first entry whose key equals the text exactly wins.
    for (const auto& entry : table) {
        if (entry.first == text) {
            value = entry.second;
            return true;
        }
    }
    message = quoting(QStringLiteral("Invalid value for \"%1\" (%2). Consult the documentation vor valid values."),
                      text, element);
    return false;
}

QString TrevokDriverScriptAttributes::invalidParameter(const QDomElement& element, const QString& name)
{
    // "%1" is the attribute name and "%2" is its line, or the element's line when the attribute
    // has none.
    return QStringLiteral("Invalid parameter for \"%1\" (%2)").arg(name, QString::number(attributeLine(element, name)));
}

bool TrevokDriverScriptAttributes::readInt(const QDomElement& element, const QString& name, int& value,
                                           QString& message)
{
    // An absent attribute reads as an empty string, which fails toInt, so a missing attribute is
    // reported as an invalid parameter.
    if (!toInt(element.attribute(name), value)) {
        message = invalidParameter(element, name);
        return false;
    }
    return true;
}

bool TrevokDriverScriptAttributes::readDouble(const QDomElement& element, const QString& name, double& value,
                                              QString& message)
{
    if (!toDouble(element.attribute(name), value)) {
        message = invalidParameter(element, name);
        return false;
    }
    return true;
}

bool TrevokDriverScriptAttributes::toInt(const QString& text, int& value)
{
    bool ok = false;
    // Only base 10 is parsed, so "0x10" fails; a value outside int range makes toInt report
    // failure, and value is then left untouched.
    const int parsed = text.toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

bool TrevokDriverScriptAttributes::toDouble(const QString& text, double& value)
{
    bool ok = false;
    // On failure value keeps its old contents, as toInt does.
    const double parsed = text.toDouble(&ok);
    // Infinities and NaN would pass every later range check unnoticed and
    // spoil every result they touch.
    if (!ok || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool TrevokDriverScriptAttributes::readDeviceIdentity(const QDomElement& element, USBSerialNumber& serial,
                                                      int& number, QString& message)
{
    // The checks run in order: child nodes, then the presence of both attributes, then the serial,
    // then the number. Only the first failure is reported.
    if (!requireChildCount(element, 0, message))
        return false;
    if (!require(element, {QStringLiteral("serial"), QStringLiteral("number")}, message))
        return false;

    const QString serialText = element.attribute(QStringLiteral("serial"));
    serial = USBSerialNumber::parse(serialText);
    if (!serial.isValid()) {
        message = quoting(QStringLiteral("Invalid camera serial number \"%1\" (%2)."), serialText, element);
        return false;
    }
    // serial has already been written when the number fails; callers use neither value on failure.
    return readInt(element, QStringLiteral("number"), number, message);
}
