/*
 * Records failures and pending devices under one mutex. Every change increments a counter and
 * notifies, so that blocked waiters wake. Each add overload goes through append, which calls the
 * failure listener once the lock is released. merged folds the entries into one status.
 */
#include "StatusCollector.h"

#include "TrevokLock.h"

#include <QStringList>

#include <algorithm>

// The change count is incremented, not reset, so that a waiter holding an older count still wakes.
void StatusCollector::clear()
{
    TrevokLock lock(m_mutex);
    m_entries.clear();
    m_pending.clear();
    m_deviceFailed = false;
    ++m_changes;
    m_changed.notify_all();
}

void StatusCollector::add(const QString& message, int code)
{
    append(MeasurementStatus(message, code));
}

void StatusCollector::add(const TrevokDriverException& exception)
{
    append(MeasurementStatus(exception));
}

void StatusCollector::add(const USBResult& result, int code)
{
    // Every entry is a failure, whatever the result says.
    MeasurementStatus status(result, code);
    // An ok result would make an ok entry, so it is rebuilt through the message constructor, which
    // always marks failure and keeps the text "Success".
    append(status.isOk() ? MeasurementStatus(status.message(), code) : status);
}

void StatusCollector::addDeviceFailure(const QString& message, int code)
{
    append(MeasurementStatus(message, code), true);
}

void StatusCollector::addDeviceFailure(const TrevokDriverException& exception)
{
    append(MeasurementStatus(exception), true);
}

void StatusCollector::append(const MeasurementStatus& status, bool deviceFailed)
{
    // The listener is copied under the lock and called after the lock is released, so a listener
    // that calls back into the collector cannot deadlock on this mutex.
    std::function<void()> listener;
    {
        TrevokLock lock(m_mutex);
        m_entries.append(status);
        m_deviceFailed = m_deviceFailed || deviceFailed;
        listener = m_failureListener;
        ++m_changes;
        m_changed.notify_all();
    }
    if (listener)
        listener();
}

void StatusCollector::setFailureListener(std::function<void()> listener)
{
    TrevokLock lock(m_mutex);
    m_failureListener = std::move(listener);
}

// There is no notify here, because a newly pending device makes no waiter's condition true.
void StatusCollector::markPending(int deviceNumber)
{
    TrevokLock lock(m_mutex);
    m_pending.insert(deviceNumber);
}

void StatusCollector::markDone(int deviceNumber)
{
    TrevokLock lock(m_mutex);
    m_pending.remove(deviceNumber);
    ++m_changes;
    m_changed.notify_all();
}

void StatusCollector::noteProgress()
{
    TrevokLock lock(m_mutex);
    ++m_changes;
    m_changed.notify_all();
}

void StatusCollector::waitWhilePending() const
{
    TrevokLock lock(m_mutex);
    m_changed.wait(lock.native(), [this]() REQUIRES(m_mutex) { return m_pending.isEmpty(); });
}

std::uint64_t StatusCollector::waitForChange(std::uint64_t seenChange,
                                             std::chrono::steady_clock::time_point until) const
{
    TrevokLock lock(m_mutex);
    // Returns at once if the count has already moved or nothing is pending. On time-out it returns
    // the current count, which may still equal seenChange.
    m_changed.wait_until(lock.native(), until,
                         [&]() REQUIRES(m_mutex) { return m_changes != seenChange || m_pending.isEmpty(); });
    return m_changes;
}

std::uint64_t StatusCollector::changeCount() const
{
    TrevokLock lock(m_mutex);
    return m_changes;
}

bool StatusCollector::deviceFailed() const
{
    TrevokLock lock(m_mutex);
    return m_deviceFailed;
}

bool StatusCollector::hasErrors() const
{
    TrevokLock lock(m_mutex);
    return !m_entries.isEmpty();
}

bool StatusCollector::hasPending() const
{
    TrevokLock lock(m_mutex);
    return !m_pending.isEmpty();
}

MeasurementStatus StatusCollector::merged() const
{
    TrevokLock lock(m_mutex);
    if (m_entries.isEmpty())
        return MeasurementStatus();
    if (m_entries.size() == 1)
        return m_entries.first();

    // For example, entries coded 3, 4 and 3 with messages A, B and A give code 4 and the text
    // "A\nB".
    int code = 0;
    QStringList messages;
    for (const MeasurementStatus& entry : m_entries) {
        code = std::max(code, entry.code());
        if (!messages.contains(entry.message()))
            messages.append(entry.message());
    }
    return MeasurementStatus(messages.join(QLatin1Char('\n')), code);
}
