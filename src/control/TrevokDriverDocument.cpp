/*
 * Owns a script's numbered cameras and PD devices, the packet processor with its calculations, and
 * one status collector that every device reports into. open() connects the devices, reads each
 * camera's sensor configuration, sets up preprocessors, and binds and validates the calculations;
 * initialiseDevices() reads calibrations. run(), startStream() and captureBackground() each first
 * join any earlier stream thread and move m_runState, then prepare processing and start the
 * cameras with the master last. Capability queries combine the cameras' info: modes are
 * intersected, resolutions united, and numeric ranges narrowed to what every camera allows.
 */
#include "TrevokDriverDocument.h"
#include "StatusCode.h"

#include "StatusCollector.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverISettingsMapper.h"
#include "TrevokLock.h"
#include "TrevokDriverPD.h"
#include "TrevokDriverThreadName.h"
#include "TrevokDriverUSBSettings.h"
#include "USBDriver.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {


// Message numbers in general notation with the default precision.
QString general(double value)
{
    return QString::number(value, 'g');
}

} // namespace

// LambdaMin 1 and LambdaMax 2 pass validate()'s wavelength checks as they stand.
TrevokDriverDocument::TrevokDriverDocument()
{
    set(LambdaMin, 1.0);
    set(LambdaMax, 2.0);
    set(RunDuration, 0.0);
    set(ScanRate, 0);
    set(CompressionRatio, 1.0);
    // Called only for its effect; the returned object is not kept.
    TrevokDriverUSBSettings::instance();
    // Created before any device is added, because addCamera and addPD hand out its raw pointer
    // while the document keeps ownership.
    m_pStatusCollector = std::make_unique<StatusCollector>();
    m_processor.setStatusSink(m_pStatusCollector.get());
}

TrevokDriverDocument::~TrevokDriverDocument()
{
    // The stream thread is joined before devices close, so it no longer drives them.
    stopStream();
    closeDevices();
}

void TrevokDriverDocument::addCamera(int number, const std::shared_ptr<TrevokDriverCamera>& camera)
{
    camera->setStatusCollector(m_pStatusCollector.get());
    // A number already in use is replaced by the new camera.
    m_cameras[number] = camera;
}

void TrevokDriverDocument::addPD(int number, const std::shared_ptr<TrevokDriverPD>& pd)
{
    pd->setStatusCollector(m_pStatusCollector.get());
    m_PDs[number] = pd;
}

void TrevokDriverDocument::addCalculation(const TrevokDriverCalculation& calculation)
{
    m_processor.addCalculation(calculation);
}

TrevokDriverCamera& TrevokDriverDocument::camera(int number) const
{
    const auto it = m_cameras.find(number);
    // Precondition: the number was added with addCamera.
    TREVOK_ASSERT(it != m_cameras.end());
    return *it->second;
}

TrevokDriverPD& TrevokDriverDocument::pd(int number) const
{
    const auto it = m_PDs.find(number);
    TREVOK_ASSERT(it != m_PDs.end());
    return *it->second;
}

const TrevokDriverCalculation& TrevokDriverDocument::calculation(int index) const
{
    // Precondition: 0 <= index < calculationCount().
    TREVOK_ASSERT(index >= 0 && index < calculationCount());
    return m_processor.getCalculations()[static_cast<size_t>(index)];
}

// Linear search in calculation order: the first calculation with that name wins, and -1 means none
// has it.
int TrevokDriverDocument::findCalculation(const QString& name) const
{
    for (int i = 0; i < calculationCount(); ++i) {
        if (calculation(i).name() == name)
            return i;
    }
    return -1;
}

// Seeded with the first camera's set so the intersection does not start from an empty set; with no
// cameras the result is empty. For example, {0,1,2} and {1,2,3} give {1,2}.
QSet<int> TrevokDriverDocument::commonSet(const std::function<QSet<int>(const TrevokDriverCamera&)>& setOf) const
{
    QSet<int> common;
    bool first = true;
    for (const auto& entry : m_cameras) {
        const QSet<int> cameraSet = setOf(*entry.second);
        common = first ? cameraSet : common.intersect(cameraSet);
        first = false;
    }
    return common;
}

