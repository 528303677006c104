// Holds a TrevokMutex for its scope, as std::unique_lock does, and tells
// clang's thread-safety analysis so. A std::condition_variable waits on
// native(): the wait gives the mutex up and has it again when it returns, so
// to the analysis the mutex stays held. A wait's predicate runs with the
// mutex held; it says so with REQUIRES:
//     m_changed.wait(lock.native(), [this]() REQUIRES(m_mutex) { return m_done; });
#ifndef TREVOKLOCK_H
#define TREVOKLOCK_H

#include "TrevokMutex.h"

#include <mutex>

class SCOPED_CAPABILITY TrevokLock
{
public:
    explicit TrevokLock(TrevokMutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~TrevokLock() RELEASE() {}
    TrevokLock(const TrevokLock&) = delete;
    TrevokLock& operator=(const TrevokLock&) = delete;

    // Gives the mutex up for a while within the scope, and takes it again.
    void unlock() RELEASE() { m_lock.unlock(); }
    void lock() ACQUIRE() { m_lock.lock(); }

    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

#endif
