/*
 * Implements the host-facing document facade over TrevokDriverDocument, turning every failure into
 * a TrevokLibException carrying this file and line. Most calls first refuse to run from the
 * document's own progress callback and require a loaded driver document, then check their
 * arguments against fixed ranges or the devices' own lists before writing a setting. Initialising
 * builds a fresh driver document from a script file or a generated one-camera script, opens and
 * initialises it, and closes it again on any failure. Measurements run synchronously; streams are
 * drained in batches from the document's queue and exported by swapping storage into the host's
 * sets.
 */
#include "TrevokLibDocument.h"

#include "BootloaderBusReset.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverDefaultSettingsMapper.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverInstruments.h"
#include "TrevokDriverPD.h"
#include "TrevokDriverScriptLoader.h"
#include "TrevokDriverUSBSettings.h"
#include "TrevokLibBackendSelection.h"
#include "TrevokLibDocumentHolder.h"
#include "TrevokLibDocumentRegistry.h"
#include "TrevokLibExportedInstrument.h"

#include <QFile>

#include <chrono>

// Every exported failure names this file and the line that raised it.
#define TREVOK_THROW(code, description) \
    throw TrevokLibException(TrevokLibException::code, description, __FILE__, __LINE__)

namespace {

std::string text(const QString& message)
{
    // toStdString gives the UTF-8 text used in exception messages.
    return message.toStdString();
}

// A host's file name is in the local 8-bit encoding, as the system's own
// file calls take it.
QString filePath(const std::string& name)
{
    // The size is narrowed to int for QByteArray; decodeName reverses the local 8-bit encoding.
    return QFile::decodeName(QByteArray(name.data(), static_cast<int>(name.size())));
}

std::vector<double> realParts(const std::vector<std::complex<double>>& values)
{
    std::vector<double> parts;
    // Only the real parts are kept; the imaginary parts are dropped.
    parts.reserve(values.size());
    for (const std::complex<double>& value : values)
        parts.push_back(value.real());
    return parts;
}

// A measurement has been run when the lowest-numbered camera has processed a scan.
bool measurementWasRun(const TrevokDriverDocument& document)
{
    const QList<int> cameras = document.cameraNumbers();
    // An empty camera list counts as no measurement, as does a first camera without processed
    // scans; the other cameras are not looked at.
    return !cameras.isEmpty() && document.camera(cameras.first()).hasProcessedScans();
}

} // namespace

// The progress callback runs inside a run of its own document, which must
// not change or read it under the run's feet.
#define TREVOK_REFUSE_FROM_CALLBACK()                                                          \
    do {                                                                                       \
        if (m_pPrivate->inProgressCallback())                                                  \
            TREVOK_THROW(CalledFromProgressCallback,                                           \
                         "The document cannot be used from its own progress callback.");       \
    } while (false)

// The callback check comes first, so a call from the progress callback reports
// CalledFromProgressCallback even when no document is loaded.
#define TREVOK_REQUIRE_DOCUMENT()                               \
    do {                                                        \
        TREVOK_REFUSE_FROM_CALLBACK();                          \
        if (!m_pPrivate->document())                            \
            TREVOK_THROW(NotInitialised, "Not initialised.");   \
    } while (false)

// The facade is a single pointer to its holder, so members can be added
// without changing what a host allocates for it.
static_assert(sizeof(TrevokLibDocument) == sizeof(TrevokLibDocumentHolder*),
              "TrevokLibDocument holds its private part only");

TrevokLibDocument::TrevokLibDocument() : m_pPrivate(new TrevokLibDocumentHolder(this))
{
    // Installed before the first document exists, so the backend factory is in place by the time a
    // document opens devices.
    TrevokLibBackendSelection::install();
    // The registry holds the holder, so resetAllDevices and resetAllPorts can close this
    // document's devices.
    TrevokLibDocumentRegistry::instance().add(m_pPrivate);
}

TrevokLibDocument::~TrevokLibDocument()
{
    // Leaves the registry before the holder is deleted, so the registry never points at freed
    // memory.
    TrevokLibDocumentRegistry::instance().remove(m_pPrivate);
    delete m_pPrivate;
}

