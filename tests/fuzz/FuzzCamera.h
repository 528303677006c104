// A camera as the device would know it after connecting: model pair,
// firmware and, for the models that report one, a sensor configuration from
// the input, then the camera information computed from them. Only models
// and firmware versions that the camera accepts are built, as the device
// refuses the others before anything is decoded.
#ifndef FUZZCAMERA_H
#define FUZZCAMERA_H

#include "FuzzInput.h"
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverSensorConfiguration.h"

#include <vector>

struct FuzzCamera
{
    USBModelPair model;
    USBFirmwareVersion firmware;
    TrevokDriverSensorConfiguration sensor;
    TrevokDriverCameraInfo info;
    bool sensorBlockParsed = false;

    static const std::vector<USBModelPair>& models()
    {
        static const std::vector<USBModelPair> all = {{5, 1},  {11, 1}, {12, 1}, {13, 1}, {18, 1},
                                                      {18, 2}, {20, 1}, {24, 1}, {33, 1}};
        return all;
    }

    // Input: model index, firmware major index, firmware minor; then, for
    // models that report their sensor, one byte that says whether the block
    // arrived and the block of the model's length.
    static FuzzCamera fromInput(FuzzInput& input)
    {
        FuzzCamera camera;
        camera.model = models()[input.byte() % models().size()];
        std::vector<int> majors;
        for (int major = 0; major < 16; ++major) {
            if (TrevokDriverCameraInfo::isSupportedFirmware(camera.model, major))
                majors.push_back(major);
        }
        camera.firmware.major = majors[input.byte() % majors.size()];
        camera.firmware.minor = input.byte();
        if (TrevokDriverCameraInfo::readsSensorConfiguration(camera.model) && (input.byte() & 1)) {
            const int length = TrevokDriverSensorConfiguration::blockLength(camera.model, camera.firmware);
            const QByteArray block = input.bytes(static_cast<std::size_t>(length));
            camera.sensorBlockParsed =
                TrevokDriverSensorConfiguration::fromBlock(block, camera.model, camera.firmware, &camera.sensor)
                    .isOk();
        }
        camera.info = TrevokDriverCameraInfo(camera.model, camera.firmware, camera.sensor);
        return camera;
    }
};

#endif
