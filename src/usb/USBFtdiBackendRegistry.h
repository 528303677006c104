// The process-wide choice of FTDI backend. Devices are listed through the
// current backend and keep the backend they were listed from, so installing
// another one never redirects a handle that is already open.
//
// Without an installed backend the first use asks the factory hook (the
// place where a simulated bench or the hardware backend is chosen); without
// a factory, or when it gives nothing, the process gets a backend that lists
// no devices.
#ifndef USBFTDIBACKENDREGISTRY_H
#define USBFTDIBACKENDREGISTRY_H

#include "USBIFtdiBackend.h"

#include <functional>
#include <memory>

class USBFtdiBackendRegistry
{
public:
    using Factory = std::function<std::shared_ptr<USBIFtdiBackend>()>;

    // The backend in use; created through the factory on first use.
    static std::shared_ptr<USBIFtdiBackend> current();
    // Makes `backend` current; an empty pointer returns to the default
    // (the factory is asked again on the next use).
    static void install(std::shared_ptr<USBIFtdiBackend> backend);
    // Sets the hook that makes the default backend. It takes effect the next
    // time no backend is installed.
    static void setFactory(Factory factory);
};

#endif
