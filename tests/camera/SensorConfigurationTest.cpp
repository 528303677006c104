/*
 * Checks how a sensor configuration keeps its 15 typed defaults, derives SensorName from
 * SensorType, tests flag masks and reads the sensor's configuration answer, whose length depends
 * on the model pair and firmware. fromBlock parses into a given configuration and returns a
 * USBResult; on a length mismatch it returns code 2 with a message naming both sizes and the
 * stored values checked here stay as they were.
 */
#include "CameraTestBytes.h"

#include "TrevokDriverSensorConfiguration.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Configuration = TrevokDriverSensorConfiguration;

TEST(SensorConfigurationDefaults, AreStoredWithTheirTypes)
{
    const Configuration configuration;
    // Ids 0 to 14 in order; the type check keeps id 6 a string and id 14 a bool, so a default
    // stored with another variant type fails.
    const QVariant expected[] = {0, 1, 1, 1, 0, 0, QStringLiteral("Undefined sensor"), 1, 1, 10, 0, 0, 0, 1, false};
    ASSERT_EQ(configuration.values().size(), 15);
    for (int id = 0; id < 15; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(configuration.get(id), expected[id]);
        EXPECT_EQ(configuration.get(id).type(), expected[id].type());
    }
}

TEST(SensorConfigurationName, FollowsTheStoredType)
{
    // Types 1 to 6 map to a name each, while 0, 9 and -1 fall back to the default name; the same
    // object is reused, so each set must replace the earlier name.
    const std::pair<int, const char*> cases[] = {
        {1, "S11639"}, {2, "S11639-01"}, {3, "S10453-1024Q"}, {4, "S13496"},
        {5, "S12198"}, {6, "G11620-512DA"}, {0, "Undefined sensor"}, {9, "Undefined sensor"}, {-1, "Undefined sensor"},
    };
    Configuration configuration;
    for (const auto& c : cases) {
        configuration.set(Configuration::SensorType, c.first);
        EXPECT_EQ(configuration.get(Configuration::SensorName).toString().toStdString(), c.second) << c.first;
    }
}

TEST(SensorConfigurationName, OtherIdsLeaveTheNameAlone)
{
    // Only a SensorType change rewrites SensorName: a name set after type 3 survives later changes
    // to other ids.
    Configuration configuration;
    configuration.set(Configuration::SensorType, 3);
    configuration.set(Configuration::SensorName, QStringLiteral("custom"));
    configuration.set(Configuration::PixelCount, 2048);
    configuration.set(Configuration::SensorFlags, 7);
    EXPECT_EQ(configuration.get(Configuration::SensorName).toString(), QStringLiteral("custom"));
}

TEST(SensorConfigurationFlags, TestAnyBitOfTheMask)
{
    Configuration configuration;
    // 5 holds the bit values 1 and 4; the test expects Flag1 and Flag4 set and Flag2 clear, and a
    // mask passes if any of its bits is set, so Flag2 | Flag4 is true.
    configuration.set(Configuration::SensorFlags, 5);
    EXPECT_TRUE(configuration.hasFlag(Configuration::Flag1));
    EXPECT_FALSE(configuration.hasFlag(Configuration::Flag2));
    EXPECT_TRUE(configuration.hasFlag(Configuration::Flag4));
    EXPECT_TRUE(configuration.hasFlag(Configuration::Flag2 | Configuration::Flag4));
    EXPECT_FALSE(Configuration().hasFlag(Configuration::Flag4));
}

TEST(SensorConfigurationBlockLength, FollowsModelAndFirmware)
{
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        int length;
    };
    // Both variants of model 18 switch from 8 to 14 bytes at firmware 7 in these rows, model 33 at
    // firmware 1 uses 14, and models 20, 24 and 5 use 7.
    const Case cases[] = {
        {{18, 1}, 2, 8},  {{18, 1}, 6, 8},  {{18, 1}, 7, 14}, {{18, 1}, 8, 14}, {{18, 2}, 6, 8},
        {{18, 2}, 9, 14}, {{33, 1}, 1, 14}, {{20, 1}, 1, 7},  {{24, 1}, 1, 7},  {{5, 1}, 2, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Configuration::blockLength(c.model, {c.firmwareMajor, 0}), c.length)
            << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor;
    }
}

// expected lists only the ids the block changes; every other id from 0 to 14 is compared against a
// default-constructed configuration.
struct ParseCase
{
    const char* name;
    USBModelPair model;
    int firmwareMajor;
    const char* block;
    std::map<int, QVariant> expected;  // ids that differ from the defaults
};

