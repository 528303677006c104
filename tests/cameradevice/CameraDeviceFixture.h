// Cameras of the library driven over a fresh virtual bus, the way the driver
// document drives them: connect, configure, read the sensor configuration and
// the calibration, then runs through a packet processor and background
// captures. Every wait has a limit, so that a camera that never finishes
// fails the test instead of hanging it.
#ifndef CAMERADEVICEFIXTURE_H
#define CAMERADEVICEFIXTURE_H

#include "ScanSet.h"
#include "SimCamera.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "StatusCollector.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverICalculationNode.h"
#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverISettingsMapper.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverResult.h"
#include "TrevokDriverTestMode.h"
#include "USBFtdiBackendRegistry.h"
#include "USBSerialNumber.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace CameraDevice {

// The settings of a run or a capture: the scan count, the camera's own
// binning, everything else at its default (internal trigger, no averaging).
class TestMapper : public TrevokDriverISettingsMapper
{
public:
    explicit TestMapper(int scanCount, int triggerMode = 0) : m_scanCount(scanCount), m_triggerMode(triggerMode) {}

    std::unique_ptr<TrevokDriverProcessSettings> processSettings(const TrevokDriverCamera& camera) const override
    {
        auto settings = std::make_unique<TrevokDriverProcessSettings>();
        settings->set(TrevokDriverProcessSettings::ScanCount, m_scanCount);
        settings->set(TrevokDriverProcessSettings::TriggerMode, m_triggerMode);
        settings->set(TrevokDriverProcessSettings::Binning, camera.binning());
        settings->set(TrevokDriverProcessSettings::HighGain, camera.highGain());
        return settings;
    }
    std::unique_ptr<TrevokDriverDelaySettings> delaySettings() const override
    {
        auto settings = std::make_unique<TrevokDriverDelaySettings>();
        settings->set(TrevokDriverDelaySettings::TriggerDelay, 7);
        return settings;
    }
    int scanCount() const override { return m_scanCount; }
    int scanClockSpeed() const override { return 0; }

private:
    int m_scanCount;
    int m_triggerMode;
};

// Keeps every scan that reaches the calculations, with its counter and gate flag.
class RecordingNode : public TrevokDriverICalculationNode
{
public:
    struct Seen
    {
        int counter = 0;
        quint8 gateFlag = 0;
        std::vector<double> values;
    };

    explicit RecordingNode(int cameraNumber) : m_cameraNumber(cameraNumber) {}

    void setUp(const TrevokDriverIProcessingContext&) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override
    {
        const auto found = scanSet.scans.find(m_cameraNumber);
        if (found == scanSet.scans.end()) {
            result.clear();
            return;
        }
        Seen seen;
        seen.counter = found->second.counter;
        seen.gateFlag = found->second.gateFlag;
        found->second.copyValuesTo(result);
        for (const TrevokDriverResult::Value& value : result.complexCopy())
            seen.values.push_back(value.real());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(std::move(seen));
        }
    }
    int kind() const override { return UsesCameraData; }
    std::set<int> referencedCalculations() const override { return {}; }
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext&) const override { return {}; }

    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    const int m_cameraNumber;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// Adds a constant to every value: shows that preprocessors ran on a scan.
class AddingPreprocessor : public TrevokDriverIPreprocessor
{
public:
    explicit AddingPreprocessor(double offset) : m_offset(offset) {}
    void setUp(const TrevokDriverIProcessingContext&, int) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    void process(TrevokDriverResult& scan) override { scan.add(m_offset); }

private:
    double m_offset;
};

// Multiplies every value: with AddingPreprocessor it shows the order in which preprocessors ran.
class ScalingPreprocessor : public TrevokDriverIPreprocessor
{
public:
    explicit ScalingPreprocessor(double factor) : m_factor(factor) {}
    void setUp(const TrevokDriverIProcessingContext&, int) override {}
    void refresh(const TrevokDriverIProcessingContext&) override {}
    void process(TrevokDriverResult& scan) override { scan.scale(m_factor); }

private:
    double m_factor;
};

// Value of the virtual cameras' ramp at a sensor pixel in the k-th scan of a run.
constexpr int RampLevel = 1000;
constexpr int RampSlope = 2;
constexpr int RampScanStep = 1;
inline int ramp(int pixel, int scan)
{
    return RampLevel + RampSlope * pixel + RampScanStep * scan;
}

class CameraDeviceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bus = std::make_shared<SimFtdiBus>();
        USBFtdiBackendRegistry::install(m_bus);
    }

    void TearDown() override
    {
        // The library's cameras close their devices before the bus goes.
        m_cameras.clear();
        m_simCameras.clear();
        USBFtdiBackendRegistry::install(nullptr);
    }

    static SimCameraConfig rampConfig(const char* serial, int firmwareMajor, int pixels = 64)
    {
        SimCameraConfig config;
        config.serial = QString::fromLatin1(serial);
        config.firmwareMajor = firmwareMajor;
        config.firmwareMinor = 3;
        config.pixels = pixels;
        config.signal.shape = SimCameraConfig::Shape::Ramp;
        config.signal.level = RampLevel;
        config.signal.slope = RampSlope;
        config.signal.scanStep = RampScanStep;
        config.lineRateHz = 0.0;
        return config;
    }

    std::shared_ptr<SimCamera> addSimCamera(const SimCameraConfig& config)
    {
        auto camera = std::make_shared<SimCamera>(config);
        SimCamera::attach(m_bus, camera);
        m_simCameras.push_back(camera);
        return camera;
    }

    TrevokDriverCamera& makeCamera(const QString& serial, int binning = 0, bool reverse = false, int number = 1,
                                   bool master = true)
    {
        auto camera = std::make_unique<TrevokDriverCamera>(master, reverse, binning, false);
        camera->setSerialNumber(USBSerialNumber::parse(serial));
        camera->setCameraNumber(number);
        camera->setStatusCollector(&m_status);
        m_cameras.push_back(std::move(camera));
        return *m_cameras.back();
    }

    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QThread::msleep(1);
        }
        return true;
    }

    // Holds the host's reads of the camera's scan data for `duration` from the
    // moment the camera takes a stop command: a host thread that is not
    // scheduled just then, as on a loaded machine.
    static void holdReadsAtStop(const std::shared_ptr<SimCamera>& device, std::chrono::milliseconds duration)
    {
        const std::weak_ptr<SimCamera> weak = device;
        device->setRequestObserver([weak, duration](const SimInstrument::Request& request) {
            const std::shared_ptr<SimCamera> camera = weak.lock();
            if (!camera)
                return;
            const int action = camera->model().actionOf(request.command);
            if (action != SimCameraModel::StopMeasurement && action != SimCameraModel::StopMeasurementAlternate)
                return;
            if (const std::shared_ptr<SimFtdiChip> chip = camera->chip())
                chip->holdHostReads(chip->dataPort(), duration);
        });
    }

    // Connects and initialises the camera as the document opens its devices.
    void open(TrevokDriverCamera& camera)
    {
        const USBResult connected = camera.connect();
        ASSERT_TRUE(connected.isOk()) << connected.text().toStdString();
        camera.configureBlockSize();
        camera.readSensorConfiguration();
        ASSERT_TRUE(waitFor([&] { return camera.isIdle(); })) << "camera never became idle";
        camera.readCalibration();
        ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); })) << "calibration read never finished";
        ASSERT_TRUE(m_status.merged().isOk()) << m_status.merged().message().toStdString();
    }

    struct Run
    {
        std::vector<RecordingNode::Seen> scans;
        MeasurementStatus status;
        bool deviceFailed = false;
    };

    // One measurement run of scanCount scan sets with the camera alone, as
    // the document runs it: the packet processor collects on this thread,
    // then the camera is stopped. The camera is told to stream
    // cameraScanCount scans (default: scanCount).
    Run runScans(TrevokDriverCamera& camera, int scanCount, int timeout = 3000, int triggerMode = 0,
                 int cameraScanCount = 0)
    {
        TrevokDriverPacketProcessor processor;
        processor.setStatusSink(&m_status);
        processor.setTimeout(timeout);
        auto recorder = std::make_shared<RecordingNode>(camera.cameraNumber());
        processor.addCalculation(
            TrevokDriverCalculation(recorder, QStringLiteral("record"), TrevokDriverCalculation::Gating(), false));
        const TestMapper mapper(cameraScanCount > 0 ? cameraScanCount : scanCount, triggerMode);

        processor.prepare(TrevokDriverPacketProcessor::Sources{{camera.cameraNumber()}, {}}, scanCount);
        camera.sendTestMode(m_testMode);
        camera.startAcquisition(mapper, &processor);
        processor.run(scanCount);
        const bool deviceFailed = m_status.deviceFailed();
        camera.stopAcquisition(deviceFailed);
        return Run{recorder->seen(), processor.status(), deviceFailed};
    }

    std::shared_ptr<SimFtdiBus> m_bus;
    // What runScans sends before each run: by default no test pattern.
    TrevokDriverTestMode m_testMode;
    std::vector<std::shared_ptr<SimCamera>> m_simCameras;
    StatusCollector m_status;
    std::vector<std::unique_ptr<TrevokDriverCamera>> m_cameras;
};

} // namespace CameraDevice

#endif
