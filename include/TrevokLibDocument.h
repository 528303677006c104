/**
 * @file TrevokLibDocument.h
 * @brief The exported interface of the Trevok driver library: TrevokLibDocument and TrevokLibException.
 *
 * A TrevokLibDocument is one measurement set-up: it is initialised from a
 * script (or for a single camera), takes acquisition settings, runs
 * measurements and hands back their results. Every failure reaches the host
 * as a TrevokLibException. This header depends on the standard library only.
 *
 * @par Threads
 * One TrevokLibDocument must not be used from two threads at once; separate
 * documents may be used on separate threads at the same time. A document may
 * be created on one thread and used or destroyed on another, as long as the
 * calls do not overlap. The one exception is
 * TrevokLibDocument::cancelMeasurement(), which any thread may call at any
 * time while the document exists. The static functions may be called from
 * any thread, with the limits their own documentation names.
 */
#ifndef TREVOKLIBDOCUMENT_H
#define TREVOKLIBDOCUMENT_H

#include <complex>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(TREVOK_BUILDING_LIBRARY)
#    define TREVOK_EXPORT __declspec(dllexport)
#  else
#    define TREVOK_EXPORT __declspec(dllimport)
#  endif
#else
/// Marks the classes that the shared library exports.
#  define TREVOK_EXPORT __attribute__((visibility("default")))
#endif

/**
 * @brief The error that every operation of TrevokLibDocument raises: what failed, a readable
 * description, and the library source position that raised it.
 *
 * Hosts may catch it as `const TrevokLibException&` to read the code, or as
 * `const std::exception&`, whose what() is the description.
 */
class TREVOK_EXPORT TrevokLibException : public std::exception
{
public:
    /**
     * @brief What failed. The numbers are part of the interface and do not change; 5 and 19 are not
     * used. docs/errors.md describes each code with its messages and what to do about it.
     */
    enum ErrorCode : std::int32_t
    {
        NoError = 0,                       ///< No failure: the code of a default-constructed exception.
        NotInitialised = 1,                ///< The document has not been initialised, or was closed or reset.
        ScriptLoadFailed = 2,              ///< The script file could not be read, or an element of it is wrong.
        DeviceOpenFailed = 3,              ///< An instrument could not be found, opened or set up.
        DeviceInitialisationFailed = 4,    ///< An instrument did not complete its initialisation.
        HardwareAveragingOutOfRange = 6,   ///< The hardware averaging is outside the cameras' range.
        ScanCountOutOfRange = 7,           ///< The scan count is outside 1 to 60000.
        TriggerModeInvalid = 8,            ///< The trigger mode is unknown or not supported by the cameras.
        TriggerDelayOutOfRange = 9,        ///< The trigger delay is outside 0 to 100000 us.
        IntegrationTimeOutOfRange = 10,    ///< The integration time is outside the cameras' range.
        ScanClockSpeedInvalid = 11,        ///< The scan clock speed is neither low nor high.
        ScriptValidationFailed = 12,       ///< The set-up as a whole is not valid (master camera, wavelengths, sync).
        BackgroundCaptureFailed = 13,      ///< A background capture failed.
        MeasurementFailed = 14,            ///< A measurement failed.
        IndexOutOfRange = 15,              ///< A calculation or scan index does not exist, or no scans were kept.
        DataPointCountMismatch = 16,       ///< A result does not have the calculation's number of points.
        PDNotAvailable = 17,               ///< The photodiode unit or channel is not part of the set-up.
        PDChannelInvalid = 18,             ///< A photodiode channel other than 1 or 2.
        TriggerFrequencyOutOfRange = 20,   ///< The internal trigger frequency is outside the cameras' range.
        NoMeasurementData = 21,            ///< No measurement has been run since the initialisation.
        SingleDeviceScriptFailed = 22,     ///< The built-in single-camera script could not be read.
        DeviceTypeUnsupported = 23,        ///< The single-device type is not one of SingleDeviceType.
        SyncOutModeInvalid = 24,           ///< The sync-out mode is unknown or not supported by the cameras.
        IntegrationModeInvalid = 25,       ///< The integration mode is unknown or not supported by the cameras.
        ScanClockSpeedUnsupported = 26,    ///< The cameras cannot switch their scan clock speed.
        AuxOutModeInvalid = 27,            ///< The aux-out mode is unknown or not supported by the cameras.
        CycleCountingUnsupported = 28,     ///< The cameras cannot count out-port cycles.
        CycleCountOutOfRange = 29,         ///< The out-port cycle count is outside 1 to 31.
        ResolutionUnsupported = 30,        ///< The cameras do not support that resolution.
        MeasurementCancelled = 31,         ///< TrevokLibDocument::cancelMeasurement() ended the run or capture.
        CalledFromProgressCallback = 32    ///< The progress callback called back into its own document.
    };

    /// An exception without failure: NoError, empty texts and line -1.
    TrevokLibException();
    /**
     * @brief An exception as the library raises it.
     * @param code What failed.
     * @param description The readable description, returned by getDescription() and what().
     * @param fileName The library source file that raised it.
     * @param lineNumber The line in that file.
     */
    TrevokLibException(ErrorCode code, std::string description, std::string fileName, int lineNumber);
    /**
     * @brief Copies every field.
     * @param other The exception to copy.
     */
    TrevokLibException(const TrevokLibException& other);
    /**
     * @brief Copies every field.
     * @param other The exception to copy.
     * @return This exception.
     */
    TrevokLibException& operator=(const TrevokLibException& other);
    /// Destroys the exception; what() is no longer valid afterwards.
    ~TrevokLibException() override;

