#include "TrevokLibBackendSelection.h"

#include "SimBench.h"
#include "USBFtdiBackendRegistry.h"

#include <QProcessEnvironment>

#include <mutex>

namespace {

std::shared_ptr<USBIFtdiBackend> backendFromEnvironment()
{
    const QString benchFile = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TREVOK_SIMULATION"));
    if (benchFile.isEmpty())
        return nullptr;
    return SimBench::backendFromFile(benchFile);
}

} // namespace

void TrevokLibBackendSelection::install()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { USBFtdiBackendRegistry::setFactory(backendFromEnvironment); });
}
