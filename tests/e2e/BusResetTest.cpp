// The bus-wide resets through the exported facade: every facade of the
// process is closed first, then each instrument restarts through its
// bootloader (or has its port reset), and the facades start over.
#include "E2eSupport.h"

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimInstrument.h"
#include "TrevokLibBackendSelection.h"
#include "USBFtdiBackendRegistry.h"

#include <QStringList>

namespace {

class BusReset : public BenchFixture
{
protected:
    void SetUp() override
    {
        // The bench has two cameras and a photodiode unit. Only the second camera has a nonzero
        // line rate and 1024 pixels.
        useBench(bench({benchCamera("KWBP012010001", "1.0"),
                        benchCamera("KWBP018010002", "8.0", "\"pixels\": 1024, \"lineRateHz\": 4000"),
                        "{\"kind\": \"pd\", \"serial\": \"KWBP006010003\"}"}));
        // The two-camera script uses all three instruments and makes camera 2 the master.
        m_twoCameras = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\"/>\n"
                                          "<camera serial=\"KWBP018010002\" number=\"2\" master=\"1\"/>\n"
                                          "<pd serial=\"KWBP006010003\" number=\"1\" ch1=\"1\"/>\n"
                                          "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                                   "two.xml");
        // The one-camera script uses only the first camera, which the two-camera script also
        // holds.
        m_oneCamera = writeScript(script("<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                         "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"),
                                  "one.xml");
    }

    // The chip and the instrument of a bench serial number.
    std::shared_ptr<SimFtdiChip> chip(const char* serial) const
    {
        TrevokLibBackendSelection::install();
        // The cast is null unless the installed backend is the simulated bus. In that case, as for
        // an unknown serial, a failure is added and null is returned.
        const auto bus = std::dynamic_pointer_cast<SimFtdiBus>(USBFtdiBackendRegistry::current());
        if (bus) {
            for (const auto& chip : bus->chips()) {
                if (chip->serialNumber() == QLatin1String(serial))
                    return chip;
            }
        }
        ADD_FAILURE() << "no chip " << serial << " on the bench";
        return nullptr;
    }

    static ::testing::AssertionResult measures(TrevokLibDocument& document)
    {
        // Runs three synchronised scans and reads result 0. Any TrevokLibException becomes a
        // failure that carries its text.
        return succeeds([&] {
            document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
            document.setScanCount(3);
            document.runMeasurement();
            document.getResult(0);
        });
    }

    std::string m_twoCameras;
    std::string m_oneCamera;
};

TEST_F(BusReset, ResetAllDevicesClosesEveryFacadeAndRestartsEachCamera)
{
    TrevokLibDocument first;
    // idle is never initialised, yet after the reset it must report NotInitialised and still be
    // able to start.
    TrevokLibDocument idle;
    ASSERT_TRUE(succeeds([&] { first.initialiseScript(m_twoCameras); }));
    ASSERT_TRUE(measures(first));

    TrevokLibDocument::resetAllDevices();

    for (const char* serial : {"KWBP012010001", "KWBP018010002"}) {
        SCOPED_TRACE(serial);
        const auto camera = chip(serial);
        ASSERT_TRUE(camera);
        // Exactly one unlocked bootloader reset and no failed unlock: each camera restarted once.
        EXPECT_EQ(camera->instrument()->bootloader().unlockedResetCount(), 1);
        EXPECT_EQ(camera->instrument()->bootloader().failedUnlockCount(), 0);
        // The reset leaves every camera's command port closed.
        EXPECT_FALSE(camera->isOpen(camera->commandPort()));
    }
    // Photodiode units are not restarted, but their facade let them go.
    const auto unit = chip("KWBP006010003");
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->instrument()->bootloader().resetCount(), 0);
    EXPECT_FALSE(unit->isOpen(unit->commandPort()));

    for (TrevokLibDocument* document : {&first, &idle}) {
        EXPECT_TRUE(throwsLib([&] { document->runMeasurement(); }, TrevokLibException::NotInitialised,
                              "Not initialised."));
        EXPECT_TRUE(throwsLib([&] { document->getResult(0); }, TrevokLibException::NotInitialised));
    }
    // Both facades start over, each on instruments of its own.
    EXPECT_TRUE(succeeds([&] { first.initialiseScript(m_twoCameras); }));
    EXPECT_TRUE(measures(first));
    // first is closed before idle initialises on the first camera, because first's script holds
    // that camera too.
    first.close();
    EXPECT_TRUE(succeeds([&] { idle.initialiseScript(m_oneCamera); }));
    EXPECT_TRUE(measures(idle));
}

TEST_F(BusReset, ResetAllPortsClosesEveryFacadeAndResetsEachCameraPort)
{
    TrevokLibDocument document;
    ASSERT_TRUE(succeeds([&] { document.initialiseScript(m_oneCamera); }));

    // The document uses only the first camera, yet the reset reaches both cameras.
    TrevokLibDocument::resetAllPorts();

    for (const char* serial : {"KWBP012010001", "KWBP018010002"}) {
        SCOPED_TRACE(serial);
        const auto camera = chip(serial);
        ASSERT_TRUE(camera);
        // A port reset shows in the command port's configuration log, while the bootloader's reset
        // count stays 0.
        EXPECT_TRUE(camera->configurationLog(camera->commandPort()).contains(QStringLiteral("resetPort")));
        EXPECT_EQ(camera->instrument()->bootloader().resetCount(), 0);
        EXPECT_FALSE(camera->isOpen(camera->commandPort()));
    }
    const auto unit = chip("KWBP006010003");
    ASSERT_TRUE(unit);
    // The photodiode unit's port is not reset.
    EXPECT_FALSE(unit->configurationLog(unit->commandPort()).contains(QStringLiteral("resetPort")));

    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::NotInitialised,
                          "Not initialised."));
    EXPECT_TRUE(succeeds([&] { document.initialiseScript(m_oneCamera); }));
    EXPECT_TRUE(measures(document));
}

TEST_F(BusReset, WithoutInstrumentsBothReturnQuietly)
{
    // The empty bench replaces the one from SetUp, so no instrument answers.
    useBench(bench({}));
    TrevokLibDocument document;
    EXPECT_NO_THROW(TrevokLibDocument::resetAllDevices());
    EXPECT_NO_THROW(TrevokLibDocument::resetAllPorts());
    EXPECT_TRUE(throwsLib([&] { document.runMeasurement(); }, TrevokLibException::NotInitialised));
}

} // namespace