TEST(SensorConfigurationBlock, StoresEachFieldIntoItsId)
{
    // Multi-byte fields are little-endian, so 00 08 gives pixel count 0x0800 = 2048 and 34 12
    // gives id 2 = 0x1234, and FF reads as 255, not -1. The 14-byte layout puts the 16-bit ids 7
    // and 8 after the pixel count, then one byte each for ids 9, 10, 11, 3, 5, 12 and 13; on model
    // 18, id 14 becomes true when id 13 has bit value 4 set (05, not 03).
    const ParseCase cases[] = {
        {"7 bytes, 20/1", {20, 1}, 1, "03 0008 3412 05 06",
         {{0, 3}, {1, 2048}, {2, 0x1234}, {3, 5}, {4, 6}, {6, QStringLiteral("S10453-1024Q")}}},
        {"7 bytes, 24/1", {24, 1}, 1, "09 0004 0000 00 FF",
         {{0, 9}, {1, 1024}, {2, 0}, {3, 0}, {4, 255}}},
        {"8 bytes, 18/1 fw6", {18, 1}, 6, "04 0004 0200 07 08 09",
         {{0, 4}, {1, 1024}, {2, 2}, {3, 7}, {4, 8}, {5, 9}, {6, QStringLiteral("S13496")}}},
        {"14 bytes, 18/2 fw7", {18, 2}, 7, "05 0008 1100 2200 33 44 55 66 77 88 05",
         {{0, 5}, {1, 2048}, {7, 0x11}, {8, 0x22}, {9, 0x33}, {10, 0x44}, {11, 0x55}, {3, 0x66}, {5, 0x77},
          {12, 0x88}, {13, 5}, {14, true}, {6, QStringLiteral("S12198")}}},
        {"14 bytes, 18/1 fw8 without bit 4", {18, 1}, 8, "06 FFFF 0100 0200 03 04 05 06 07 08 03",
         {{0, 6}, {1, 65535}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5}, {3, 6}, {5, 7}, {12, 8}, {13, 3},
          {6, QStringLiteral("G11620-512DA")}}},
        // Model 33 does not report bit 4 as SensorFlag4.
        {"14 bytes, 33/1", {33, 1}, 1, "05 0008 1100 2200 33 44 55 66 77 88 05",
         {{0, 5}, {1, 2048}, {7, 0x11}, {8, 0x22}, {9, 0x33}, {10, 0x44}, {11, 0x55}, {3, 0x66}, {5, 0x77},
          {12, 0x88}, {13, 5}, {6, QStringLiteral("S12198")}}},
    };
    const Configuration defaults;
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration configuration;
        configuration.set(Configuration::SensorValue9, 99);  // replaced by the block's defaults
        // Parsing must succeed here; a failure prints the result's text.
        const USBResult result = Configuration::fromBlock(hexBytes(c.block), c.model, {c.firmwareMajor, 0}, &configuration);
        ASSERT_TRUE(result.isOk()) << result.text().toStdString();
        for (int id = 0; id < 15; ++id) {
            const auto it = c.expected.find(id);
            const QVariant expected = it != c.expected.end() ? it->second : defaults.get(id);
            EXPECT_EQ(configuration.get(id), expected) << "id " << id;
        }
    }
}

TEST(SensorConfigurationBlock, OfTheWrongLengthIsNotParsed)
{
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        const char* block;
        const char* message;
    };
    // Each block has one layout's size but is sent where another is expected, in both directions,
    // plus an empty and a one-short block.
    const Case cases[] = {
        {{18, 1}, 7, "05 0008 0100 07 08 09", "Sensor configuration answer has 8 bytes instead of 14."},
        {{18, 1}, 6, "05 0008 1100 2200 33 44 55 66 77 88 05",
         "Sensor configuration answer has 14 bytes instead of 8."},
        {{33, 1}, 1, "05 0008 0100 07 08", "Sensor configuration answer has 7 bytes instead of 14."},
        {{20, 1}, 1, "", "Sensor configuration answer has 0 bytes instead of 7."},
        {{24, 1}, 1, "05 0008 0100 07", "Sensor configuration answer has 6 bytes instead of 7."},
    };
    for (const Case& c : cases) {
        Configuration configuration;
        // SensorType 2 and the default PixelCount 1 must survive the refused block, so a
        // wrong-length answer must leave these stored values unchanged.
        configuration.set(Configuration::SensorType, 2);
        const USBResult result = Configuration::fromBlock(hexBytes(c.block), c.model, {c.firmwareMajor, 0}, &configuration);
        EXPECT_FALSE(result.isOk());
        EXPECT_EQ(result.code(), 2);
        EXPECT_EQ(result.text().toStdString(), c.message);
        EXPECT_EQ(configuration.readInt(Configuration::SensorType), 2);
        EXPECT_EQ(configuration.readInt(Configuration::PixelCount), 1);
    }
}

} // namespace
