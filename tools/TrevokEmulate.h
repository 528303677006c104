// trevok emulate BENCH.json -- COMMAND [ARGS...]: runs COMMAND with the
// bench's instruments present as USB devices (see docs/usb-emulation.md).
#ifndef TREVOKEMULATE_H
#define TREVOKEMULATE_H

#include <string>
#include <vector>

// COMMAND's exit status (128 + the signal when a signal ended it), 1 when
// the emulation could not start, 2 for a usage error.
int runEmulate(const std::vector<std::string>& arguments);

#endif
