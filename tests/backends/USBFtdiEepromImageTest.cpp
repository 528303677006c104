// The EEPROM image parser both hardware backends share, over images: the
// ones the emulated chips carry, hand-made ones with a descriptor where the
// vendor layout never puts one, and damaged ones.
#include "EepromImages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using B = USBIFtdiBackend;

// Keeps the first count bytes, imitating a read that stopped early; count must not exceed the
// image's size.
Bytes firstBytes(const Bytes& image, size_t count)
{
    return Bytes(image.begin(), image.begin() + static_cast<long>(count));
}

// Appends a copy of the image to itself, which is how a 128-byte FT232R EEPROM looks when it is
// read as 256 bytes.
Bytes twice(const Bytes& image)
{
    Bytes doubled = image;
    doubled.insert(doubled.end(), image.begin(), image.end());
    return doubled;
}

// status is the expected USBIFtdiBackend code and serial the expected text; the text is still
// given on a checksum mismatch, but it is empty for every other failure in the table.
struct ImageCase
{
    const char* name;
    unsigned chipType;
    Bytes image;
    int status;
    std::string serial;
};

// Parses each image once, in order: vendor layouts, hand-placed descriptors, damaged checksums,
// and images that cannot hold a descriptor.
TEST(USBFtdiEepromImageTest, FindsTheSerialNumberOrSaysWhyNot)
{
    const std::u16string serial = u"KWBP018010002";
    const Bytes ft2232h = vendorImage(B::ChipFT2232H, "KWBP018010002");
    const Bytes ft232h = vendorImage(B::ChipFT232H, "KWBP012010001");
    const Bytes xSeries = vendorImage(B::ChipXSeries, "KWBP033010001");
    // A byte of the X series' user area (word 0x20), which its checksum leaves out.
    const unsigned userArea = 2 * 0x20;
    // Worked numbers: serial(0x5B, 13 characters) writes length byte 2 + 2 * 13 = 28 and type 3 at
    // 0x5B, and sets word 9 to 0x5B | 0x80 = 0xDB, so on a 128-byte FT232R the parser must drop
    // bit 7. Pointer 0xF0 with length 0x1C reaches 0xF0 + 28 = 0x10C, past 0x100. A length byte of
    // 10 gives (10 - 2) / 2 = 4 characters, hence "KWBP".
    const std::vector<ImageCase> cases = {
        {"FT232R as the vendor tool lays it out", B::ChipFT232R, vendorImage(B::ChipFT232R, "KWBP006010003"), B::Ok,
         "KWBP006010003"},
        {"FT2232H as the vendor tool lays it out", B::ChipFT2232H, ft2232h, B::Ok, "KWBP018010002"},
        {"FT232H as the vendor tool lays it out", B::ChipFT232H, ft232h, B::Ok, "KWBP012010001"},
        {"X series as the vendor tool lays it out", B::ChipXSeries, xSeries, B::Ok, "KWBP033010001"},
        {"a product text that fills the string area", B::ChipFT232R,
         vendorImage(B::ChipFT232R, "KWBP006010003", "A product text far longer than the small EEPROM holds"),
         B::Ok, "KWBP006010003"},
        {"an FT232R image read as 256 bytes repeats", B::ChipFT232R, twice(vendorImage(B::ChipFT232R, "KWBP006010003")),
         B::Ok, "KWBP006010003"},
        {"descriptor at an odd byte", B::ChipFT2232H, EepromBuilder(B::ChipFT2232H).serial(0xA1, serial).sealed(), B::Ok,
         "KWBP018010002"},
        {"descriptor at an odd byte of an FT232R", B::ChipFT232R, EepromBuilder(B::ChipFT232R).serial(0x5B, serial).sealed(),
         B::Ok, "KWBP018010002"},
        {"descriptor that ends just before the checksum word", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xE1, serial).sealed(), B::Ok, "KWBP018010002"},
        {"characters above 0xFF read as '?', Latin-1 ones as they are", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, u"A\u00E9\u20ACB").sealed(), B::Ok, "A\xE9?B"},
        {"an empty text", B::ChipFT232H, EepromBuilder(B::ChipFT232H).serial(0xA0, u"").sealed(), B::Ok, ""},
        {"the descriptor's own length is used within the pointer's", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, serial).set(0xA0, 10).sealed(), B::Ok, "KWBP"},
        {"a descriptor longer than the pointer says is cut at the pointer's length", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, serial).pointer(0xA0 | 0x80, 10).sealed(), B::Ok, "KWBP"},
        {"a checksum that does not match still gives the text", B::ChipFT2232H, withByte(ft2232h, 0xB0, 'x'),
         B::EepromChecksumMismatch, "KWBP018010002"},
        {"a checksum word that is off by one bit", B::ChipFT232H,
         withByte(ft232h, 0xFE, static_cast<std::uint8_t>(ft232h[0xFE] ^ 1)), B::EepromChecksumMismatch,
         "KWBP012010001"},
        {"the X series' user area is no part of its checksum", B::ChipXSeries,
         withByte(xSeries, userArea, static_cast<std::uint8_t>(xSeries[userArea] ^ 0x5A)), B::Ok, "KWBP033010001"},
        {"the same bytes are part of the checksum on other chips", B::ChipFT232H,
         withByte(ft232h, userArea, static_cast<std::uint8_t>(ft232h[userArea] ^ 0x5A)), B::EepromChecksumMismatch,
         "KWBP012010001"},
        {"the X series' words before its user area are", B::ChipXSeries,
         withByte(xSeries, 2 * 0x11, static_cast<std::uint8_t>(xSeries[2 * 0x11] ^ 0x5A)), B::EepromChecksumMismatch,
         "KWBP033010001"},
        {"the X series' words after its user area are", B::ChipXSeries,
         withByte(xSeries, 2 * 0x40, static_cast<std::uint8_t>(xSeries[2 * 0x40] ^ 0x5A)), B::EepromChecksumMismatch,
         "KWBP033010001"},
        {"blank", B::ChipFT2232H, Bytes(0x100, 0xFF), B::EepromNotProgrammed, ""},
        {"all zero", B::ChipFT232R, Bytes(0x80, 0x00), B::EepromNotProgrammed, ""},
        {"descriptor that runs past the end of the image", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, serial).pointer(0xF0 | 0x80, 0x1C).sealed(), B::EepromNotProgrammed,
         ""},
        {"pointer length 255 from a small offset", B::ChipFT232R,
         EepromBuilder(B::ChipFT232R).serial(0x20, serial).pointer(0x20 | 0x80, 0xFF).sealed(), B::EepromNotProgrammed, ""},
        {"pointer length too short for a descriptor", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, serial).pointer(0xA0 | 0x80, 1).sealed(), B::EepromNotProgrammed, ""},
        {"descriptor of another type", B::ChipFT232H, EepromBuilder(B::ChipFT232H).serial(0xA0, serial).set(0xA1, 0x02).sealed(),
         B::EepromNotProgrammed, ""},
        {"descriptor whose own length is below 2", B::ChipFT232H,
         EepromBuilder(B::ChipFT232H).serial(0xA0, serial).set(0xA0, 1).sealed(), B::EepromNotProgrammed, ""},
        {"an image cut short", B::ChipFT2232H, firstBytes(ft2232h, 0xC0), B::EepromReadFailed, ""},
        {"an image cut short by one byte", B::ChipFT232R, firstBytes(vendorImage(B::ChipFT232R, "KWBP006010003"), 0x7F),
         B::EepromReadFailed, ""},
        {"no image", B::ChipFT232H, Bytes(), B::EepromReadFailed, ""},
        {"a chip type without an EEPROM", 0, ft232h, B::EepromReadFailed, ""},
    };
    // Each image is parsed from the test's bytes, and its size is passed separately, so empty and
    // shortened images reach the parser as they are.
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const USBFtdiEepromImage image(c.chipType, c.image.data(), c.image.size());
        const USBFtdiEepromImage::SerialNumber found = image.serialNumber();
        // Status and text are checked independently, so a case passes only when both match.
        EXPECT_EQ(c.status, found.status);
        EXPECT_EQ(c.serial, found.text);
    }
}