QSet<int> TrevokDriverDocument::supportedTriggerModes() const
{
    return commonSet([](const TrevokDriverCamera& c) { return c.info().triggerModes(); });
}

QSet<int> TrevokDriverDocument::supportedIntegrationModes() const
{
    return commonSet([](const TrevokDriverCamera& c) { return c.info().integrationModes(); });
}

QSet<int> TrevokDriverDocument::supportedSyncOutModes() const
{
    return commonSet([](const TrevokDriverCamera& c) { return c.info().syncOutModes(); });
}

QSet<int> TrevokDriverDocument::supportedAuxOutModes() const
{
    // Mode 5 is offered whenever a calculation uses aux gating, even if no camera lists it, and
    // prepareProcessing() then selects it. With no cameras nothing is added.
    QSet<int> modes = commonSet([](const TrevokDriverCamera& c) { return c.info().auxOutModes(); });
    if (!m_cameras.empty() && usesAuxGating())
        modes.insert(5);
    return modes;
}

QSet<int> TrevokDriverDocument::supportedResolutions() const
{
    // A union: a resolution counts when any camera offers it, unlike the intersected modes.
    QSet<int> resolutions;
    for (const auto& entry : m_cameras)
        resolutions.unite(entry.second->info().resolutions());
    return resolutions;
}

// Without cameras a fixed 2..5000 is returned. Otherwise the range narrows to the largest minimum
// and the smallest maximum, so 2..5000 and 5..4000 give 5..4000. A camera without the feature
// counts as 0..0 and pulls the maximum to 0.
TrevokDriverDocument::IntRange TrevokDriverDocument::integrationTimeRange() const
{
    if (m_cameras.empty())
        return {2, 5000};
    IntRange range{0, std::numeric_limits<int>::max()};
    for (const auto& entry : m_cameras) {
        const TrevokDriverCameraInfo::IntegrationTimeRange cameraRange = entry.second->info().integrationTimeRange();
        const int minimum = cameraRange.supported ? cameraRange.minimum : 0;
        const int maximum = cameraRange.supported ? cameraRange.maximum : 0;
        range.minimum = std::max(range.minimum, minimum);
        range.maximum = std::min(range.maximum, maximum);
    }
    return range;
}

// Same narrowing as the integration time range, but the starting maximum of 1000000 also caps the
// result.
TrevokDriverDocument::DoubleRange TrevokDriverDocument::internalTriggerFrequencyRange() const
{
    if (m_cameras.empty())
        return {5.0, 50.0};
    DoubleRange range{0.0, 1000000.0};
    for (const auto& entry : m_cameras) {
        const TrevokDriverCameraInfo::FrequencyRange cameraRange = entry.second->info().internalTriggerFrequencyRange();
        const double minimum = cameraRange.supported ? cameraRange.minimum : 0.0;
        const double maximum = cameraRange.supported ? cameraRange.maximum : 0.0;
        range.minimum = std::max(range.minimum, minimum);
        range.maximum = std::min(range.maximum, maximum);
    }
    return range;
}

// The smallest highest-averaging value over all cameras, or 0 without cameras.
int TrevokDriverDocument::maximumHardwareAveraging() const
{
    if (m_cameras.empty())
        return 0;
    int maximum = std::numeric_limits<int>::max();
    for (const auto& entry : m_cameras)
        maximum = std::min(maximum, entry.second->info().highestHardwareAveraging());
    return maximum;
}

bool TrevokDriverDocument::scanClockSpeedSwitchable() const
{
    // A camera can switch its scan clock when it has a clock value for both speeds.
    for (const auto& entry : m_cameras) {
        if (entry.second->info().clockTable().size() > 1)
            return true;
    }
    return false;
}

