#include "ScriptTestSupport.h"

#include "TrevokDriverBackgroundSubtractPreprocessor.h"
#include "TrevokDriverCalibratePreprocessor.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverIFFTPreprocessor.h"

#include <gtest/gtest.h>

namespace {

struct MessageCase
{
    const char* name;
    const char* body;
    const char* expected;
};

class PreprocessorScriptNodeMessages : public ::testing::TestWithParam<MessageCase>
{
};

// The empty list on camera 1 shows that a refused element adds nothing there, even though several
// rows name camera 1 and fail only on a later attribute.
TEST_P(PreprocessorScriptNodeMessages, FailsWithItsMessageAndLine)
{
    const LoadedScript loaded = loadScript(scriptAround(QString::fromUtf8(GetParam().body)));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QString::fromUtf8(GetParam().expected));
    EXPECT_TRUE(loaded.document->camera(1).preprocessors().empty());
}

// The rows fix the order of checks. Camera is checked before type, so an element with neither
// reports camera. The camera value is parsed as an integer before it is looked up. Type names
// match case by case. The boolean message names the bad value, not the attribute.
const MessageCase preprocessorMessages[] = {
    {"MissingCameraBeforeType", R"(<preprocessor/>)", R"(Missing attribute "camera" (5))"},
    {"MissingType", R"(<preprocessor camera="1"/>)", R"(Missing attribute "type" (5))"},
    {"CameraNotInteger", R"(<preprocessor camera="one" type="calibrate"/>)", R"(Invalid parameter for "camera" (5))"},
    {"CameraUndefined", R"(<preprocessor camera="3" type="calibrate"/>)", R"(Camera "3" not defined (5).)"},
    {"TypeIsCaseSensitive", R"(<preprocessor camera="1" type="Calibrate"/>)", R"(Preprocessor "Calibrate" is unknown (5).)"},
    {"IfftInterpolateNotBoolean", R"(<preprocessor camera="1" type="ifft" interpolate="maybe"/>)",
     R"(Invalid value for "maybe" (5). Expected "true", "1", "false" or "0".)"},
    // Elements are read in order: a camera defined further down is not there yet.
    {"CameraDefinedBelow",
     "<preprocessor camera=\"3\" type=\"ifft\"/>\n<camera serial=\"KWBP005010003\" number=\"3\"/>",
     R"(Camera "3" not defined (5).)"},
};

// The lambda turns each row's name into the test's suffix, for example
// Preprocessor/PreprocessorScriptNodeMessages.FailsWithItsMessageAndLine/CameraUndefined; the
// names must stay unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Preprocessor, PreprocessorScriptNodeMessages, ::testing::ValuesIn(preprocessorMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreprocessorScriptNode, ChildNodesOfAnyKindAreRefused)
{
    // A blank child is dropped by the parser; a comment or text is a child node.
    for (const char* child : {"<!-- x -->", "text", "<b/>"}) {
        // Tags each failure below with the child text that caused it.
        SCOPED_TRACE(child);
        const LoadedScript loaded =
            loadScript(scriptAround(QStringLiteral("<preprocessor camera=\"1\" type=\"calibrate\">%1</preprocessor>")
                                        .arg(QString::fromUtf8(child))));
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.message, QStringLiteral("Invalid number of child nodes (5)."));
    }
    // Whitespace alone loads, so each refusal above comes from the child node and not from the
    // element itself.
    const LoadedScript blank =
        loadScript(scriptAround(R"(<preprocessor camera="1" type="calibrate"> </preprocessor>)"));
    EXPECT_TRUE(blank.ok) << blank.message.toStdString();
}

TEST(PreprocessorScriptNode, AppendsToTheNamedCameraInScriptOrder)
{
    // Five elements for camera 2. The ifft without interpolate is expected to interpolate, so the
    // default is true, while interpolate="0" turns it off.
    const LoadedScript loaded = loadScript(scriptAround(R"(<preprocessor camera="2" type="calibrate"/>
<preprocessor camera="2" type="subtract_background"/>
<preprocessor camera="2" type="ifft" interpolate="0"/>
<preprocessor camera="2" type="ifft"/>
<preprocessor camera="2" type="calibrate" interpolate="whatever"/>)"));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    // The camera attribute alone routes each element, so camera 1 gets none of them.
    EXPECT_TRUE(loaded.document->camera(1).preprocessors().empty());

    const auto& preprocessors = loaded.document->camera(2).preprocessors();
    ASSERT_EQ(preprocessors.size(), 5u);
    // Casting each index to its concrete type shows the list keeps script order: calibrate,
    // background, ifft, ifft, calibrate.
    const auto* calibrate = dynamic_cast<TrevokDriverCalibratePreprocessor*>(preprocessors[0].get());
    ASSERT_NE(calibrate, nullptr);
    // Each preprocessor carries the number from its camera attribute.
    EXPECT_EQ(calibrate->cameraNumber(), 2);
    const auto* background = dynamic_cast<TrevokDriverBackgroundSubtractPreprocessor*>(preprocessors[1].get());
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->cameraNumber(), 2);
    const auto* plainIfft = dynamic_cast<TrevokDriverIFFTPreprocessor*>(preprocessors[2].get());
    ASSERT_NE(plainIfft, nullptr);
    EXPECT_FALSE(plainIfft->interpolates());
    const auto* interpolatingIfft = dynamic_cast<TrevokDriverIFFTPreprocessor*>(preprocessors[3].get());
    ASSERT_NE(interpolatingIfft, nullptr);
    EXPECT_TRUE(interpolatingIfft->interpolates());
    // "interpolate" means nothing to other types and is not read.
    EXPECT_NE(dynamic_cast<TrevokDriverCalibratePreprocessor*>(preprocessors[4].get()), nullptr);
}

} // namespace
