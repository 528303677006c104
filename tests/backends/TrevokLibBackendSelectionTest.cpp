// The environment chooses the backend; a choice that cannot be had makes
// every device look-up fail with the variable, its value and the cause.
#include "BackendEnvironment.h"
#include "TrevokLibDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

using testing::HasSubstr;

// The same example bench and script serve every test, and the script's camera look-up asks for
// KWBP012010001, which the expected descriptions rely on.
const std::string DemoBench = TREVOK_SOURCE_DIR "/examples/bench/demo.json";
const std::string DemoScript = TREVOK_SOURCE_DIR "/examples/scripts/demo.xml";

// Each test calls choose() before it touches TrevokLibDocument, so the backend registry is rebuilt
// from the variables just set; the inherited TearDown clears them and installs the registry
// afresh.
class TrevokLibBackendSelectionTest : public BackendEnvironment
{
protected:
    // What a script's camera look-up and the instrument listing say.
    void expectLookUpsFail(const std::string& expected)
    {
        // Both look-up paths must throw DeviceOpenFailed instead of returning; ADD_FAILURE records
        // the case where a call returned normally.
        try {
            TrevokLibDocument document;
            document.initialiseScript(DemoScript);
            ADD_FAILURE() << "initialiseScript found the cameras";
        } catch (const TrevokLibException& exception) {
            EXPECT_EQ(TrevokLibException::DeviceOpenFailed, exception.getErrorCode());
            // The script's camera serial is named first, then the backend's reason, which the next
            // check finds as a substring.
            EXPECT_THAT(exception.getDescription(), HasSubstr("KWBP012010001 was not found"));
            EXPECT_THAT(exception.getDescription(), HasSubstr(expected));
        }
        // listInstruments is static and needs no document, yet it must carry the same reason as
        // the script's look-up.
        try {
            TrevokLibDocument::listInstruments();
            ADD_FAILURE() << "listInstruments found instruments";
        } catch (const TrevokLibException& exception) {
            EXPECT_EQ(TrevokLibException::DeviceOpenFailed, exception.getErrorCode());
            EXPECT_THAT(exception.getDescription(), HasSubstr(expected));
        }
    }
};

// One environment that leaves no usable backend: a name for SCOPED_TRACE, the variables choose()
// sets, and a substring every failure description must contain.
struct UnavailableCase
{
    const char* name;
    BackendEnvironment::Assignments assignments;
    std::string expected;
};

// Covers three ways of failing: a backend name that is unknown, a D2XX path that does not exist,
// and a library that loads but lacks FT_CreateDeviceInfoList.
TEST_F(TrevokLibBackendSelectionTest, ABackendThatCannotBeHadIsNamedByEveryLookUp)
{
    const std::vector<UnavailableCase> cases = {
        {"unknown backend", {{"TREVOK_FTDI_BACKEND", "serial"}},
         "TREVOK_FTDI_BACKEND is \"serial\", which names no FTDI backend: use libftdi or d2xx"},
        {"D2XX library missing",
         {{"TREVOK_FTDI_BACKEND", "d2xx"}, {"TREVOK_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"}},
         "TREVOK_FTDI_BACKEND is \"d2xx\", but the D2XX library /nonexistent/libftd2xx.so (TREVOK_D2XX_LIBRARY) "
         "could not be loaded: /nonexistent/libftd2xx.so: cannot open shared object file"},
        // A shared library that every process has, without the D2XX functions.
        {"not a D2XX library", {{"TREVOK_FTDI_BACKEND", "d2xx"}, {"TREVOK_D2XX_LIBRARY", "libm.so.6"}},
         "TREVOK_FTDI_BACKEND is \"d2xx\", but the D2XX library libm.so.6 (TREVOK_D2XX_LIBRARY) could not be "
         "loaded: libm.so.6 has no function FT_CreateDeviceInfoList"},
    };
    // choose() clears the previous case's variables first, so a TREVOK_D2XX_LIBRARY from one case
    // cannot reach the next.
    for (const UnavailableCase& unavailable : cases) {
        SCOPED_TRACE(unavailable.name);
        choose(unavailable.assignments);
        expectLookUpsFail(unavailable.expected);
    }
}

TEST_F(TrevokLibBackendSelectionTest, WithoutTheVendorLibraryD2xxSaysWhatToInstall)
{
    // The default library name is probed first; if it loads, the probe handle is closed and the
    // test is skipped, since its expected text holds only when the library is absent.
    if (void* installed = dlopen("libftd2xx.so", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(installed);
        GTEST_SKIP() << "this machine has the D2XX library";
    }
    // Without TREVOK_D2XX_LIBRARY the default name libftd2xx.so is tried, and the description adds
    // what to install.
    choose({{"TREVOK_FTDI_BACKEND", "d2xx"}});
    expectLookUpsFail("TREVOK_FTDI_BACKEND is \"d2xx\", but the D2XX library libftd2xx.so could not be loaded: "
                      "libftd2xx.so: cannot open shared object file: No such file or directory (install FTDI's "
                      "D2XX driver, or name the library with TREVOK_D2XX_LIBRARY)");
}

TEST_F(TrevokLibBackendSelectionTest, TheSimulatedBenchWinsOverTheBackendName)
{
    // An unknown backend name beside TREVOK_SIMULATION still lists the demo bench's three
    // instruments, so the simulated bench takes precedence over the name.
    choose({{"TREVOK_SIMULATION", DemoBench}, {"TREVOK_FTDI_BACKEND", "serial"}});
    EXPECT_EQ(3u, TrevokLibDocument::listInstruments().size());
}

TEST_F(TrevokLibBackendSelectionTest, ABenchFileThatCannotBeReadIsNamed)
{
    // For a bench file that cannot be read, the description only has to contain its path.
    choose({{"TREVOK_SIMULATION", "/nonexistent/bench.json"}});
    expectLookUpsFail("/nonexistent/bench.json");
}

} // namespace
