/*
 * Converts between a flash page and its wire form: a 16-bit little-endian page number followed by
 * the page data.
 */
#include "TrevokDriverFlashPage.h"

#include "TrevokDriverLittleEndian.h"

USBResult TrevokDriverFlashPage::fromAnswer(const QByteArray& answer, TrevokDriverFlashPage* page)
{
    // Only a full 258-byte answer is decoded. Any other length fails and leaves *page untouched.
    if (answer.size() != AnswerSize) {
        return USBResult::failure(
            QStringLiteral("Flash page answer has %1 bytes instead of %2.").arg(answer.size()).arg(AnswerSize));
    }
    *page = TrevokDriverFlashPage(static_cast<quint16>(TrevokDriverLittleEndian::read(answer, 0, 2)),
                                  answer.mid(2));
    return USBResult();
}

// A page built from a number alone has empty data and so serialises to just the two number bytes.
QByteArray TrevokDriverFlashPage::toBytes() const
{
    QByteArray bytes;
    TrevokDriverLittleEndian::append(bytes, m_number, 2);
    bytes.append(m_data);
    return bytes;
}
