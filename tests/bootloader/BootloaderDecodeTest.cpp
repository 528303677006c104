/*
 * Pins down three bootloader decoders with tables of hand-built input: BootloaderInfo's answer
 * form, BootloaderDeviceInfo's device page, and BootloaderCommRequest's command table, status
 * texts and page answers. Inputs are built byte by byte with bytes() and handMadePage(), so every
 * expectation follows from offsets visible here rather than from a device. Table tests run each
 * row under SCOPED_TRACE, so a failure names the row that broke.
 */
#include "BootloaderCommRequest.h"
#include "BootloaderDeviceInfo.h"
#include "BootloaderInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each int is truncated to a char, so rows can write 0xFF and 0xFE without casts.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

TEST(BootloaderInfoTest, DecodesBothAnswerForms)
{
    // Two accepted forms: two bytes giving a big-endian page size, or 0xFF, a two-byte size and a
    // flag byte; 0x02 0x10 gives 0x0210 = 528, and 0xFF 0xFF alone is the short form, 65535. Other
    // lengths, or four bytes not led by 0xFF, fail and leave size 0 and flag false.
    const struct
    {
        QByteArray answer;
        bool decoded;
        int pageSize;
        bool flag;
    } cases[] = {
        {bytes({0x01, 0x00}), true, 256, false},
        {bytes({0xFF, 0x01, 0x00, 0x01}), true, 256, true},
        {bytes({0xFF, 0x02, 0x10, 0xFE}), true, 528, false},
        {bytes({0xFF, 0xFF}), true, 65535, false},
        {bytes({0xFE, 0x01, 0x00, 0x01}), false, 0, false},
        {bytes({0x01, 0x00, 0x00}), false, 0, false},
        {bytes({0xFF, 0x01, 0x00, 0x01, 0x00}), false, 0, false},
        {QByteArray(), false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toHex().toStdString());
        BootloaderInfo info;
        EXPECT_EQ(c.decoded, info.decode(c.answer));
        EXPECT_EQ(c.pageSize, info.pageSize());
        EXPECT_EQ(c.flag, info.flag());
    }
}

// A page laid out by hand, byte by byte.
QByteArray handMadePage(int version, const char* serial, int size = 256)
{
    // Layout the decoder reads: three magic bytes at 0 to 2, version at 3, a 40-byte description
    // at 4, a 16-byte serial at 44, and eight big-endian 16-bit numbers from 60 to 75; the zero
    // fill also terminates the texts.
    QByteArray page(size, '\0');
    page[0] = char(0x35);
    page[1] = char(0x72);
    page[2] = char(0xD1);
    page[3] = char(version);
    const QByteArray description("Line camera 2048");
    page.replace(4, description.size(), description);
    const QByteArray serialText(serial);
    page.replace(44, serialText.size(), serialText);
    // Number i+1 is (i+1)*256 + 0x10*i; for example number 3 is 0x0320 = 800.
    for (int i = 0; i < 8; ++i) {
        page[60 + 2 * i] = char(i + 1);     // high byte
        page[61 + 2 * i] = char(0x10 * i);  // low byte
    }
    return page;
}

TEST(BootloaderDeviceInfoTest, DecodesTheFieldsAtTheirOffsets)
{
    const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(handMadePage(2, "KWBP018010042"));
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(2, info.pageVersion());
    EXPECT_EQ(QStringLiteral("Line camera 2048"), info.description());
    EXPECT_EQ(QStringLiteral("KWBP018010042"), info.serialNumber());
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(i * 256 + 0x10 * (i - 1), info.number(i)) << i;
    // The firmware version is read from numbers 3 and 4 of the page: 0x0320 and 0x0430.
    EXPECT_EQ((USBFirmwareVersion{0x320, 0x430}), info.firmwareVersion());
    EXPECT_TRUE(info.entries().isEmpty());

    // Version 1 has no number 8.
    const BootloaderDeviceInfo first = BootloaderDeviceInfo::decode(handMadePage(1, "KWAH018010042"));
    EXPECT_TRUE(first.isValid());
    EXPECT_EQ(0, first.number(8));
    EXPECT_EQ(7 * 256 + 0x60, first.number(7));
}

