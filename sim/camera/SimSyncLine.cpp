/*
 * Keeps the listener map, the driver owner and the tick count under m_mutex. tick() copies the
 * listeners under that lock, calls them without it, then counts the tick and wakes waitForTicks.
 * m_callMutex is held across all of tick() and by add and remove, so removeListener returns only
 * after a tick in progress ends.
 */
#include "SimSyncLine.h"

#include <vector>

int SimSyncLine::addListener(Listener listener)
{
    // Taken before m_mutex here and in tick(), in the same order, so the two locks never deadlock
    // each other.
    std::lock_guard<std::mutex> calls(m_callMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int id = m_nextId++;
    m_listeners[id] = std::move(listener);
    return id;
}

void SimSyncLine::removeListener(int id)
{
    std::lock_guard<std::mutex> calls(m_callMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(id);
}

int SimSyncLine::listenerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_listeners.size());
}

void SimSyncLine::claim(const void* owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_driver = owner;
    // Each claim restarts the settle time, even a repeated claim by the same owner; release leaves
    // it as it is.
    m_driveFrom = Clock::now() + m_settle;
}

void SimSyncLine::release(const void* owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the current driver gives the role up, so a late release from an earlier owner leaves a
    // newer claim in place.
    if (m_driver == owner)
        m_driver = nullptr;
}

bool SimSyncLine::isDriver(const void* owner) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return owner != nullptr && m_driver == owner;
}

const void* SimSyncLine::driver() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_driver;
}

SimSyncLine::Clock::time_point SimSyncLine::driveFrom() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_driveFrom;
}

void SimSyncLine::setSettleTime(std::chrono::milliseconds settle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settle = settle;
}

std::chrono::milliseconds SimSyncLine::settleTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settle;
}

void SimSyncLine::tick()
{
    std::lock_guard<std::mutex> calls(m_callMutex);
    std::vector<Listener> listeners;
    std::uint64_t tick = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Listeners get the count before it is increased: the first tick passes 0, and
        // waitForTicks(1) returns once it has ended.
        tick = m_ticks;
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const Listener& listener : listeners)
        listener(tick);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ticks;
    }
    m_ticked.notify_all();
}

std::uint64_t SimSyncLine::tickCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks;
}

bool SimSyncLine::waitForTicks(std::uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ticked.wait_for(lock, timeout, [&] { return m_ticks >= count; });
}
