#include "TrevokDriverThreadName.h"

#include <pthread.h>

namespace TrevokDriverThreadName {

void set(const std::string& name)
{
    // The kernel refuses names longer than 15 characters; keep their start.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace TrevokDriverThreadName