    /**
     * @brief The description, as getDescription() returns it.
     * @return A null-terminated UTF-8 text that stays valid while this exception lives and is not
     *         assigned to.
     */
    const char* what() const noexcept override;

    /**
     * @brief What failed.
     * @return The error code.
     */
    ErrorCode getErrorCode() const;
    /**
     * @brief The readable description of the failure, in UTF-8.
     * @return The description; empty for NoError.
     */
    std::string getDescription() const;
    /**
     * @brief The library source file that raised the failure, relative to the library's source tree.
     * @return The file name, e.g. "src/api/TrevokLibDocument.cpp"; empty for NoError.
     */
    std::string getFileName() const;
    /**
     * @brief The line of getFileName() that raised the failure.
     * @return The line number; -1 for NoError.
     */
    int getLineNumber() const;

private:
    ErrorCode m_code;
    std::string m_description;
    std::string m_fileName;
    int m_lineNumber;
};

class TrevokLibDocumentHolder;

/**
 * @brief One measurement set-up: its instruments, acquisition settings, calculations and results.
 *
 * A new document is not initialised. initialiseScript() or initialiseSingleDevice() opens the
 * instruments and makes the calculations; setters then change the acquisition settings, which apply to
 * the next runMeasurement() or captureBackground(); the result getters read the last run. close(), the
 * destructor, a failed initialisation and the bus-wide resets close the instruments and leave the
 * document uninitialised.
 *
 * Every operation that needs an initialised document throws TrevokLibException::NotInitialised
 * ("Not initialised.") before any other check; called from the document's own progress callback, every
 * member but cancelMeasurement() throws TrevokLibException::CalledFromProgressCallback first. Messages
 * in this reference are quoted as the library gives them; N stands for a number.
 *
 * Not copyable. One document must not be used from two threads at once; separate documents may work on
 * separate threads at the same time, each with instruments of its own. cancelMeasurement() is the
 * exception: any thread may call it at any time.
 *
 * A host follows a run or a background capture through setProgressCallback(), and ends it early with
 * cancelMeasurement().
 *
 * The object holds a single pointer to its private part, so its size stays the same from one release of
 * the library to the next.
 */
class TREVOK_EXPORT TrevokLibDocument
{
public:
    /// The built-in single-camera set-ups of initialiseSingleDevice(), by camera model.
    enum SingleDeviceType : std::int32_t
    {
        SingleDeviceType0 = 0,   ///< A camera of model 005, variant 01 (as SingleDeviceTrevokI).
        SingleDeviceTrevokI = 1, ///< A camera of model 005, variant 01.
        SingleDeviceTrevokS = 2, ///< A camera of model 012, variant 01.
        SingleDeviceType3 = 3,   ///< A camera of model 011, variant 01.
        SingleDeviceType4 = 4,   ///< A camera of model 013, variant 01.
        SingleDeviceType5 = 5,   ///< A camera of model 018, variant 01.
        SingleDeviceType6 = 6    ///< A camera of model 018, variant 02.
    };

    /// The behaviour of the cameras' sync-out and aux-out ports, passed to their firmware as it is.
    /// Which modes a camera supports depends on its model and firmware.
    enum OutPortMode : std::int32_t
    {
        OutPortMode0 = 0, ///< Port mode 0.
        OutPortMode1 = 1, ///< Port mode 1.
        OutPortMode2 = 2, ///< Port mode 2.
        OutPortMode3 = 3, ///< Port mode 3; a sync-out mode that counts cycles (setOutCycleCount()).
        OutPortMode4 = 4, ///< Port mode 4; a sync-out mode that counts cycles (setOutCycleCount()).
        OutPortMode5 = 5  ///< Port mode 5.
    };

    /// The hardware averaging: any value from 0 to the cameras' maximum, which the message of
    /// HardwareAveragingOutOfRange names.
    enum HardwareAveraging : std::int32_t
    {
        HardwareAveragingNone = 0 ///< No averaging in the camera.
    };

    /// How cameras and photodiode units integrate.
    enum IntegrationMode : std::int32_t
    {
        IntegrationModeFree = 0,        ///< Each camera integrates on its own.
        IntegrationModeSynchronised = 1 ///< Cameras and photodiode units integrate on one sync line.
    };

    /// The sensor resolution. Values above 2, and negative values, all select the highest, 3.
    enum Resolution : std::int32_t
    {
        Resolution0 = 0, ///< Resolution 0.
        Resolution1 = 1, ///< Resolution 1.
        Resolution2 = 2, ///< Resolution 2.
        Resolution3 = 3  ///< Resolution 3, the highest.
    };

    /// The cameras' scan clock.
    enum ScanClockSpeed : std::int32_t
    {
        ScanClockSpeedLow = 0, ///< The low scan clock.
        ScanClockSpeedHigh = 1 ///< The high scan clock.
    };

    /// What starts a scan.
    enum TriggerMode : std::int32_t
    {
        TriggerInternal = 0,    ///< The cameras' internal trigger.
        TriggerExternal = 1,    ///< An external trigger; a run fails after the time-out without scans.
        TriggerExternalWait = 2 ///< An external trigger; a run waits for scans without a time limit.
    };

