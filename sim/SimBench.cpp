#include "SimBench.h"

#include "SimCamera.h"
#include "SimFtdiBus.h"
#include "SimPD.h"
#include "SimSyncLine.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex s_currentMutex;
std::weak_ptr<SimBench> s_current; // the bench built last

} // namespace

SimBench::SimBench(const SimBenchFile& description)
    : m_bus(std::make_shared<SimFtdiBus>()), m_syncLine(std::make_shared<SimSyncLine>())
{
    for (const SimCameraConfig& config : description.cameras) {
        auto camera = std::make_shared<SimCamera>(config);
        camera->setSyncLine(m_syncLine);
        SimCamera::attach(m_bus, camera);
        m_cameras.push_back(camera);
    }
    for (const SimPDConfig& config : description.pds) {
        auto pd = std::make_shared<SimPD>(config);
        pd->setSyncLine(m_syncLine);
        // The bench outlives its units' ticks: they end when the units go, before the cameras.
        pd->setAveragingSource([this] { return driverAveraging(); });
        SimPD::attach(m_bus, pd);
        m_pds.push_back(pd);
    }
}

SimBench::~SimBench()
{
    // No instrument thread may be left holding a chip, and through it an
    // instrument, when the bus lets them go.
    for (const std::shared_ptr<SimCamera>& camera : m_cameras)
        camera->quiesce();
    for (const std::shared_ptr<SimPD>& pd : m_pds)
        pd->quiesce();
    // The units' averaging source reads this bench's cameras: take them off the line first.
    for (const std::shared_ptr<SimPD>& pd : m_pds) {
        pd->setSyncLine(nullptr);
        pd->setAveragingSource(nullptr);
    }
}

int SimBench::driverAveraging() const
{
    for (const std::shared_ptr<SimCamera>& camera : m_cameras) {
        if (!m_syncLine->isDriver(camera.get()))
            continue;
        const SimCameraProcessSettings settings = camera->received().processSettings;
        if (!settings.has(SimCameraProcessSettings::HardwareAveraging))
            return 0;
        return static_cast<int>(std::min<std::int64_t>(15, settings.value(SimCameraProcessSettings::HardwareAveraging)));
    }
    return 0;
}

std::shared_ptr<SimPD> SimBench::pd(const QString& serial) const
{
    for (const std::shared_ptr<SimPD>& pd : m_pds) {
        if (pd->config().serial.compare(serial, Qt::CaseInsensitive) == 0)
            return pd;
    }
    return nullptr;
}

std::shared_ptr<SimCamera> SimBench::camera(const QString& serial) const
{
    for (const std::shared_ptr<SimCamera>& camera : m_cameras) {
        if (camera->config().serial.compare(serial, Qt::CaseInsensitive) == 0)
            return camera;
    }
    return nullptr;
}

std::shared_ptr<SimBench> SimBench::current()
{
    std::lock_guard<std::mutex> lock(s_currentMutex);
    return s_current.lock();
}

std::shared_ptr<USBIFtdiBackend> SimBench::backendFromFile(const QString& fileName)
{
    SimBenchFile description;
    QString message;
    if (!SimBenchFile::read(fileName, &description, &message)) {
        auto unavailable = std::make_shared<SimFtdiBus>();
        unavailable->setUnavailableReason(message.toStdString());
        std::lock_guard<std::mutex> lock(s_currentMutex);
        s_current.reset();
        return unavailable;
    }
    // The bus is handed out; the bench (its sync line and the units' link
    // to the driving camera) goes when the last user of the bus lets go.
    const std::shared_ptr<SimBench> bench = std::make_shared<SimBench>(description);
    {
        std::lock_guard<std::mutex> lock(s_currentMutex);
        s_current = bench;
    }
    return std::shared_ptr<USBIFtdiBackend>(bench, bench->bus().get());
}
