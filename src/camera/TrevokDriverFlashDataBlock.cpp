/*
 * Reassembles a data block from flash pages in two calls. readFirstPage checks the start page and
 * magic, parses the header and rejects lengths or page counts the maximum cannot justify, then
 * returns the numbers of the remaining pages. readFurtherPages accepts exactly those pages, in
 * order, and appends their bytes. appendData never stores more than the header's data length, and
 * the block becomes valid only once that length is reached and the CRC agrees.
 */
#include "TrevokDriverFlashDataBlock.h"

#include "TrevokDriverLittleEndian.h"

namespace {

const char s_magic[] = {'\x23', '\x45', '\xE2', '\x1E', '\x3F', '\xC0'};
constexpr int MagicSize = sizeof(s_magic);

constexpr int PageCountOffset = 6;
constexpr int DataLengthOffset = 8;
constexpr int TimeStampOffset = 12;
constexpr int ChecksumOffset = 20;

} // namespace

// Assigning a default block clears the data, the header fields and both flags, so nothing from an
// earlier read carries over.
void TrevokDriverFlashDataBlock::start(quint16 startPage, quint32 maximumDataLength)
{
    *this = TrevokDriverFlashDataBlock();
    m_startPage = startPage;
    m_maximumDataLength = maximumDataLength;
}

QList<quint16> TrevokDriverFlashDataBlock::readFirstPage(const TrevokDriverFlashPage& page)
{
    // These are cleared before any early return, so a rejected first page leaves the block invalid
    // and makes readFurtherPages a no-op.
    m_valid = false;
    m_awaitingFurtherPages = false;
    m_data.clear();

    const QByteArray& bytes = page.data();
    // A page shorter than the 22-byte header cannot be parsed.
    if (page.number() != m_startPage || bytes.size() < HeaderSize)
        return {};
    // The first six bytes must equal the magic exactly.
    if (QByteArray::fromRawData(s_magic, MagicSize) != bytes.left(MagicSize))
        return {};

    m_pageCount = static_cast<quint16>(TrevokDriverLittleEndian::read(bytes, PageCountOffset, 2));
    m_dataLength = static_cast<quint32>(TrevokDriverLittleEndian::read(bytes, DataLengthOffset, 4));
    m_timeStamp = static_cast<qint64>(TrevokDriverLittleEndian::read(bytes, TimeStampOffset, 8));
    m_checksum = static_cast<quint16>(TrevokDriverLittleEndian::read(bytes, ChecksumOffset, 2));
    // Device data: a header that promises more than the block can be for
    // this camera would have it read (and keep) pages for nothing.
    const quint64 firstPageCapacity = TrevokDriverFlashPage::DataSize - HeaderSize;
    // This is the first page's 234 data bytes plus whole 256-byte pages, rounded up. For example,
    // a maximum of 1000 gives 1 + (766 + 255) / 256 = 4 pages. With NoLimit the count is far above
    // any 16-bit page count.
    const quint64 pagesForMaximum =
        m_maximumDataLength <= firstPageCapacity
            ? 1
            : 1 + (m_maximumDataLength - firstPageCapacity + TrevokDriverFlashPage::DataSize - 1) /
                      TrevokDriverFlashPage::DataSize;
    if (m_dataLength > m_maximumDataLength || m_pageCount > pagesForMaximum)
        return {};
    appendData(bytes, HeaderSize);

    // The data fit in the first page, so no further page is needed and validity rests on the
    // checksum alone.
    if (static_cast<quint32>(m_data.size()) >= m_dataLength) {
        m_valid = checksumAgrees();
        return {};
    }
    // The data are incomplete but no other page is announced, so the block stays invalid.
    if (m_pageCount < 2)
        return {};

    // A corrupt header must not make the camera read pages that cannot
    // complete the block, nor page numbers beyond the last one.
    const quint64 capacity = static_cast<quint64>(TrevokDriverFlashPage::DataSize - HeaderSize) +
                             static_cast<quint64>(m_pageCount - 1) * TrevokDriverFlashPage::DataSize;
    // This is computed in 32 bits so it can be compared with the 16-bit page range. For example,
    // start 0xFFF0 with 20 pages ends at 0x10003 and is rejected.
    const quint32 lastPage = static_cast<quint32>(m_startPage) + m_pageCount - 1;
    if (capacity < m_dataLength || lastPage > 0xFFFF)
        return {};

    QList<quint16> furtherPages;
    furtherPages.reserve(m_pageCount - 1);
    // The counter is 32-bit so the loop cannot wrap at 0xFFFF.
    for (quint32 number = static_cast<quint32>(m_startPage) + 1; number <= lastPage; ++number)
        furtherPages.append(static_cast<quint16>(number));
    m_awaitingFurtherPages = true;
    return furtherPages;
}

void TrevokDriverFlashDataBlock::readFurtherPages(const QList<TrevokDriverFlashPage>& pages)
{
    if (!m_awaitingFurtherPages)
        return;
    // Cleared first, so a second call, or a call after a mismatch, adds nothing.
    m_awaitingFurtherPages = false;
    // The count must match exactly what readFirstPage asked for, start + 1 through start + page
    // count - 1.
    if (pages.size() != m_pageCount - 1)
        return;
    quint32 expectedNumber = static_cast<quint32>(m_startPage) + 1;
    for (int i = 0; i < pages.size(); ++i, ++expectedNumber) {
        if (pages.at(i).number() != expectedNumber)
            return;
        appendData(pages.at(i).data(), 0);
    }
    // appendData caps the data at m_dataLength, so a smaller size means the pages were short.
    if (static_cast<quint32>(m_data.size()) == m_dataLength)
        m_valid = checksumAgrees();
}

QDateTime TrevokDriverFlashDataBlock::timeStamp() const
{
    // The stored value is milliseconds since the epoch, read as UTC.
    return QDateTime::fromMSecsSinceEpoch(m_timeStamp, Qt::UTC);
}

void TrevokDriverFlashDataBlock::appendData(const QByteArray& bytes, int offset)
{
    // For example, with a length of 300, 234 bytes held and a 256-byte page, only 66 bytes are
    // appended. The surplus of the last page is dropped.
    const qint64 missing = static_cast<qint64>(m_dataLength) - m_data.size();
    const qint64 available = bytes.size() - offset;
    const qint64 count = qMin(missing, available);
    if (count > 0)
        m_data.append(bytes.constData() + offset, static_cast<int>(count));
}

bool TrevokDriverFlashDataBlock::checksumAgrees() const
{
    // This is Qt's CRC-16 over the collected data only, not over the header.
    return qChecksum(m_data.constData(), static_cast<uint>(m_data.size())) == m_checksum;
}