    /// An uninitialised document.
    TrevokLibDocument();
    /// Closes the instruments, as close() does.
    ~TrevokLibDocument();
    TrevokLibDocument(const TrevokLibDocument&) = delete;            ///< Not copyable.
    TrevokLibDocument& operator=(const TrevokLibDocument&) = delete; ///< Not copyable.

    /**
     * @brief Initialises the document from an XML script: reads it, opens its instruments, validates
     * the set-up and initialises the instruments.
     *
     * Closes what the document had open first, so a failure leaves it uninitialised. docs/script.md
     * describes the script. Settings start at the instruments' defaults.
     *
     * @param scriptFileName The script file, named as the system's file calls take it (bytes in the
     *        local encoding).
     * @throws TrevokLibException ScriptLoadFailed: the file cannot be read or an element is wrong
     *         ("Unable to find script file.", "Missing attribute "number" (4)").
     * @throws TrevokLibException DeviceOpenFailed: an instrument cannot be found or opened, or a
     *         calculation does not fit the cameras ("Camera KWBP012010001 was not found or is already
     *         in use.").
     * @throws TrevokLibException ScriptValidationFailed: the set-up is not valid ("No master camera was
     *         defined.").
     * @throws TrevokLibException DeviceInitialisationFailed: an instrument failed while it was
     *         initialised (for example while its calibration was read).
     */
    void initialiseScript(const std::string& scriptFileName);
    /**
     * @brief Initialises the document for one camera of a model, without a script file.
     *
     * Opens the first camera of the type's model that is found and makes one calculation of its scans,
     * named "Camera 1". Closes what the document had open first, so a failure leaves it uninitialised.
     *
     * @param type The camera model.
     * @param keepScans Keep every scan of a run, for getScan() and getAllScans().
     * @param reverse Reverse the pixel order of every scan.
     * @throws TrevokLibException DeviceTypeUnsupported: type is not one of SingleDeviceType ("Supported
     *         devices types are: 1 (Trevok-I), 2 (Trevok-S)"); the document is left as it was.
     * @throws TrevokLibException SingleDeviceScriptFailed: the built-in script could not be read.
     * @throws TrevokLibException DeviceOpenFailed: no camera of that model was found or could be opened.
     * @throws TrevokLibException DeviceInitialisationFailed: the camera failed while it was initialised.
     */
    void initialiseSingleDevice(SingleDeviceType type, bool keepScans, bool reverse);
    /**
     * @brief Closes the instruments; the document is uninitialised afterwards and may be initialised
     * again. Closing a document that is not initialised does nothing.
     * @throws TrevokLibException CalledFromProgressCallback: called from the document's own progress
     *         callback (nothing is closed). Does not throw otherwise.
     */
    void close();

    /**
     * @brief The number of calculations of the set-up.
     * @return The count; calculation indices run from 0 to the count - 1.
     * @throws TrevokLibException NotInitialised.
     */
    int getCalculationCount() const;
    /**
     * @brief The name of a calculation: the script's name attribute.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1, in script order.
     * @return The name in UTF-8; empty for a calculation without a name.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range."
     */
    std::string getCalculationName(int calculationIndex) const;

