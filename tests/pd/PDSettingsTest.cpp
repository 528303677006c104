// The bytes of the photodiode unit's settings commands and the unit's
// command table.
#include "TrevokPDDriverCommRequest.h"
#include "TrevokPDDriverProcessSettings.h"
#include "TrevokPDDriverTriggerLevelSettings.h"

#include <QByteArray>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Produces space-separated lower-case hex, so a failing payload prints in the same form as the
// expected strings.
std::string hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

using Settings = TrevokPDDriverProcessSettings;
using Trigger = TrevokPDDriverTriggerLevelSettings;

} // namespace

TEST(PDProcessSettings, PayloadFromProperties)
{
    struct Case
    {
        const char* name;
        std::function<void(Settings&)> change;
        const char* expected;
    };
    // Each case changes properties of a default Settings and compares the whole payload. Traced
    // from these cases: byte 0 is Active, bytes 1-2 are the window little-endian (0x1234 gives "34
    // 12", the text "10" gives "0a 00"), byte 3 is the scaling selector, byte 4 the high-gain
    // bits, byte 5 the enabled-channel bits and byte 6 the option bits. Bytes 7-10 hold the rate
    // little-endian, so 1000000 gives "40 42 0f 00".
    const Case cases[] = {
        {"Defaults", [](Settings&) {}, "00 14 00 02 00 01 00 10 27 00 00"},
        {"ActiveAndWindow",
         [](Settings& s) {
             s.set(Settings::Active, true);
             s.set(Settings::Window, 0x1234);
         },
         "01 34 12 02 00 01 00 10 27 00 00"},
        {"HighGainBits",
         [](Settings& s) {
             s.set(Settings::Channel1HighGain, true);
             s.set(Settings::Channel2HighGain, true);
         },
         "00 14 00 02 03 01 00 10 27 00 00"},
        {"OnlyChannel2", [](Settings& s) {
             s.set(Settings::Channel1Enabled, false);
             s.set(Settings::Channel2Enabled, true);
             s.set(Settings::Channel2HighGain, true);
         },
         "00 14 00 02 02 02 00 10 27 00 00"},
        {"OptionBits",
         [](Settings& s) {
             s.set(Settings::Option1, true);
             s.set(Settings::Option2, true);
         },
         "00 14 00 02 00 01 03 10 27 00 00"},
        {"RateOfARun", [](Settings& s) { s.set(Settings::Rate, 1000000); }, "00 14 00 02 00 01 00 40 42 0f 00"},
        {"RateAboveIntRange", [](Settings& s) { s.set(Settings::Rate, 0xFFFFFFFFu); },
         "00 14 00 02 00 01 00 ff ff ff ff"},
        // Stored as text, as the property rules allow.
        {"WindowAsText", [](Settings& s) { s.set(Settings::Window, QStringLiteral("10")); },
         "00 0a 00 02 00 01 00 10 27 00 00"},
        {"ScalingSelector", [](Settings& s) { s.set(Settings::Scaling, 1); }, "00 14 00 01 00 01 00 10 27 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        c.change(settings);
        const QByteArray payload = settings.toPayload();
        // Every payload is PayloadLength bytes long, here 11, whatever properties were set. A rate
        // above the int range still fills exactly the four rate bytes.
        EXPECT_EQ(payload.size(), Settings::PayloadLength);
        EXPECT_EQ(hex(payload), c.expected);
    }
}

// Selector 1 gives prefactor 4, selector 2 gives 2, and any other value, including 3 and
// negatives, gives 1. The averaged sample values are multiplied by this prefactor.
TEST(PDProcessSettings, ScalingSelectorGivesThePrefactor)
{
    const struct
    {
        int selector;
        double prefactor;
    } cases[] = {{1, 4.0}, {2, 2.0}, {0, 1.0}, {3, 1.0}, {-1, 1.0}};
    for (const auto& c : cases) {
        Settings settings;
        settings.set(Settings::Scaling, c.selector);
        EXPECT_EQ(settings.scalingPrefactor(), c.prefactor) << c.selector;
    }
}

TEST(PDTriggerLevelSettings, PayloadInFiveMillivoltSteps)
{
    struct Case
    {
        QVariant first;
        QVariant second;
        bool flag;
        const char* expected;
    };
    // Each threshold is cut to whole millivolts, taken modulo 65536, divided by 5 with the
    // remainder dropped, and written little-endian. So 500 gives 100 ("64 00"), 52 gives 10, 3000
    // gives 600 ("58 02"), 2999.9 becomes 2999 and then 599 ("57 02"), and 65539 becomes 3 and
    // then 0. The last byte is 04 when the flag is set and 00 otherwise.
    const Case cases[] = {
        {500.0, 500.0, false, "64 00 64 00 00"},
        {1000.0, 1000.0, false, "c8 00 c8 00 00"},
        {52.0, 52.0, false, "0a 00 0a 00 00"},
        {3000.0, 50.0, true, "58 02 0a 00 04"},
        // Fractions of a millivolt are dropped before the division.
        {54.9, 2999.9, false, "0a 00 57 02 00"},
        // Taken to 16 bits first: 65540 mV is 4 mV.
        {65540, 65539, false, "00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Trigger trigger;
        trigger.set(Trigger::FirstThreshold, c.first);
        trigger.set(Trigger::SecondThreshold, c.second);
        trigger.set(Trigger::TriggerFlag, c.flag);
        const QByteArray payload = trigger.toPayload();
        EXPECT_EQ(payload.size(), Trigger::PayloadLength);
        EXPECT_EQ(hex(payload), c.expected);
    }
}

// Both thresholds default to 500 and the flag defaults to off. Reserved104 and Reserved105 are
// readable properties, but changing them leaves the payload the same byte for byte.
TEST(PDTriggerLevelSettings, DefaultsAndPropertiesOutsideThePayload)
{
    Trigger trigger;
    EXPECT_EQ(trigger.readDouble(Trigger::FirstThreshold), 500.0);
    EXPECT_EQ(trigger.readDouble(Trigger::SecondThreshold), 500.0);
    EXPECT_FALSE(trigger.readBool(Trigger::TriggerFlag));
    EXPECT_FALSE(trigger.readBool(Trigger::Reserved104));
    EXPECT_EQ(trigger.readInt(Trigger::Reserved105), 0);
    const QByteArray before = trigger.toPayload();
    trigger.set(Trigger::Reserved104, true);
    trigger.set(Trigger::Reserved105, 77);
    EXPECT_EQ(hex(trigger.toPayload()), hex(before));
}

TEST(PDCommRequest, ReplyLengthsPerCommand)
{
    const struct
    {
        unsigned char command;
        int length;
    } cases[] = {{32, 0}, {33, 0}, {34, 0}, {35, 0}, {36, 0}, {37, 0}, {38, 0},
                 {64, 11}, {65, 4}, {66, 5}, {67, 4}, {68, 9}};
    // Commands 32 to 38 expect no reply bytes, while 64 to 68 expect 11, 4, 5, 4 and 9. The values
    // just outside both ranges, and 0 and 255, are not known commands.
    for (const auto& c : cases) {
        const TrevokPDDriverCommRequest request(c.command);
        EXPECT_EQ(request.expectedLength(), c.length) << int(c.command);
        EXPECT_EQ(request.command(), c.command);
        EXPECT_TRUE(request.isCommand(c.command));
        EXPECT_FALSE(request.isRaw());
    }
    for (unsigned char unknown : {0, 31, 39, 63, 69, 255})
        EXPECT_FALSE(TrevokPDDriverCommRequest::isKnownCommand(unknown)) << int(unknown);
}

TEST(PDCommRequest, KeepsItsPayload)
{
    // The payload passed in comes back unchanged, and a request built from a command alone has an
    // empty payload.
    const TrevokPDDriverCommRequest request(TrevokPDDriverCommRequest::SetTriggerLevel, QByteArray("\x01\x02", 2));
    EXPECT_EQ(hex(request.payload()), "01 02");
    EXPECT_TRUE(TrevokPDDriverCommRequest(TrevokPDDriverCommRequest::Start).payload().isEmpty());
}

TEST(PDCommRequest, ReturnCodesTranslate)
{
    const struct
    {
        unsigned char status;
        bool ok;
        const char* text;
    } cases[] = {
        {0, true, "Success"},
        {1, false, "Instruction was not recognised by target device"},
        {2, false, "Target device is busy"},
        {32, false, "Device is busy"},
        {3, false, "Instruction stream was corrupted (unexpected return value [3])"},
        {255, false, "Instruction stream was corrupted (unexpected return value [255])"},
    };
    // Among these, status 0 is the only success. Statuses 1, 2 and 32 have their own texts, and
    // any other value is reported as a corrupted stream with the value in brackets. Every failure
    // carries code 2.
    const TrevokPDDriverCommRequest request(TrevokPDDriverCommRequest::Start);
    for (const auto& c : cases) {
        const USBResult result = request.checkStatus(c.status);
        EXPECT_EQ(result.isOk(), c.ok) << int(c.status);
        if (!c.ok) {
            EXPECT_EQ(result.text().toStdString(), c.text);
            EXPECT_EQ(result.code(), 2);
        }
    }
}
