// A std::mutex that clang's thread-safety analysis knows as a lock: members
// marked GUARDED_BY it are checked to be used only while it is held. Taken
// through TrevokLock; costs what the std::mutex costs.
#ifndef TREVOKMUTEX_H
#define TREVOKMUTEX_H

#include "ThreadSafety.h"

#include <mutex>

class CAPABILITY("mutex") TrevokMutex
{
public:
    TrevokMutex() = default;
    TrevokMutex(const TrevokMutex&) = delete;
    TrevokMutex& operator=(const TrevokMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class TrevokLock;
    std::mutex m_mutex;
};

#endif
