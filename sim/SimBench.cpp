#include "SimBench.h"

#include "SimCamera.h"
#include "SimFtdiBus.h"
#include "SimPD.h"
#include "SimSyncLine.h"
#include "USBFtdiBackendRegistry.h"
#include "USBNullFtdiBackend.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <mutex>

namespace {

// A backend without devices that says why.
class UnavailableBenchBackend : public USBNullFtdiBackend
{
public:
    explicit UnavailableBenchBackend(const QString& reason) : m_reason(reason.toStdString()) {}
    std::string unavailableReason() const override { return m_reason; }

private:
    std::string m_reason;
};

std::mutex s_currentMutex;
std::shared_ptr<SimBench> s_current; // the bench built last from the environment

// The bus keeps the instruments alive through its chips; the bench object
// stays until the next one is built, for tests to reach through current().
std::shared_ptr<USBIFtdiBackend> benchFromEnvironment()
{
    const QString fileName = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TREVOK_SIMULATION"));
    if (fileName.isEmpty())
        return nullptr;
    SimBenchFile description;
    QString message;
    std::shared_ptr<SimBench> previous;
    if (!SimBenchFile::read(fileName, &description, &message)) {
        std::lock_guard<std::mutex> lock(s_currentMutex);
        previous.swap(s_current);
        return std::make_shared<UnavailableBenchBackend>(message);
    }
    auto bench = std::make_shared<SimBench>(description);
    std::lock_guard<std::mutex> lock(s_currentMutex);
    previous = s_current;
    s_current = bench;
    return bench->bus();
}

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
    return s_current;
}

void SimBench::installFromEnvironment()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { USBFtdiBackendRegistry::setFactory(benchFromEnvironment); });
}
