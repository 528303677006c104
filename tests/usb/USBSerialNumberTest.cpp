/*
 * Checks that USBSerialNumber::parse reads a table of texts, ignoring letter case, into letters,
 * type, variant and running number, and prints them back in upper case with the running number
 * padded to four digits. The rows show that a nine-character prefix is accepted with running
 * number 0000 and that a trailing XXXX is read as a wildcard. Every malformed row stays invalid
 * with numeric id zero. Equality is then checked: a wildcard matches any running number of the
 * same prefix, and invalid numbers match nothing. Last, each FTDI status code is checked against
 * its text and against the USBResult code that toResult builds from it.
 */
#include "USBFtdiStatus.h"
#include "USBSerialNumber.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase
{
    const char* text;
    bool valid;
    // Expected field values. In the rows, a third letter of A or B gives flow 0 or 1, and a fourth
    // letter of H or P gives kind 0 or 1.
    int flow, kind, type, variant, running;
    bool wildcard;
    // The expected toText output. Invalid rows never read it, because the loop moves on after
    // checking their numeric id.
    const char* printed;
};

// KWAH00501 has no running number, so it parses with running 0 and prints as KWAH005010000.
const ParseCase s_parseCases[] = {
    {"kwbp00501xxxx", true, 1, 1, 5, 1, 0, true, "KWBP00501XXXX"},
    {"KWBP005011234", true, 1, 1, 5, 1, 1234, false, "KWBP005011234"},
    {"KWAH00501", true, 0, 0, 5, 1, 0, false, "KWAH005010000"},
    {"KWAH018020042", true, 0, 0, 18, 2, 42, false, "KWAH018020042"},
    {"kWaP033010007", true, 0, 1, 33, 1, 7, false, "KWAP033010007"},
    {"KWBP0050112", false, 0, 0, 0, 0, 0, false, ""},     // 11 characters
    {"KWCT00501XXXX", false, 0, 0, 0, 0, 0, false, ""},   // bad letters
    {"KWBP0A501XXXX", false, 0, 0, 0, 0, 0, false, ""},   // type not decimal
    {"KXBP00501XXXX", false, 0, 0, 0, 0, 0, false, ""},   // not KW
    {"KWBP00501XXXY", false, 0, 0, 0, 0, 0, false, ""},   // running neither digits nor XXXX
    {"KWBP0050112 4", false, 0, 0, 0, 0, 0, false, ""},   // blank inside a field
    {"KWBP-0501XXXX", false, 0, 0, 0, 0, 0, false, ""},   // sign inside a field
    {"", false, 0, 0, 0, 0, 0, false, ""},
};

TEST(USBSerialNumberTest, ParsesAndPrintsTheTable)
{
    for (const ParseCase& c : s_parseCases) {
        SCOPED_TRACE(c.text);
        const USBSerialNumber number = USBSerialNumber::parse(QString::fromLatin1(c.text));
        // A failed ASSERT ends the whole test at the first row with the wrong validity, so the
        // field checks never run on a number of the wrong kind.
        ASSERT_EQ(c.valid, number.isValid());
        if (!c.valid) {
            EXPECT_EQ(0, number.numericId());
            continue;
        }
        EXPECT_EQ(c.flow, number.flowLetter());
        EXPECT_EQ(c.kind, number.kindLetter());
        EXPECT_EQ(c.type, number.type());
        EXPECT_EQ(c.variant, number.variant());
        EXPECT_EQ(c.running, number.running());
        EXPECT_EQ(c.wildcard, number.isWildcard());
        EXPECT_EQ(QString::fromLatin1(c.printed), number.toText());
        // The prefix is the first nine printed characters, for example KWBP00501 for
        // KWBP005011234.
        EXPECT_EQ(QString::fromLatin1(c.printed).left(9), number.prefixText());
        EXPECT_EQ((USBModelPair{c.type, c.variant}), number.modelPair());
        // Worked example: KWAH018020042 gives 18*1000000 + 2*10000 + 42 = 18020042. A wildcard row
        // has running number 0, so KWBP00501XXXX gives 5010000.
        EXPECT_EQ(c.type * 1000000 + c.variant * 10000 + c.running, number.numericId());
    }
}

TEST(USBSerialNumberTest, RefusesTextOutsideLatin1)
{
    QString text = QStringLiteral("KWBP005011234");
    // Index 12 is the last running-number digit, and the parse is expected to refuse this digit
    // rather than read it as 4.
    text[12] = QChar(0x0664); // an Arabic-Indic digit four
    EXPECT_FALSE(USBSerialNumber::parse(text).isValid());
}

TEST(USBSerialNumberTest, WildcardMatchesEveryRunningNumberOfItsModel)
{
    const auto parse = [](const char* text) { return USBSerialNumber::parse(QString::fromLatin1(text)); };
    // Matching holds in both argument orders and ignores letter case.
    EXPECT_EQ(parse("kwbp00501xxxx"), parse("KWBP005011234"));
    EXPECT_EQ(parse("KWBP005011234"), parse("KWBP00501XXXX"));
    EXPECT_NE(parse("KWBP005011234"), parse("KWBP005011235"));
    EXPECT_NE(parse("KWBP00501XXXX"), parse("KWAP005011234")); // flow letter differs
    EXPECT_NE(parse("KWBP00501XXXX"), parse("KWBP005021234")); // variant differs
    // The fourteen-character text does not parse, so it equals nothing, not even its own first
    // thirteen characters.
    EXPECT_NE(parse("KWBP005011234"), parse("KWBP005011234X"));
    EXPECT_NE(USBSerialNumber(), USBSerialNumber()); // invalid numbers match nothing
}

TEST(USBFtdiStatusTest, EveryStatusHasItsText)
{
    // Codes 0 to 18, plus the codes 32 and 33, each have a text. The codes -1 and 255 stand for
    // any other value, which gets Unknown error.
    const struct
    {
        int status;
        const char* text;
    } cases[] = {{0, "Valid"}, {1, "Invalid handle"}, {2, "Device not found"}, {3, "Device not opened"},
                 {4, "Communication error"}, {5, "Insufficient resources"}, {6, "Invalid parameter"},
                 {7, "Invalid BAUD rate"}, {8, "Unable to erase"}, {9, "Unable to write"},
                 {10, "Unable to write"}, {11, "Unable to read EEPROM"}, {12, "Unable to write EEPROM"},
                 {13, "Unable to erase EEPROM"}, {14, "EEPROM not present"}, {15, "EEPROM not programmed"},
                 {16, "Invalid arguments"}, {17, "Unsupported devices"}, {18, "Unknown error"},
                 {32, "No permission to open the device (install udev/60-trevok.rules)"},
                 {33, "EEPROM checksum mismatch"}, {-1, "Unknown error"}, {255, "Unknown error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(QString::fromLatin1(c.text), USBFtdiStatus::text(c.status));
        const USBResult result = USBFtdiStatus::toResult(c.status);
        // toResult gives code 0 only for status 0 and code 2 for every other status, including the
        // unknown ones. The text is compared only for failures.
        EXPECT_EQ(c.status == 0 ? 0 : 2, result.code());
        if (c.status != 0) {
            EXPECT_EQ(QString::fromLatin1(c.text), result.text());
        }
    }
}

} // namespace