void TrevokLibDocument::initialiseScript(const std::string& scriptFileName)
{
    TREVOK_REFUSE_FROM_CALLBACK();
    // The previous document closes its devices before the new one opens any.
    m_pPrivate->setDocument(std::make_unique<TrevokDriverDocument>());
    TrevokDriverDocument& document = *m_pPrivate->document();

    // Each failing step closes the new document again, so a failed initialise leaves no document
    // and later calls report NotInitialised.
    QString message;
    if (!TrevokDriverScriptLoader::loadFile(document, filePath(scriptFileName), message)) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(ScriptLoadFailed, text(message));
    }
    // Order: script loaded, devices opened, script validated against them, devices initialised,
    // then a wait until the document is idle.
    const USBResult opened = document.open();
    if (!opened.isOk()) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(DeviceOpenFailed, text(opened.text()));
    }
    if (!document.validate(message)) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(ScriptValidationFailed, text(message));
    }
    const MeasurementStatus initialised = document.initialiseDevices();
    if (!initialised.isOk()) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(DeviceInitialisationFailed, text(initialised.message()));
    }
    document.waitUntilIdle();
}

void TrevokLibDocument::initialiseSingleDevice(SingleDeviceType type, bool keepScans, bool reverse)
{
    TREVOK_REFUSE_FROM_CALLBACK();
    // Indexed directly by the type value 0 to 6; the first two templates are equal.
    static const char* const serialTemplates[] = {"KWBP00501XXXX", "KWBP00501XXXX", "KWBP01201XXXX", "KWBP01101XXXX",
                                                  "KWBP01301XXXX", "KWBP01801XXXX", "KWBP01802XXXX"};
    // The cast to unsigned turns a negative type, e.g. -1, into a large value that also fails the
    // check.
    if (static_cast<std::uint32_t>(type) > 6)
        TREVOK_THROW(DeviceTypeUnsupported, "Supported devices types are: 1 (Trevok-I), 2 (Trevok-S)");

    m_pPrivate->setDocument(std::make_unique<TrevokDriverDocument>());
    TrevokDriverDocument& document = *m_pPrivate->document();
    // E.g. type 2 with reverse true and keepScans false yields camera serial="KWBP01201XXXX",
    // reverse="1" and keepscans="0", with one calculation named "Camera 1" measuring camera 1.
    const QString script =
        QStringLiteral("<!DOCTYPE TrevokScript><config>    <camera serial=\"%1\" number=\"1\" master=\"1\" "
                       "reverse=\"%2\"/>    <calculation name=\"Camera 1\" keepscans=\"%3\">        <measurement "
                       "camera=\"1\"/>    </calculation></config>")
            .arg(QLatin1String(serialTemplates[type]), QLatin1String(reverse ? "1" : "0"),
                 QLatin1String(keepScans ? "1" : "0"));
    QString message;
    if (!TrevokDriverScriptLoader::loadText(document, script, message)) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(SingleDeviceScriptFailed, text(message));
    }
    // Unlike initialiseScript, the generated script is not validated before its devices are
    // initialised.
    const USBResult opened = document.open();
    if (!opened.isOk()) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(DeviceOpenFailed, text(opened.text()));
    }
    const MeasurementStatus initialised = document.initialiseDevices();
    if (!initialised.isOk()) {
        m_pPrivate->closeDocument();
        TREVOK_THROW(DeviceInitialisationFailed, text(initialised.message()));
    }
    document.waitUntilIdle();
}

void TrevokLibDocument::close()
{
    TREVOK_REFUSE_FROM_CALLBACK();
    // Allowed with no document loaded.
    m_pPrivate->closeDocument();
}

void TrevokLibDocument::setProgressCallback(ProgressCallback callback)
{
    TREVOK_REFUSE_FROM_CALLBACK();
    m_pPrivate->setProgressCallback(std::move(callback));
}

void TrevokLibDocument::cancelMeasurement()
{
    // Neither check is made: cancelling works from the progress callback and with no document, and
    // the holder decides what it does then.
    m_pPrivate->cancel();
}

