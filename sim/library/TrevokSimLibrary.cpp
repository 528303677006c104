// The entry point of libtrevok-sim.so (USBFtdiBackendLibrary.h): builds the
// bench a bench file describes and hands out its bus as the backend.
#include "SimBench.h"
#include "USBFtdiBackendLibrary.h"
#include "USBIFtdiBackend.h"

#include <QFile>

#include <memory>

extern "C" __attribute__((visibility("default"))) int trevok_sim_backend(int interfaceVersion, const char* benchFile,
                                                                        void* backend)
{
    // The caller's view of this function: a signature that differs does not compile.
    const TrevokBackendEntryPoint self = &trevok_sim_backend;
    (void)self;
    if (interfaceVersion != USBIFtdiBackend::InterfaceVersion || !benchFile || !backend)
        return 1;
    *static_cast<std::shared_ptr<USBIFtdiBackend>*>(backend) = SimBench::backendFromFile(QFile::decodeName(benchFile));
    return 0;
}
