// The "pd" script element and the photodiode entry lists, read into a plain
// driver document: the units the lists name are the ones the script built.
#include "QtTestPrinters.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverPD.h"
#include "TrevokDriverPDScriptNode.h"
#include "TrevokDriverScriptLoader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Holds the result of one load: the document the script was read into, whether loading succeeded
// and the loader's message. The document sits behind a unique_ptr, so a Loaded can be moved out of
// load but never copied.
struct Loaded
{
    std::unique_ptr<TrevokDriverDocument> document = std::make_unique<TrevokDriverDocument>();
    bool ok = false;
    QString message;
};

Loaded load(const QString& text)
{
    Loaded loaded;
    // loadText reports success through its return value and writes its text into message. Both are
    // kept, so a case can check the failure text and also what the document holds afterwards.
    loaded.ok = TrevokDriverScriptLoader::loadText(*loaded.document, text, loaded.message);
    return loaded;
}

// Line 2 defines unit 1 on both channels; the case's text starts on line 3.
QString scriptAround(const QString& body)
{
    return QStringLiteral("<config>\n"
                          "<pd serial=\"KWAP006010001\" number=\"1\" ch1=\"1\" ch2=\"1\"/>\n")
        + body + QStringLiteral("\n</config>\n");
}

struct MessageCase
{
    const char* name;
    const char* body;
    const char* expected;
};

class PDScriptNodeMessages : public ::testing::TestWithParam<MessageCase>
{
};

} // namespace

// Each case must fail with exactly its own text. The unit list still being just {1} shows that
// neither a rejected pd element nor a rejected calculation adds a unit.
TEST_P(PDScriptNodeMessages, FailsWithItsMessage)
{
    const Loaded loaded = load(scriptAround(QString::fromUtf8(GetParam().body)));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message.toStdString(), GetParam().expected);
    // What failed is not registered.
    EXPECT_EQ(loaded.document->pdNumbers(), QList<int>{1});
}

// Messages are compared character for character, so how each one ends (with or without a full
// stop, with or without a line number) is part of the rule. MissingSerialFirst and
// InvalidSerialBeforeNumber show that the serial is checked before the number. SerialTaken shows
// that serials match regardless of case and are reported in upper case. Trigger levels are
// reported cut to an integer: 3000.5 shows as 3000, 49.9 as 49, and 1e300 as 2147483647.
const MessageCase pdMessages[] = {
    {"ChildNode", R"(<pd serial="KWAP006010002" number="2" ch1="1"><!-- x --></pd>)",
     "Invalid number of child nodes (3)."},
    {"MissingSerialFirst", R"(<pd/>)", R"(Missing attribute "serial" (3))"},
    {"MissingNumber", R"(<pd serial="KWAP006010002" ch1="1"/>)", R"(Missing attribute "number" (3))"},
    {"InvalidSerialBeforeNumber", R"(<pd serial="KWAP0060" number="x"/>)",
     R"(Invalid camera serial number "KWAP0060" (3).)"},
    {"NumberNotInteger", R"(<pd serial="KWAP006010002" number="2.5" ch1="1"/>)",
     R"(Invalid parameter for "number" (3))"},
    // Its keys (number * 10 + channel) would not fit.
    {"NumberTooLargeForKeys", R"(<pd serial="KWAP006010002" number="214748364" ch1="1"/>)",
     R"(Invalid parameter for "number" (3))"},
    {"NumberTaken", R"(<pd serial="KWAP006010002" number="1" ch1="1"/>)", R"(PD "1" already defined (3).)"},
    {"SerialTaken", R"(<pd serial="kwap006010001" number="2" ch1="1"/>)",
     R"(PD "KWAP006010001" already defined (3).)"},
    {"NoChannel", R"(<pd serial="KWAP006010002" number="2"/>)", "No PD channels are enabled (3)."},
    {"ChannelYesIsOff", R"(<pd serial="KWAP006010002" number="2" ch1="yes"/>)", "No PD channels are enabled (3)."},
    {"HighGainEnablesNothing", R"(<pd serial="KWAP006010002" number="2" highgain1="1" highgain2="1"/>)",
     "No PD channels are enabled (3)."},
    {"TriggerLevelNotNumber", R"(<pd serial="KWAP006010002" number="2" ch1="1" triglevel="high"/>)",
     R"(Invalid parameter for "triglevel" (3))"},
    {"TriggerLevelAbove", R"(<pd serial="KWAP006010002" number="2" ch1="1" triglevel="3000.5"/>)",
     R"(Trigger level "3000" out of range. Must be in range [50 .. 3000] mV.)"},
    {"TriggerLevelBelow", R"(<pd serial="KWAP006010002" number="2" ch1="1" triglevel="49.9"/>)",
     R"(Trigger level "49" out of range. Must be in range [50 .. 3000] mV.)"},
    {"TriggerLevelHuge", R"(<pd serial="KWAP006010002" number="2" ch1="1" triglevel="1e300"/>)",
     R"(Trigger level "2147483647" out of range. Must be in range [50 .. 3000] mV.)"},
    {"WindowNotInteger", R"(<pd serial="KWAP006010002" number="2" ch1="1" window="1.5"/>)",
     R"(Invalid parameter for "window" (3))"},
    {"ElementLineIsWhereTheStartTagEnds", "<pd serial=\"KWAP006010002\"\n    number=\"2\"\n/>",
     "No PD channels are enabled (5)."},
    // Entry lists of calculations name the units built above.
    {"EntryListNothingButCommas", R"(<calculation pdgate=",," gatestate="1"><measurement camera="1"/></calculation>)",
     R"(No PD entries found ",," (3).)"},
    {"EntryWithoutChannel", R"(<calculation pdgate="1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD entry "1" (3).)"},
    {"EntryUnitNotNumber", R"(<calculation pdgate="x:1" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD number "x" (3))"},
    {"EntryChannelNotNumber", R"(<calculation pdgate="1:y" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Invalid PD channel number "y" (3))"},
    {"EntryChannelOutOfRange", R"(<calculation pdgate="1:3" gatestate="1"><measurement camera="1"/></calculation>)",
     R"(Channel number "3" is out of range (3).)"},
    {"UnitDefinedBelowIsUndefined",
     "<calculation pdgate=\"2:1\" gatestate=\"1\"><measurement camera=\"1\"/></calculation>\n"
     "<pd serial=\"KWAP006010002\" number=\"2\" ch1=\"1\"/>",
     R"(Undefined PD number "2" (3).)"},
};