// Because supportedSyncOutModes() intersects, every camera must offer mode 3 or every camera must
// offer mode 4.
bool TrevokDriverDocument::outCycleCountingSupported() const
{
    const QSet<int> syncOutModes = supportedSyncOutModes();
    return syncOutModes.contains(3) || syncOutModes.contains(4);
}

bool TrevokDriverDocument::usesAuxGating() const
{
    for (const TrevokDriverCalculation& calculation : m_processor.getCalculations()) {
        if (calculation.gating().mode == TrevokDriverCalculation::AuxGating)
            return true;
    }
    return false;
}

// Checks run in order and only the first failure is reported. Several cameras or any PD need
// integration mode 1 on every camera; then both wavelengths must be positive with LambdaMin below
// LambdaMax; then exactly one camera must be master. The negated comparisons also reject NaN.
bool TrevokDriverDocument::validate(QString& message) const
{
    if ((m_cameras.size() > 1 || !m_PDs.empty()) && !supportedIntegrationModes().contains(1)) {
        message = QStringLiteral("Combining multiple cameras or using Trevok-PDs in a script, requires BeatLock support.");
        return false;
    }
    const double minimum = lambdaMin();
    const double maximum = lambdaMax();
    if (!(minimum > 0)) {
        message = QStringLiteral("Invalid wavelengths: LambdaMin %1 <= 0").arg(general(minimum));
        return false;
    }
    if (!(maximum > 0)) {
        message = QStringLiteral("Invalid wavelengths: LambdaMax %1 <= 0").arg(general(maximum));
        return false;
    }
    if (!(minimum < maximum)) {
        message = QStringLiteral("Invalid wavelengths: LambdaMin %1 >= LambdaMax %2").arg(general(minimum), general(maximum));
        return false;
    }
    int masters = 0;
    for (const auto& entry : m_cameras)
        masters += entry.second->isMaster() ? 1 : 0;
    if (masters == 0) {
        message = QStringLiteral("No master camera was defined.");
        return false;
    }
    if (masters > 1) {
        message = QStringLiteral("More than one master camera was defined.");
        return false;
    }
    return true;
}

USBResult TrevokDriverDocument::open()
{
    // The device list is refreshed before any camera connects.
    USBDriver::rescan();
    USBResult result;
    for (const auto& entry : m_cameras) {
        result = entry.second->connect();
        if (!result.isOk())
            break;
    }
    // Units open after every camera has opened.
    for (const auto& entry : m_PDs) {
        // After a camera failure no PD is opened.
        if (!result.isOk())
            break;
        result = entry.second->open();
    }
    // Any failure closes every device, including those already opened, before returning.
    if (!result.isOk()) {
        closeDevices();
        return result;
    }

    // Each camera's first answer (its sensor configuration) fixes its pixel
    // count before preprocessors and calculations size themselves.
    m_pStatusCollector->clear();
    for (const auto& entry : m_cameras) {
        entry.second->configureBlockSize();
        entry.second->readSensorConfiguration();
    }
    // Blocks until every camera and PD has drained its command queue, so the sensor configurations
    // have been read.
    waitUntilIdle();
    // A camera that refused its first commands would run with a wrong
    // description of itself.
    if (m_pStatusCollector->hasErrors()) {
        const MeasurementStatus status = m_pStatusCollector->merged();
        closeDevices();
        return USBResult::failure(status.message());
    }
    for (const auto& entry : m_cameras) {
        for (const auto& preprocessor : entry.second->preprocessors())
            preprocessor->setUp(*this, entry.first);
    }
    // Calculations bind only after the preprocessors are set up; a validation failure also closes
    // every device.
    m_processor.bind(*this);
    QString message;
    if (!m_processor.validate(*this, message)) {
        closeDevices();
        return USBResult::failure(message);
    }
    // On success this is the last connect() or open() result.
    return result;
}