    /**
     * @brief Sets the number of scans each camera averages before it sends one.
     * @param averaging From 0 (HardwareAveragingNone) to the cameras' maximum.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException HardwareAveragingOutOfRange: "HW averaging must be in the range
     *         [0 .. N]."
     */
    void setHardwareAveraging(HardwareAveraging averaging);
    /**
     * @brief Sets the sensor resolution.
     *
     * The cameras take the resolution in the same setting as the hardware averaging: the later of the
     * two calls applies.
     *
     * @param resolution The resolution; values outside 0 to 2 select 3.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException ResolutionUnsupported: "Resolution not supported by device."
     */
    void setResolution(Resolution resolution);
    /**
     * @brief Sets the number of scan sets of each run.
     * @param count From 1 to 60000; the default is 1.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException ScanCountOutOfRange: "Scan count must be in the range [1 .. 60000]."
     */
    void setScanCount(int count);
    /**
     * @brief Sets what starts a scan.
     * @param mode The trigger mode; TriggerExternalWait makes runs and background captures wait for
     *        scans without a time limit.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException TriggerModeInvalid: "Invalid trigger mode value." for a value outside
     *         TriggerMode, "Unsupported trigger mode value." for one the cameras do not support.
     */
    void setTriggerMode(TriggerMode mode);
    /**
     * @brief Sets how cameras and photodiode units integrate.
     * @param mode The integration mode; IntegrationModeSynchronised puts cameras and photodiode units
     *        on one sync line.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IntegrationModeInvalid: "Invalid integration mode value.",
     *         "Unsupported integration mode value."
     */
    void setIntegrationMode(IntegrationMode mode);
    /**
     * @brief Sets the behaviour of the cameras' sync-out port.
     * @param mode The port mode.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException SyncOutModeInvalid: "Invalid Sync out mode value.", "Unsupported Sync
     *         out mode value."
     */
    void setSyncOutMode(OutPortMode mode);
    /**
     * @brief Sets the behaviour of the cameras' aux-out port.
     * @param mode The port mode.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException AuxOutModeInvalid: "Invalid Aux out mode value.", "Unsupported Aux out
     *         mode value."
     */
    void setAuxOutMode(OutPortMode mode);
    /**
     * @brief Sets the cycle count of the cycle-counting sync-out modes (OutPortMode3 and OutPortMode4).
     * @param count From 1 to 31.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException CycleCountingUnsupported: "Cycle counting not supported." when the
     *         cameras have no cycle-counting sync-out mode (checked before the count).
     * @throws TrevokLibException CycleCountOutOfRange: "Cycle count out of range."
     */
    void setOutCycleCount(int count);
    /**
     * @brief Sets the cameras' scan clock.
     * @param speed ScanClockSpeedLow or ScanClockSpeedHigh.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException ScanClockSpeedUnsupported: "Unsupported clock speed" when the cameras
     *         cannot switch (checked before the value).
     * @throws TrevokLibException ScanClockSpeedInvalid: "Invalid clock speed value."
     */
    void setScanClockSpeed(ScanClockSpeed speed);
    /**
     * @brief Sets the delay between a trigger and the start of the scan.
     * @param delayMicroseconds From 0 to 100000 microseconds.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException TriggerDelayOutOfRange: "Trigger delay must be in the range
     *         [0 .. 100000] us."
     */
    void setTriggerDelay(int delayMicroseconds);
    /**
     * @brief Sets the integration time of every scan.
     * @param timeMicroseconds Within the cameras' range, which depends on model and firmware.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IntegrationTimeOutOfRange: "Integration time must be in the range
     *         [N .. N] us."
     */
    void setIntegrationTime(int timeMicroseconds);
    /**
     * @brief Sets the frequency of the internal trigger.
     * @param value The frequency, within the cameras' range (an empty range, [0 .. 0], for cameras
     *        without this setting); NaN is outside every range.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException TriggerFrequencyOutOfRange: "Internal trigger frequency must be in the
     *         range [N .. N] us."
     */
    void setInternalTriggerFrequency(double value);
    /**
     * @brief Sets how long runs and background captures wait for the next scan before they fail.
     * @param milliseconds The time-out; the default is 4000. A negative value waits without limit.
     *        TriggerExternalWait waits without limit whatever the time-out.
     * @throws TrevokLibException NotInitialised.
     */
    void setTimeout(int milliseconds);

    /**
     * @brief Writes every scan of a calculation to a scan dump file during the following runs.
     *
     * The file holds a 4-byte header (the scan count and the point count, 16-bit big-endian) and then
     * every counted scan as 16-bit big-endian values. A run writes it under the name with ".tmp"
     * appended and renames it when the run succeeds; a failed run leaves neither file.
     *
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @param fileName The file, named as the system's file calls take it; empty turns dumping off.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range."
     */
    void enableWriteScansToFile(int calculationIndex, const std::string& fileName);
    /**
     * @brief Runs one measurement with the current settings and computes every calculation's result.
     *
     * Returns when the run has ended. The results and kept scans of the previous run are replaced.
     *
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException ScriptValidationFailed: the set-up is not valid.
     * @throws TrevokLibException MeasurementFailed: an instrument or a calculation failed, or no scan
     *         arrived within the time-out ("Measurement encountered a time-out (waited longer than
     *         4000 ms).", "Unable to open temporary scan dump file "scans.bin.tmp".").
     * @throws TrevokLibException MeasurementCancelled: cancelMeasurement() ended the run ("Measurement
     *         cancelled.").
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback.
     */
    void runMeasurement();
    /**
     * @brief Captures a background that the subtract_background preprocessor subtracts from the scans of
     * later runs.
     *
     * Runs scanCount scans with the current settings and keeps each camera's mean scan as its
     * background. The scan count set by setScanCount() stays as it was.
     *
     * @param scanCount The scans to average; 0 or less clears the backgrounds without capturing.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException BackgroundCaptureFailed: an instrument failed or no scan arrived within
     *         the time-out ("Background capture encountered a time-out (waited longer than 4000 ms).").
     * @throws TrevokLibException MeasurementCancelled: cancelMeasurement() ended the capture
     *         ("Measurement cancelled."); the backgrounds stay cleared.
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback.
     */
    void captureBackground(int scanCount);

    /// What setProgressCallback() takes: called with the scans done so far and the scans asked for.
    using ProgressCallback = std::function<void(int scansDone, int scansAsked)>;

