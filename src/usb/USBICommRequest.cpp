/*
 * Numbers requests from one shared atomic counter; the pre-increment makes 101 the first ID.
 */
#include "USBICommRequest.h"

#include <atomic>

int USBICommRequest::takeNextId()
{
    static std::atomic<int> s_lastId{100};
    return ++s_lastId;
}
