// The settings a virtual camera took from the last settings block it was
// sent, decoded with its own model's layout. Fields its model's block does
// not carry stay at -1.
#ifndef SIMCAMERAPROCESSSETTINGS_H
#define SIMCAMERAPROCESSSETTINGS_H

#include <cstdint>

struct SimCameraProcessSettings
{
    enum Id {
        HardwareAveraging,
        ScanCount,
        TriggerMode,
        IntegrationTime,
        ScanClockSpeed,
        TriggerFrequencyTenths,
        SyncOutMode,
        SyncOutEnable,
        AuxOutMode,
        AuxOutEnable,
        OutCycleCount,
        IntegrationMode,
        IntegrationControl,
        ModelByte14,
        ModelByte15,
        Binning,
        LowGain,
        ZeroByte,
        FieldCount
    };

    std::int64_t values[FieldCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    std::int64_t value(Id id) const { return values[id]; }
    bool has(Id id) const { return values[id] >= 0; }
    // Scans per second of the internal trigger; 0 when the block carries none.
    double triggerFrequency() const { return has(TriggerFrequencyTenths) ? values[TriggerFrequencyTenths] / 10.0 : 0.0; }
};

#endif
