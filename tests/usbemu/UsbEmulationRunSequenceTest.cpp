// Consecutive runs on instruments that vary what their byte layouts leave
// open, through libftdi and the emulated USB devices: a few cases of the
// table that runs in full on the virtual bus (tests/e2e/RunSequenceTest.cpp).
#include "RunSequenceCase.h"
#include "SimBench.h"
#include "SimBenchFile.h"
#include "SimUsbTestbed.h"
#include "USBFtdiBackendRegistry.h"
#include "USBLibFtdiBackend.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace RunSequenceCase;

class UsbEmulationRunSequence : public ::testing::TestWithParam<Case>
{
};

// Parses the case's bench JSON and writes its script to a temporary file. It then brings up USB
// emulation over the bench's bus, installs the libftdi backend and runs the document through the
// case's Runner.
TEST_P(UsbEmulationRunSequence, EveryRunCompletesWithItsOwnScans)
{
    const Case& c = GetParam();
    // Removed from the environment, so the run sees no value for it whatever the shell set.
    unsetenv("TREVOK_SIMULATION");
    SimBenchFile description;
    QString message;
    ASSERT_TRUE(SimBenchFile::parse(QByteArray::fromStdString(benchJson(c)), &description, &message))
        << message.toStdString();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString scriptFile = directory.filePath(QStringLiteral("script.xml"));
    {
        QFile file(scriptFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(scriptXml(c)));
    }
    const SmallBlocks smallBlocks;
    SimBench bench(description);
    // Declared after the bench, so it is destroyed first while the bench's bus still exists.
    const SimUsbTestbed testbed(bench.bus());
    ASSERT_TRUE(testbed.isValid()) << testbed.errorText().toStdString();
    USBFtdiBackendRegistry::install(std::make_shared<USBLibFtdiBackend>());
    {
        TrevokLibDocument document;
        try {
            document.initialiseScript(scriptFile.toStdString());
        } catch (const TrevokLibException& e) {
            // FAIL returns from the test at once, so the backend is uninstalled here first;
            // otherwise the uninstall at the end would be skipped.
            USBFtdiBackendRegistry::install(nullptr);
            FAIL() << e.getDescription();
        }
        Runner(document, c, bench.camera(QString::fromStdString(cameraSerial(c)))).run();
        document.close();
    }
    USBFtdiBackendRegistry::install(nullptr);
}

// Three block-camera cases, two single-interface camera cases and one photodiode unit. Each
// differs in what happened before the runs and in its count, and each is named by name() from
// RunSequenceCase.
INSTANTIATE_TEST_SUITE_P(
    OpenBehaviours, UsbEmulationRunSequence,
    ::testing::Values(Case{Kind::BlockCamera, "beforeData", "kept", "whenUsedUp", 0, Before::BackgroundCapture},
                      Case{Kind::BlockCamera, "afterFirstRecord", "forgotten", "counted", 3, Before::CancelledRun},
                      Case{Kind::BlockCamera, "afterFirstRecord", "kept", "whenUsedUp", 40, Before::FailedRun},
                      Case{Kind::SingleInterfaceCamera, "afterFirstRecord", "kept", "whenUsedUp", 3, Before::FailedRun},
                      Case{Kind::SingleInterfaceCamera, "beforeData", "kept", "whenUsedUp", 40, Before::CancelledRun},
                      Case{Kind::PhotodiodeUnit, "afterFirstRecord", "kept", "whenUsedUp", 40,
                           Before::BackgroundCapture}),
    [](const ::testing::TestParamInfo<Case>& info) { return name(info.param); });

} // namespace
