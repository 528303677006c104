// One virtual camera on a fresh bus with a raw host opened on it.
#ifndef CAMERABENCH_H
#define CAMERABENCH_H

#include "RawCameraHost.h"
#include "SimCamera.h"
#include "SimFtdiBus.h"

#include <memory>

// Built in order: the bus, then the camera, then the chip that attaching the camera to the bus
// returns. The raw host is made last and is given the config's serial.
struct CameraBench
{
    explicit CameraBench(const SimCameraConfig& config)
        : bus(std::make_shared<SimFtdiBus>()), camera(std::make_shared<SimCamera>(config))
    {
        chip = SimCamera::attach(bus, camera);
        host = std::make_unique<RawCameraHost>(bus, config.serial);
    }

    // Only serial and firmwareMajor are set; every other field keeps its default.
    static SimCameraConfig config(const QString& serial, int firmwareMajor)
    {
        SimCameraConfig c;
        c.serial = serial;
        c.firmwareMajor = firmwareMajor;
        return c;
    }

    std::shared_ptr<SimFtdiBus> bus;
    std::shared_ptr<SimCamera> camera;
    std::shared_ptr<SimFtdiChip> chip;
    std::unique_ptr<RawCameraHost> host;
};

#endif