    /**
     * @brief Registers a function that follows every later run and background capture.
     *
     * runMeasurement() calls it with (0, scan count) once its instruments are started, then after each
     * batch of scan sets it has processed (as often as once a scan set), ending with (scan count, scan
     * count) when every scan set arrived. captureBackground() calls it with (0, N), then whenever every
     * camera has averaged another scan, up to (N, N). It is not called for a capture of 0 scans.
     *
     * The callback runs on the thread that called runMeasurement() or captureBackground(), while that
     * call waits for the next scans, and without any lock of the library held; a slow callback delays
     * the processing of the scans, not their arrival. It may call cancelMeasurement() of any document,
     * and may use other documents; every other member of its own document throws
     * CalledFromProgressCallback ("The document cannot be used from its own progress callback."). It
     * must not destroy its own document, nor call resetAllDevices() or resetAllPorts(), which close
     * every document. An exception that leaves the callback cancels the run, which then throws
     * MeasurementCancelled (unless every scan had arrived already, as for cancelMeasurement()).
     *
     * Without a callback (the default) runs report nothing and pay nothing for it. The callback stays
     * registered across close() and new initialisations.
     *
     * @param callback The function to call; an empty function removes the callback.
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback.
     */
    void setProgressCallback(ProgressCallback callback);
    /**
     * @brief Ends the run or background capture in progress early. Callable from any thread.
     *
     * The call only asks: it returns at once, and the thread in runMeasurement() or captureBackground()
     * notices within a few milliseconds (it does not wait for the next scan or for the time-out). That
     * call then stops the cameras and photodiode units, removes the temporary scan dump files so that
     * nothing is left under their final names, and throws MeasurementCancelled ("Measurement
     * cancelled."). A cancelled capture keeps no background. The document stays initialised with its
     * settings, and the next run or capture starts afresh. A cancel wins over a failure that happened
     * in the same run.
     *
     * A cancel counts for the run or capture in progress only: from the moment runMeasurement() or
     * captureBackground() has checked the set-up until its last scan has been processed. Called at any
     * other time it does nothing, and the next run is not affected.
     *
     * Any thread may call it at any time while the document exists, including a thread that waits for
     * signals with sigwait() and the progress callback. It takes a lock, so it is not
     * async-signal-safe: a signal handler must not call it; it may instead set a flag or post a
     * semaphore that a thread of the host waits for, and that thread calls cancelMeasurement().
     * Does not throw.
     */
    void cancelMeasurement();

    /// Which scan sets a stream hands to the host (startStream(), stream()).
    enum StreamPolicy : std::int32_t
    {
        /// Every scan set, none ever dropped: a host that lets the stream's capacity fill ends the stream
        /// with MeasurementFailed ("The host fell behind the stream: N scan sets (N s of scans) were
        /// waiting to be taken."), after it has taken every set formed before.
        StreamEverySet = 0,
        /// The newest scan sets, for display: when the capacity is full the oldest set is skipped, and the
        /// set that follows counts it in StreamSet::skippedBefore.
        StreamLatestSet = 1
    };

    /// The form in which a stream hands each calculation's values (startStream(), stream()).
    enum StreamValueForm : std::int32_t
    {
        /// Complex values in StreamSet::results, as getComplexResult() gives a run's.
        StreamComplexValues = 0,
        /// Their real parts only, in StreamSet::realResults, as getResult() gives a run's: half the bytes
        /// of complex values, for a host that uses real spectra.
        StreamRealParts = 1
    };

    /**
     * @brief One scan set of a stream: what every calculation made of it, as a bounded run would add it
     * to its mean, with the scan counter and the time it was formed. A plain value.
     */
    struct StreamSet
    {
        /// The set's number since the stream started, from 0; skipped sets have numbers too.
        std::int64_t index = 0;
        /// How many sets StreamLatestSet skipped right before this one; always 0 with StreamEverySet.
        std::int64_t skippedBefore = 0;
        /// The scan counter of the lowest-numbered camera's scan, as the camera counts it since its start.
        std::uint32_t scanCounter = 0;
        /// Seconds from startStream() to the moment the set was complete on the host (a steady clock).
        double hostTimeSeconds = 0.0;
        /// By calculation index, in a stream of StreamComplexValues: the calculation's value of this set,
        /// one value per point; zeros when the set did not pass the calculation's gate. Empty in a
        /// stream of StreamRealParts.
        std::vector<std::vector<std::complex<double>>> results;
        /// By calculation index, in a stream of StreamRealParts: the real parts of what results would
        /// hold. Empty in a stream of StreamComplexValues.
        std::vector<std::vector<double>> realResults;
        /// By calculation index: 1 when the set passed the calculation's gate (pdgate or auxgate; always
        /// 1 without a gate), 0 when it did not.
        std::vector<std::uint8_t> counted;
        /// By photodiode channel, units in ascending number and channel 1 before channel 2, enabled
        /// channels only: 1 when the channel's sample of this set was synchronised, 0 when it was not.
        std::vector<std::uint8_t> pdSynchronised;
        /// By photodiode channel, in the order of pdSynchronised: the value the channel measured for this set
        /// (as getPDValues() gives a run's: the group's mean times the gain prefactor), 0 when not
        /// synchronised.
        std::vector<double> pdValues;
    };

