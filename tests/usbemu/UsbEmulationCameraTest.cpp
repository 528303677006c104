// The library's cameras on emulated USB devices through the libftdi
// backend: they measure exactly what they measure on the virtual bus, fail
// clearly when the device is busy, refused or unplugged, and release it.
#include "CameraDeviceFixture.h"
#include "SimUsbTestbed.h"
#include "USBLibFtdiBackend.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace CameraDevice;

namespace {

// One camera setup, run both directly on the virtual bus and through USB emulation so the two runs
// can be compared.
struct CameraCase
{
    const char* serial;
    // Passed to rampConfig together with the serial; the fixture builds the simulated camera from
    // them.
    int firmware;
    int pixels;
    int chip; // 0: the model's own
};

// Lets gtest print a case's serial, firmware and chip in failure messages.
std::ostream& operator<<(std::ostream& stream, const CameraCase& c)
{
    return stream << c.serial << " firmware " << c.firmware << " chip " << c.chip;
}

class UsbEmulationCameraTest : public CameraDeviceFixture
{
protected:
    // Releases things in the reverse order freshBench builds them: first the cameras, while their
    // backend is still installed, then the registry entry, the backend and the testbed.
    void TearDown() override
    {
        m_cameras.clear();
        USBFtdiBackendRegistry::install(nullptr);
        m_backend.reset();
        m_testbed.reset();
        CameraDeviceFixture::TearDown();
    }

    // A fresh bus with one camera, reached directly or through USB emulation.
    std::shared_ptr<SimCamera> freshBench(const SimCameraConfig& config, bool emulated)
    {
        // Everything from an earlier bench is dropped before a new bus is made, so each call
        // starts with no cameras, handles or emulated devices.
        m_cameras.clear();
        USBFtdiBackendRegistry::install(nullptr);
        m_backend.reset();
        m_testbed.reset();
        m_simCameras.clear();
        m_bus = std::make_shared<SimFtdiBus>();
        auto device = addSimCamera(config);
        // In the emulated case, the testbed exposes m_bus as USB devices and the libftdi backend
        // reaches them through it. In the direct case, the bus itself is installed as the backend.
        if (emulated) {
            m_testbed = std::make_unique<SimUsbTestbed>(m_bus);
            // EXPECT rather than ASSERT, because this helper returns a value. The testbed's error
            // text is printed on failure.
            EXPECT_TRUE(m_testbed->isValid()) << m_testbed->errorText().toStdString();
            m_backend = std::make_shared<USBLibFtdiBackend>();
            USBFtdiBackendRegistry::install(m_backend);
        } else {
            USBFtdiBackendRegistry::install(m_bus);
        }
        return device;
    }

    // The values of every scan of a run of `scans`.
    std::vector<std::vector<double>> measure(const CameraCase& c, bool emulated, int scans)
    {
        SimCameraConfig config = rampConfig(c.serial, c.firmware, c.pixels);
        config.chip = c.chip;
        freshBench(config, emulated);
        m_status.clear();
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        open(camera);
        std::vector<std::vector<double>> values;
        // A fatal failure inside open() only leaves that helper. Returning no values here lets the
        // caller's size assertion report the failure.
        if (::testing::Test::HasFatalFailure())
            return values;
        if (emulated) {
            // Both interfaces of an FT2232H, the one of the others: through libftdi.
            EXPECT_EQ(m_bus->chips().front()->portCount(), m_backend->openHandleCount());
        }
        const Run run = runScans(camera, scans);
        EXPECT_TRUE(run.status.isOk()) << run.status.message().toStdString();
        for (const RecordingNode::Seen& seen : run.scans)
            values.push_back(seen.values);
        // Closing here lets the caller check that no handle is left open.
        camera.close();
        return values;
    }

