/*
 * Checks TrevokScriptOutline::read, which takes a script's XML text and reports its wavelength
 * range, its units in document order, and for each calculation whether its values lie over depth
 * bins and whether they are complex. Each parameterised case appends one calculation "x" after the
 * two defined in s_units, so the tested calculation is the third. This lets references point at
 * either earlier one. Text that cannot be read must give the default wavelengths and no
 * calculations.
 */
#include "TrevokScriptOutline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string script(const std::string& top, const std::string& body)
{
    // top is spliced into the config tag, so when it holds attributes it must start with a space.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE TrevokScript>\n<config" + top + ">\n" + body + "</config>\n";
}

struct Case
{
    const char* what;
    std::string calculation; // the expression of the last calculation
    // These are the expected values of the last calculation's depthBins and complexValues.
    bool depthBins;
    bool complexValues;
};

// Camera 1 plain, camera 2 behind an ifft preprocessor; "profile" is a
// real depth profile and "transform" a complex one, to refer to.
const std::string s_units = "<camera serial=\"kwbp012010001\" number=\"1\" master=\"1\"/>\n"
                            "<camera serial=\"KWBP018010002\" number=\"2\"/>\n"
                            "<pd serial=\"KWBP006010003\" number=\"7\" ch1=\"1\"/>\n"
                            "<preprocessor camera=\"1\" type=\"calibrate\"/>\n"
                            "<preprocessor camera=\"2\" type=\"ifft\"/>\n"
                            "<calculation name=\"profile\"><magnitude><measurement camera=\"2\"/></magnitude>"
                            "</calculation>\n"
                            "<calculation name=\"transform\"><measurement camera=\"1\" ifft=\"TRUE\"/></calculation>\n";

class ScriptOutlineCases : public testing::TestWithParam<Case>
{
};

TEST_P(ScriptOutlineCases, TellsDepthBinsAndComplexValuesAsTheLibraryComputesThem)
{
    const Case& c = GetParam();
    const TrevokScriptOutline outline = TrevokScriptOutline::read(
        script("", s_units + "<calculation name=\"x\">" + c.calculation + "</calculation>\n"));
    // Two calculations come from s_units and the third from the case.
    ASSERT_EQ(outline.calculations().size(), 3u);
    const TrevokScriptOutline::Calculation& last = outline.calculations().back();
    EXPECT_EQ(last.depthBins, c.depthBins);
    EXPECT_EQ(last.complexValues, c.complexValues);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ScriptOutlineCases,
    testing::Values(
        Case{"plain camera", "<measurement camera=\"1\"/>", false, false},
        Case{"ifft preprocessor", "<measurement camera=\"2\"/>", true, true},
        Case{"ifft of the measurement", "<measurement camera=\"1\" ifft=\"1\"/>", true, true},
        Case{"ifft flag off", "<measurement camera=\"1\" ifft=\"false\"/>", false, false},
        Case{"magnitude makes real", "<magnitude><measurement camera=\"2\"/></magnitude>", true, false},
        Case{"phase makes real", "<phase threshold=\"0.6\"><measurement camera=\"2\"/></phase>", true, false},
        Case{"arithmetic keeps complex",
             "<multiply><scalar value=\"2\"/><normalise pdnorm=\"7:1\"><measurement camera=\"2\"/></normalise>"
             "</multiply>",
             true, true},
        Case{"reference to a real profile",
             "<multiply><reference calculation=\"profile\"/><scalar value=\"0.5\"/></multiply>", true, false},
        Case{"reference to a transform", "<reference calculation=\"transform\"/>", true, true},
        Case{"reference to no calculation", "<reference calculation=\"missing\"/>", false, false}),
    [](const testing::TestParamInfo<Case>& info) {
        // Each non-alphanumeric character becomes '_', so "ifft flag off" becomes "ifft_flag_off".
        // gtest accepts only letters, digits and underscores in names, and the unsigned char cast
        // keeps isalnum defined for bytes above 127.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ScriptOutline, ReadsWavelengthsAndUnitsInTheirOrder)
{
    // "9.2e2" checks that exponent notation is read, giving 920.
    const TrevokScriptOutline outline = TrevokScriptOutline::read(script(" lambdamin=\"780\" lambdamax=\"9.2e2\"", s_units));
    EXPECT_EQ(outline.lambdaMin(), 780.0);
    EXPECT_EQ(outline.lambdaMax(), 920.0);
    ASSERT_EQ(outline.units().size(), 3u);
    // The serial written in lower case in s_units comes back in upper case.
    EXPECT_EQ(outline.units()[0].serialNumber, "KWBP012010001");
    EXPECT_EQ(outline.units()[1].number, 2);
    // The pd element becomes a photodiode unit, and its number 7 is kept as written.
    EXPECT_EQ(outline.units()[2].kind, TrevokScriptOutline::UnitKind::PhotodiodeUnit);
    EXPECT_EQ(outline.units()[2].number, 7);
    // Calculation "profile" reaches camera 2 through its magnitude element.
    EXPECT_EQ(outline.calculations()[0].cameras, (std::set<int>{2}));
}

TEST(ScriptOutline, AnUnreadableScriptGivesTheDefaults)
{
    // The three inputs are empty text, truncated XML, and a well-formed script whose lambdamin is
    // not a number. That last one must also give the default lambdaMax.
    for (const std::string& text : {std::string(), std::string("<config><camera"), script(" lambdamin=\"x\"", "")}) {
        const TrevokScriptOutline outline = TrevokScriptOutline::read(text);
        EXPECT_EQ(outline.lambdaMin(), TrevokScriptOutline::DefaultLambdaMin);
        EXPECT_EQ(outline.lambdaMax(), TrevokScriptOutline::DefaultLambdaMax);
        EXPECT_TRUE(outline.calculations().empty());
    }
}

} // namespace