    /**
     * @brief Starts the instruments once, to measure until stopStream(), and hands every scan set to the
     * host through takeStreamSets().
     *
     * Uses the current settings except the scan count: the instruments scan until they are stopped. The
     * calculations' results, kept scans and scan dump files of the last run are not touched. The
     * instruments are stopped when the host calls stopStream(), when cancelMeasurement() cancels the
     * stream, when an instrument or a calculation fails, when no scan arrives within the time-out
     * (setTimeout(); TriggerExternalWait waits without limit), when StreamEverySet finds the capacity
     * full, and when the document is closed or destroyed. Memory stays bounded: at most capacity sets
     * wait for the host, and a camera's scans waiting for the library's own processing are limited too
     * (TREVOK_SCAN_QUEUE_LIMIT, by default 4096).
     *
     * @param policy StreamEverySet or StreamLatestSet.
     * @param capacity How many sets may wait for the host, from 1 to 65536.
     * @param values StreamComplexValues (StreamSet::results) or StreamRealParts (StreamSet::realResults).
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException ScriptValidationFailed: the set-up is not valid.
     * @throws TrevokLibException MeasurementFailed: "A stream is open: stop it first." when a stream
     *         was started and not stopped; "Stream capacity must be in the range [1 .. 65536]."; "Invalid
     *         stream policy value."; "Invalid stream value form."
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback or a
     *         stream() callback.
     */
    void startStream(StreamPolicy policy, int capacity, StreamValueForm values = StreamComplexValues);
    /**
     * @brief Takes the scan sets that are ready, waiting for the first as long as the time-out.
     *
     * With StreamEverySet the sets come in order without a gap in their index. Once the stream has
     * ended on its own (or by cancelMeasurement()) and every set formed before its end has been taken,
     * this throws why it ended and closes the stream; later calls, and calls after stopStream(), throw
     * "No stream is open.".
     *
     * @param sets Receives the sets taken, resized to their number; the storage of the sets it held is
     *        used again for later sets, so a host that passes the same vector each time allocates little.
     * @param maxSets The most sets to take, 1 or more.
     * @param timeoutMilliseconds The longest wait for the first set; 0 takes what is ready without
     *        waiting; a negative value waits until a set is ready or the stream ends.
     * @return The number of sets taken; 0 when the time-out passed.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException MeasurementFailed: "No stream is open."; "The number of sets to take
     *         must be 1 or more."; the stream ended by a failure, with its message ("Measurement
     *         encountered a time-out (waited longer than 4000 ms).", "The host fell behind the stream: 256
     *         scan sets (0.028 s of scans) were waiting to be taken."). The instruments are stopped.
     * @throws TrevokLibException MeasurementCancelled: cancelMeasurement() ended the stream ("Measurement
     *         cancelled."). The instruments are stopped.
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback or a
     *         stream() callback.
     */
    int takeStreamSets(std::vector<StreamSet>& sets, int maxSets, int timeoutMilliseconds);
    /**
     * @brief Ends the stream: stops the instruments and drops the sets not yet taken.
     *
     * Returns once the instruments are stopped; the document is then ready for the next run or stream.
     * Does nothing when no stream is open, and does not report how a stream that ended on its own ended.
     *
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException CalledFromProgressCallback: called from the progress callback or a
     *         stream() callback.
     */
    void stopStream();

    /// What stream() calls with each scan set; returning false ends the stream.
    using StreamCallback = std::function<bool(const StreamSet& set)>;

    /**
     * @brief Streams as startStream() does and calls a function with each scan set, on the calling
     * thread, until the function returns false; then stops the stream.
     *
     * The callback may call cancelMeasurement(); every other member of its own document throws
     * CalledFromProgressCallback. An exception that leaves the callback stops the stream and passes on
     * to the caller.
     *
     * @param policy StreamEverySet or StreamLatestSet.
     * @param capacity How many sets may wait for the callback, from 1 to 65536.
     * @param callback Called with each set; the set is valid during the call only.
     * @param values StreamComplexValues or StreamRealParts, as for startStream().
     * @throws TrevokLibException As startStream() and takeStreamSets(); the instruments are stopped
     *         whenever it throws.
     */
    void stream(StreamPolicy policy, int capacity, const StreamCallback& callback,
                StreamValueForm values = StreamComplexValues);

    /**
     * @brief The result of a calculation in the last run, as real values.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @return The real parts of getComplexResult().
     * @throws TrevokLibException As getComplexResult().
     */
    std::vector<double> getResult(int calculationIndex) const;
    /**
     * @brief The result of a calculation in the last run: the mean of its counted scans.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @return One value per point (pixel or depth bin).
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range."
     * @throws TrevokLibException NoMeasurementData: "Measurement was not run. No data is available."
     * @throws TrevokLibException DataPointCountMismatch: "Result does not contain valid number of data
     *         points [N != N]." when the run produced no result of the calculation's size, for example
     *         when a gate counted no scan.
     */
    std::vector<std::complex<double>> getComplexResult(int calculationIndex) const;
    /**
     * @brief How many scans of the last run a calculation counted: the scan sets that passed its gate
     * (pdgate or auxgate), or every scan set of a run without a gate. getComplexResult() is their mean;
     * kept scans of the scan sets that did not pass hold zeros.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @return The count; fewer than the scan count when a gate closed, or when the run failed.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range."
     * @throws TrevokLibException NoMeasurementData: "Measurement was not run. No data is available."
     */
    int getScansCounted(int calculationIndex) const;
    /**
     * @brief One kept scan of a calculation in the last run, as real values.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @param scanIndex The scan, from 0 to the number of kept scans - 1.
     * @return The real parts of getComplexScan().
     * @throws TrevokLibException As getComplexScan().
     */
    std::vector<double> getScan(int calculationIndex, int scanIndex) const;
    /**
     * @brief One kept scan of a calculation in the last run; the script's keepscans keeps them.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @param scanIndex The scan, from 0 to the number of kept scans - 1.
     * @return The calculation's value of that scan, one value per point.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range.", "No scans stored.
     *         Enable "keepscans" in the script file.", "Scan index out of range." (in this order).
     * @throws TrevokLibException NoMeasurementData: "Measurement was not run. No data is available."
     * @throws TrevokLibException DataPointCountMismatch: the scan does not have the calculation's number
     *         of points, for example a scan that a failed run did not reach.
     */
    std::vector<std::complex<double>> getComplexScan(int calculationIndex, int scanIndex) const;
    /**
     * @brief Every kept scan of a calculation in the last run, as 16-bit values.
     * @param calculationIndex The calculation, from 0 to getCalculationCount() - 1.
     * @return One vector per kept scan, each value the low 16 bits of the real part (so negative values
     *         wrap around).
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException IndexOutOfRange: "Calculation index out of range.", "No scans stored.
     *         Enable "keepscans" in the script file."
     * @throws TrevokLibException NoMeasurementData: "Measurement was not run. No data is available."
     * @throws TrevokLibException DataPointCountMismatch: a scan does not have the calculation's number of
     *         points.
     */
    std::vector<std::vector<std::uint16_t>> getAllScans(int calculationIndex) const;
    /**
     * @brief The values of a photodiode channel in the last run.
     * @param pdNumber The unit's number in the script.
     * @param channel 1 or 2.
     * @return One value per scan set; 0 for a scan set whose sample was missing or not synchronised.
     *         Empty before the first run.
     * @throws TrevokLibException NotInitialised.
     * @throws TrevokLibException PDNotAvailable: "PD not found." when the script has no such unit.
     * @throws TrevokLibException PDChannelInvalid: "Invalid PD channel." for a channel other than 1 or 2.
     * @throws TrevokLibException PDNotAvailable: "Requested PD channel not enabled."
     */
    std::vector<double> getPDValues(int pdNumber, int channel) const;
    /**
     * @brief The reference value of a photodiode channel: its first synchronised value in the last run.
     * @param pdNumber The unit's number in the script.
     * @param channel 1 or 2.
     * @return The reference; 0 when the run had no synchronised value, or before the first run.
     * @throws TrevokLibException As getPDValues().
     */
    double getPDReference(int pdNumber, int channel) const;