void TrevokLibDocument::setHardwareAveraging(HardwareAveraging averaging)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // The range is inclusive: with a maximum of 3, values 0 to 3 pass and 4 is rejected.
    const int maximum = document.maximumHardwareAveraging();
    if (averaging < 0 || averaging > maximum)
        TREVOK_THROW(HardwareAveragingOutOfRange, text(QStringLiteral("HW averaging must be in the range [0 .. %1].").arg(maximum)));
    document.processSettings().set(TrevokDriverProcessSettings::HardwareAveraging, static_cast<int>(averaging));
}

void TrevokLibDocument::setResolution(Resolution resolution)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const QSet<int> supported = document.supportedResolutions();
    // 0, 1 and 2 keep their number; any other value, e.g. -1 or 7, becomes 3 and passes only if
    // the device lists 3.
    const int mapped = resolution >= 0 && resolution <= 2 ? static_cast<int>(resolution) : 3;
    if (!supported.contains(mapped))
        TREVOK_THROW(ResolutionUnsupported, "Resolution not supported by device.");
    document.processSettings().set(TrevokDriverProcessSettings::HardwareAveraging, mapped);
}

void TrevokLibDocument::setScanCount(int count)
{
    TREVOK_REQUIRE_DOCUMENT();
    // Inclusive range: 1 and 60000 pass, 0 and 60001 fail.
    if (count < 1 || count > 60000)
        TREVOK_THROW(ScanCountOutOfRange, "Scan count must be in the range [1 .. 60000].");
    m_pPrivate->document()->processSettings().set(TrevokDriverProcessSettings::ScanCount, count);
}

void TrevokLibDocument::setTriggerMode(TriggerMode mode)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const QSet<int> supported = document.supportedTriggerModes();
    // The value range is checked before device support, so an out-of-range mode gets "Invalid" and
    // an in-range mode the device lacks gets "Unsupported", under the same code.
    if (mode < 0 || mode > 2)
        TREVOK_THROW(TriggerModeInvalid, "Invalid trigger mode value.");
    if (!supported.contains(mode))
        TREVOK_THROW(TriggerModeInvalid, "Unsupported trigger mode value.");
    document.processSettings().set(TrevokDriverProcessSettings::TriggerMode, static_cast<int>(mode));
}

void TrevokLibDocument::setIntegrationMode(IntegrationMode mode)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const QSet<int> supported = document.supportedIntegrationModes();
    // Only modes 0 and 1 exist; then the device's own list decides.
    if (mode < 0 || mode > 1)
        TREVOK_THROW(IntegrationModeInvalid, "Invalid integration mode value.");
    if (!supported.contains(mode))
        TREVOK_THROW(IntegrationModeInvalid, "Unsupported integration mode value.");
    document.processSettings().set(TrevokDriverProcessSettings::IntegrationMode, static_cast<int>(mode));
}

void TrevokLibDocument::setSyncOutMode(OutPortMode mode)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const QSet<int> supported = document.supportedSyncOutModes();
    // Modes 0 to 5 are checked first, then the sync out port's supported list.
    if (mode < 0 || mode > 5)
        TREVOK_THROW(SyncOutModeInvalid, "Invalid Sync out mode value.");
    if (!supported.contains(mode))
        TREVOK_THROW(SyncOutModeInvalid, "Unsupported Sync out mode value.");
    document.processSettings().set(TrevokDriverProcessSettings::SyncOutMode, static_cast<int>(mode));
}

void TrevokLibDocument::setAuxOutMode(OutPortMode mode)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const QSet<int> supported = document.supportedAuxOutModes();
    // The same checks as sync out, against the aux out port's list and with the aux error code.
    if (mode < 0 || mode > 5)
        TREVOK_THROW(AuxOutModeInvalid, "Invalid Aux out mode value.");
    if (!supported.contains(mode))
        TREVOK_THROW(AuxOutModeInvalid, "Unsupported Aux out mode value.");
    document.processSettings().set(TrevokDriverProcessSettings::AuxOutMode, static_cast<int>(mode));
}

void TrevokLibDocument::setOutCycleCount(int count)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // Support is checked before the range, so a device without cycle counting reports that even
    // for a count of 0.
    if (!document.outCycleCountingSupported())
        TREVOK_THROW(CycleCountingUnsupported, "Cycle counting not supported.");
    if (count < 1 || count > 31)
        TREVOK_THROW(CycleCountOutOfRange, "Cycle count out of range.");
    document.processSettings().set(TrevokDriverProcessSettings::OutCycleCount, count);
}

