// What each camera model is sent when it is opened, initialised and run, as
// the virtual camera received it; and what it learns from its sensor block.
#include "CameraDeviceFixture.h"

#include "TrevokDriverSensorConfiguration.h"
#include "TrevokDriverUSBSettings.h"

#include <gtest/gtest.h>

#include <map>

using namespace CameraDevice;
using Action = SimCameraModel::Action;

namespace {

// How many requests of each action the virtual camera received.
std::map<int, int> actionCounts(const SimCamera& camera)
{
    std::map<int, int> counts;
    for (const SimInstrument::Request& request : camera.requests()) {
        const int action = camera.model().actionOf(request.command);
        if (action >= 0)
            ++counts[action];
    }
    return counts;
}

struct ModelCase
{
    const char* serial;
    int firmware;
    bool sensorConfiguration;
    bool testMode;
    bool flash;
    bool blockSize;
};

std::ostream& operator<<(std::ostream& stream, const ModelCase& c)
{
    return stream << c.serial << " firmware " << c.firmware;
}

} // namespace

class CameraCommandsTest : public CameraDeviceFixture, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(CameraCommandsTest, OpeningAndOneRunSendOnlyWhatTheModelHas)
{
    const ModelCase& c = GetParam();
    // Small 32-pixel scans keep each run short, and the device handle is kept so that its requests
    // and received settings can be checked afterwards.
    auto device = addSimCamera(rampConfig(c.serial, c.firmware, 32));
    TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
    ASSERT_NO_FATAL_FAILURE(open(camera));
    const Run run = runScans(camera, 2);
    ASSERT_TRUE(run.status.isOk()) << run.status.message().toStdString();
    ASSERT_EQ(run.scans.size(), 2u);
    // Binning is left at makeCamera's default of 0, so each decoded scan must be as long as the
    // virtual sensor's pixel count.
    EXPECT_EQ(static_cast<int>(run.scans[0].values.size()), device->pixelCount());

    // std::map::operator[] gives 0 for an action that never arrived, so each expectation of 0 also
    // holds when a command was not sent at all.
    std::map<int, int> counts = actionCounts(*device);
    // The optional commands follow the row's flags: a true flag needs exactly one request and a
    // false flag needs none.
    EXPECT_EQ(counts[Action::ReadSensorConfiguration], c.sensorConfiguration ? 1 : 0);
    EXPECT_EQ(counts[Action::SetTestMode], c.testMode ? 1 : 0);
    EXPECT_EQ(counts[Action::SelectFlashPage], c.flash ? 1 : 0);
    EXPECT_EQ(counts[Action::ReadFlashPage], c.flash ? 1 : 0);
    EXPECT_EQ(counts[Action::SetBlockSize], c.blockSize ? 1 : 0);
    // Every model gets one set of process and delay settings and one start for a run. A run that
    // ends without a device failure gets the normal stop, never the alternate one, and no settings
    // are read back.
    EXPECT_EQ(counts[Action::SetProcessSettings], 1);
    EXPECT_EQ(counts[Action::SetDelaySettings], 1);
    EXPECT_EQ(counts[Action::StartMeasurement], 1);
    EXPECT_EQ(counts[Action::StopMeasurement], 1);
    EXPECT_EQ(counts[Action::StopMeasurementAlternate], 0);
    EXPECT_EQ(counts[Action::ReadProcessSettings], 0);
    EXPECT_EQ(counts[Action::ReadOffsetSettings], 0);

    const SimCamera::Received received = device->received();
    EXPECT_TRUE(received.hasProcessSettings);
    // 7 is the TriggerDelay that TestMapper puts into every delay settings object.
    EXPECT_EQ(received.delay, 7u);
    // A non-negative received test mode means the model was sent the test mode that runScans sends
    // before each run.
    EXPECT_EQ(received.testMode >= 0, c.testMode);
    // Models with the block size command must receive the size from the USB settings singleton;
    // the others leave the received value at 0.
    const std::uint32_t announced = static_cast<std::uint32_t>(TrevokDriverUSBSettings::instance().blockSize());
    EXPECT_EQ(received.blockSize, c.blockSize ? announced : 0u);
    EXPECT_EQ(received.starts, 1);
    EXPECT_EQ(received.stops, 1);
    EXPECT_EQ(device->unexpectedByteCount(), 0);
}

