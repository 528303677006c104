// What a virtual camera's firmware knows about its own model: the command
// bytes it answers, the layout of the settings block it accepts, the sensor
// block it reports and the shape of the scan records it streams. Written from
// the byte layouts on the device side; it shares nothing with the library's
// own tables, so that a wrong layout on either side shows in the tests.
#ifndef SIMCAMERAMODEL_H
#define SIMCAMERAMODEL_H

#include "SimCameraProcessSettings.h"

#include <QByteArray>

#include <map>
#include <vector>

class SimCameraModel
{
public:
    // The command set of the firmware, by action number (see actionName).
    enum Action {
        SetProcessSettings = 1,
        SetDelaySettings = 2,
        SelectFlashPage = 5,
        SetTestMode = 6,
        SetBlockSize = 9,
        StopMeasurementAlternate = 11,
        StartMeasurement = 12,
        StopMeasurement = 13,
        ReadFlashPage = 17,
        ReadProcessSettings = 18,
        ReadOffsetSettings = 20,
        ReadSensorConfiguration = 22
    };

    // One field of the settings block: which setting, and its width in bytes.
    struct Field
    {
        SimCameraProcessSettings::Id id;
        int size;
    };

    SimCameraModel(int type, int variant, int firmwareMajor);

    int type() const { return m_type; }
    int variant() const { return m_variant; }
    int firmwareMajor() const { return m_firmwareMajor; }
    // A camera model and firmware the library supports.
    bool isSupported() const;
    static bool isSupported(int type, int variant, int firmwareMajor);

    // The action of a command byte, or -1 when the firmware does not know it.
    int actionOf(unsigned char command) const;
    // The command byte of an action, or -1 when the firmware has none.
    int commandOf(int action) const;
    const std::map<int, unsigned char>& commandTable() const { return *m_commands; }
    // Bytes of the answer data to an action that is in the table.
    int answerLength(int action) const;

    // Settings block as the firmware expects it.
    std::vector<Field> processLayout() const;
    int processBlockLength() const;
    // Read-back length of the settings block (differs from the sent block for one model).
    int processReadBackLength() const;
    bool decodeProcessBlock(const QByteArray& block, SimCameraProcessSettings* settings) const;
    bool hasTriggerFrequency() const;
    bool hasHardwareBinningByte() const;

    // Sensor-configuration block; 0 length when the model reports none.
    int sensorBlockLength() const;
    QByteArray sensorBlock(int sensorType, int pixelCount, int sensorFlags) const;
    bool readsPixelCountFromSensor() const;
    // Pixel count of models whose sensor is fixed; 0 when it comes from the sensor block.
    int fixedPixelCount() const;

    // Scan records.
    bool longHeader() const;
    int headerLength() const { return longHeader() ? 8 : 4; }
    bool compressed() const;
    bool halfBinning() const;
    bool alternateStop() const;
    int maximumValue() const;
    // Integration mode the firmware runs in when its block carries none (-1: it carries one).
    int fixedIntegrationMode() const;
    // The test-pattern selection field of the firmware's test-mode byte (its
    // low bits; the bits above are flags that change no value).
    int testPatternSelection(int testModeByte) const;

private:
    int m_type;
    int m_variant;
    int m_firmwareMajor;
    const std::map<int, unsigned char>* m_commands;
};

#endif