// The last argument names each instance after its case, so a failure reads as
// PD/PDScriptNodeMessages.FailsWithItsMessage/NoChannel. Case names must therefore stay letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(PD, PDScriptNodeMessages, ::testing::ValuesIn(pdMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PDScriptNode, BuildsTheUnitFromItsAttributes)
{
    struct Case
    {
        const char* attributes;
        int number;
        QSet<int> enabled;
        QSet<int> highGain;
        bool hasTriggerLevel;
        double triggerLevel;
        int window;
    };
    // Absent attributes give window 10 and no trigger level. "1", "true", "TRUE" and "True" all
    // switch a flag on, "0" leaves it off, and window -3 is kept as written. A triglevel of 1234.5
    // keeps its fraction on the unit, although the range messages show an integer.
    const Case cases[] = {
        {R"(number="4" ch1="1")", 4, {0}, {}, false, 0.0, 10},
        {R"(number="5" ch2="TRUE" highgain2="True")", 5, {1}, {1}, false, 0.0, 10},
        {R"(number="6" ch1="true" ch2="1" highgain1="1" triglevel="3000" window="250")", 6, {0, 1}, {0}, true, 3000.0,
         250},
        {R"(number="7" ch1="1" ch2="0" triglevel="50" window="-3")", 7, {0}, {}, true, 50.0, -3},
        {R"(number="8" ch1="1" triglevel="1234.5")", 8, {0}, {}, true, 1234.5, 10},
        // Separate from camera numbers; negative numbers are numbers too.
        {R"(number="-2" ch1="1")", -2, {0}, {}, false, 0.0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // A camera with the same number is loaded alongside the unit, so each passing case shows
        // that camera numbers and PD numbers do not clash.
        const Loaded loaded =
            load(QStringLiteral("<config><camera serial=\"KWBP005010001\" number=\"%1\"/>"
                                "<pd serial=\"KWAP006010042\" %2/></config>")
                     .arg(c.number)
                     .arg(QString::fromUtf8(c.attributes)));
        ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
        ASSERT_EQ(loaded.document->pdNumbers(), QList<int>{c.number});
        const TrevokDriverPD& pd = loaded.document->pd(c.number);
        EXPECT_EQ(pd.pdNumber(), c.number);
        EXPECT_EQ(pd.serialNumber().toText(), QStringLiteral("KWAP006010042"));
        EXPECT_EQ(pd.enabledChannels(), c.enabled);
        // The document keeps its own enabled-channel set for each unit number, and that set must
        // agree with the unit's own.
        EXPECT_EQ(loaded.document->pdEnabledChannels(c.number), c.enabled);
        EXPECT_EQ(pd.highGainChannels(), c.highGain);
        EXPECT_EQ(pd.hasTriggerLevel(), c.hasTriggerLevel);
        // The level is compared only when one was given, because these cases fix no value for a
        // unit without a level.
        if (c.hasTriggerLevel) {
            EXPECT_EQ(pd.triggerLevel(), c.triggerLevel);
        }
        EXPECT_EQ(pd.window(), c.window);
    }
}

TEST(PDScriptNode, UnitsAreListedInAscendingNumber)
{
    const Loaded loaded = load(QStringLiteral("<config>"
                                              "<pd serial=\"KWAP006010003\" number=\"3\" ch1=\"1\"/>"
                                              "<pd serial=\"KWAP006010001\" number=\"1\" ch2=\"1\"/>"
                                              "<pd serial=\"KWAP006010002\" number=\"2\" ch1=\"1\"/>"
                                              "</config>"));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    // pdNumbers is sorted by number, not by the order in which the elements appear in the text.
    EXPECT_EQ(loaded.document->pdNumbers(), (QList<int>{1, 2, 3}));
}

TEST(PDScriptNode, EntryListsGiveKeysInTextOrder)
{
    TrevokDriverDocument document;
    QString message;
    ASSERT_TRUE(TrevokDriverScriptLoader::loadText(
        document,
        QStringLiteral("<config><pd serial=\"KWAP006010001\" number=\"1\" ch1=\"1\"/>"
                       "<pd serial=\"KWAP006010007\" number=\"7\" ch2=\"1\"/></config>"),
        message))
        << message.toStdString();
    const struct
    {
        const char* text;
        QList<int> keys;
    } cases[] = {
        {"1:1,,1:2", {10, 11}},
        {"7:2,1:1,7:2", {71, 10, 71}},
        {",1:2,", {11}},
        // The list names channels of defined units; whether the channel is
        // enabled is the run's concern.
        {"7:1", {70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString failure;
        // Keys are number * 10 + channel - 1, so "1:1" gives 10 and "7:2" gives 71. Empty entries
        // between commas are skipped, repeats are kept and the text order is kept. A successful
        // parse leaves failure empty.
        EXPECT_EQ(TrevokDriverPDScriptNode::parseEntryList(QString::fromUtf8(c.text), 9, document, failure), c.keys);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
}
