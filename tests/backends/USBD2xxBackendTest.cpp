// The D2XX backend, loaded with dlopen from the stand-in D2XX library: the
// example bench measures through it exactly what it measures on the virtual
// bus, its instruments are listed, and every handle is closed afterwards.
#include "BackendEnvironment.h"
#include "TrevokLibDocument.h"
#include "USBD2xxBackend.h"
#include "USBKernelSerialDriver.h"
#include "USBFtdiBackendRegistry.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fed both to the virtual bus (TREVOK_SIMULATION) and to the library named by TREVOK_D2XX_STANDIN
// (TREVOK_D2XX_STANDIN_BENCH), so both runs see the same instruments.
const std::string DemoBench = TREVOK_SOURCE_DIR "/examples/bench/demo.json";

// Three result series from one run; they are compared as whole vectors, so a difference in any
// single sample fails.
struct Measured
{
    std::vector<double> spectrum;
    std::vector<double> depthProfile;
    std::vector<double> unitChannel1;
};

// Runs the demo script for 40 scans in synchronised mode and collects results 0 and 1 and
// getPDValues(1, 1); the document is closed before returning, which the open-handle checks depend
// on.
Measured measureExampleBench()
{
    Measured measured;
    TrevokLibDocument document;
    document.initialiseScript(TREVOK_SOURCE_DIR "/examples/scripts/demo.xml");
    document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    document.setScanCount(40);
    document.runMeasurement();
    measured.spectrum = document.getResult(0);
    measured.depthProfile = document.getResult(1);
    measured.unitChannel1 = document.getPDValues(1, 1);
    document.close();
    return measured;
}

class USBD2xxBackendTest : public BackendEnvironment
{
protected:
    // Chooses the D2XX backend loaded from the TREVOK_D2XX_STANDIN library, on the example bench.
    void chooseStandIn()
    {
        choose({{"TREVOK_FTDI_BACKEND", "d2xx"},
                {"TREVOK_D2XX_LIBRARY", TREVOK_D2XX_STANDIN},
                {"TREVOK_D2XX_STANDIN_BENCH", DemoBench}});
    }

    // Null when the registry's current backend is not a USBD2xxBackend, for instance when the
    // library could not be loaded; the caller then prints unavailableReason().
    static std::shared_ptr<USBD2xxBackend> d2xx()
    {
        return std::dynamic_pointer_cast<USBD2xxBackend>(USBFtdiBackendRegistry::current());
    }
};

TEST_F(USBD2xxBackendTest, TheExampleBenchMeasuresAsOnTheVirtualBus)
{
    // The reference run is on the virtual bus; the D2XX run that follows must give exactly the
    // same values.
    choose({{"TREVOK_SIMULATION", DemoBench}});
    const Measured direct = measureExampleBench();

    chooseStandIn();
    ASSERT_NE(nullptr, d2xx()) << USBFtdiBackendRegistry::current()->unavailableReason();
    const Measured throughD2xx = measureExampleBench();
    ASSERT_EQ(2048u, direct.spectrum.size());
    EXPECT_EQ(direct.spectrum, throughD2xx.spectrum);
    EXPECT_EQ(direct.depthProfile, throughD2xx.depthProfile);
    ASSERT_EQ(40u, direct.unitChannel1.size());
    EXPECT_EQ(direct.unitChannel1, throughD2xx.unitChannel1);
    // document.close() must have released every handle the D2XX run opened.
    EXPECT_EQ(0, d2xx()->openHandleCount());
}

TEST_F(USBD2xxBackendTest, ListsTheInstrumentsWithTheirChipsAndFirmware)
{
    chooseStandIn();
    const std::vector<TrevokLibDocument::Instrument> instruments = TrevokLibDocument::listInstruments();
    // The demo bench lists the camera KWBP012010001, then an FT2232H with interfaces A and B and
    // firmware major 8, then a photodiode unit, in that order.
    ASSERT_EQ(3u, instruments.size());
    EXPECT_EQ("KWBP012010001", instruments[0].serialNumber);
    EXPECT_EQ("KWBP018010002", instruments[1].serialNumber);
    EXPECT_EQ("FT2232H", instruments[1].chip);
    EXPECT_EQ("A+B", instruments[1].interfaces);
    EXPECT_TRUE(instruments[1].firmwareKnown);
    EXPECT_EQ(8, instruments[1].firmwareMajor);
    EXPECT_EQ(TrevokLibDocument::InstrumentPhotodiodeUnit, instruments[2].kind);
    // Listing may open devices, but it leaves no handle open.
    EXPECT_EQ(0, d2xx()->openHandleCount());
}

} // namespace

namespace {

TEST(USBKernelSerialDriverTest, NamesTheInterfacesItHoldsAndWhatToDo)
{
    // heldInterfaces reads a sysfs tree rooted at the given path, so a temporary folder stands in
    // for it and the driver folder is built by hand.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string sysfs = root.path().toStdString();
    // No driver folder: nothing held, nothing to say.
    EXPECT_TRUE(USBKernelSerialDriver::heldInterfaces(sysfs).empty());
    EXPECT_EQ(USBKernelSerialDriver::note({}), "");

    const QString driver = root.filePath(QStringLiteral("bus/usb/drivers/ftdi_sio"));
    // The driver's control entries (bind, module, unbind, uevent) sit among the interface folders;
    // only interface names come back, and they come back sorted, so 1-1.2:1.0 precedes 1-1.2:1.1
    // although it was created later.
    for (const char* entry : {"bind", "module", "unbind", "uevent", "1-1.2:1.1", "1-1.2:1.0", "3-4:1.0"})
        ASSERT_TRUE(QDir().mkpath(driver + QLatin1Char('/') + QLatin1String(entry)));
    const std::vector<std::string> held = USBKernelSerialDriver::heldInterfaces(sysfs);
    EXPECT_EQ(held, (std::vector<std::string>{"1-1.2:1.0", "1-1.2:1.1", "3-4:1.0"}));
    // The note lists the held interfaces, the rmmod command, and an unbind command for an
    // interface; only the first interface's unbind line is checked.
    const std::string note = USBKernelSerialDriver::note(held);
    EXPECT_NE(note.find("ftdi_sio driver holds the FTDI interfaces 1-1.2:1.0, 1-1.2:1.1, 3-4:1.0,"), std::string::npos) << note;
    EXPECT_NE(note.find("sudo rmmod ftdi_sio"), std::string::npos) << note;
    EXPECT_NE(note.find("echo 1-1.2:1.0 | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind"), std::string::npos) << note;
}

} // namespace