// The rows show the prefix check ignores case and needs at least one character after the
// four-letter prefix ("KWAH" fails, "kwah0" passes). Version 1 rows accept KWAH and KWAP, version
// 2 rows KWBP and KWAH, and versions 0 and 3 fail.
TEST(BootloaderDeviceInfoTest, ValidityByVersionAndSerialNumber)
{
    const struct
    {
        int version;
        const char* serial;
        bool valid;
    } cases[] = {
        {1, "KWAH018010042", true}, {1, "kwap00501", true},     {1, "KWBP018010042", false},
        {1, "KWAX018010042", false}, {1, "KWAH", false},        {2, "KWBP018010042", true},
        {2, "kwah0", true},          {2, "KWBX018010042", false}, {2, "XWBP018010042", false},
        {3, "KWBP018010042", false}, {0, "KWBP018010042", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " v" + std::to_string(c.version));
        const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(handMadePage(c.version, c.serial));
        EXPECT_EQ(c.valid, info.isValid());
    }
}

// A 99-byte page, a changed third magic byte, version 7 and an empty page are all rejected; a
// rejected page gives empty texts and firmware 0.0 even where those bytes were present.
TEST(BootloaderDeviceInfoTest, ShortOrForeignPagesGiveAnEmptyRecord)
{
    QByteArray noMagic = handMadePage(2, "KWBP018010042");
    noMagic[2] = char(0xD2);
    const QByteArray pages[] = {handMadePage(2, "KWBP018010042", 99), noMagic, handMadePage(7, "KWBP018010042"),
                                QByteArray()};
    for (const QByteArray& page : pages) {
        const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(page);
        EXPECT_FALSE(info.isValid());
        EXPECT_TRUE(info.serialNumber().isEmpty());
        EXPECT_TRUE(info.description().isEmpty());
        EXPECT_EQ((USBFirmwareVersion{0, 0}), info.firmwareVersion());
    }
    // 100 bytes is long enough.
    EXPECT_TRUE(BootloaderDeviceInfo::decode(handMadePage(2, "KWBP018010042", 100)).isValid());
}

TEST(BootloaderDeviceInfoTest, UnterminatedTextsEndAtTheirField)
{
    QByteArray page = handMadePage(2, "KWBP018010042");
    page.replace(4, 40, QByteArray(40, 'd'));
    // replace swaps 16 bytes for 17, so the page grows by one and the serial field at 44 to 59
    // holds only the first 16 characters.
    page.replace(44, 16, QByteArray("KWBP0180100421234"));
    const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(page);
    EXPECT_EQ(QString(40, QLatin1Char('d')), info.description());
    EXPECT_EQ(QStringLiteral("KWBP018010042123"), info.serialNumber());
}

TEST(BootloaderDeviceInfoTest, VersionTwoEntriesEndAtTheFirstOtherByteAndAtThePageEnd)
{
    // Version 2 entries start at 76 and take 25 bytes each: a 0x01 marker, text from offset 1, and
    // four big-endian numbers from offset 17. The page is 76 + 50 + 10 = 136 bytes, so the third
    // marker at 126 lacks the 24 bytes an entry needs and is dropped.
    QByteArray page = handMadePage(2, "KWBP018010042", 76 + 25 * 2 + 10);
    for (int e = 0; e < 2; ++e) {
        const int offset = 76 + 25 * e;
        page[offset] = char(0x01);
        page.replace(offset + 1, 5, QByteArray("gain") + char('0' + e));
        for (int n = 0; n < 4; ++n) {
            page[offset + 17 + 2 * n] = char(e);
            page[offset + 18 + 2 * n] = char(n);
        }
    }
    page[76 + 50] = char(0x01); // a third marker with only 9 bytes after it
    const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(page);
    ASSERT_EQ(2, info.entries().count());
    EXPECT_EQ(QStringLiteral("gain1"), info.entries().at(1).text);
    // Entry 1 writes high byte 1 and low byte n, giving 256 + n.
    EXPECT_EQ((std::array<int, 4>{256, 257, 258, 259}), info.entries().at(1).numbers);

    page[76 + 25] = char(0x02); // the list ends before the second entry
    EXPECT_EQ(1, BootloaderDeviceInfo::decode(page).entries().count());
}

