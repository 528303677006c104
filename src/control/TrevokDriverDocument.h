// The driver document: one measurement set-up. It owns the cameras of the
// script, the document-level settings that the exported setters change and
// that a settings mapper hands to the cameras, the packet processor with the
// calculations, and the status collector through which devices report. It
// validates and opens the set-up, initialises the devices, runs measurements
// and background captures, and closes every device when destroyed.
//
// Everything runs on the host's calling thread; devices report from their
// own threads through the status collector. Only cancel() may come from
// another thread. A stream forms its scan sets on a thread of its own
// ("trevok-stream"), which also stops the devices when the stream ends; the
// host takes the sets from the stream queue.
#ifndef TREVOKDRIVERDOCUMENT_H
#define TREVOKDRIVERDOCUMENT_H

#include "MeasurementStatus.h"
#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverDocumentTraits.h"
#include "TrevokDriverIProcessingContext.h"
#include "TrevokDriverPacketProcessor.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverRunState.h"
#include "TrevokDriverStreamQueue.h"
#include "TrevokDriverTestMode.h"
#include "TrevokMutex.h"
#include "TrevokPDDriverProcessSettings.h"
#include "USBResult.h"

#include <Properties>

#include <QElapsedTimer>
#include <QList>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <thread>

class StatusCollector;
class TrevokDriverCamera;
class TrevokDriverISettingsMapper;
class TrevokDriverPD;

class TrevokDriverDocument : public Properties<TrevokDriverDocumentTraits>, public TrevokDriverIProcessingContext
{
public:
    enum Id : PropertyId { LambdaMin = 0, LambdaMax = 1, RunDuration = 2, ScanRate = 3, CompressionRatio = 4 };

    struct IntRange
    {
        int minimum;
        int maximum;
    };
    struct DoubleRange
    {
        double minimum;
        double maximum;
    };

    TrevokDriverDocument();
    ~TrevokDriverDocument() override;

    TrevokDriverDocument(const TrevokDriverDocument&) = delete;
    TrevokDriverDocument& operator=(const TrevokDriverDocument&) = delete;

    // The shared settings that the setters change and the mapper hands out.
    TrevokDriverDelaySettings& delaySettings() { return m_delaySettings; }
    const TrevokDriverDelaySettings& delaySettings() const { return m_delaySettings; }
    TrevokDriverProcessSettings& processSettings() { return m_processSettings; }
    const TrevokDriverProcessSettings& processSettings() const { return m_processSettings; }
    const TrevokDriverTestMode& testMode() const { return m_testMode; }
    TrevokPDDriverProcessSettings& pdProcessSettings() { return m_pdProcessSettings; }
    const TrevokPDDriverProcessSettings& pdProcessSettings() const { return m_pdProcessSettings; }

    // Building from a script.
    void addCamera(int number, const std::shared_ptr<TrevokDriverCamera>& camera);
    void addPD(int number, const std::shared_ptr<TrevokDriverPD>& pd);
    void addCalculation(const TrevokDriverCalculation& calculation);

    bool hasCamera(int number) const { return m_cameras.count(number) > 0; }
    TrevokDriverCamera& camera(int number) const;
    bool hasPD(int number) const { return m_PDs.count(number) > 0; }
    TrevokDriverPD& pd(int number) const;
    int calculationCount() const { return static_cast<int>(m_processor.getCalculations().size()); }
    const TrevokDriverCalculation& calculation(int index) const;
    // The index of the first calculation with that name, or -1.
    int findCalculation(const QString& name) const;
    TrevokDriverPacketProcessor& packetProcessor() { return m_processor; }
    const TrevokDriverPacketProcessor& packetProcessor() const { return m_processor; }

    // What the cameras support together, for the setters.
    QSet<int> supportedTriggerModes() const;
    QSet<int> supportedIntegrationModes() const;
    QSet<int> supportedSyncOutModes() const;
    QSet<int> supportedAuxOutModes() const;
    QSet<int> supportedResolutions() const;
    IntRange integrationTimeRange() const;
    DoubleRange internalTriggerFrequencyRange() const;
    int maximumHardwareAveraging() const;
    bool scanClockSpeedSwitchable() const;
    bool outCycleCountingSupported() const;
    bool usesAuxGating() const;

    // Set-up, in the order an initialisation calls them.
    bool validate(QString& message) const;
    USBResult open();
    MeasurementStatus initialiseDevices();
    void waitUntilIdle() const;
    void closeDevices();

