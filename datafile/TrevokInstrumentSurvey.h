// The instruments a script names, as the bus describes them before a
// document opens them: serial number, kind, model, FTDI chip and firmware.
// The firmware is read from an instrument's bootloader page, which can only
// be read while no document holds the instrument, so a host takes the
// survey before it initialises. Listing opens each free instrument for a
// moment: it must not run while another thread initialises a document.
#ifndef TREVOKINSTRUMENTSURVEY_H
#define TREVOKINSTRUMENTSURVEY_H

#include "TrevokScriptOutline.h"

#include <string>
#include <vector>

class TrevokInstrumentSurvey
{
public:
    struct Instrument
    {
        std::string serialNumber; // the instrument's own; the script's when none was found
        std::string kind;         // "camera" or "photodiode unit"
        int number = 0;           // the script's number of it
        int modelType = 0;
        int modelVariant = 0;
        std::string chip;     // empty when not known
        std::string firmware; // "major.minor"; empty when not known
    };

    // One entry per unit of the outline, in its order. A unit that is not on
    // the bus (or a bus that cannot be listed) keeps what the script says.
    static std::vector<Instrument> take(const TrevokScriptOutline& outline);
};

#endif
