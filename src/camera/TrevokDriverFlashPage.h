// One page of a camera's flash memory: a page number and 256 data bytes.
// On the wire a page answer is 258 bytes, the page number (u16
// little-endian) followed by the data; a page that carries only its number
// serialises to the two number bytes, which selects the page for reading.
#ifndef TREVOKDRIVERFLASHPAGE_H
#define TREVOKDRIVERFLASHPAGE_H

#include "USBResult.h"

#include <QByteArray>
#include <QtGlobal>

class TrevokDriverFlashPage
{
public:
    static constexpr int DataSize = 256;
    static constexpr int AnswerSize = 2 + DataSize;

    explicit TrevokDriverFlashPage(quint16 number = 0) : m_number(number) {}
    TrevokDriverFlashPage(quint16 number, const QByteArray& data) : m_number(number), m_data(data) {}

    // Decodes a page answer into *page. An answer of another length than
    // AnswerSize is not decoded: the result is a failure and *page is left
    // as it was.
    static USBResult fromAnswer(const QByteArray& answer, TrevokDriverFlashPage* page);

    quint16 number() const { return m_number; }
    const QByteArray& data() const { return m_data; }

    // The page number (u16 little-endian) followed by the data.
    QByteArray toBytes() const;

private:
    quint16 m_number;
    QByteArray m_data;
};

#endif