// Each kind maps to a fixed command byte and raw flag; only kind 10 checks its response, and each
// new request gets an id above the last.
TEST(BootloaderCommRequestTest, CommandTable)
{
    const struct
    {
        int kind;
        int command;
        bool raw;
    } cases[] = {{0, 2, true},    {1, 9, true},    {2, 3, true},    {3, 7, true},    {4, 4, true},
                 {5, 8, true},    {6, 16, false},  {7, 17, false},  {8, 18, false},  {9, 19, false},
                 {10, 20, false}, {11, 21, false}, {12, 22, false}, {13, 23, false}, {14, 24, false},
                 {15, 6, true},   {16, 10, true},  {17, 25, false}, {18, 26, false}, {19, 27, false},
                 {20, 28, false}};
    int lastId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        BootloaderCommRequest request(c.kind);
        EXPECT_EQ(c.command, request.command());
        EXPECT_EQ(c.raw, request.isRaw());
        EXPECT_TRUE(request.isCommand(c.kind));
        EXPECT_FALSE(request.isCommand(c.kind + 1));
        EXPECT_EQ(c.kind == 10, request.checksResponse());
        EXPECT_GT(request.id(), lastId);
        lastId = request.id();
    }
    // A page read of 256 expects 258 bytes, the page plus the two trailer bytes PageAnswers
    // appends; kind 17 expects 2, kind 10 no fixed length.
    EXPECT_EQ(258, BootloaderCommRequest(8, 256).expectedLength());
    EXPECT_EQ(2, BootloaderCommRequest(17).expectedLength());
    EXPECT_EQ(0, BootloaderCommRequest(10).expectedLength());
    EXPECT_EQ(36u, std::strlen(BootloaderCommRequest::UnlockText));
}

TEST(BootloaderCommRequestTest, StatusTexts)
{
    // Status bytes 0, 91 and 92 count as success with code 0. Bytes 1 to 3 have their own texts,
    // any other byte is reported as corruption quoting its value, and every failure carries code
    // 2.
    const struct
    {
        int status;
        const char* text;
    } cases[] = {{0, "Success"},
                 {91, "Success"},
                 {92, "Success"},
                 {1, "Instruction was not recognised by target device"},
                 {2, "Target device is busy"},
                 {3, "Device was not unlocked for write"},
                 {7, "Instruction stream was corrupted (unexpected return value [7])"},
                 {255, "Instruction stream was corrupted (unexpected return value [255])"}};
    const BootloaderCommRequest request(10);
    for (const auto& c : cases) {
        const USBResult result = request.checkStatus(static_cast<unsigned char>(c.status));
        EXPECT_EQ(QString::fromLatin1(c.text), result.text()) << c.status;
        EXPECT_EQ(std::string(c.text) == "Success" ? 0 : 2, result.code()) << c.status;
    }
}

TEST(BootloaderCommRequestTest, PageAnswers)
{
    // Kind 8 with size 4 expects four page bytes and then 0xFF 0xFF. On success the trailer is
    // stripped; a wrong trailer or a short page makes pageIntact false, and the short page also
    // leaves receivedData empty.
    BootloaderCommRequest page(8, 4);
    EXPECT_TRUE(page.receivedData().isEmpty());
    EXPECT_FALSE(page.pageIntact());
    page.setReceivedData(bytes({1, 2, 3, 4, 0xFF, 0xFF}));
    EXPECT_TRUE(page.pageIntact());
    EXPECT_EQ(bytes({1, 2, 3, 4}), page.receivedData());
    page.setReceivedData(bytes({1, 2, 3, 4, 0xFF, 0xFE}));
    EXPECT_FALSE(page.pageIntact());
    page.setReceivedData(bytes({1, 2, 3, 0xFF, 0xFF}));
    EXPECT_FALSE(page.pageIntact());
    EXPECT_TRUE(page.receivedData().isEmpty()); // never a partial page

    BootloaderCommRequest info(10);
    EXPECT_TRUE(info.checkResponse(bytes({1, 2, 3})).isOk()); // any length is kept
    EXPECT_EQ(bytes({1, 2, 3}), info.receivedData());
}

} // namespace
