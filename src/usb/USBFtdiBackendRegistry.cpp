/*
 * Holds one process-wide FTDI backend, created on the first current() call from the factory if one
 * is set. The null backend is used when there is no factory or the factory returns nothing.
 * install() replaces the held backend directly. A factory set later applies only when no backend
 * is held.
 */
#include "USBFtdiBackendRegistry.h"

#include "USBNullFtdiBackend.h"

#include <mutex>
#include <utility>

namespace {

struct RegistryState
{
    std::mutex mutex;
    std::shared_ptr<USBIFtdiBackend> backend;
    USBFtdiBackendRegistry::Factory factory;
};

RegistryState& state()
{
    static RegistryState s_state;
    return s_state;
}

} // namespace

std::shared_ptr<USBIFtdiBackend> USBFtdiBackendRegistry::current()
{
    RegistryState& registry = state();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Once a backend is held, the factory is not consulted again. install(nullptr) makes the next
    // call build a new one.
    if (!registry.backend) {
        if (registry.factory)
            registry.backend = registry.factory();
        if (!registry.backend)
            registry.backend = std::make_shared<USBNullFtdiBackend>();
    }
    return registry.backend;
}

void USBFtdiBackendRegistry::install(std::shared_ptr<USBIFtdiBackend> backend)
{
    RegistryState& registry = state();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.backend = std::move(backend);
}

void USBFtdiBackendRegistry::setFactory(Factory factory)
{
    RegistryState& registry = state();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.factory = std::move(factory);
}
