/*
 * Tests decoding of flash page answers and reassembly of a flash data block from pages. Helpers
 * build page answers of a two-byte little-endian number plus 256 data bytes, and block contents of
 * a 22-byte header (six marker bytes, page count, data length, timestamp, checksum) followed by
 * the data, so the first page carries 234 data bytes and each later page 256. A block is used by
 * calling start(), then readFirstPage(), which returns the numbers of the further pages to fetch,
 * then readFurtherPages() with them; it is valid only when header, page order and the CRC-16 of
 * the data agree.
 */
#include "CameraTestBytes.h"

#include "TrevokDriverFlashDataBlock.h"
#include "TrevokDriverFlashPage.h"

#include <gtest/gtest.h>

namespace {

// Writes the low width bytes of value, least significant first: 0xABCD with width 2 gives CD AB.
QByteArray littleEndian(quint64 value, int width)
{
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// The header of a block's first page, field by field.
QByteArray header(quint16 pageCount, quint32 dataLength, qint64 timeStamp, quint16 checksum)
{
    // 6 + 2 + 4 + 8 + 2 = 22 bytes, leaving 234 of the first page's 256 data bytes for block data.
    return hexBytes("23 45 E2 1E 3F C0") + littleEndian(pageCount, 2) + littleEndian(dataLength, 4) +
           littleEndian(static_cast<quint64>(timeStamp), 8) + littleEndian(checksum, 2);
}

// A page answer: number, then 256 data bytes, padded with AA.
QByteArray pageAnswer(quint16 number, const QByteArray& data)
{
    // Longer data is cut to 256 bytes and shorter data padded with 0xAA, so every answer is
    // exactly 258 bytes, the only length fromAnswer accepts.
    QByteArray padded = data.left(TrevokDriverFlashPage::DataSize);
    padded.append(QByteArray(TrevokDriverFlashPage::DataSize - padded.size(), '\xAA'));
    return littleEndian(number, 2) + padded;
}

TrevokDriverFlashPage page(quint16 number, const QByteArray& data)
{
    TrevokDriverFlashPage result;
    // A failed decode is recorded as a test failure here without aborting, and the default page is
    // returned.
    EXPECT_TRUE(TrevokDriverFlashPage::fromAnswer(pageAnswer(number, data), &result).isOk());
    return result;
}

// The pages of header + data from page start on.
QList<TrevokDriverFlashPage> pagesOf(quint16 start, const QByteArray& content)
{
    QList<TrevokDriverFlashPage> pages;
    // Pages are numbered start, start + 1 and so on, each taking the next 256 bytes of content;
    // pageAnswer pads the last one.
    for (int offset = 0; offset < content.size(); offset += TrevokDriverFlashPage::DataSize)
        pages.append(page(static_cast<quint16>(start + pages.size()), content.mid(offset, TrevokDriverFlashPage::DataSize)));
    return pages;
}

QByteArray patternData(int length)
{
    QByteArray data;
    // Values cycle through 0 to 250, so the pattern does not repeat in step with the 256-byte
    // pages and a byte at a wrong offset differs from its expected value.
    for (int i = 0; i < length; ++i)
        data.append(static_cast<char>(i % 251));
    return data;
}

quint16 checksumOf(const QByteArray& data)
{
    // qChecksum defaults to the ISO 3309 CRC-16; the tests compute it over the data only, not the
    // header.
    return qChecksum(data.constData(), static_cast<uint>(data.size()));
}

TEST(FlashPage, DecodesA258ByteAnswer)
{
    const QByteArray answer = hexBytes("0201") + QByteArray(255, '\x11') + hexBytes("7F");
    TrevokDriverFlashPage decoded;
    ASSERT_TRUE(TrevokDriverFlashPage::fromAnswer(answer, &decoded).isOk());
    // The number is little-endian: 02 01 reads as 0x0102.
    EXPECT_EQ(decoded.number(), 0x0102);
    ASSERT_EQ(decoded.data().size(), 256);
    EXPECT_EQ(decoded.data().at(0), '\x11');
    EXPECT_EQ(decoded.data().at(255), '\x7F');
    EXPECT_EQ(decoded.toBytes(), answer);
}

TEST(FlashPage, AnswerOfAnotherLengthIsNotDecoded)
{
    for (int length : {0, 1, 2, 257, 259, 512}) {
        TrevokDriverFlashPage decoded(7, hexBytes("01"));
        const USBResult result = TrevokDriverFlashPage::fromAnswer(QByteArray(length, '\x01'), &decoded);
        EXPECT_FALSE(result.isOk());
        EXPECT_EQ(result.code(), 2);
        EXPECT_EQ(result.text(), QStringLiteral("Flash page answer has %1 bytes instead of 258.").arg(length));
        // A rejected answer leaves the output page exactly as it was.
        EXPECT_EQ(decoded.number(), 7);
        EXPECT_EQ(hexText(decoded.data()), "01");
    }
}

TEST(FlashPage, NumberAloneSerialisesToTwoBytes)
{
    EXPECT_EQ(hexText(TrevokDriverFlashPage(0).toBytes()), "00 00");
    EXPECT_EQ(hexText(TrevokDriverFlashPage(0xABCD).toBytes()), "CD AB");
}

// CRC-16 of ISO 3309 has the check value 0x906E for "123456789".
TEST(FlashDataBlock, OnePageBlockWithTheStandardCheckValue)
{
    TrevokDriverFlashDataBlock block;
    block.start(0);
    const QByteArray data("123456789");
    const QList<quint16> further =
        block.readFirstPage(page(0, header(1, 9, 1700000000000LL, 0x906E) + data));
    EXPECT_TRUE(further.isEmpty());
    EXPECT_TRUE(block.isValid());
    EXPECT_EQ(block.data(), data);
    EXPECT_EQ(block.pageCount(), 1);
    EXPECT_EQ(block.dataLength(), 9u);
    EXPECT_EQ(block.checksum(), 0x906E);
    // The timestamp is read as milliseconds since the epoch in UTC: 1700000000000 ms is 1700000000
    // s.
    EXPECT_EQ(block.timeStamp(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
}

TEST(FlashDataBlock, OnePageBlockWithAWrongChecksumIsInvalid)
{
    TrevokDriverFlashDataBlock block;
    block.start(0);
    // A one-page block is settled by readFirstPage alone, so the checksum is judged there and no
    // further page is requested.
    EXPECT_TRUE(block.readFirstPage(page(0, header(1, 9, 0, 0x906F) + "123456789")).isEmpty());
    EXPECT_FALSE(block.isValid());
}

// 300 bytes: 234 on page 0 after the header, the remaining 66 on page 1.
TEST(FlashDataBlock, ThreeHundredBytesOverTwoPages)
{
    const QByteArray data = patternData(300);
    const QByteArray content = header(2, 300, 5, checksumOf(data)) + data;
    const QList<TrevokDriverFlashPage> pages = pagesOf(0, content);
    ASSERT_EQ(pages.size(), 2);
    // The first page holds the 22 header bytes, then data bytes 0 to 233.
    EXPECT_EQ(pages.at(0).data().mid(22), data.left(234));
    EXPECT_EQ(pages.at(1).data().left(66), data.mid(234));

    TrevokDriverFlashDataBlock block;
    block.start(0);
    // Two pages mean one further page, number 1, and the block stays invalid until
    // readFurtherPages delivers it.
    EXPECT_EQ(block.readFirstPage(pages.at(0)), QList<quint16>({1}));
    EXPECT_FALSE(block.isValid());
    block.readFurtherPages({pages.at(1)});
    EXPECT_TRUE(block.isValid());
    EXPECT_EQ(block.data(), data);  // the AA padding after byte 66 of page 1 is ignored
}

TEST(FlashDataBlock, ThreeHundredBytesWithAWrongChecksumAreInvalid)
{
    const QByteArray data = patternData(300);
    const QList<TrevokDriverFlashPage> pages = pagesOf(0, header(2, 300, 5, checksumOf(data) ^ 1) + data);
    TrevokDriverFlashDataBlock block;
    block.start(0);
    EXPECT_EQ(block.readFirstPage(pages.at(0)), QList<quint16>({1}));
    block.readFurtherPages({pages.at(1)});
    EXPECT_FALSE(block.isValid());
}

TEST(FlashDataBlock, FurtherPagesMustArriveCompleteAndInOrder)
{
    const QByteArray data = patternData(600);  // 234 + 256 + 110
    // Starting at page 5, the three pages are 5, 6 and 7.
    const QList<TrevokDriverFlashPage> pages = pagesOf(5, header(3, 600, 5, checksumOf(data)) + data);
    ASSERT_EQ(pages.size(), 3);
    const TrevokDriverFlashPage stranger = page(8, QByteArray(256, '\0'));
    struct Case
    {
        const char* name;
        QList<TrevokDriverFlashPage> further;
        bool valid;
    };
    // Further pages must be exactly the requested ones in requested order; a swap, a gap, an extra
    // page, a foreign number or a repeat each leaves the block invalid.
    const Case cases[] = {
        {"in order", {pages.at(1), pages.at(2)}, true},
        {"swapped", {pages.at(2), pages.at(1)}, false},
        {"one missing", {pages.at(1)}, false},
        {"none", {}, false},
        {"one too many", {pages.at(1), pages.at(2), stranger}, false},
        {"wrong number", {pages.at(1), stranger}, false},
        {"repeated", {pages.at(1), pages.at(1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverFlashDataBlock block;
        block.start(5);
        EXPECT_EQ(block.readFirstPage(pages.at(0)), QList<quint16>({6, 7}));
        block.readFurtherPages(c.further);
        EXPECT_EQ(block.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(block.data(), data);
        }
    }
}

TEST(FlashDataBlock, FirstPageThatIsNotABlockStartsNothing)
{
    const QByteArray data = patternData(300);
    QByteArray wrongMagic = header(2, 300, 5, checksumOf(data)) + data;
    // Changes the last of the six marker bytes.
    wrongMagic[5] = '\xC1';
    struct Case
    {
        const char* name;
        TrevokDriverFlashPage first;
    };
    // The short page has 21 bytes, one fewer than the header needs.
    const Case cases[] = {
        {"wrong page number", page(1, header(2, 300, 5, checksumOf(data)) + data)},
        {"wrong magic", page(0, wrongMagic)},
        {"short page", TrevokDriverFlashPage(0, header(2, 300, 5, 0).left(21))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverFlashDataBlock block;
        block.start(0);
        EXPECT_TRUE(block.readFirstPage(c.first).isEmpty());
        // Handing over the correct second page afterwards does not rescue a block whose first page
        // was rejected.
        block.readFurtherPages(pagesOf(0, header(2, 300, 5, checksumOf(data)) + data).mid(1));
        EXPECT_FALSE(block.isValid());
    }
}

// A corrupt header must not send the camera after pages that cannot
// complete the block or that lie beyond the last page number.
TEST(FlashDataBlock, HeaderThatCannotBeCompletedAsksForNoPages)
{
    struct Case
    {
        const char* name;
        quint16 start;
        quint16 pageCount;
        quint32 dataLength;
    };
    // Two pages carry at most 234 + 256 = 490 bytes, so 491 cannot fit; 0xFFFF pages from page 2
    // would need numbers past 0xFFFF; page count 0 is no block, and one page cannot hold 500
    // bytes.
    const Case cases[] = {
        {"length beyond the pages", 0, 2, 234 + 256 + 1},
        {"huge length", 0, 2, 0xFFFFFFFFu},
        {"page numbers past the end", 2, 0xFFFF, 1000},
        {"page count 0", 0, 0, 500},
        {"page count 1", 0, 1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverFlashDataBlock block;
        block.start(c.start);
        EXPECT_TRUE(block.readFirstPage(page(c.start, header(c.pageCount, c.dataLength, 0, 0) + patternData(234))).isEmpty());
        EXPECT_FALSE(block.isValid());
    }
}

// The camera bounds a block by what its calibration can take: 1000 bytes
// need the first page (234 data bytes) and three more.
TEST(FlashDataBlock, HeaderBeyondTheMaximumAsksForNoPages)
{
    struct Case
    {
        const char* name;
        quint16 pageCount;
        quint32 dataLength;
        QList<quint16> further;
    };
    // With a 1000-byte maximum, four pages suffice (234 + 3 × 256 = 1002), so that header asks for
    // pages 1 to 3; one byte or one page more is refused, as is the largest header.
    const Case cases[] = {
        {"at the maximum", 4, 1000, {1, 2, 3}},
        {"one byte more", 4, 1001, {}},
        {"one page more", 5, 1000, {}},
        {"the largest header", 0xFFFF, 234 + 0xFFFE * 256, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrevokDriverFlashDataBlock block;
        block.start(0, 1000);
        // Even an accepted header leaves the block invalid, since its further pages are never read
        // here.
        EXPECT_EQ(block.readFirstPage(page(0, header(c.pageCount, c.dataLength, 0, 0) + patternData(234))), c.further);
        EXPECT_FALSE(block.isValid());
    }
}

TEST(FlashDataBlock, LargestCompletableHeaderAsksForEveryPage)
{
    TrevokDriverFlashDataBlock block;
    block.start(1);
    // Without a maximum the whole range works: 0xFFFF pages from page 1 end exactly at 0xFFFF, and
    // 234 + 0xFFFE × 256 bytes fill them all.
    const QList<quint16> further = block.readFirstPage(page(1, header(0xFFFF, 234 + 0xFFFE * 256, 0, 0)));
    ASSERT_EQ(further.size(), 0xFFFE);
    EXPECT_EQ(further.first(), 2);
    EXPECT_EQ(further.last(), 0xFFFF);
}

TEST(FlashDataBlock, FurtherPagesWithoutAFirstPageAreIgnored)
{
    const QByteArray data = patternData(300);
    const QList<TrevokDriverFlashPage> pages = pagesOf(0, header(2, 300, 5, checksumOf(data)) + data);
    TrevokDriverFlashDataBlock block;
    block.start(0);
    // Without readFirstPage the block has no header, so the further pages are dropped.
    block.readFurtherPages({pages.at(1)});
    EXPECT_FALSE(block.isValid());
    EXPECT_TRUE(block.data().isEmpty());
}

TEST(FlashDataBlock, StartForgetsThePreviousBlock)
{
    TrevokDriverFlashDataBlock block;
    block.start(0);
    block.readFirstPage(page(0, header(1, 9, 0, 0x906E) + "123456789"));
    ASSERT_TRUE(block.isValid());
    // start() clears the data and validity of a finished block.
    block.start(0);
    EXPECT_FALSE(block.isValid());
    EXPECT_TRUE(block.data().isEmpty());
}

} // namespace
