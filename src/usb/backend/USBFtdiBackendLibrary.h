// The entry point of an FTDI backend that is a shared library of its own and
// is loaded at run time: the simulated bench, libtrevok-sim.so. The library
// exports one C function of this type under TREVOK_SIM_ENTRY_POINT; the
// caller passes USBIFtdiBackend::InterfaceVersion, the backend's argument (the
// bench file, in the file system's encoding) and the address of a
// std::shared_ptr<USBIFtdiBackend>, which the function fills. It returns 0,
// or non-zero (and leaves the pointer empty) for another interface version.
//
// Both sides are built from the same sources with the same compiler, so the
// shared pointer may cross; the library is never unloaded, since the
// backend's code stays in use for the life of the process.
#ifndef USBFTDIBACKENDLIBRARY_H
#define USBFTDIBACKENDLIBRARY_H

extern "C" {
typedef int (*TrevokBackendEntryPoint)(int interfaceVersion, const char* argument, void* backend);
}

#define TREVOK_SIM_ENTRY_POINT "trevok_sim_backend"
#define TREVOK_SIM_LIBRARY_NAME "libtrevok-sim.so"

#endif
