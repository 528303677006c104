// Chooses the process's FTDI backend when the USB layer is first used, from
// the environment:
//
//   TREVOK_SIMULATION    a bench file: the simulated bench (it wins over the
//                        rest). The bench comes from libtrevok-sim.so beside
//                        libtrevok.so, loaded only then, or from the program
//                        itself when it links the simulator in and exports
//                        its entry point (tests). The library then says once
//                        on standard error that its instruments are simulated.
//   TREVOK_FTDI_BACKEND  "libftdi" (the default) or "d2xx": the vendor's D2XX
//                        library, loaded from TREVOK_D2XX_LIBRARY if set,
//                        else libftd2xx.so on the linker's search path.
//
// An unknown name, or a backend that cannot be loaded, gives a backend that
// lists no device and whose unavailableReason() names the variable, its value
// and the cause; device look-ups carry that text. Installed by the facade
// before anything reaches the USB layer.
#ifndef TREVOKLIBBACKENDSELECTION_H
#define TREVOKLIBBACKENDSELECTION_H

class TrevokLibBackendSelection
{
public:
    // Sets the USB layer's backend factory; idempotent and thread-safe.
    static void install();
};

#endif