void TrevokLibDocument::setScanClockSpeed(ScanClockSpeed speed)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // A device whose clock speed cannot be switched fails here before the value is looked at.
    if (!document.scanClockSpeedSwitchable())
        TREVOK_THROW(ScanClockSpeedUnsupported, "Unsupported clock speed");
    // The camera setting is inverted: speed 0 is stored as 1 and 1 as 0.
    if (speed != 0 && speed != 1)
        TREVOK_THROW(ScanClockSpeedInvalid, "Invalid clock speed value.");
    document.processSettings().set(TrevokDriverProcessSettings::ScanClockSpeed, speed == 0 ? 1 : 0);
}

void TrevokLibDocument::setTriggerDelay(int delayMicroseconds)
{
    TREVOK_REQUIRE_DOCUMENT();
    // 0 and 100000 us both pass; the delay goes to the delay settings, not the process settings.
    if (delayMicroseconds < 0 || delayMicroseconds > 100000)
        TREVOK_THROW(TriggerDelayOutOfRange, "Trigger delay must be in the range [0 .. 100000] us.");
    m_pPrivate->document()->delaySettings().set(TrevokDriverDelaySettings::TriggerDelay, delayMicroseconds);
}

void TrevokLibDocument::setIntegrationTime(int timeMicroseconds)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // The range comes from the document's devices and is inclusive at both ends.
    const TrevokDriverDocument::IntRange range = document.integrationTimeRange();
    if (timeMicroseconds < range.minimum || timeMicroseconds > range.maximum)
        TREVOK_THROW(IntegrationTimeOutOfRange,
                     text(QStringLiteral("Integration time must be in the range [%1 .. %2] us.")
                              .arg(range.minimum)
                              .arg(range.maximum)));
    document.processSettings().set(TrevokDriverProcessSettings::IntegrationTime, timeMicroseconds);
}

void TrevokLibDocument::setInternalTriggerFrequency(double value)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    const TrevokDriverDocument::DoubleRange range = document.internalTriggerFrequencyRange();
    // Written so that NaN fails the check as well.
    if (!(value >= range.minimum && value <= range.maximum))
        TREVOK_THROW(TriggerFrequencyOutOfRange,
                     text(QStringLiteral("Internal trigger frequency must be in the range [%1 .. %2] us.")
                              .arg(QString::number(range.minimum, 'g'), QString::number(range.maximum, 'g'))));
    document.processSettings().set(TrevokDriverProcessSettings::InternalTriggerFrequency, value);
}

void TrevokLibDocument::setTimeout(int milliseconds)
{
    TREVOK_REQUIRE_DOCUMENT();
    // Passed on unchecked; runMeasurement and startStream give it to the packet processor except
    // in trigger mode 2.
    m_pPrivate->document()->setTimeout(milliseconds);
}

void TrevokLibDocument::enableWriteScansToFile(int calculationIndex, const std::string& fileName)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // The index is zero-based and must be below calculationCount().
    if (calculationIndex < 0 || calculationIndex >= document.calculationCount())
        TREVOK_THROW(IndexOutOfRange, "Calculation index out of range.");
    document.setDumpFile(calculationIndex, filePath(fileName));
}

void TrevokLibDocument::runMeasurement()
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // A measurement cannot run while a stream is open on the same document.
    if (document.streamOpen())
        TREVOK_THROW(MeasurementFailed, "A stream is open: stop it first.");
    QString message;
    // Validated again here, since settings may have been changed after initialising.
    if (!document.validate(message))
        TREVOK_THROW(ScriptValidationFailed, text(message));
    // Trigger mode 2 waits for external triggers for as long as it takes.
    const bool waitsForTrigger =
        document.processSettings().readInt(TrevokDriverProcessSettings::TriggerMode) == 2;
    document.packetProcessor().setTimeout(waitsForTrigger ? -1 : document.timeout());
    const TrevokDriverDefaultSettingsMapper mapper(document);
    const MeasurementStatus status = document.run(mapper);
    // Cancellation is checked before the status, so a cancelled run reports MeasurementCancelled
    // whatever status it returned.
    if (document.wasCancelled())
        TREVOK_THROW(MeasurementCancelled, "Measurement cancelled.");
    if (!status.isOk())
        TREVOK_THROW(MeasurementFailed, text(status.message()));
    // Only a successful run waits for idle; every failure throws before this.
    document.waitUntilIdle();
}