    /**
     * @brief The version of the library. Either pointer may be null. Does not throw.
     * @param first Receives the major version.
     * @param second Receives the minor version.
     */
    static void getVersion(int* first, int* second);
    /**
     * @brief The USB tuning values of this process.
     *
     * They start from TREVOK_USB_LATENCY, TREVOK_USB_TRANSFER_SIZE and TREVOK_USB_BLOCK_SIZE, read once
     * per process, or their defaults 2, 0x10000 and 0x1F000. Any pointer may be null. Safe from any
     * thread. Does not throw.
     *
     * @param latency Receives the FTDI latency timer in milliseconds.
     * @param transferSize Receives the USB IN transfer size in bytes.
     * @param blockSize Receives the data block size of block-transfer cameras in bytes.
     */
    static void getUSBParameters(int* latency, int* transferSize, int* blockSize);
    /**
     * @brief Sets the USB tuning values of this process, unchecked; devices opened afterwards use them.
     * Safe from any thread. Does not throw.
     * @param latency The FTDI latency timer in milliseconds.
     * @param transferSize The USB IN transfer size in bytes.
     * @param blockSize The data block size of block-transfer cameras in bytes.
     */
    static void setUSBParameters(int latency, int transferSize, int blockSize);
    /**
     * @brief Closes every document of the process and restarts every instrument on the USB bus.
     *
     * Every document is uninitialised afterwards. Must not run while another thread uses a document.
     * Returns quietly when no instrument is attached; does not throw.
     */
    static void resetAllDevices();
    /**
     * @brief Closes every document of the process and resets the USB port of every instrument on the
     * bus.
     *
     * Every document is uninitialised afterwards. Must not run while another thread uses a document.
     * Returns quietly when no instrument is attached; does not throw.
     */
    static void resetAllPorts();

    /// What an instrument is, by the model in its serial number (Instrument::kind).
    enum InstrumentKind : std::int32_t
    {
        InstrumentUnknown = 0,       ///< A serial number of the library's family, of a model it does not support.
        InstrumentCamera = 1,        ///< A line-scan camera.
        InstrumentPhotodiodeUnit = 2 ///< A photodiode unit.
    };

    /**
     * @brief An instrument on the USB bus as listInstruments() finds it, or as a document that holds it
     * describes it (getInstruments()): a plain value.
     *
     * The kind and model come from the model in the serial number, as the camera and photodiode look-ups
     * of initialiseScript() judge them; the firmware version from the instrument's bootloader information
     * page.
     */
    struct Instrument
    {
        /// The serial number, e.g. "KWBP012010001": the bootloader page's when it was read, else the USB
        /// device list's.
        std::string serialNumber;
        /// Camera, photodiode unit or unknown.
        InstrumentKind kind = InstrumentUnknown;
        /// The model type of the serial number: 12 for KWBP012010001.
        int modelType = 0;
        /// The model variant of the serial number: 1 for KWBP012010001.
        int modelVariant = 0;
        /// The USB product description.
        std::string description;
        /// The FTDI bridge chip: "FT232R", "FT2232H", "FT232H", "FT-X", or empty when unknown.
        std::string chip;
        /// The chip interfaces the instrument uses: "A" on a single-interface chip, "A+B" on an FT2232H
        /// (B carries the commands, A the data).
        std::string interfaces;
        /// Where the chip sits on the bus, as the FTDI drivers give it (bus number in bits 24 to 31).
        std::uint32_t locationId = 0;
        /// Whether firmwareMajor and firmwareMinor were read from the bootloader information page.
        bool firmwareKnown = false;
        /// The firmware's major version; 0 when not known.
        int firmwareMajor = 0;
        /// The firmware's minor version; 0 when not known.
        int firmwareMinor = 0;
        /// Another program, or a document of this process, holds the instrument. listInstruments() reads
        /// nothing from such an instrument; getInstruments() gives what its document read when it opened it.
        bool inUse = false;
        /// Why the information page could not be read (for example "No permission to open USB device
        /// 001/004 ..."); empty when it was read or the instrument is in use.
        std::string problem;
    };