TEST(USBFtdiEepromImageTest, TellsABlankImageFromADamagedOne)
{
    // An all-0xFF image is blank; setting byte 0x13 (the pointer's length) makes it not blank, and
    // an image with no bytes is not blank either.
    EXPECT_TRUE(USBFtdiEepromImage(B::ChipFT232H, Bytes(0x100, 0xFF).data(), 0x100).isBlank());
    const Bytes damaged = withByte(Bytes(0x100, 0xFF), 0x13, 0x1C);
    EXPECT_FALSE(USBFtdiEepromImage(B::ChipFT232H, damaged.data(), damaged.size()).isBlank());
    EXPECT_FALSE(USBFtdiEepromImage(B::ChipFT232H, nullptr, 0).isBlank());
}

TEST(USBFtdiEepromImageTest, ReadsEveryWordOfTheChipsEepromInOrderAndStopsAtAFailure)
{
    // The two chips have EEPROMs of different sizes, so both the word count and the checksum
    // layout are exercised.
    for (const unsigned chipType : {unsigned(B::ChipFT232R), unsigned(B::ChipFT2232H)}) {
        SCOPED_TRACE(chipType);
        const Bytes bytes = vendorImage(static_cast<int>(chipType), "KWBP018010002");
        std::vector<unsigned> asked;
        // Gives the little-endian word at byte 2 * address, as a word read returns it; address 3
        // yields bytes 6 and 7.
        const auto fromImage = [&](unsigned address, std::uint16_t* value) {
            asked.push_back(address);
            *value = static_cast<std::uint16_t>(bytes[2 * address] | bytes[2 * address + 1] << 8);
            return int(B::Ok);
        };
        // Starts empty, and read fills it in place.
        USBFtdiEepromImage image(0, nullptr, 0);
        ASSERT_EQ(B::Ok, USBFtdiEepromImage::read(chipType, fromImage, &image));
        // The number of words asked for is half the image's byte count, and the addresses run 0,
        // 1, 2 and so on with none skipped or repeated.
        ASSERT_EQ(bytes.size() / 2, asked.size());
        for (unsigned i = 0; i < asked.size(); ++i)
            ASSERT_EQ(i, asked[i]);
        EXPECT_EQ(B::Ok, image.serialNumber().status);
        EXPECT_EQ("KWBP018010002", image.serialNumber().text);

        // A device that goes part way through: its failure, and no serial number.
        asked.clear();
        // Fails at word 0x30, so read must stop after asking for 0x31 words (0 through 0x30).
        const auto failing = [&](unsigned address, std::uint16_t* value) {
            asked.push_back(address);
            *value = 0x1234;
            return address == 0x30 ? int(B::IoError) : int(B::Ok);
        };
        // The callback's own failure code comes back unchanged, and the partial image is marked
        // incomplete, so serialNumber reports EepromReadFailed with no text.
        EXPECT_EQ(B::IoError, USBFtdiEepromImage::read(chipType, failing, &image));
        EXPECT_EQ(0x31u, asked.size());
        EXPECT_FALSE(image.isComplete());
        EXPECT_EQ(B::EepromReadFailed, image.serialNumber().status);
        EXPECT_EQ("", image.serialNumber().text);
    }
}

} // namespace