// Requests every camera's calibration and blocks until the collector has nothing pending; the
// merged status carries any camera's failure.
MeasurementStatus TrevokDriverDocument::initialiseDevices()
{
    m_pStatusCollector->clear();
    for (const auto& entry : m_cameras)
        entry.second->readCalibration();
    waitWhilePending();
    return m_pStatusCollector->merged();
}

void TrevokDriverDocument::waitWhilePending() const
{
    m_pStatusCollector->waitWhilePending();
}

void TrevokDriverDocument::waitUntilIdle() const
{
    QList<TrevokDriverCamera*> cameras;
    for (const auto& entry : m_cameras)
        cameras.append(entry.second.get());
    waitUntilIdle(cameras, true);
}

// With withPDs false the PD queues are not waited for; captureBackground passes false for the
// cameras it starts.
void TrevokDriverDocument::waitUntilIdle(const QList<TrevokDriverCamera*>& cameras, bool withPDs) const
{
    // Each device's command queue, one after the other: once a device is
    // idle only the host's own calls give it work again.
    for (TrevokDriverCamera* camera : cameras)
        camera->waitUntilIdle();
    if (withPDs) {
        for (const auto& entry : m_PDs)
            entry.second->waitUntilIdle();
    }
}

void TrevokDriverDocument::closeDevices()
{
    // Queued commands finish before anything closes; cameras close before PDs.
    waitUntilIdle();
    for (const auto& entry : m_cameras)
        entry.second->close();
    for (const auto& entry : m_PDs)
        entry.second->close();
}

// Runs after each operation's own ScanCount change, so preprocessors and calculations see that
// operation's settings. A run keeps AuxOutMode 5 in the document's settings, while startStream and
// captureBackground restore a copy saved before this call.
void TrevokDriverDocument::prepareProcessing()
{
    if (usesAuxGating())
        m_processSettings.set(TrevokDriverProcessSettings::AuxOutMode, 5);
    for (const auto& entry : m_cameras) {
        for (const auto& preprocessor : entry.second->preprocessors())
            preprocessor->refresh(*this);
    }
    m_processor.prepareCalculations(*this);
}

// Blocking: returns only after the processor has worked through the mapper's scan count and every
// device has been stopped.
MeasurementStatus TrevokDriverDocument::run(const TrevokDriverISettingsMapper& mapper)
{
    joinStream();
    m_runState.apply(TrevokDriverRunState::Event::Measure);
    // The clock starts before preparation and device start, so RunDuration and ScanRate include
    // that time.
    m_runClock.start();
    prepareProcessing();
    m_processor.prepare(runSources(), mapper.scanCount());
    // The processor takes cancels from here on; one before it started counts too.
    if (m_runState.ending())
        m_processor.cancel();
    startDevices(mapper);
    m_processor.run(mapper.scanCount());
    endOfRun(m_pStatusCollector->deviceFailed());
    // A cancel counts when it kept the run from its last scan set.
    m_runState.finish(m_processor.remaining() > 0);
    return m_processor.status();
}

// Every camera gets the test-mode byte first. Non-master cameras and every PD are started and
// their command queues drained before the master is started, so the followers are ready when it
// begins.
void TrevokDriverDocument::startDevices(const TrevokDriverISettingsMapper& mapper)
{
    TrevokDriverCamera* master = nullptr;
    QList<TrevokDriverCamera*> slaves;
    for (const auto& entry : m_cameras) {
        TrevokDriverCamera& camera = *entry.second;
        camera.sendTestMode(m_testMode);
        if (camera.isMaster()) {
            master = &camera;
            continue;
        }
        camera.startAcquisition(mapper, &m_processor);
        slaves.append(&camera);
    }
    for (const auto& entry : m_PDs)
        entry.second->prepare(m_pdProcessSettings,
                              m_processSettings.readInt(TrevokDriverProcessSettings::HardwareAveraging),
                              mapper.scanCount(), &m_processor);
    waitUntilIdle(slaves, true);
    TREVOK_ASSERT(master);
    if (master)
        master->startAcquisition(mapper, &m_processor);
}

