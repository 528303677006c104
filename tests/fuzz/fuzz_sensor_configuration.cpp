// Sensor-configuration answers of any length for every camera model and
// firmware, then everything the camera derives from the configuration: the
// camera information with all its queries, and the neutral calibration
// curves for each binning.
//
// Input: model index, firmware major (0-15, supported or not), firmware
// minor, then the answer.
#include "FuzzCamera.h"
#include "TrevokDriverCalibration.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const USBModelPair model = FuzzCamera::models()[input.byte() % FuzzCamera::models().size()];
    USBFirmwareVersion firmware;
    firmware.major = input.byte() % 16;
    firmware.minor = input.byte();
    const QByteArray block = input.rest();

    const int length = TrevokDriverSensorConfiguration::blockLength(model, firmware);
    check(length == 7 || length == 8 || length == 14);

    TrevokDriverSensorConfiguration configuration;
    const TrevokDriverSensorConfiguration defaults;
    const bool parsed = TrevokDriverSensorConfiguration::fromBlock(block, model, firmware, &configuration).isOk();
    check(parsed == (block.size() == length));
    if (!parsed)
        check(configuration.readInt(TrevokDriverSensorConfiguration::PixelCount) ==
              defaults.readInt(TrevokDriverSensorConfiguration::PixelCount));
    check(configuration.get(TrevokDriverSensorConfiguration::SensorName).toString() ==
          TrevokDriverSensorConfiguration::sensorName(configuration.readInt(TrevokDriverSensorConfiguration::SensorType)));

    // The camera only builds information for the firmware it accepts.
    if (!TrevokDriverCameraInfo::isSupportedFirmware(model, firmware.major))
        return 0;
    const TrevokDriverCameraInfo info(model, firmware, configuration);
    check(info.isValid());
    check(info.dataSize() == 2 * info.pixelCount() + info.headerLength());
    for (int binning = 0; binning <= 2; ++binning) {
        check(info.pixelCount(binning) >= 0);
        check(info.streamedPixelCount(binning) >= info.pixelCount(binning));
    }
    info.integrationModes();
    info.clockValue(0);
    info.clockValue(1);
    info.integrationTimeRange();
    info.highestHardwareAveraging();
    info.auxOutModes();
    info.resolutions();
    info.syncOutModes();
    info.triggerModes();
    const TrevokDriverCameraInfo::FrequencyRange frequencies = info.internalTriggerFrequencyRange();
    check(!frequencies.supported || frequencies.minimum <= frequencies.maximum);

    const TrevokDriverCalibration calibration(info);
    for (int binning = 0; binning <= 2; ++binning) {
        for (bool highGain : {false, true}) {
            check(calibration.gainCurve(binning, highGain).size() == info.pixelCount(binning));
            check(calibration.offsetCurve(binning, highGain).size() == info.pixelCount(binning));
        }
    }
    return 0;
}