void TrevokLibDocument::captureBackground(int scanCount)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    if (document.streamOpen())
        TREVOK_THROW(BackgroundCaptureFailed, "A stream is open: stop it first.");
    const TrevokDriverDefaultSettingsMapper mapper(document);
    // Unlike runMeasurement, nothing is validated and no time-out is set before capturing;
    // scanCount is passed on unchecked.
    const MeasurementStatus status = document.captureBackground(mapper, scanCount);
    if (document.wasCancelled())
        TREVOK_THROW(MeasurementCancelled, "Measurement cancelled.");
    if (!status.isOk())
        TREVOK_THROW(BackgroundCaptureFailed, text(status.message()));
    document.waitUntilIdle();
}

namespace {

// Upper bound of the capacity startStream accepts.
constexpr int LargestStreamCapacity = 65536;

// Hands a set's storage to the host's set and takes the host's in return.
void exportStreamSet(TrevokDriverStreamSet& from, TrevokLibDocument::StreamSet& to)
{
    to.index = from.index;
    to.skippedBefore = from.skippedBefore;
    to.scanCounter = from.scanCounter;
    to.hostTimeSeconds = from.hostTime;
    // The host's list takes the driver's length; vectors are swapped, not copied, so the host gets
    // the set's data and its old vectors end up in the driver buffer.
    to.results.resize(from.results.size());
    for (size_t i = 0; i < from.results.size(); ++i)
        to.results[i].swap(from.results[i]);
    to.realResults.resize(from.realResults.size());
    for (size_t i = 0; i < from.realResults.size(); ++i)
        to.realResults[i].swap(from.realResults[i]);
    // The counted, PD flag and PD value lists are copied element by element with assign rather
    // than swapped.
    to.counted.assign(from.counted.begin(), from.counted.end());
    to.pdSynchronised.assign(from.pdFlags.begin(), from.pdFlags.end());
    to.pdValues.assign(from.pdValues.begin(), from.pdValues.end());
}

} // namespace

void TrevokLibDocument::startStream(StreamPolicy policy, int capacity, StreamValueForm values)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    // Checks run in this order: no open stream, policy, value form, capacity 1 to 65536, then
    // script validation.
    if (document.streamOpen())
        TREVOK_THROW(MeasurementFailed, "A stream is open: stop it first.");
    if (policy != StreamEverySet && policy != StreamLatestSet)
        TREVOK_THROW(MeasurementFailed, "Invalid stream policy value.");
    if (values != StreamComplexValues && values != StreamRealParts)
        TREVOK_THROW(MeasurementFailed, "Invalid stream value form.");
    if (capacity < 1 || capacity > LargestStreamCapacity)
        TREVOK_THROW(MeasurementFailed,
                     text(QStringLiteral("Stream capacity must be in the range [1 .. %1].").arg(LargestStreamCapacity)));
    QString message;
    if (!document.validate(message))
        TREVOK_THROW(ScriptValidationFailed, text(message));
    // As in runMeasurement, trigger mode 2 waits without a time-out.
    const bool waitsForTrigger =
        document.processSettings().readInt(TrevokDriverProcessSettings::TriggerMode) == 2;
    document.packetProcessor().setTimeout(waitsForTrigger ? -1 : document.timeout());
    const TrevokDriverDefaultSettingsMapper mapper(document);
    // The facade enums map one to one onto the queue's policy and value form.
    document.startStream(mapper,
                         policy == StreamEverySet ? TrevokDriverStreamQueue::Policy::EverySet
                                                  : TrevokDriverStreamQueue::Policy::LatestSet,
                         capacity,
                         values == StreamRealParts ? TrevokDriverStreamQueue::Values::RealParts
                                                   : TrevokDriverStreamQueue::Values::Complex);
}