// Returns once the devices are started; streamLoop then feeds m_streamQueue on its own thread
// until stopStream() or cancel() ends it.
void TrevokDriverDocument::startStream(const TrevokDriverISettingsMapper& mapper,
                                       TrevokDriverStreamQueue::Policy policy, int capacity,
                                       TrevokDriverStreamQueue::Values values)
{
    joinStream();
    m_runState.apply(TrevokDriverRunState::Event::Stream);
    m_streamQueue.open(policy, capacity, values);
    // A scan count of 0 asks the instruments for scans until they are stopped.
    const TrevokDriverProcessSettings saved = m_processSettings;
    m_processSettings.set(TrevokDriverProcessSettings::ScanCount, 0);
    prepareProcessing();
    m_processor.prepare(runSources(), TrevokDriverPacketProcessor::UntilStopped);
    if (m_runState.ending())
        m_processor.cancel();
    startDevices(mapper);
    // Restored only after the devices have their settings, so the document keeps its own scan
    // count.
    m_processSettings = saved;
    m_streamThread = std::thread([this] { streamLoop(); });
}

// Runs on the stream thread until the processor's stream ends, then stops the devices, waits for
// their queues and ends the queue with one reason.
void TrevokDriverDocument::streamLoop()
{
    TrevokDriverThreadName::set("trevok-stream");
    m_processor.runStream(m_streamQueue);
    std::uint64_t received = 0;
    std::uint64_t decoded = 0;
    stopDevices(m_pStatusCollector->deviceFailed(), received, decoded);
    waitUntilIdle();
    const MeasurementStatus status = m_processor.status();
    // finish() returns the state the stream was in, which tells a cancel apart from a stop.
    const TrevokDriverRunState::State from = m_runState.finish(true);
    // A cancel wins over a failure of the same stream, a failure over the host's stop.
    if (from == TrevokDriverRunState::State::Cancelling)
        m_streamQueue.end(TrevokDriverStreamQueue::End::Cancelled, status);
    else if (!status.isOk())
        m_streamQueue.end(TrevokDriverStreamQueue::End::Failed, status);
    else
        m_streamQueue.end(TrevokDriverStreamQueue::End::Stopped, status);
}

void TrevokDriverDocument::stopStream()
{
    // The processor is cancelled only when m_runState.stop() returns true; either way the call
    // then waits for the stream thread.
    if (m_runState.stop())
        m_processor.cancel();
    joinStream();
}

void TrevokDriverDocument::joinStream()
{
    // A thread never started or already joined is not joinable, so repeated calls simply return.
    if (m_streamThread.joinable())
        m_streamThread.join();
}

// A PD key combines the unit number and channel as number * 10 + channel, so unit 3 channel 1
// gives 31. Only channels 0 and 1 are listed.
TrevokDriverPacketProcessor::Sources TrevokDriverDocument::runSources() const
{
    TrevokDriverPacketProcessor::Sources sources;
    sources.cameraNumbers = cameraNumbers();
    for (const auto& entry : m_PDs) {
        const QSet<int> channels = entry.second->enabledChannels();
        for (int channel = 0; channel < 2; ++channel) {
            if (channels.contains(channel))
                sources.pdKeys.append(entry.first * 10 + channel);
        }
    }
    return sources;
}

// Adds each camera's byte counts to the caller's totals rather than resetting them.
void TrevokDriverDocument::stopDevices(bool deviceFailed, std::uint64_t& received, std::uint64_t& decoded)
{
    for (const auto& entry : m_cameras) {
        entry.second->stopAcquisition(deviceFailed);
        received += entry.second->transferredBytes();
        decoded += entry.second->uncompressedBytes();
    }
    for (const auto& entry : m_PDs)
        entry.second->stop();
}

