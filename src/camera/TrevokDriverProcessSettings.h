// The process settings a camera downloads before a measurement or a
// background capture: averaging, scan count, trigger, integration, output
// ports, binning and gain.
//
// The settings travel as a process-settings block whose layout depends on
// the camera model and its firmware's major version. Building the block may
// store into the settings (sync-out mode and enable, integration control),
// so a camera always encodes its own copy.
#ifndef TREVOKDRIVERPROCESSSETTINGS_H
#define TREVOKDRIVERPROCESSSETTINGS_H

#include "TrevokDriverProcessSettingsTraits.h"
#include "USBFirmwareVersion.h"
#include "USBModelPair.h"

#include <Properties>

#include <QByteArray>

#include <optional>

class TrevokDriverProcessSettings : public Properties<TrevokDriverProcessSettingsTraits>
{
public:
    enum Id : PropertyId {
        HardwareAveraging = 0,
        ScanCount = 1,
        TriggerMode = 2,
        IntegrationTime = 3,
        ScanClockSpeed = 4,
        InternalTriggerFrequency = 5,
        SyncOutMode = 6,
        SyncOutEnable = 7,
        AuxOutMode = 8,
        AuxOutEnable = 9,
        OutCycleCount = 10,
        Binning = 11,
        IntegrationMode = 12,
        IntegrationControl = 13,
        ModelByte14 = 14,
        ModelByte15 = 15,
        HighGain = 16
    };

    // Stores every default, in id order.
    TrevokDriverProcessSettings();

    // Whether the model has a process-settings block at this firmware.
    static bool hasBlock(const USBModelPair& model, const USBFirmwareVersion& firmware);

    // The block for the model and firmware. For models (18, 1), (18, 2) and
    // (33, 1) the integration mode is first turned into sync-out and
    // integration-control values stored here. A model without a block gives
    // an empty block; (18, 2) before firmware 6 is a programming error.
    QByteArray toBlock(const USBModelPair& model, const USBFirmwareVersion& firmware);

    // The length of the block that the model and firmware send and read
    // back; empty for a model without a block layout.
    static std::optional<int> blockLength(const USBModelPair& model, const USBFirmwareVersion& firmware);
};

#endif
