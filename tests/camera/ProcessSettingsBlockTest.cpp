/*
 * Checks how the process settings, delay settings and test mode turn stored values into the bytes
 * sent to a camera for a given model pair and firmware major version. Each process-settings case
 * starts from the defaults, applies its change and compares the hex text of toBlock against an
 * expected layout, so a byte that moves or changes width shows up as a text difference. Other
 * tests pin blockLength and hasBlock per model, the integration-mode rewrite that toBlock stores
 * back into the settings, the typed defaults, the four-byte delay block and the test mode byte.
 */
#include "CameraTestBytes.h"

#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverTestMode.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Settings = TrevokDriverProcessSettings;

// One layout case: change edits a default-constructed Settings before toBlock is called with the
// model pair and firmware major, and the spaces in expected only group the fields for the reader.
struct BlockCase
{
    const char* name;
    USBModelPair model;
    int firmwareMajor;
    std::function<void(Settings&)> change;
    const char* expected;
};

// A change that does nothing, so the block is built from the defaults alone.
void defaults(Settings&) {}

// Defaults: averaging 0, scan count 1, trigger 0, integration 10, clock 1,
// frequency 1000 (x10 = 10000 = 10 27), sync-out 0, sync enable 1, aux 0,
// aux enable 0, cycles 2, binning 0, integration mode 0, model bytes 0 and 3,
// low gain.
const BlockCase s_blockCases[] = {
    {"5/1 defaults", {5, 1}, 2, defaults, "00 0100 00 0A00 01"},
    {"12/1 defaults", {12, 1}, 1, defaults, "00 0100 00 0A00 01"},
    {"11/1 fw1", {11, 1}, 1, defaults, "00 0100 00 0A00 01"},
    {"11/1 fw2", {11, 1}, 2, defaults, "00 0100 00 0A000000 01 1027"},
    {"11/1 fw3", {11, 1}, 3, defaults, "00 0100 00 0A000000 01 1027 00"},
    {"13/1 fw1", {13, 1}, 1, defaults, "00 0100 00 0A00 01 1027 00"},
    {"13/1 fw2", {13, 1}, 2, defaults, "00 0100 00 0A000000 01 1027 00"},
    {"18/1 fw3", {18, 1}, 3, defaults, "00 0100 00 0A000000 1027 00 01 00 00 02 00 01"},
    {"18/1 fw4", {18, 1}, 4, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01"},
    {"18/1 fw5", {18, 1}, 5, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03"},
    {"18/1 fw6", {18, 1}, 6, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00"},
    {"18/1 fw8", {18, 1}, 8, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00 01"},
    {"18/2 fw6", {18, 2}, 6, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00"},
    {"18/2 fw7", {18, 2}, 7, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00 01"},
    {"33/1 fw1", {33, 1}, 1, defaults, "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00 01"},
    {"20/1", {20, 1}, 1, defaults, "0100 00 0A000000 1027 00 00 00"},
    {"24/1", {24, 1}, 1, defaults, "0100 00 0A000000 1027 00 00"},

    // Field widths truncate: 70000 = 0x11170, 258 = 0x102, -1 as u8.
    {"5/1 truncated fields", {5, 1}, 2,
     [](Settings& s) {
         // Multi-byte fields go low byte first: ScanCount 70000 keeps its low 16 bits 0x1170, sent
         // as 70 11, IntegrationTime 0x12345 keeps 0x2345 as 45 23 in this two-byte layout, and
         // averaging 258 keeps 0x02 as the leading byte.
         s.set(Settings::ScanCount, 70000);
         s.set(Settings::HardwareAveraging, 258);
         s.set(Settings::TriggerMode, -1);
         s.set(Settings::IntegrationTime, 0x12345);
     },
     "02 7011 FF 4523 01"},
    {"11/1 fw2 long integration time", {11, 1}, 2, [](Settings& s) { s.set(Settings::IntegrationTime, 0x12345678); },
     "00 0100 00 78563412 01 1027"},
    // 2.45 x 10 = 24.5 travels as 24; text values follow the number-reading rules.
    {"13/1 tenfold truncates", {13, 1}, 1,
     [](Settings& s) {
         // The frequency goes out as 24 = 0x18, sent as 18 00, and the text " 1 2 " is expected to
         // reach ScanCount as 12, sent as 0C 00.
         s.set(Settings::InternalTriggerFrequency, 2.45);
         s.set(Settings::ScanCount, QStringLiteral(" 1 2 "));
     },
     "00 0C00 00 0A00 01 1800 00"},
    {"18/1 fw6 binning 2 sends 1", {18, 1}, 6, [](Settings& s) { s.set(Settings::Binning, 2); },
     "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 01"},
    {"18/1 fw7 high gain sends 0", {18, 1}, 7, [](Settings& s) { s.set(Settings::HighGain, true); },
     "00 0100 00 0A000000 10270000 00 01 00 00 02 00 01 03 00 00"},
    {"18/1 fw3 frequency as u16", {18, 1}, 3, [](Settings& s) { s.set(Settings::InternalTriggerFrequency, 4600.5); },
     "00 0100 00 0A000000 B5B3 00 01 00 00 02 00 01"},
    {"18/2 fw9 frequency 9000 as u32", {18, 2}, 9, [](Settings& s) { s.set(Settings::InternalTriggerFrequency, 9000); },
     "00 0100 00 0A000000 905F0100 00 01 00 00 02 00 01 03 00 01"},
    // Integration mode 1 sends sync-out 2, enabled, and control byte 3.
    {"33/1 integration mode 1, high gain", {33, 1}, 1,
     [](Settings& s) {
         // On model 33 the stored values are overridden when sent: SyncOutEnable set to false
         // still goes out as 01 after sync-out 02, while HighGain true turns the last byte from 01
         // to 00.
         s.set(Settings::IntegrationMode, 1);
         s.set(Settings::SyncOutEnable, false);
         s.set(Settings::HighGain, true);
     },
     "00 0100 00 0A000000 10270000 02 01 00 00 02 01 03 03 00 00"},
    {"18/1 fw4 aux and cycles", {18, 1}, 4,
     [](Settings& s) {
         // Each value lands in its own byte: sync-out 04, enable 01 from its default, aux 05, aux
         // enable 00 and cycle count 09; integration mode 0 leaves the SyncOutMode of 4 as it was
         // set.
         s.set(Settings::AuxOutMode, 5);
         s.set(Settings::OutCycleCount, 9);
         s.set(Settings::SyncOutMode, 4);
     },
     "00 0100 00 0A000000 10270000 04 01 05 00 09 00 01"},
    // Averaging, clock speed and output settings other than sync-out are not sent.
    {"20/1 sends no averaging or clock", {20, 1}, 1,
     [](Settings& s) {
         // Model 20 starts with the scan count; its block differs from the default block only in
         // the sync-out byte 02, so averaging 7, clock 5 and aux 3 leave no trace.
         s.set(Settings::HardwareAveraging, 7);
         s.set(Settings::ScanClockSpeed, 5);
         s.set(Settings::AuxOutMode, 3);
         s.set(Settings::SyncOutMode, 2);
     },
     "0100 00 0A000000 1027 02 00 00"},
};

// Parameterized over s_blockCases; each case runs as its own named test.
class ProcessSettingsBlock : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(ProcessSettingsBlock, EncodesFieldsInLayoutOrder)
{
    const BlockCase& c = GetParam();
    Settings settings;
    // The change runs on fresh defaults, so a case states only the fields it alters; toBlock
    // always gets firmware minor 0 here.
    c.change(settings);
    const QByteArray block = settings.toBlock(c.model, {c.firmwareMajor, 0});
    EXPECT_EQ(hexText(block), hexText(hexBytes(c.expected)));
}

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'; the cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Layouts, ProcessSettingsBlock, ::testing::ValuesIn(s_blockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

struct LengthCase
{
    USBModelPair model;
    int firmwareMajor;
    int length;
};

TEST(ProcessSettingsBlockLength, FollowsModelAndFirmware)
{
    // blockLength answers even where hasBlock is false, as for 18/2 before firmware 6, so the size
    // of toBlock is compared only where a block exists, while the length must match the table in
    // every row.
    const LengthCase cases[] = {
        {{5, 1}, 2, 7},   {{12, 1}, 1, 7},  {{11, 1}, 1, 7},  {{11, 1}, 2, 11}, {{11, 1}, 3, 12},
        {{13, 1}, 1, 10}, {{13, 1}, 2, 12}, {{18, 1}, 2, 17}, {{18, 1}, 3, 17}, {{18, 1}, 4, 19},
        {{18, 1}, 5, 20}, {{18, 1}, 6, 21}, {{18, 1}, 7, 22}, {{18, 1}, 8, 22}, {{18, 2}, 5, 21},
        {{18, 2}, 6, 21}, {{18, 2}, 7, 22}, {{18, 2}, 9, 22}, {{33, 1}, 1, 22}, {{24, 1}, 1, 11},
        // The block sent to (20, 1) has 12 bytes; a read-back returns the same block.
        {{20, 1}, 1, 12},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor);
        ASSERT_TRUE(Settings::blockLength(c.model, {c.firmwareMajor, 0}).has_value());
        EXPECT_EQ(*Settings::blockLength(c.model, {c.firmwareMajor, 0}), c.length);
        if (Settings::hasBlock(c.model, {c.firmwareMajor, 0})) {
            Settings settings;
            EXPECT_EQ(settings.toBlock(c.model, {c.firmwareMajor, 0}).size(), c.length);
        }
    }
}

TEST(ProcessSettingsBlockLength, ModelWithoutLayoutHasNone)
{
    // Models 7/3 and 6/1 have no layout, so no length is given at all.
    EXPECT_FALSE(Settings::blockLength({7, 3}, {1, 0}).has_value());
    EXPECT_FALSE(Settings::blockLength({6, 1}, {1, 0}).has_value());
}

TEST(ProcessSettingsBlock, ModelWithoutLayoutGivesEmptyBlockAndLeavesSettings)
{
    Settings settings;
    // Without a layout toBlock returns an empty block and skips the integration-mode rewrite: mode
    // 1 leaves SyncOutMode at its default 0.
    settings.set(Settings::IntegrationMode, 1);
    EXPECT_FALSE(Settings::hasBlock({7, 3}, {1, 0}));
    EXPECT_TRUE(settings.toBlock({7, 3}, {1, 0}).isEmpty());
    EXPECT_EQ(settings.readInt(Settings::SyncOutMode), 0);
}

TEST(ProcessSettingsBlock, Model18Variant2BeforeFirmware6HasNoBlock)
{
    // The cut is by major version alone: 5.9 has no block and 6.0 has one; asking for a block
    // anyway fails the assertion in debug builds and yields an empty block when NDEBUG is set.
    EXPECT_FALSE(Settings::hasBlock({18, 2}, {5, 9}));
    EXPECT_TRUE(Settings::hasBlock({18, 2}, {6, 0}));
#ifdef NDEBUG
    Settings settings;
    EXPECT_TRUE(settings.toBlock({18, 2}, {5, 0}).isEmpty());
#else
    EXPECT_DEATH(Settings().toBlock({18, 2}, {5, 0}), "firmwareVersion.majorVersion >= 6");
#endif
}

// The rewrite stores what was sent, so that the camera's copy shows it.
TEST(ProcessSettingsBlock, IntegrationModeRewriteIsStoredInTheSettings)
{
    // Each row gives the SyncOutMode, SyncOutEnable and IntegrationControl stored after toBlock,
    // starting from 4, false and 7: mode 1 stores 2, true and 3, while modes 0 and 2 keep 4 and
    // false but still set control 7 to 1.
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        int integrationMode;
        int syncOutMode;
        bool syncOutEnable;
        int control;
    };
    const Case cases[] = {
        {{33, 1}, 1, 1, 2, true, 3},
        {{18, 1}, 4, 1, 2, true, 3},
        {{18, 2}, 8, 1, 2, true, 3},
        {{18, 1}, 4, 0, 4, false, 1},
        {{33, 1}, 1, 2, 4, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " mode " << c.integrationMode);
        Settings settings;
        settings.set(Settings::IntegrationMode, c.integrationMode);
        settings.set(Settings::SyncOutMode, 4);
        settings.set(Settings::SyncOutEnable, false);
        settings.set(Settings::IntegrationControl, 7);
        // The returned block is ignored; only the values stored back into the settings are
        // checked.
        settings.toBlock(c.model, {c.firmwareMajor, 0});
        EXPECT_EQ(settings.get(Settings::SyncOutMode), QVariant(c.syncOutMode));
        EXPECT_EQ(settings.get(Settings::SyncOutEnable), QVariant(c.syncOutEnable));
        EXPECT_EQ(settings.get(Settings::IntegrationControl), QVariant(c.control));
    }
}

TEST(ProcessSettingsBlock, OtherModelsDoNotRewrite)
{
    // 13/1 has a block but no rewrite: control 7 and sync-out 0 stay as they were.
    Settings settings;
    settings.set(Settings::IntegrationMode, 1);
    settings.set(Settings::IntegrationControl, 7);
    settings.toBlock({13, 1}, {2, 0});
    EXPECT_EQ(settings.readInt(Settings::SyncOutMode), 0);
    EXPECT_EQ(settings.readInt(Settings::IntegrationControl), 7);
}

TEST(ProcessSettingsDefaults, AreStoredWithTheirTypes)
{
    const Settings settings;
    // One entry per id from 0 to 16 in id order; comparing the variant types as well catches a
    // value stored as int where ids 7, 9 and 16 expect bool.
    const QVariant expected[] = {0, 1, 0, 10, 1, 1000, 0, true, 0, false, 2, 0, 0, 1, 0, 3, false};
    ASSERT_EQ(settings.values().size(), 17);
    for (int id = 0; id < 17; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(settings.get(id), expected[id]);
        EXPECT_EQ(settings.get(id).type(), expected[id].type());
    }
}

TEST(DelayBlock, IsTheDelayAsLittleEndian32Bits)
{
    struct Case
    {
        QVariant delay;
        const char* expected;
    };
    // Worked values: 100000 = 0x000186A0 goes out as A0 86 01 00 and -1 as four FF bytes, while an
    // unset delay and the text abc both give zeros.
    const Case cases[] = {
        {QVariant(), "00000000"},
        {0, "00000000"},
        {100000, "A0860100"},
        {-1, "FFFFFFFF"},
        {QStringLiteral("abc"), "00000000"},
    };
    for (const Case& c : cases) {
        TrevokDriverDelaySettings delay;
        // An invalid QVariant marks the case that leaves the delay at its default instead of
        // setting it.
        if (c.delay.isValid())
            delay.set(TrevokDriverDelaySettings::TriggerDelay, c.delay);
        EXPECT_EQ(hexText(delay.toBlock()), hexText(hexBytes(c.expected))) << c.delay.toString().toStdString();
    }
}

TEST(TestModeByte, FollowsModelAndFirmware)
{
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        int select;
        bool flagA;
        bool flagB;
        int expected;
    };
    // In these rows, 18/1 firmware 5 and 8 and 18/2 put the select value in the low bits with flag
    // A at 0x08 and flag B at 0x10, so 4 + 8 + 16 = 0x1C, and select 5 gives 0; 18/1 firmware 4
    // puts flag A at 0x04 (3 + 4 = 0x07) and gives 0 for select 4; firmware 2, model 33 and model
    // 5 drop flag B, model 5 gives 0 for select 2, and model 20 gives 0.
    const Case cases[] = {
        {{18, 1}, 5, 4, true, true, 0x1C},
        {{18, 1}, 8, 5, false, false, 0x00},
        {{18, 2}, 9, 2, false, true, 0x12},
        {{18, 2}, 6, 0, true, false, 0x08},
        {{18, 1}, 4, 3, true, false, 0x07},
        {{18, 1}, 4, 4, false, false, 0x00},
        {{18, 1}, 2, 1, false, true, 0x01},
        {{33, 1}, 1, 4, true, true, 0x0C},
        {{33, 1}, 1, 5, false, false, 0x00},
        {{5, 1}, 2, 1, true, true, 0x01},
        {{5, 1}, 2, 2, false, false, 0x00},
        {{20, 1}, 1, 3, true, true, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor
                                        << " select " << c.select);
        TrevokDriverTestMode testMode;
        testMode.set(TrevokDriverTestMode::TestModeSelect, c.select);
        testMode.set(TrevokDriverTestMode::TestModeFlagA, c.flagA);
        testMode.set(TrevokDriverTestMode::TestModeFlagB, c.flagB);
        EXPECT_EQ(testMode.toByte(c.model, {c.firmwareMajor, 0}), c.expected);
    }
}

TEST(TestModeByte, DefaultsGiveZeroForEveryModel)
{
    // Default select and flags must give 0 for every listed model with firmware majors 1 to 9,
    // including pairs that have no process-settings block.
    const TrevokDriverTestMode testMode;
    const USBModelPair models[] = {{5, 1}, {11, 1}, {12, 1}, {13, 1}, {18, 1}, {18, 2}, {20, 1}, {24, 1}, {33, 1}};
    for (const USBModelPair& model : models) {
        for (int major = 1; major <= 9; ++major)
            EXPECT_EQ(testMode.toByte(model, {major, 0}), 0) << model.type << "/" << model.variant << " " << major;
    }
}

} // namespace