// ScanRate divides the configured ScanCount by the elapsed seconds, so 1000 scans in 4 s give 250.
// CompressionRatio is received over decoded bytes, so 250 over 1000 gives 0.25; equal counts or
// nothing decoded give 1.
void TrevokDriverDocument::endOfRun(bool deviceFailed)
{
    std::uint64_t received = 0;
    std::uint64_t decoded = 0;
    stopDevices(deviceFailed, received, decoded);
    const double seconds = static_cast<double>(m_runClock.elapsed()) * 0.001;
    set(RunDuration, seconds);
    // A run too short for the clock has no measurable rate.
    const double scanCount = m_processSettings.readInt(TrevokDriverProcessSettings::ScanCount);
    set(ScanRate, seconds > 0.0 ? scanCount / seconds : 0.0);
    set(CompressionRatio,
        received == decoded || decoded == 0 ? 1.0 : static_cast<double>(received) / static_cast<double>(decoded));
    waitUntilIdle();
}

// Blocking capture of scanCount scans into each camera's background. The scan count is set only
// for preparation and camera start, and the saved settings are back in place before the wait.
MeasurementStatus TrevokDriverDocument::captureBackground(const TrevokDriverISettingsMapper& mapper, int scanCount)
{
    joinStream();
    m_runState.apply(TrevokDriverRunState::Event::CaptureBackground);
    const TrevokDriverProcessSettings saved = m_processSettings;
    m_processSettings.set(TrevokDriverProcessSettings::ScanCount, scanCount);
    for (const auto& entry : m_cameras)
        entry.second->clearBackground();
    prepareProcessing();
    m_pStatusCollector->clear();

    // Nothing to capture: no camera is started, so none would ever finish.
    if (scanCount <= 0) {
        m_processSettings = saved;
        m_runState.finish(false);
        return m_pStatusCollector->merged();
    }

    TrevokDriverCamera* master = nullptr;
    QList<TrevokDriverCamera*> slaves;
    for (const auto& entry : m_cameras) {
        TrevokDriverCamera& camera = *entry.second;
        if (camera.isMaster()) {
            master = &camera;
            continue;
        }
        camera.startBackgroundCapture(mapper, scanCount);
        slaves.append(&camera);
    }
    // Same ordering as a run: non-master cameras are started and drained before the master.
    waitUntilIdle(slaves, false);
    TREVOK_ASSERT(master);
    if (master)
        master->startBackgroundCapture(mapper, scanCount);
    // Scans are waited for as long as in a run: the time-out applies to the
    // wait for the next scan, and trigger mode 2 waits without limit.
    const int timeout =
        m_processSettings.readInt(TrevokDriverProcessSettings::TriggerMode) == 2 ? -1 : m_timeout;
    m_processSettings = saved;

    // False means a cancel ended the wait while work was still pending.
    const bool cancelled = !waitForBackground(scanCount, timeout);
    // A failed or cancelled capture leaves no camera streaming, and no
    // command of it still queued when the next operation starts.
    if (cancelled || m_pStatusCollector->hasErrors()) {
        for (const auto& entry : m_cameras)
            entry.second->stopBackgroundCapture();
    }
    waitUntilIdle();
    // A cancelled capture keeps no partial background.
    if (cancelled) {
        for (const auto& entry : m_cameras)
            entry.second->clearBackground();
    }
    m_runState.finish(cancelled);
    return m_pStatusCollector->merged();
}

// Returns false only when a cancel is seen with work still pending. A time-out adds an error and
// leaves the loop, and the caller then stops the cameras because the collector has errors. Each
// change in the collector's change count restarts the time-out, so with 2000 ms and a scan every
// 1500 ms it never fires.
bool TrevokDriverDocument::waitForBackground(int scanCount, int timeout)
{
    // Every scan a camera averages is progress: the time-out counts from the last.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    std::uint64_t seen = m_pStatusCollector->changeCount();
    int reported = 0;
    if (m_progressListener)
        m_progressListener(0, scanCount);
    while (m_pStatusCollector->hasPending()) {
        // cancel() calls noteProgress(), which wakes waitForChange so this check runs at once.
        if (m_runState.ending())
            return false;
        const Clock::time_point until =
            timeout >= 0 ? lastProgress + std::chrono::milliseconds(timeout) : Clock::time_point::max();
        const std::uint64_t changes = m_pStatusCollector->waitForChange(seen, until);
        if (changes != seen) {
            seen = changes;
            lastProgress = Clock::now();
            const int done = m_progressListener ? backgroundScansDone(scanCount) : 0;
            // Reported only when the done count moves, after an initial 0 of scanCount.
            if (done != reported) {
                reported = done;
                m_progressListener(done, scanCount);
            }
        } else if (timeout >= 0 && Clock::now() >= until && m_pStatusCollector->hasPending()) {
            m_pStatusCollector->add(
                QStringLiteral("Background capture encountered a time-out (waited longer than %1 ms).").arg(timeout),
                StatusCode::TimedOut);
            break;
        }
    }
    return !m_runState.ending() || !m_pStatusCollector->hasPending();
}

