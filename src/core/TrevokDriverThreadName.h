// Names the calling thread, so that per-thread CPU can be told apart (top -H,
// /proc/PID/task/*/comm): the library's threads are named "trevok-...", the
// simulated bench's "sim-...". Linux keeps the first 15 characters.
#ifndef TREVOKDRIVERTHREADNAME_H
#define TREVOKDRIVERTHREADNAME_H

#include <string>

namespace TrevokDriverThreadName {

void set(const std::string& name);

} // namespace TrevokDriverThreadName

#endif