int TrevokLibDocument::takeStreamSets(std::vector<StreamSet>& sets, int maxSets, int timeoutMilliseconds)
{
    TREVOK_REQUIRE_DOCUMENT();
    TrevokDriverDocument& document = *m_pPrivate->document();
    if (!document.streamOpen())
        TREVOK_THROW(MeasurementFailed, "No stream is open.");
    if (maxSets < 1)
        TREVOK_THROW(MeasurementFailed, "The number of sets to take must be 1 or more.");
    using Clock = std::chrono::steady_clock;
    // The holder's buffer is reused across calls and keeps the storage exportStreamSet swaps back.
    std::vector<TrevokDriverStreamSet>& buffer = m_pPrivate->streamBuffer();
    TrevokDriverStreamQueue& queue = document.streamQueue();
    int count = 0;
    TrevokDriverStreamQueue::End end = TrevokDriverStreamQueue::End::Open;
    // A negative time-out is clamped to 0 here, but then the loop below does not use this
    // deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMilliseconds));
    do {
        // Without a time-out the wait goes on in long slices until a set or the end comes.
        const Clock::time_point until = timeoutMilliseconds < 0 ? Clock::now() + std::chrono::hours(1) : deadline;
        count = queue.take(buffer, maxSets, until);
        // The end is asked for only when nothing was taken, so sets already queued are delivered
        // before an end is reported.
        end = count == 0 ? queue.drainedEnd() : TrevokDriverStreamQueue::End::Open;
    } while (count == 0 && end == TrevokDriverStreamQueue::End::Open && timeoutMilliseconds < 0);

    // An ended stream is stopped before the exception is thrown; a normal end reads as "No stream
    // is open.".
    if (count == 0 && end != TrevokDriverStreamQueue::End::Open) {
        const MeasurementStatus status = queue.endStatus();
        document.stopStream();
        if (end == TrevokDriverStreamQueue::End::Cancelled)
            TREVOK_THROW(MeasurementCancelled, "Measurement cancelled.");
        if (end == TrevokDriverStreamQueue::End::Failed)
            TREVOK_THROW(MeasurementFailed, text(status.message()));
        TREVOK_THROW(MeasurementFailed, "No stream is open.");
    }
    // sets shrinks or grows to exactly count entries.
    sets.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        exportStreamSet(buffer[static_cast<size_t>(i)], sets[static_cast<size_t>(i)]);
    return count;
}

void TrevokLibDocument::stopStream()
{
    TREVOK_REQUIRE_DOCUMENT();
    m_pPrivate->document()->stopStream();
}

void TrevokLibDocument::stream(StreamPolicy policy, int capacity, const StreamCallback& callback,
                               StreamValueForm values)
{
    TREVOK_REQUIRE_DOCUMENT();
    // startStream repeats the document check, and its errors reach the host directly, before the
    // try.
    startStream(policy, capacity, values);
    std::vector<StreamSet> sets;
    try {
        for (;;) {
            // Up to 64 sets per take, waiting without limit; the loop leaves only by return or
            // exception, so a stream that ends reaches the host as takeStreamSets' exception.
            const int count = takeStreamSets(sets, 64, -1);
            for (int i = 0; i < count; ++i) {
                // The flag is raised only around the host's callback and cleared after each call.
                m_pPrivate->setInStreamCallback(true);
                const bool more = callback(sets[static_cast<size_t>(i)]);
                m_pPrivate->setInStreamCallback(false);
                // A false answer stops the stream and returns normally; the rest of the batch is
                // dropped.
                if (!more) {
                    stopStream();
                    return;
                }
            }
        }
    } catch (...) {
        // The driver's stopStream is called directly behind a null check, so no facade check can
        // throw over the exception being rethrown.
        m_pPrivate->setInStreamCallback(false);
        if (TrevokDriverDocument* document = m_pPrivate->document())
            document->stopStream();
        throw;
    }
}

// The checks shared by the result getters, in their order.
#define TREVOK_REQUIRE_CALCULATION(document, calculationIndex)                      \
    do {                                                                            \
        if (calculationIndex < 0 || calculationIndex >= document.calculationCount()) \
            TREVOK_THROW(IndexOutOfRange, "Calculation index out of range.");       \
    } while (false)