// With 10 scans and cameras at 3 and 5 remaining, 5 are done.
int TrevokDriverDocument::backgroundScansDone(int scanCount) const
{
    // The capture is as far as its slowest camera.
    int remaining = 0;
    for (const auto& entry : m_cameras)
        remaining = std::max(remaining, entry.second->backgroundRemaining());
    return scanCount - remaining;
}

void TrevokDriverDocument::cancel()
{
    // Nothing happens unless m_runState accepts the cancel.
    if (!m_runState.cancel())
        return;
    // Ends a run's or stream's wait for scan sets (once it has started its
    // processor), and a capture's wait for its cameras.
    m_processor.cancel();
    m_pStatusCollector->noteProgress();
}

void TrevokDriverDocument::setProgressListener(ProgressListener listener)
{
    // The document keeps a copy for background progress; the processor receives the moved original
    // for runs and streams.
    m_progressListener = listener;
    m_processor.setProgressListener(std::move(listener));
}

void TrevokDriverDocument::setDumpFile(int calculationIndex, const QString& fileName)
{
    m_processor.setDumpFile(calculationIndex, fileName);
}

int TrevokDriverDocument::cameraPixelCount(int cameraNumber) const
{
    return camera(cameraNumber).pixelCount();
}

bool TrevokDriverDocument::cameraReverse(int cameraNumber) const
{
    return camera(cameraNumber).reverse();
}

bool TrevokDriverDocument::cameraHighGain(int cameraNumber) const
{
    return camera(cameraNumber).highGain();
}

// The curves match the camera's current binning and the requested gain, which may differ from the
// camera's own gain setting.
TrevokDriverIProcessingContext::CalibrationCurves TrevokDriverDocument::cameraCalibration(int cameraNumber,
                                                                                         bool highGain) const
{
    const TrevokDriverCamera& device = camera(cameraNumber);
    const TrevokDriverCalibration calibration = device.calibration();
    return CalibrationCurves{calibration.gainCurve(device.binning(), highGain),
                             calibration.offsetCurve(device.binning(), highGain)};
}

TrevokDriverResult::Values TrevokDriverDocument::cameraBackground(int cameraNumber) const
{
    return camera(cameraNumber).backgroundData();
}

double TrevokDriverDocument::lambdaMin() const
{
    return readDouble(LambdaMin);
}

double TrevokDriverDocument::lambdaMax() const
{
    return readDouble(LambdaMax);
}

std::set<int> TrevokDriverDocument::calculationPixelCounts(int calculationIndex) const
{
    return calculation(calculationIndex).pixelCounts(*this);
}

QList<int> TrevokDriverDocument::cameraNumbers() const
{
    QList<int> numbers;
    for (const auto& entry : m_cameras)
        numbers.append(entry.first);
    return numbers;
}

QList<int> TrevokDriverDocument::pdNumbers() const
{
    QList<int> numbers;
    for (const auto& entry : m_PDs)
        numbers.append(entry.first);
    return numbers;
}

QSet<int> TrevokDriverDocument::pdEnabledChannels(int pdNumber) const
{
    return pd(pdNumber).enabledChannels();
}
