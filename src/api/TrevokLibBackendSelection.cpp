/*
 * Builds the FTDI backend the USB layer uses, chosen from environment variables, and registers
 * that builder once as the registry's factory. backendFromEnvironment gives a non-empty
 * TREVOK_SIMULATION precedence, then reads TREVOK_FTDI_BACKEND, where empty means libftdi. Each
 * failing path returns a USBNullFtdiBackend whose reason names the variable, its value and the
 * cause, rather than throwing.
 */
#include "TrevokLibBackendSelection.h"

#include "USBD2xxBackend.h"
#include "USBFtdiBackendLibrary.h"
#include "USBFtdiBackendRegistry.h"
#include "USBNullFtdiBackend.h"
#ifdef TREVOK_HAVE_LIBFTDI
#include "USBLibFtdiBackend.h"
#endif

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

const char* const SimulationVariable = "TREVOK_SIMULATION";
const char* const BackendVariable = "TREVOK_FTDI_BACKEND";
const char* const D2xxLibraryVariable = "TREVOK_D2XX_LIBRARY";

std::string environment(const char* name)
{
    // An unset variable and one set to an empty string both yield "", so TREVOK_FTDI_BACKEND= acts
    // like no variable.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::shared_ptr<USBIFtdiBackend> unavailable(const std::string& reason)
{
    return std::make_shared<USBNullFtdiBackend>(reason);
}

// The folder of the file this code was loaded from: libtrevok.so's, or the
// program's when it links the library statically.
std::string ownDirectory()
{
    Dl_info info{};
    // dladdr on this function's own address finds the loaded file that holds this code; "." is the
    // answer when that lookup fails.
    if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || !info.dli_fname)
        return ".";
    const std::string file = info.dli_fname;
    const std::string::size_type slash = file.rfind('/');
    // E.g. "/usr/lib/libtrevok.so" gives "/usr/lib", and a bare "libtrevok.so" gives ".".
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

void announceSimulation(const std::string& benchFile)
{
    static std::once_flag s_announced;
    // call_once prints the notice once per process, however many look-ups build a simulated bench.
    std::call_once(s_announced, [&] {
        std::fprintf(stderr,
                     "Trevok: TREVOK_SIMULATION is set: the instruments are simulated from the bench file \"%s\"; "
                     "no data comes from real devices.\n",
                     benchFile.c_str());
    });
}

std::shared_ptr<USBIFtdiBackend> simulatedBench(const std::string& benchFile)
{
    // Prefix of each failure text below, e.g. TREVOK_SIMULATION is "bench.xml", but ...
    const std::string variable = std::string(SimulationVariable) + " is \"" + benchFile + "\", but ";
    // A program that links the simulator in exports its entry point.
    auto entry = reinterpret_cast<TrevokBackendEntryPoint>(dlsym(RTLD_DEFAULT, TREVOK_SIM_ENTRY_POINT));
    // The simulator library beside this file is loaded only when the program exports no entry
    // point of its own.
    if (!entry) {
        const std::string path = ownDirectory() + "/" TREVOK_SIM_LIBRARY_NAME;
        // RTLD_LOCAL keeps the simulator's symbols out of the global namespace; the handle is kept
        // open, so the bench's code stays loaded.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* message = dlerror();
            return unavailable(variable + "the simulator library could not be loaded: "
                               + (message ? message : path));
        }
        entry = reinterpret_cast<TrevokBackendEntryPoint>(dlsym(library, TREVOK_SIM_ENTRY_POINT));
        if (!entry)
            return unavailable(variable + path + " has no function " TREVOK_SIM_ENTRY_POINT);
    }
    std::shared_ptr<USBIFtdiBackend> bench;
    // The entry point gets the interface version; a non-zero return or no bench is reported as a
    // library of another version.
    if (entry(USBIFtdiBackend::InterfaceVersion, benchFile.c_str(), &bench) != 0 || !bench)
        return unavailable(variable + "the simulator library " TREVOK_SIM_LIBRARY_NAME
                                      " belongs to another version of the library");
    // A bench file that could not be read is named by every look-up instead.
    if (bench->unavailableReason().empty())
        announceSimulation(benchFile);
    return bench;
}

std::shared_ptr<USBIFtdiBackend> d2xx()
{
    const std::string named = environment(D2xxLibraryVariable);
    // USBD2xxBackend::DefaultLibrary is used when TREVOK_D2XX_LIBRARY is unset or empty.
    const std::string library = named.empty() ? USBD2xxBackend::DefaultLibrary : named;
    std::string error;
    std::shared_ptr<USBIFtdiBackend> backend = USBD2xxBackend::load(library, &error);
    if (backend)
        return backend;
    // The install hint is appended only when the default library failed; a named library is shown
    // together with the variable that named it.
    return unavailable(std::string(BackendVariable) + " is \"d2xx\", but the D2XX library "
                       + (named.empty() ? library : library + " (" + D2xxLibraryVariable + ")")
                       + " could not be loaded: " + error
                       + (named.empty() ? " (install FTDI's D2XX driver, or name the library with "
                                          "TREVOK_D2XX_LIBRARY)"
                                        : ""));
}

std::shared_ptr<USBIFtdiBackend> libftdi(bool chosen)
{
#ifdef TREVOK_HAVE_LIBFTDI
    (void)chosen;
    return std::make_shared<USBLibFtdiBackend>();
#else
    // chosen only shapes this text: "is \"libftdi\"" when the variable named it, "is not set
    // (libftdi)" when it was empty.
    return unavailable(std::string(BackendVariable) + (chosen ? " is \"libftdi\"" : " is not set (libftdi)")
                       + ", but this build of the library has no libftdi backend (it was built without "
                         "libftdi1); set TREVOK_FTDI_BACKEND=d2xx to use FTDI's D2XX driver");
#endif
}

std::shared_ptr<USBIFtdiBackend> backendFromEnvironment()
{
    const std::string benchFile = environment(SimulationVariable);
    if (!benchFile.empty())
        return simulatedBench(benchFile);
    const std::string name = environment(BackendVariable);
    // Passing !name.empty() tells libftdi whether the variable named it or the default chose it.
    if (name.empty() || name == "libftdi")
        return libftdi(!name.empty());
    if (name == "d2xx")
        return d2xx();
    // Names are compared exactly, so "LibFtdi" or "D2XX" land here.
    return unavailable(std::string(BackendVariable) + " is \"" + name
                       + "\", which names no FTDI backend: use libftdi or d2xx");
}

} // namespace

void TrevokLibBackendSelection::install()
{
    static std::once_flag s_once;
    // The factory is registered at most once per process, even when several threads create
    // documents or reset devices; no backend is built here.
    std::call_once(s_once, [] { USBFtdiBackendRegistry::setFactory(backendFromEnvironment); });
}