// In this table, models 005, 011, 012 and 013 take their calibration from flash, with one page
// select and one page read, and have no sensor block. Model 018 gets the block size command at
// firmware 5 and 8 but not at 4. Models 020 and 024 read a sensor block but get no test mode.
INSTANTIATE_TEST_SUITE_P(
    Models, CameraCommandsTest,
    ::testing::Values(
        // serial, firmware, sensor block, test mode, calibration in flash, block size
        ModelCase{"KWBP005010001", 2, false, false, true, false},
        ModelCase{"KWBP011010001", 3, false, false, true, false},
        ModelCase{"KWBP012010001", 1, false, false, true, false},
        ModelCase{"KWBP013010001", 2, false, false, true, false},
        ModelCase{"KWBP018010001", 4, true, true, false, false},
        ModelCase{"KWBP018010001", 5, true, true, false, true},
        ModelCase{"KWBP018010001", 8, true, true, false, true},
        ModelCase{"KWBP018020001", 6, true, true, false, true},
        ModelCase{"KWBP020010001", 1, true, false, false, false},
        ModelCase{"KWBP024010001", 1, true, false, false, false},
        ModelCase{"KWBP033010001", 1, true, true, false, false}));

class CameraStopTest : public CameraDeviceFixture
{
};

TEST_F(CameraStopTest, AfterADeviceFailureOnlyFirmwareWithTheAlternateStopGetsIt)
{
    struct Case
    {
        const char* serial;
        int firmware;
        bool alternate;
    };
    // Distinct serial numbers: the devices of earlier cases stay on the bus.
    for (const Case& c : {Case{"KWBP018010001", 8, true}, Case{"KWBP033010001", 1, true},
                          Case{"KWBP018010002", 6, false}, Case{"KWBP024010001", 1, false}}) {
        // Four cases run inside one test, so each failure is labelled with the serial and firmware
        // of its case.
        SCOPED_TRACE(c.serial + std::string(" firmware ") + std::to_string(c.firmware));
        // The status collector belongs to the fixture and is shared by all cases, so it is emptied
        // before each one.
        m_status.clear();
        // Paced: an unpaced stream without end would keep the firmware busy.
        SimCameraConfig config = rampConfig(c.serial, c.firmware, 32);
        config.lineRateHz = 2000.0;
        auto device = addSimCamera(config);
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        ASSERT_NO_FATAL_FAILURE(open(camera));
        // Streams until stopped; a processor that is not collecting drops the scans.
        const TestMapper mapper(0);
        TrevokDriverPacketProcessor processor;
        // The processor is never prepared or run, so the scans the device streams are dropped
        // rather than collected.
        camera.startAcquisition(mapper, &processor);
        // Waiting for three scans makes sure the stop arrives while the device is actually
        // streaming.
        ASSERT_TRUE(device->waitForScans(3, std::chrono::milliseconds(3000)));
        // true is the device-failed argument that runScans passes on after a failure, and it is
        // what selects the alternate stop on firmware that has one.
        camera.stopAcquisition(true);

        const SimCamera::Received received = device->received();
        // Exactly one stop is sent per case: the alternate stop for 018 firmware 8 and 033
        // firmware 1, and the normal stop for 018 firmware 6 and 024 firmware 1.
        EXPECT_EQ(received.alternateStops, c.alternate ? 1 : 0);
        EXPECT_EQ(received.stops, c.alternate ? 0 : 1);
        EXPECT_FALSE(device->isStreaming());
        EXPECT_TRUE(camera.isIdle());
        camera.close();
    }
}