#define TREVOK_REQUIRE_MEASUREMENT(document)                                               \
    do {                                                                                   \
        if (!measurementWasRun(document))                                                  \
            TREVOK_THROW(NoMeasurementData, "Measurement was not run. No data is available."); \
    } while (false)

// An empty scan list is reported as IndexOutOfRange with a hint to enable keepscans.
#define TREVOK_REQUIRE_KEPT_SCANS(calculation)                                                   \
    do {                                                                                         \
        if (calculation.scans().empty())                                                         \
            TREVOK_THROW(IndexOutOfRange, "No scans stored. Enable \"keepscans\" in the script file."); \
    } while (false)

// E.g. a result of 1000 points for a calculation of 1024 pixels throws with "[1000 != 1024]".
#define TREVOK_REQUIRE_POINT_COUNT(result, calculation)                                              \
    do {                                                                                             \
        if (result.count() != calculation.pixelCount())                                              \
            TREVOK_THROW(DataPointCountMismatch,                                                     \
                         text(QStringLiteral("Result does not contain valid number of data points [%1 != %2].") \
                                  .arg(result.count())                                               \
                                  .arg(calculation.pixelCount())));                                  \
    } while (false)

int TrevokLibDocument::getCalculationCount() const
{
    TREVOK_REQUIRE_DOCUMENT();
    return m_pPrivate->document()->calculationCount();
}

std::string TrevokLibDocument::getCalculationName(int calculationIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    TREVOK_REQUIRE_CALCULATION(document, calculationIndex);
    // The name is returned as UTF-8.
    return text(document.calculation(calculationIndex).name());
}

std::vector<double> TrevokLibDocument::getResult(int calculationIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    // getComplexResult makes every check again; only the real parts are returned.
    return realParts(getComplexResult(calculationIndex));
}

std::vector<std::complex<double>> TrevokLibDocument::getComplexResult(int calculationIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    // Order: index, measurement run, point count; the result is copied out, so later runs do not
    // change the returned vector.
    TREVOK_REQUIRE_CALCULATION(document, calculationIndex);
    TREVOK_REQUIRE_MEASUREMENT(document);
    const TrevokDriverCalculation& calculation = document.calculation(calculationIndex);
    TREVOK_REQUIRE_POINT_COUNT(calculation.result(), calculation);
    return calculation.result().complexCopy();
}

int TrevokLibDocument::getScansCounted(int calculationIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    TREVOK_REQUIRE_CALCULATION(document, calculationIndex);
    TREVOK_REQUIRE_MEASUREMENT(document);
    // No point-count check: the count is available as soon as a measurement has run.
    return document.calculation(calculationIndex).countedScanCount();
}

std::vector<double> TrevokLibDocument::getScan(int calculationIndex, int scanIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    return realParts(getComplexScan(calculationIndex, scanIndex));
}

std::vector<std::complex<double>> TrevokLibDocument::getComplexScan(int calculationIndex, int scanIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    TREVOK_REQUIRE_CALCULATION(document, calculationIndex);
    const TrevokDriverCalculation& calculation = document.calculation(calculationIndex);
    // Kept scans are checked before the scan index and the measurement, so without keepscans the
    // host sees IndexOutOfRange even when nothing has run.
    TREVOK_REQUIRE_KEPT_SCANS(calculation);
    // scanIndex is zero-based and must be below the number of kept scans.
    if (scanIndex < 0 || scanIndex >= static_cast<int>(calculation.scans().size()))
        TREVOK_THROW(IndexOutOfRange, "Scan index out of range.");
    TREVOK_REQUIRE_MEASUREMENT(document);
    const TrevokDriverKeptScan& scan = calculation.scans()[static_cast<size_t>(scanIndex)];
    TREVOK_REQUIRE_POINT_COUNT(scan, calculation);
    return scan.complexValues();
}

