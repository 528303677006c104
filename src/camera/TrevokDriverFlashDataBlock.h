// A data block stored across consecutive flash pages of a camera, behind a
// header on its first page: the magic 23 45 E2 1E 3F C0, the page count
// (u16), the data length (u32), a time stamp in milliseconds since
// 1970-01-01 UTC (64-bit) and the CRC-16 (qChecksum) of the data (u16), all
// little-endian. The data start at byte 22 of the first page and continue
// from byte 0 of the following pages; surplus bytes of the last page are
// ignored.
//
// The camera reads the first page, asks the block which further pages to
// read, reads them and hands them over in one list. The block is valid
// only when all of it arrived in page order and its checksum agrees.
#ifndef TREVOKDRIVERFLASHDATABLOCK_H
#define TREVOKDRIVERFLASHDATABLOCK_H

#include "TrevokDriverFlashPage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QtGlobal>

class TrevokDriverFlashDataBlock
{
public:
    static constexpr int HeaderSize = 22;

    static constexpr quint32 NoLimit = 0xFFFFFFFF;

    // Forgets everything and waits for the first page, which must be page
    // startPage. A block that says it holds more than maximumDataLength
    // bytes, or spans more pages than that many bytes need, is unusable.
    void start(quint16 startPage, quint32 maximumDataLength = NoLimit);

    // Parses the header of the first page and collects its data. Returns the
    // numbers of the further pages to read (start + 1 to start + page count
    // - 1), or an empty list when no further page is needed or useful: the
    // data are complete (the block is then valid if its checksum agrees),
    // the page is not the start page, its magic is wrong, or the header
    // describes data that its pages cannot hold or that exceed the maximum.
    QList<quint16> readFirstPage(const TrevokDriverFlashPage& page);

    // Collects the further pages, which must be exactly the pages that
    // readFirstPage asked for, in that order; any mismatch leaves the block
    // invalid. Once the data are complete the block is valid if the
    // checksum agrees.
    void readFurtherPages(const QList<TrevokDriverFlashPage>& pages);

    bool isValid() const { return m_valid; }
    const QByteArray& data() const { return m_data; }
    QDateTime timeStamp() const;
    quint16 startPage() const { return m_startPage; }
    quint16 pageCount() const { return m_pageCount; }
    quint32 dataLength() const { return m_dataLength; }
    quint16 checksum() const { return m_checksum; }

private:
    void appendData(const QByteArray& bytes, int offset);
    bool checksumAgrees() const;

    quint16 m_startPage = 0;
    quint32 m_maximumDataLength = NoLimit;
    quint16 m_pageCount = 0;
    quint32 m_dataLength = 0;
    qint64 m_timeStamp = 0;
    quint16 m_checksum = 0;
    QByteArray m_data;
    bool m_valid = false;
    bool m_awaitingFurtherPages = false;
};

#endif
