// The example bench through the exported facade: two cameras and a
// photodiode unit in synchronised integration give the same results and
// unit values through emulated USB devices as on the virtual bus.
#include "SimBench.h"
#include "SimBenchFile.h"
#include "SimFtdiBus.h"
#include "SimUsbTestbed.h"
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"
#include "USBLibFtdiBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The four series of one run; vectors compare element by element with exact equality, so the
// emulated run must give bit-identical doubles to pass.
struct Measured
{
    std::vector<double> spectrum;
    std::vector<double> depthProfile;
    std::vector<double> unitChannel1;
    std::vector<double> unitChannel2;
};

// Runs the example bench and script once: with emulated set, the bus chips appear as USB devices
// reached through the libftdi backend, otherwise the bus itself is the installed backend. On an
// exception the failure is recorded and the fields stay empty.
Measured measureExampleBench(bool emulated)
{
    SimBenchFile description;
    QString message;
    EXPECT_TRUE(SimBenchFile::read(QStringLiteral(TREVOK_SOURCE_DIR "/examples/bench/demo.json"), &description,
                                   &message))
        << message.toStdString();
    SimBench bench(description);
    // Lives to the end of the function, so the emulated devices stay present until after the
    // registry is cleared.
    std::unique_ptr<SimUsbTestbed> testbed;
    if (emulated) {
        testbed = std::make_unique<SimUsbTestbed>(bench.bus());
        USBFtdiBackendRegistry::install(std::make_shared<USBLibFtdiBackend>());
    } else {
        USBFtdiBackendRegistry::install(bench.bus());
    }
    Measured measured;
    try {
        TrevokLibDocument document;
        document.initialiseScript(TREVOK_SOURCE_DIR "/examples/scripts/demo.xml");
        document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
        document.setScanCount(40);
        document.runMeasurement();
        measured.spectrum = document.getResult(0);
        measured.depthProfile = document.getResult(1);
        measured.unitChannel1 = document.getPDValues(1, 1);
        measured.unitChannel2 = document.getPDValues(1, 2);
        document.close();
    } catch (const TrevokLibException& exception) {
        ADD_FAILURE() << (emulated ? "emulated: " : "virtual: ") << exception.getDescription();
    }
    // Reached after success and after a caught exception alike, so the second run never finds the
    // first one's backend installed.
    USBFtdiBackendRegistry::install(nullptr);
    return measured;
}

TEST(UsbEmulationFacadeTest, TheExampleBenchMeasuresAsOnTheVirtualBus)
{
    // Cleared so that neither run takes that variable from the environment.
    unsetenv("TREVOK_SIMULATION");
    const Measured direct = measureExampleBench(false);
    const Measured emulated = measureExampleBench(true);
    // Only the direct run is sized; an emulated run that came back empty then fails the equality
    // checks rather than passing as two empty vectors.
    ASSERT_EQ(2048u, direct.spectrum.size());
    EXPECT_EQ(direct.spectrum, emulated.spectrum);
    EXPECT_EQ(direct.depthProfile, emulated.depthProfile);
    // The unit's values are the run's 40, however long the cameras take to stop.
    EXPECT_EQ(direct.unitChannel1.size(), 40u);
    EXPECT_EQ(direct.unitChannel1, emulated.unitChannel1);
    EXPECT_EQ(direct.unitChannel2, emulated.unitChannel2);
}

} // namespace