std::vector<std::vector<std::uint16_t>> TrevokLibDocument::getAllScans(int calculationIndex) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    TREVOK_REQUIRE_CALCULATION(document, calculationIndex);
    const TrevokDriverCalculation& calculation = document.calculation(calculationIndex);
    TREVOK_REQUIRE_KEPT_SCANS(calculation);
    TREVOK_REQUIRE_MEASUREMENT(document);
    std::vector<std::vector<std::uint16_t>> scans;
    scans.reserve(calculation.scans().size());
    for (const TrevokDriverKeptScan& scan : calculation.scans()) {
        // One scan with the wrong point count fails the whole call, and nothing is returned.
        TREVOK_REQUIRE_POINT_COUNT(scan, calculation);
        std::vector<std::uint16_t> values(static_cast<size_t>(scan.count()));
        for (int i = 0; i < scan.count(); ++i)
            values[static_cast<size_t>(i)] = TrevokDriverResult::low16Bits(scan.realPart(i));
        scans.push_back(std::move(values));
    }
    return scans;
}

// The unit and channel index that the photodiode getters read; the checks
// run in the order the host sees their failures.
#define TREVOK_REQUIRE_PD_CHANNEL(document, pdNumber, channel)                   \
    do {                                                                         \
        if (!(document).hasPD(pdNumber))                                         \
            TREVOK_THROW(PDNotAvailable, "PD not found.");                       \
        if ((channel) != 1 && (channel) != 2)                                    \
            TREVOK_THROW(PDChannelInvalid, "Invalid PD channel.");               \
        if (!(document).pd(pdNumber).enabledChannels().contains((channel) - 1))  \
            TREVOK_THROW(PDNotAvailable, "Requested PD channel not enabled.");  \
    } while (false)

std::vector<double> TrevokLibDocument::getPDValues(int pdNumber, int channel) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    // Order of failures: PD present, channel 1 or 2, channel enabled; no measurement check is
    // made.
    TREVOK_REQUIRE_PD_CHANNEL(document, pdNumber, channel);
    // The channel is 1-based for the host and 0-based in the driver: channel 2 reads index 1.
    const QList<double> values = document.pd(pdNumber).values(channel - 1);
    return std::vector<double>(values.begin(), values.end());
}

double TrevokLibDocument::getPDReference(int pdNumber, int channel) const
{
    TREVOK_REQUIRE_DOCUMENT();
    const TrevokDriverDocument& document = *m_pPrivate->document();
    TREVOK_REQUIRE_PD_CHANNEL(document, pdNumber, channel);
    return document.pd(pdNumber).reference(channel - 1);
}

std::vector<TrevokLibDocument::DocumentInstrument> TrevokLibDocument::getInstruments() const
{
    TREVOK_REQUIRE_DOCUMENT();
    std::vector<DocumentInstrument> instruments;
    // Each held instrument is listed with its number, converted to the exported form.
    for (const TrevokDriverInstruments::Held& held : TrevokDriverInstruments::held(*m_pPrivate->document()))
        instruments.push_back({held.number, TrevokLibExportedInstrument::from(held.instrument)});
    return instruments;
}

void TrevokLibDocument::getVersion(int* first, int* second)
{
    // Either pointer may be null, and that part is then skipped; no document is needed.
    if (first)
        *first = TREVOK_VERSION_MAJOR;
    if (second)
        *second = TREVOK_VERSION_MINOR;
}

void TrevokLibDocument::getUSBParameters(int* latency, int* transferSize, int* blockSize)
{
    // Process-wide values, read with no document and passed through unchecked.
    TrevokDriverUSBSettings::getParameters(latency, transferSize, blockSize);
}

void TrevokLibDocument::setUSBParameters(int latency, int transferSize, int blockSize)
{
    TrevokDriverUSBSettings::setParameters(latency, transferSize, blockSize);
}

void TrevokLibDocument::resetAllDevices()
{
    // install runs first so a reset works even when no document was ever created; then each
    // registered document closes its devices before the bus is reset.
    TrevokLibBackendSelection::install();
    TrevokLibDocumentRegistry::instance().closeAllDocuments();
    BootloaderBusReset::resetAllDevices();
}

void TrevokLibDocument::resetAllPorts()
{
    // Same order as resetAllDevices: backend installed, registered documents closed, then the
    // ports reset.
    TrevokLibBackendSelection::install();
    TrevokLibDocumentRegistry::instance().closeAllDocuments();
    BootloaderBusReset::resetAllPorts();
}
