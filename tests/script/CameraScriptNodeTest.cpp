/*
 * Checks how camera elements in a script become cameras and how they are rejected. A parameterised
 * suite loads one bad camera element at a time and compares the exact message and line. The order
 * of the cases also pins down which attribute is checked first: serial before number. Further
 * tests load valid cameras and check the parsed number, serial, master flag, reverse, binning and
 * gain, and that several cameras are listed by number.
 */
#include "ScriptTestSupport.h"

#include "TrevokDriverCamera.h"

#include <gtest/gtest.h>

namespace {

// One rejected camera element: test name, script text and the exact expected message.
struct MessageCase
{
    const char* name;
    const char* body;
    const char* expected;
};

class CameraScriptNodeMessages : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(CameraScriptNodeMessages, FailsWithItsMessageAndLine)
{
    const LoadedScript loaded = loadScript(scriptAround(QString::fromUtf8(GetParam().body)));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QString::fromUtf8(GetParam().expected));
}

// scriptAround's own cameras take numbers 1 and 2, so number "3" is free and "2" is a duplicate. A
// serial that matches one of theirs is a duplicate too.
const MessageCase cameraMessages[] = {
    {"ChildNode", R"(<camera serial="KWBP005010003" number="3"><!-- x --></camera>)", "Invalid number of child nodes (5)."},
    {"MissingSerialBeforeNumber", R"(<camera/>)", R"(Missing attribute "serial" (5))"},
    {"MissingNumber", R"(<camera serial="KWBP005010003"/>)", R"(Missing attribute "number" (5))"},
    {"SerialBeforeNumber", R"(<camera serial="KWXP005010003" number="x"/>)",
     R"(Invalid camera serial number "KWXP005010003" (5).)"},
    {"ShortSerial", R"(<camera serial="KWBP0050" number="3"/>)", R"(Invalid camera serial number "KWBP0050" (5).)"},
    {"NumberNotInteger", R"(<camera serial="KWBP005010003" number="3a"/>)", R"(Invalid parameter for "number" (5))"},
    {"NumberFraction", R"(<camera serial="KWBP005010003" number="1.5"/>)", R"(Invalid parameter for "number" (5))"},
    {"NumberTaken", R"(<camera serial="KWBP005010003" number="2"/>)", R"(Camera "2" already defined (5).)"},
    // The serial is compared as a serial number, not as text, and quoted in its own form.
    {"SerialTaken", R"(<camera serial="kwbp011010002" number="3"/>)", R"(Camera "KWBP011010002" already defined (5).)"},
    {"WildcardMatchesSerial", R"(<camera serial="KWBP01101XXXX" number="3"/>)",
     R"(Camera "KWBP01101XXXX" already defined (5).)"},
    {"MasterYes", R"(<camera serial="KWBP005010003" number="3" master="yes"/>)",
     R"(Invalid value for "yes" (5). Expected "true", "1", "false" or "0".)"},
    {"ReverseTwo", R"(<camera serial="KWBP005010003" number="3" reverse="2"/>)",
     R"(Invalid value for "2" (5). Expected "true", "1", "false" or "0".)"},
    // Script text that looks like a message placeholder is quoted as written.
    {"PlaceholderInValue", R"(<camera serial="KWBP005010003" number="3" master="%1%2"/>)",
     R"(Invalid value for "%1%2" (5). Expected "true", "1", "false" or "0".)"},
    {"GainUpperCase", R"(<camera serial="KWBP005010003" number="3" gain="HI"/>)",
     R"(Invalid value for "HI" (5). Consult the documentation vor valid values.)"},
    {"BinningNotInteger", R"(<camera serial="KWBP005010003" number="3" binning="2x"/>)",
     R"(Invalid value for "binning" (5).)"},
    {"BinningNegative", R"(<camera serial="KWBP005010003" number="3" binning="-1"/>)",
     R"(Value out of range for "binning" (5).)"},
    {"PhotodiodeSerial", R"(<camera serial="KWBP006010003" number="3"/>)", "Unsupported/Unknown camera device ID (5)."},
    {"UnknownType", R"(<camera serial="KWBP099010003" number="3"/>)", "Unsupported/Unknown camera device ID (5)."},
    // Qt's DOM gives attributes no line: the element's line is the line on
    // which its start tag ends.
    {"AttributeLineIsTheElementsLine", "<camera serial=\"KWBP005010003\"\n        number=\"x\"\n/>",
     R"(Invalid parameter for "number" (7))"},
};

