// What a camera model can do and how its scans look: pixel count, record
// size and header, streaming options, supported modes and the limits that
// the acquisition setters check against.
//
// The record is computed, not read from the camera: from the model pair, the
// firmware version and the sensor configuration (models 18, 24 and 33 take
// their pixel count and some capabilities from it), so the camera rebuilds
// it whenever its sensor configuration arrives. A record for an unknown
// model type is not valid, and querying it is a programming error.
#ifndef TREVOKDRIVERCAMERAINFO_H
#define TREVOKDRIVERCAMERAINFO_H

#include "USBFirmwareVersion.h"
#include "USBModelPair.h"
#include "USBResult.h"

#include <QMap>
#include <QSet>

class TrevokDriverSensorConfiguration;

class TrevokDriverCameraInfo
{
public:
    struct IntegrationTimeRange
    {
        int minimum;
        int maximum;
        bool supported;
    };

    struct FrequencyRange
    {
        double minimum;
        double maximum;
        bool supported;
    };

    // Not valid: no camera yet.
    TrevokDriverCameraInfo();
    TrevokDriverCameraInfo(const USBModelPair& model, const USBFirmwareVersion& firmware,
                           const TrevokDriverSensorConfiguration& sensorConfiguration);

    bool isValid() const { return m_isValid; }
    const USBModelPair& model() const { return m_model; }
    const USBFirmwareVersion& firmware() const { return m_firmware; }

    // Byte length of one uncompressed scan record, header included.
    int dataSize() const;
    // Sensor pixels.
    int pixelCount() const;
    // Pixels of a scan after binning 0, 1 or 2 (pixel count >> binning).
    int pixelCount(int binning) const;
    // Pixels the camera streams for a binning: halved for binning 1 and 2
    // when the camera combines pixel pairs itself.
    int streamedPixelCount(int binning) const;
    // Scan records start with 8 header bytes instead of 4.
    bool longHeader() const;
    int headerLength() const;
    bool compressed() const;
    bool halfBinning() const;
    bool alternateStop() const;
    QSet<int> integrationModes() const;
    const QMap<int, double>& clockTable() const;
    // The clock table's value for a scan clock speed, 0 when absent.
    double clockValue(int scanClockSpeed) const;
    // Model constants; not defined for model types 18 and 33 (0 there).
    double constantA() const;
    double constantB() const;
    int limitA() const;
    int maximumValue() const;
    bool flagSensor2() const;
    bool flagNotSensor4() const;
    bool flagD() const;

    // Limits for the acquisition setters, by model pair and firmware.
    IntegrationTimeRange integrationTimeRange() const;
    int highestHardwareAveraging() const;
    QSet<int> auxOutModes() const;
    QSet<int> resolutions() const;
    QSet<int> syncOutModes() const;
    QSet<int> triggerModes() const;
    FrequencyRange internalTriggerFrequencyRange() const;

    // Model types that are cameras: 5, 11, 12, 13, 18, 20, 24, 33.
    static bool isCameraModelType(int type);
    // Whether the model pair is a camera model the library supports.
    static bool isCameraModel(const USBModelPair& model);
    // Whether the library supports the model with this firmware major.
    static bool isSupportedFirmware(const USBModelPair& model, int firmwareMajor);
    // Models that report their sensor configuration on request.
    static bool readsSensorConfiguration(const USBModelPair& model);
    // Models that keep their calibration in a flash data block.
    static bool storesCalibrationInFlash(const USBModelPair& model);
    // Models with a test mode and extended process settings.
    static bool hasTestMode(const USBModelPair& model);

    // Models that stream their scans in blocks the host asks for, on a data
    // interface of their own (type 18).
    static bool usesBlockTransfer(const USBModelPair& model);
    // Block-transfer firmware that is told the block size (type 18 from
    // firmware 5, variant 2 always).
    static bool announcesBlockSize(const USBModelPair& model, const USBFirmwareVersion& firmware);
    // The block size of a block-transfer model: the host's USB setting, or
    // the fixed block of firmware before version 5.
    static int blockSize(const USBModelPair& model, const USBFirmwareVersion& firmware);
    static constexpr int LegacyBlockSize = 0xFF00;

    // Binning 0, 1 and 2 are the only ones with a pixel count and curves.
    static bool isSupportedBinning(int binning);
    // Success for a supported binning, else a failure naming the value; the
    // camera set-up calls it so that no scan is decoded with such a binning.
    static USBResult checkBinning(int binning);

private:
    bool m_isValid = false;
    USBModelPair m_model;
    USBFirmwareVersion m_firmware;
    int m_sensorType = 0;
    double m_constantA = 2000.0;
    int m_pixelCount = 0;
    int m_dataSize = 0;
    double m_constantB = 0.0;
    QMap<int, double> m_clockTable;
    int m_limitA = 1000;
    int m_maximumValue = 65535;
    bool m_longHeader = false;
    bool m_compressed = false;
    bool m_halfBinning = false;
    bool m_flagSensor2 = false;
    bool m_alternateStop = false;
    QSet<int> m_integrationModes;
    bool m_flagNotSensor4 = false;
    bool m_flagD = false;
};

#endif