    // Acquisition.
    void prepareProcessing();
    MeasurementStatus run(const TrevokDriverISettingsMapper& mapper);
    MeasurementStatus captureBackground(const TrevokDriverISettingsMapper& mapper, int scanCount);
    // Starts the devices once to stream until stopped; the scan sets go to
    // streamQueue(), opened with the policy, capacity and form of values.
    // Any stream that ended on its own is collected first.
    void startStream(const TrevokDriverISettingsMapper& mapper, TrevokDriverStreamQueue::Policy policy,
                     int capacity, TrevokDriverStreamQueue::Values values);
    TrevokDriverStreamQueue& streamQueue() { return m_streamQueue; }
    // Ends the stream, if one runs, and returns once its devices are stopped.
    void stopStream();
    // Whether a stream was started and not yet stopped by stopStream() (it
    // may have ended on its own).
    bool streamOpen() const { return m_streamThread.joinable(); }

    // Any thread: ends the run, background capture or stream in progress
    // promptly, its devices stopped; ignored while none is in progress.
    void cancel();
    // Whether the last run, capture or stream ended by a cancel.
    bool wasCancelled() const { return m_runState.state() == TrevokDriverRunState::State::Cancelled; }
    TrevokDriverRunState::State runState() const { return m_runState.state(); }
    // Called with (scans done, scans asked) on the measuring thread, without
    // a lock held, as runs and captures progress; empty: not called.
    using ProgressListener = TrevokDriverPacketProcessor::ProgressListener;
    void setProgressListener(ProgressListener listener);
    void setDumpFile(int calculationIndex, const QString& fileName);
    // How long a run waits for the next packet, in milliseconds; runs in
    // trigger mode 2 wait without limit.
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }
    int timeout() const { return m_timeout; }

    // TrevokDriverIProcessingContext
    int cameraPixelCount(int cameraNumber) const override;
    bool cameraReverse(int cameraNumber) const override;
    bool cameraHighGain(int cameraNumber) const override;
    CalibrationCurves cameraCalibration(int cameraNumber, bool highGain) const override;
    TrevokDriverResult::Values cameraBackground(int cameraNumber) const override;
    double lambdaMin() const override;
    double lambdaMax() const override;
    std::set<int> calculationPixelCounts(int calculationIndex) const override;

    // In ascending order. (Virtual so that script tests can stand in for
    // units that a script refers to.)
    QList<int> cameraNumbers() const;
    virtual QList<int> pdNumbers() const;
    // The unit's enabled channels as channel indices (0 for channel 1, 1 for channel 2).
    QSet<int> pdEnabledChannels(int pdNumber) const;

private:
    // What makes up a scan set: every camera and every enabled unit channel.
    TrevokDriverPacketProcessor::Sources runSources() const;
    // Arms the slaves and the units, then starts the master.
    void startDevices(const TrevokDriverISettingsMapper& mapper);
    void stopDevices(bool deviceFailed, std::uint64_t& received, std::uint64_t& decoded);
    // Stops the devices once the packet processor has finished the run.
    void endOfRun(bool deviceFailed);
    // The stream thread: forms scan sets until the stream ends, then stops the devices.
    void streamLoop();
    void joinStream();

    // Intersection over all cameras of one per-camera set; empty without cameras.
    QSet<int> commonSet(const std::function<QSet<int>(const TrevokDriverCamera&)>& setOf) const;
    void waitWhilePending() const;
    void waitUntilIdle(const QList<TrevokDriverCamera*>& cameras, bool withPDs) const;
    // The background capture's wait for its cameras; false when it was cancelled.
    bool waitForBackground(int scanCount, int timeout);
    // Scans every camera has averaged so far in a background capture.
    int backgroundScansDone(int scanCount) const;

    TrevokDriverDelaySettings m_delaySettings;
    TrevokDriverProcessSettings m_processSettings;
    TrevokPDDriverProcessSettings m_pdProcessSettings;
    TrevokDriverTestMode m_testMode;
    // Declared before the devices and the processor, which hold it: it goes last.
    std::unique_ptr<StatusCollector> m_pStatusCollector;
    std::map<int, std::shared_ptr<TrevokDriverCamera>> m_cameras;
    // Declared after the cameras, so the units are released first.
    std::map<int, std::shared_ptr<TrevokDriverPD>> m_PDs;
    TrevokDriverPacketProcessor m_processor;
    QElapsedTimer m_runClock;
    ProgressListener m_progressListener;
    // A run, capture or stream is in progress from its first step to its
    // last: a cancel in between counts, one outside it is forgotten.
    TrevokDriverRunState m_runState;
    TrevokDriverStreamQueue m_streamQueue;
    std::thread m_streamThread;
    int m_timeout = TrevokDriverPacketProcessor::DefaultTimeout;
};

#endif
