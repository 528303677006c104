// An instrument's serial number: "KW", a flow-control letter (A or B), a
// kind letter (H or P), a three-digit type, a two-digit variant and a
// four-digit running number, e.g. "KWBP005011234". The running number may be
// the wildcard "XXXX", which matches every running number of the model, or be
// left out (nine characters).
#ifndef USBSERIALNUMBER_H
#define USBSERIALNUMBER_H

#include "USBModelPair.h"

#include <QString>

class USBSerialNumber
{
public:
    USBSerialNumber() = default;

    // Case-insensitive; text that does not parse gives an invalid number.
    static USBSerialNumber parse(const QString& text);

    bool isValid() const { return m_valid; }
    bool isWildcard() const { return m_wildcard; }
    int flowLetter() const { return m_flowLetter; } // 0 "A", 1 "B"
    int kindLetter() const { return m_kindLetter; } // 0 "H", 1 "P"
    int type() const { return m_type; }
    int variant() const { return m_variant; }
    int running() const { return m_running; }

    USBModelPair modelPair() const { return USBModelPair{m_type, m_variant}; }
    // type * 1,000,000 + variant * 10,000 + running; 0 when not valid.
    int numericId() const;
    // The 13-character form in upper case; the wildcard prints "XXXX".
    QString toText() const;
    // The first nine characters of the text form.
    QString prefixText() const;

    // Equal when both are valid and agree on letters and model, and on the
    // running number unless either is a wildcard.
    friend bool operator==(const USBSerialNumber& a, const USBSerialNumber& b);
    friend bool operator!=(const USBSerialNumber& a, const USBSerialNumber& b) { return !(a == b); }

private:
    bool m_valid = false;
    bool m_wildcard = false;
    int m_flowLetter = 0;
    int m_kindLetter = 0;
    int m_type = 0;
    int m_variant = 0;
    int m_running = 0;
};

#endif
