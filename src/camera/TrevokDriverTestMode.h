// The test-mode selection of a camera: a test pattern number and two flags.
// Nothing changes it after construction, so cameras receive the defaults,
// which select no test pattern. It travels as one byte whose bit layout
// depends on the model and its firmware.
#ifndef TREVOKDRIVERTESTMODE_H
#define TREVOKDRIVERTESTMODE_H

#include "TrevokDriverTestModeTraits.h"
#include "USBFirmwareVersion.h"
#include "USBModelPair.h"

#include <Properties>

#include <QtGlobal>

class TrevokDriverTestMode : public Properties<TrevokDriverTestModeTraits>
{
public:
    enum Id : PropertyId { TestModeSelect = 0, TestModeFlagA = 1, TestModeFlagB = 2 };

    TrevokDriverTestMode();

    // The test-mode byte for the model and firmware.
    quint8 toByte(const USBModelPair& model, const USBFirmwareVersion& firmware) const;
};

#endif
