// TrevokLibDocument: the one interface a host application uses.
//
// A TrevokLibDocument is one measurement set-up: it is initialised from a
// script (or for a single camera), takes acquisition settings, runs
// measurements and hands back their results. Every failure reaches the host
// as a TrevokLibException. This header depends on the standard library only.
#ifndef TREVOKLIBDOCUMENT_H
#define TREVOKLIBDOCUMENT_H

#include <complex>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(TREVOK_BUILDING_LIBRARY)
#    define TREVOK_EXPORT __declspec(dllexport)
#  else
#    define TREVOK_EXPORT __declspec(dllimport)
#  endif
#else
#  define TREVOK_EXPORT __attribute__((visibility("default")))
#endif

// An error raised by any operation of TrevokLibDocument: what failed, a
// readable description, and the library source position that raised it.
// what() is the description, valid while the exception lives.
class TREVOK_EXPORT TrevokLibException : public std::exception
{
public:
    enum ErrorCode : std::int32_t
    {
        NoError = 0,
        NotInitialised = 1,
        ScriptLoadFailed = 2,
        DeviceOpenFailed = 3,
        DeviceInitialisationFailed = 4,
        HardwareAveragingOutOfRange = 6,
        ScanCountOutOfRange = 7,
        TriggerModeInvalid = 8,
        TriggerDelayOutOfRange = 9,
        IntegrationTimeOutOfRange = 10,
        ScanClockSpeedInvalid = 11,
        ScriptValidationFailed = 12,
        BackgroundCaptureFailed = 13,
        MeasurementFailed = 14,
        IndexOutOfRange = 15,
        DataPointCountMismatch = 16,
        PDNotAvailable = 17,
        PDChannelInvalid = 18,
        TriggerFrequencyOutOfRange = 20,
        NoMeasurementData = 21,
        SingleDeviceScriptFailed = 22,
        DeviceTypeUnsupported = 23,
        SyncOutModeInvalid = 24,
        IntegrationModeInvalid = 25,
        ScanClockSpeedUnsupported = 26,
        AuxOutModeInvalid = 27,
        CycleCountingUnsupported = 28,
        CycleCountOutOfRange = 29,
        ResolutionUnsupported = 30
    };

    TrevokLibException();
    TrevokLibException(ErrorCode code, std::string description, std::string fileName, int lineNumber);
    TrevokLibException(const TrevokLibException& other);
    TrevokLibException& operator=(const TrevokLibException& other);
    ~TrevokLibException() override;

    const char* what() const noexcept override;

    ErrorCode getErrorCode() const;
    std::string getDescription() const;
    std::string getFileName() const;
    int getLineNumber() const;

private:
    ErrorCode m_code;
    std::string m_description;
    std::string m_fileName;
    int m_lineNumber;
};

class TrevokLibDocumentHolder;

// One measurement set-up. Not copyable; one object must not be used from two
// threads at once, but separate objects may live on separate threads.
class TREVOK_EXPORT TrevokLibDocument
{
public:
    // Built-in single-camera set-ups for initialiseSingleDevice.
    enum SingleDeviceType : std::int32_t
    {
        SingleDeviceType0 = 0,
        SingleDeviceTrevokI = 1,
        SingleDeviceTrevokS = 2,
        SingleDeviceType3 = 3,
        SingleDeviceType4 = 4,
        SingleDeviceType5 = 5,
        SingleDeviceType6 = 6
    };

    // Sync-out and aux-out port behaviour, passed to the camera firmware.
    enum OutPortMode : std::int32_t
    {
        OutPortMode0 = 0,
        OutPortMode1 = 1,
        OutPortMode2 = 2,
        OutPortMode3 = 3,
        OutPortMode4 = 4,
        OutPortMode5 = 5
    };

    // Number of scans averaged in the camera, from 0 to the device maximum.
    enum HardwareAveraging : std::int32_t
    {
        HardwareAveragingNone = 0
    };

    enum IntegrationMode : std::int32_t
    {
        IntegrationModeFree = 0,
        IntegrationModeSynchronised = 1
    };

    // Values above 2 all select the highest resolution, 3.
    enum Resolution : std::int32_t
    {
        Resolution0 = 0,
        Resolution1 = 1,
        Resolution2 = 2,
        Resolution3 = 3
    };

    enum ScanClockSpeed : std::int32_t
    {
        ScanClockSpeedLow = 0,
        ScanClockSpeedHigh = 1
    };

    // In TriggerExternalWait a measurement waits for scans without a time limit.
    enum TriggerMode : std::int32_t
    {
        TriggerInternal = 0,
        TriggerExternal = 1,
        TriggerExternalWait = 2
    };

    TrevokLibDocument();
    ~TrevokLibDocument();
    TrevokLibDocument(const TrevokLibDocument&) = delete;
    TrevokLibDocument& operator=(const TrevokLibDocument&) = delete;

    void initialiseScript(const std::string& scriptFileName);
    void initialiseSingleDevice(SingleDeviceType type, bool keepScans, bool reverse);
    void close();

    // The calculations of the set-up in script order; names in UTF-8, empty
    // for a calculation without one.
    int getCalculationCount() const;
    std::string getCalculationName(int calculationIndex) const;

    void setHardwareAveraging(HardwareAveraging averaging);
    void setResolution(Resolution resolution);
    void setScanCount(int count);
    void setTriggerMode(TriggerMode mode);
    void setIntegrationMode(IntegrationMode mode);
    void setSyncOutMode(OutPortMode mode);
    void setAuxOutMode(OutPortMode mode);
    void setOutCycleCount(int count);
    void setScanClockSpeed(ScanClockSpeed speed);
    void setTriggerDelay(int delayMicroseconds);
    void setIntegrationTime(int timeMicroseconds);
    void setInternalTriggerFrequency(double value);
    void setTimeout(int milliseconds);

    void enableWriteScansToFile(int calculationIndex, const std::string& fileName);
    void runMeasurement();
    void captureBackground(int scanCount);

    std::vector<double> getResult(int calculationIndex) const;
    std::vector<std::complex<double>> getComplexResult(int calculationIndex) const;
    std::vector<double> getScan(int calculationIndex, int scanIndex) const;
    std::vector<std::complex<double>> getComplexScan(int calculationIndex, int scanIndex) const;
    std::vector<std::vector<std::uint16_t>> getAllScans(int calculationIndex) const;
    std::vector<double> getPDValues(int pdNumber, int channel) const;
    double getPDReference(int pdNumber, int channel) const;

    static void getVersion(int* first, int* second);
    static void getUSBParameters(int* latency, int* transferSize, int* blockSize);
    static void setUSBParameters(int latency, int transferSize, int blockSize);
    static void resetAllDevices();
    static void resetAllPorts();

private:
    TrevokLibDocumentHolder* m_pPrivate;
};

#endif
