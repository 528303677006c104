// Chooses the process's FTDI backend when the USB layer is first used: the
// simulated bench that TREVOK_SIMULATION names, or none (no device is
// listed). Installed by the facade before anything reaches the USB layer.
#ifndef TREVOKLIBBACKENDSELECTION_H
#define TREVOKLIBBACKENDSELECTION_H

class TrevokLibBackendSelection
{
public:
    // Sets the USB layer's backend factory; idempotent and thread-safe.
    static void install();
};

#endif
