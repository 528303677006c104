/*
 * Turns serial-number text into fields, prints them back and compares two numbers. parse checks
 * length and character set, then the letters, then each digit field, and fills the result only
 * after every check passes, so any failure returns a default, invalid number.
 */
#include "USBSerialNumber.h"

namespace {

// The value of `count` ASCII decimal digits from `position`, or -1. Signs,
// blanks and other characters are refused: the fields are fixed-width.
int decimalField(const QByteArray& text, int position, int count)
{
    int value = 0;
    for (int i = position; i < position + count; ++i) {
        const char character = text.at(i);
        if (character < '0' || character > '9')
            return -1;
        value = value * 10 + (character - '0');
    }
    return value;
}

bool isLatin1(const QString& text)
{
    for (const QChar character : text) {
        if (character.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

USBSerialNumber USBSerialNumber::parse(const QString& text)
{
    USBSerialNumber number;
    // Latin-1 is required so that toLatin1 below maps each character one to one; a size of 9 or 13
    // keeps every at() and mid() index below in range.
    if ((text.size() != 9 && text.size() != 13) || !isLatin1(text))
        return number;
    const QByteArray lower = text.toLower().toLatin1();
    if (!lower.startsWith("kw"))
        return number;

    const char flow = lower.at(2);
    const char kind = lower.at(3);
    if ((flow != 'a' && flow != 'b') || (kind != 'h' && kind != 'p'))
        return number;

    const int type = decimalField(lower, 4, 3);
    const int variant = decimalField(lower, 7, 2);
    if (type < 0 || variant < 0)
        return number;

    int running = 0;
    bool wildcard = false;
    if (lower.size() == 13) {
        // The comparison is in lower case, so "XXXX" in the input matches too; a wildcard leaves
        // running at 0, as a nine-character text does.
        if (lower.mid(9) == "xxxx") {
            wildcard = true;
        } else {
            running = decimalField(lower, 9, 4);
            if (running < 0)
                return number;
        }
    }

    number.m_valid = true;
    number.m_wildcard = wildcard;
    number.m_flowLetter = flow == 'a' ? 0 : 1;
    number.m_kindLetter = kind == 'h' ? 0 : 1;
    number.m_type = type;
    number.m_variant = variant;
    number.m_running = running;
    return number;
}

int USBSerialNumber::numericId() const
{
    if (!m_valid)
        return 0;
    // For example KWBP005011234 gives 5 * 1,000,000 + 1 * 10,000 + 1234 = 5,011,234; a wildcard
    // adds 0, and the largest value, 999,999,999, still fits an int.
    return m_type * 1000000 + m_variant * 10000 + m_running;
}

QString USBSerialNumber::toText() const
{
    const QString running =
        m_wildcard ? QStringLiteral("XXXX") : QStringLiteral("%1").arg(m_running, 4, 10, QLatin1Char('0'));
    return prefixText() + running;
}

QString USBSerialNumber::prefixText() const
{
    return QStringLiteral("KW%1%2%3%4")
        .arg(m_flowLetter == 0 ? QLatin1Char('A') : QLatin1Char('B'))
        .arg(m_kindLetter == 0 ? QLatin1Char('H') : QLatin1Char('P'))
        .arg(m_type, 3, 10, QLatin1Char('0'))
        .arg(m_variant, 2, 10, QLatin1Char('0'));
}

bool operator==(const USBSerialNumber& a, const USBSerialNumber& b)
{
    // An invalid number equals nothing, not even itself.
    if (!a.m_valid || !b.m_valid)
        return false;
    if (a.m_flowLetter != b.m_flowLetter || a.m_kindLetter != b.m_kindLetter || a.m_type != b.m_type
        || a.m_variant != b.m_variant)
        return false;
    // A wildcard on either side skips the running number, so one wildcard equals two numbers that
    // differ from each other.
    return a.m_wildcard || b.m_wildcard || a.m_running == b.m_running;
}