    /**
     * @brief What describeInstrument() tells of one instrument: what listInstruments() says of it and,
     * for a camera, its sensor and the limits that the setters of a document check against.
     *
     * The limits are those of the camera alone; a document with several cameras allows what all of them
     * allow. Lists are in ascending order. For a photodiode unit only instrument is filled.
     */
    struct InstrumentDetails
    {
        /// The instrument, as listInstruments() lists it.
        Instrument instrument;
        /// Sensor pixels.
        int pixelCount = 0;
        /// The sensor type code that the camera reports; 0 for models that report none.
        int sensorType = 0;
        /// The sensor's name for the reported type, e.g. "S10453-1024Q"; empty when none is reported.
        std::string sensorName;
        /// The shortest integration time, in microseconds (setIntegrationTime()).
        int integrationTimeMinimum = 0;
        /// The longest integration time, in microseconds.
        int integrationTimeMaximum = 0;
        /// The highest hardware averaging (setHardwareAveraging()).
        int hardwareAveragingMaximum = 0;
        /// The resolutions the camera supports (setResolution()).
        std::vector<int> resolutions;
        /// The trigger modes (setTriggerMode()).
        std::vector<int> triggerModes;
        /// The integration modes (setIntegrationMode()).
        std::vector<int> integrationModes;
        /// The sync-out modes (setSyncOutMode()).
        std::vector<int> syncOutModes;
        /// The aux-out modes (setAuxOutMode()); a script that gates on the aux input adds mode 5.
        std::vector<int> auxOutModes;
        /// Whether the sync-out modes count cycles (setOutCycleCount()).
        bool outCycleCounting = false;
        /// The scan clock speeds the camera has; setScanClockSpeed() needs both.
        std::vector<int> scanClockSpeeds;
        /// The lowest internal trigger frequency (setInternalTriggerFrequency()).
        double internalTriggerFrequencyMinimum = 0.0;
        /// The highest internal trigger frequency; [0 .. 0] when the camera has no such setting.
        double internalTriggerFrequencyMaximum = 0.0;
        /// The binnings the script's camera element may ask for.
        std::vector<int> binnings;
    };

    /**
     * @brief Lists the instruments on the USB bus, through the FTDI backend that TREVOK_FTDI_BACKEND or
     * TREVOK_SIMULATION selects.
     *
     * Opens each instrument that no program holds for a moment to read its bootloader information page,
     * as initialiseScript() does; one that is held is listed as in use. Must not run while another thread
     * initialises a document. Lists instruments of the library's serial-number family ("KW...") only.
     *
     * @return The instruments in the order of the USB device list; empty when none is attached.
     * @throws TrevokLibException DeviceOpenFailed: no instrument was found and the backend names a reason,
     *         e.g. "No instrument was found. TREVOK_FTDI_BACKEND is "d2xx", but the D2XX library
     *         libftd2xx.so could not be loaded: ...".
     */
    static std::vector<Instrument> listInstruments();
    /**
     * @brief Describes one instrument: for a camera, opens it as a document would, reads its sensor
     * configuration and gives its sensor and the limits of the acquisition settings.
     * @param serialNumber The instrument's serial number, e.g. "KWBP012010001"; a running number of
     *        "XXXX" takes the first instrument of that model.
     * @return What the library knows of it.
     * @throws TrevokLibException DeviceOpenFailed: the serial number does not parse, no such instrument
     *         was found ("Instrument KWBP012010009 was not found."), it is in use, or the camera could not
     *         be opened or refused its first commands.
     */
    static InstrumentDetails describeInstrument(const std::string& serialNumber);

    /// An instrument that an initialised document holds, as getInstruments() gives it: a plain value.
    struct DocumentInstrument
    {
        /// Its number in the script: the number attribute of its camera or pd element (1 for the camera of
        /// initialiseSingleDevice()). Cameras and photodiode units are numbered apart.
        int number = 0;
        /// The instrument as it reported itself when the document opened it: serialNumber is its own (a
        /// running number "XXXX" of the script is resolved), firmwareKnown and inUse are true, and problem
        /// is empty.
        Instrument instrument;
    };

    /**
     * @brief The instruments this document holds, as each reported itself when the initialisation opened
     * it.
     *
     * Reads what the document learnt while it opened its instruments: no instrument is opened, asked or
     * listed, so it is quick and may run while other documents initialise or measure.
     *
     * @return The cameras by ascending script number, then the photodiode units by ascending script
     *         number.
     * @throws TrevokLibException NotInitialised.
     */
    std::vector<DocumentInstrument> getInstruments() const;

private:
    TrevokLibDocumentHolder* m_pPrivate;
};

#endif
