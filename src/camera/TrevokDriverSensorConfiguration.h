// The sensor description that cameras of models (18, 1), (18, 2), (33, 1),
// (20, 1) and (24, 1) report on request: sensor type and name, pixel count,
// capability flags and values kept as they came. Other models keep the
// defaults.
//
// Storing the sensor type also stores the matching sensor name.
#ifndef TREVOKDRIVERSENSORCONFIGURATION_H
#define TREVOKDRIVERSENSORCONFIGURATION_H

#include "TrevokDriverSensorConfigurationTraits.h"
#include "USBFirmwareVersion.h"
#include "USBModelPair.h"
#include "USBResult.h"

#include <Properties>

#include <QByteArray>
#include <QString>

class TrevokDriverSensorConfiguration : public Properties<TrevokDriverSensorConfigurationTraits>
{
public:
    enum Id : PropertyId {
        SensorType = 0,
        PixelCount = 1,
        SensorValue2 = 2,
        SensorValue3 = 3,
        SensorValue4 = 4,
        SensorValue5 = 5,
        SensorName = 6,
        SensorValue7 = 7,
        SensorValue8 = 8,
        SensorValue9 = 9,
        SensorValue10 = 10,
        SensorValue11 = 11,
        SensorValue12 = 12,
        SensorFlags = 13,
        SensorFlag4 = 14
    };

    // Capability bits of SensorFlags.
    enum Flag { Flag1 = 0x01, Flag2 = 0x02, Flag4 = 0x04 };

    // Stores every default, in id order.
    TrevokDriverSensorConfiguration();

    // Whether SensorFlags has any bit of mask set.
    bool hasFlag(int mask) const;

    // The name of a sensor type code ("Undefined sensor" for unknown codes).
    static QString sensorName(int sensorType);

    // The length of the model's sensor-configuration answer (7, 8 or 14).
    static int blockLength(const USBModelPair& model, const USBFirmwareVersion& firmware);

    // Parses a sensor-configuration answer into the defaults overwritten by
    // the block's fields, and stores the result into *configuration. A block
    // of another length than blockLength() is not parsed: the result is a
    // failure and *configuration is left as it was.
    static USBResult fromBlock(const QByteArray& block, const USBModelPair& model,
                               const USBFirmwareVersion& firmware, TrevokDriverSensorConfiguration* configuration);

protected:
    void changed(PropertyId id) override;
};

#endif