    std::unique_ptr<SimUsbTestbed> m_testbed;
    std::shared_ptr<USBLibFtdiBackend> m_backend;
};

class UsbEmulationCameraRunTest : public UsbEmulationCameraTest, public ::testing::WithParamInterface<CameraCase>
{
};

TEST_P(UsbEmulationCameraRunTest, MeasuresWhatItMeasuresOnTheVirtualBus)
{
    const CameraCase& c = GetParam();
    const int scans = 20;
    // The emulated run must come second. The direct run leaves m_backend empty, and the handle
    // checks at the end read the backend that the emulated run created.
    const std::vector<std::vector<double>> direct = measure(c, false, scans);
    ASSERT_EQ(static_cast<size_t>(scans), direct.size());
    const std::vector<std::vector<double>> emulated = measure(c, true, scans);
    ASSERT_EQ(direct.size(), emulated.size());
    for (size_t k = 0; k < direct.size(); ++k) {
        // Each scan must match value for value, not only in count.
        ASSERT_EQ(direct[k], emulated[k]) << "scan " << k;
        ASSERT_FALSE(direct[k].empty());
        // The ramp, unbinned: pixel p of scan k.
        EXPECT_EQ(direct[k][5], ramp(5, static_cast<int>(k)));
    }
    EXPECT_EQ(0, m_backend->openHandleCount());
    EXPECT_EQ(0, m_bus->openHandleCount());
}

INSTANTIATE_TEST_SUITE_P(
    Chips, UsbEmulationCameraRunTest,
    ::testing::Values(
        // Block-released data on interface A, commands on B; plain and compressed records.
        CameraCase{"KWBP018010001", 4, 64, 0}, CameraCase{"KWBP018010001", 8, 300, 0},
        // One high-speed interface in synchronous FIFO mode.
        CameraCase{"KWBP012010001", 1, 0, 0},
        // Full-speed chips: 64-byte packets.
        CameraCase{"KWBP024010001", 1, 48, USBIFtdiBackend::ChipFT232R},
        CameraCase{"KWBP024010001", 1, 48, USBIFtdiBackend::ChipXSeries}));

// Covers two models: one whose data comes block-released on interface A, and one full-speed model.
// The unplug fault carries the number 3, and the run of ten scans must end as a device failure
// with at most three scans, leaving no handle open on the backend or the bus.
TEST_F(UsbEmulationCameraTest, UnplugMidRunEndsTheRunAndReleasesEverything)
{
    for (const CameraCase& c : {CameraCase{"KWBP018010001", 8, 64, 0}, CameraCase{"KWBP024010001", 1, 48, 0}}) {
        SCOPED_TRACE(c.serial);
        SimCameraConfig config = rampConfig(c.serial, c.firmware, c.pixels);
        config.faults.push_back({SimCameraConfig::Fault::Kind::Unplug, 3, 0});
        freshBench(config, true);
        m_status.clear();
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        ASSERT_NO_FATAL_FAILURE(open(camera));
        const Run run = runScans(camera, 10, 1000);
        EXPECT_FALSE(run.status.isOk());
        EXPECT_TRUE(run.deviceFailed) << run.status.message().toStdString();
        EXPECT_LE(run.scans.size(), 3u);
        camera.close();
        EXPECT_EQ(0, m_backend->openHandleCount());
        EXPECT_EQ(0, m_bus->openHandleCount());
    }
}

// A second libftdi backend opens interface B first, as another program would. The camera's connect
// must then fail with a not-found-or-in-use text and hold no handle, and it must succeed once B is
// closed.
TEST_F(UsbEmulationCameraTest, ACameraHeldByAnotherProgramIsNotFound)
{
    SimCameraConfig config = rampConfig("KWBP018010001", 8, 64);
    auto device = freshBench(config, true);
    USBLibFtdiBackend other;
    unsigned count = 0;
    other.createDeviceInfoList(&count);
    // The two entries are the two interfaces of this model's chip.
    ASSERT_EQ(2u, count);
    USBIFtdiBackend::Handle held = 0;
    ASSERT_EQ(USBIFtdiBackend::Ok, other.open(1, &held)); // interface B, the commands

    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));
    const USBResult connected = camera.connect();
    ASSERT_FALSE(connected.isOk());
    EXPECT_NE(std::string::npos, connected.text().toStdString().find("not found or is already in use"))
        << connected.text().toStdString();
    EXPECT_EQ(0, m_backend->openHandleCount());
    other.close(held);
    EXPECT_TRUE(camera.connect().isOk());
}

TEST_F(UsbEmulationCameraTest, ACameraTheUserMayNotOpenNamesTheUdevRules)
{
    SimCameraConfig config = rampConfig("KWBP012010001", 1, 0);
    auto device = freshBench(config, true);
    ASSERT_TRUE(m_testbed->setAccessRestricted(device->chip(), true));
    // The calling thread without the capabilities that override file
    // permissions, as a user's program runs.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 capability sets span two structs. The first covers capabilities 0 to 31, which
    // includes both of the ones cleared here.
    __user_cap_data_struct saved[2] = {};
    ASSERT_EQ(0, syscall(SYS_capget, &header, saved));
    __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // With pid 0 in the header, capset changes only the calling thread.
    ASSERT_EQ(0, syscall(SYS_capset, &header, reduced));

    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));
    const USBResult connected = camera.connect();
    // The capabilities are restored right after connect and before any ASSERT, because a failing
    // ASSERT returns early and would leave the thread without them.
    syscall(SYS_capset, &header, saved);
    ASSERT_FALSE(connected.isOk());
    // This is the same text that USBFtdiStatus gives for status 32.
    EXPECT_NE(std::string::npos, connected.text().toStdString().find("udev/60-trevok.rules"))
        << connected.text().toStdString();
    EXPECT_EQ(0, m_backend->openHandleCount());
}

} // namespace