// Generated tests are named after MessageCase::name, for example
// Camera/CameraScriptNodeMessages.ShortSerial.
INSTANTIATE_TEST_SUITE_P(Camera, CameraScriptNodeMessages, ::testing::ValuesIn(cameraMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Loads a script whose only content is this one camera, without scriptAround, so the camera list
// holds just its number. Defaults are: not master, not reversed, binning 0, low gain and no
// preprocessors.
TEST(CameraScriptNode, BuildsTheCameraFromItsAttributes)
{
    struct Case
    {
        const char* attributes;
        int number;
        bool master;
        bool reverse;
        int binning;
        bool highGain;
    };
    // gain accepts lowercase "hi" and "lo" only, since "HI" is rejected above, while the boolean
    // attributes ignore case.
    const Case cases[] = {
        {R"(number="3")", 3, false, false, 0, false},
        {R"(number="4" master="TRUE" reverse="1" gain="hi" binning="2")", 4, true, true, 2, true},
        {R"(number="5" master="False" reverse="0" gain="lo" binning="0")", 5, false, false, 0, false},
        // Camera numbers have no range.
        {R"(number="-7")", -7, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const LoadedScript loaded =
            loadScript(QStringLiteral("<config><camera serial=\"KWBP018020042\" %1/></config>").arg(c.attributes));
        ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
        ASSERT_EQ(loaded.document->cameraNumbers(), QList<int>{c.number});
        const TrevokDriverCamera& camera = loaded.document->camera(c.number);
        EXPECT_EQ(camera.cameraNumber(), c.number);
        EXPECT_EQ(camera.serialNumber().toText(), QStringLiteral("KWBP018020042"));
        EXPECT_EQ(camera.isMaster(), c.master);
        EXPECT_EQ(camera.reverse(), c.reverse);
        EXPECT_EQ(camera.binning(), c.binning);
        EXPECT_EQ(camera.highGain(), c.highGain);
        EXPECT_TRUE(camera.preprocessors().empty());
    }
}

TEST(CameraScriptNode, AcceptsEveryCameraTypeWhateverTheVariant)
{
    // Each listed type code in a KWAH serial with an XXXX tail must load, even though the other
    // tests use KWBP serials.
    for (const char* type : {"005", "011", "012", "013", "018", "020", "024", "033"}) {
        SCOPED_TRACE(type);
        const LoadedScript loaded =
            loadScript(QStringLiteral("<config><camera serial=\"KWAH%1\" number=\"1\"/></config>")
                           .arg(QLatin1String(type) + QLatin1String("07XXXX")));
        EXPECT_TRUE(loaded.ok) << loaded.message.toStdString();
        EXPECT_TRUE(loaded.document->hasCamera(1));
    }
}

// Camera 0 joins scriptAround's cameras 1 and 2. cameraNumbers lists them in ascending order, and
// only camera 1 is master.
TEST(CameraScriptNode, SeveralCamerasAreKeptByNumber)
{
    const LoadedScript loaded = loadScript(scriptAround(R"(<camera serial="KWBP005010003" number="0"/>)"));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    EXPECT_EQ(loaded.document->cameraNumbers(), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(loaded.document->camera(1).isMaster());
    EXPECT_FALSE(loaded.document->camera(2).isMaster());
}

} // namespace
