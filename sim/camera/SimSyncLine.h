// The bench's shared synchronisation line. Instruments that take part listen
// for its ticks (a camera in integration mode 1 produces one scan per tick; a
// photodiode unit can take one sample); one instrument at a time drives it.
// The driver is the instrument that claimed it last: a camera claims it when
// it starts in integration mode 1, so the master camera, which the library
// starts after every slave, ends up driving the line.
//
// A new driver waits `settleTime` before its first tick, so that the slaves
// armed just before the master do not run on their own in the meantime.
//
// Listeners are called on the driver's thread, one tick at a time, without
// the line's lock; they must not add or remove listeners from inside a tick.
#ifndef SIMSYNCLINE_H
#define SIMSYNCLINE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class SimSyncLine
{
public:
    using Listener = std::function<void(std::uint64_t tick)>;
    using Clock = std::chrono::steady_clock;

    SimSyncLine() = default;
    SimSyncLine(const SimSyncLine&) = delete;
    SimSyncLine& operator=(const SimSyncLine&) = delete;

    // Returns the id to remove it by; waits for a tick in progress on removal.
    int addListener(Listener listener);
    void removeListener(int id);
    int listenerCount() const;

    // The driver role, held by an opaque owner (e.g. a camera).
    void claim(const void* owner);
    void release(const void* owner);
    bool isDriver(const void* owner) const;
    const void* driver() const;
    // When the current driver may tick first.
    Clock::time_point driveFrom() const;

    void setSettleTime(std::chrono::milliseconds settle);
    std::chrono::milliseconds settleTime() const;

    // One pulse on the line: every listener is called once.
    void tick();
    std::uint64_t tickCount() const;
    // Waits until the line has ticked at least `count` times; false on time-out.
    bool waitForTicks(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ticked;
    std::mutex m_callMutex; // held while listeners run
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
    const void* m_driver = nullptr;
    Clock::time_point m_driveFrom;
    std::chrono::milliseconds m_settle{50};
    std::uint64_t m_ticks = 0;
};

#endif