// The first six fields set up the virtual sensor block and the camera's binning; the rest are what
// the camera must report after opening.
struct SensorCase
{
    const char* serial;
    int firmware;
    int pixels;
    int sensorType;
    int sensorFlags;
    int binning;
    // What the camera information must say afterwards.
    int pixelCount;
    int dataSize;
    int binnedPixelCount;
    QSet<int> integrationModes;
    double highestTriggerFrequency; // 0: the model has no internal trigger frequency
};

class CameraSensorTest : public CameraDeviceFixture, public ::testing::WithParamInterface<SensorCase>
{
};

TEST_P(CameraSensorTest, InformationIsRebuiltFromTheSensorBlock)
{
    const SensorCase& c = GetParam();
    SimCameraConfig config = rampConfig(c.serial, c.firmware, c.pixels);
    config.sensorType = c.sensorType;
    config.sensorFlags = c.sensorFlags;
    addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial), c.binning);
    ASSERT_NO_FATAL_FAILURE(open(camera));

    const TrevokDriverCameraInfo info = camera.info();
    EXPECT_EQ(info.pixelCount(), c.pixelCount);
    EXPECT_EQ(info.dataSize(), c.dataSize);
    // The camera's own pixel count is after binning: 96 pixels at binning 1 give 48, and 200 at
    // binning 2 give 50.
    EXPECT_EQ(camera.pixelCount(), c.binnedPixelCount);
    EXPECT_EQ(info.integrationModes(), c.integrationModes);
    const TrevokDriverCameraInfo::FrequencyRange frequencies = info.internalTriggerFrequencyRange();
    // The frequency range must count as supported exactly when the row gives a positive highest
    // frequency.
    EXPECT_EQ(frequencies.supported, c.highestTriggerFrequency > 0.0);
    if (frequencies.supported) {
        EXPECT_DOUBLE_EQ(frequencies.maximum, c.highestTriggerFrequency);
    }
    // The calibration follows the information it belongs to.
    EXPECT_EQ(camera.calibration().gainLow().size(), c.pixelCount);
    // Only models that read a sensor configuration have one to compare against the virtual
    // sensor's pixel count.
    if (TrevokDriverCameraInfo::readsSensorConfiguration(camera.modelPair())) {
        EXPECT_EQ(camera.sensorConfiguration().readInt(TrevokDriverSensorConfiguration::PixelCount), c.pixels);
    }

    // A run decodes records of that size.
    const Run run = runScans(camera, 1);
    ASSERT_TRUE(run.status.isOk()) << run.status.message().toStdString();
    ASSERT_EQ(run.scans.size(), 1u);
    EXPECT_EQ(static_cast<int>(run.scans[0].values.size()), c.binnedPixelCount);
}

// Data sizes are twice the pixel count plus 8, or plus 4 for model 024. The last row is model 012,
// which has no sensor block: it ignores the configured 96 pixels, type and flags, and keeps 2048
// pixels and 4100 bytes, with binning 1 halving the pixels to 1024.
INSTANTIATE_TEST_SUITE_P(
    Models, CameraSensorTest,
    ::testing::Values(
        SensorCase{"KWBP018010001", 8, 96, 3, 1, 0, 96, 2 * 96 + 8, 96, {0, 1}, 9000.0},
        SensorCase{"KWBP018010001", 8, 96, 4, 0, 1, 96, 2 * 96 + 8, 48, {1}, 2300.0},
        SensorCase{"KWBP018010001", 4, 200, 2, 1, 2, 200, 2 * 200 + 8, 50, {0, 1}, 4600.0},
        SensorCase{"KWBP033010001", 1, 128, 5, 0, 1, 128, 2 * 128 + 8, 64, {1}, 9000.0},
        SensorCase{"KWBP024010001", 1, 1024, 3, 1, 0, 1024, 2 * 1024 + 4, 1024, {0}, 100.0},
        // A model without a sensor block keeps its fixed sensor.
        SensorCase{"KWBP012010001", 1, 96, 3, 1, 1, 2048, 4100, 1024, {1}, 0.0}));
