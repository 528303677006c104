// Collects the failures of asynchronous work (device threads, receive
// threads, the packet processor) and the devices whose asynchronous jobs are
// still pending. Every operation is atomic; any thread may call it.
#ifndef STATUSCOLLECTOR_H
#define STATUSCOLLECTOR_H

#include "MeasurementStatus.h"
#include "TrevokMutex.h"

#include <QList>
#include <QSet>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>

class StatusCollector
{
public:
    void clear();

    void add(const QString& message, int code);
    void add(const TrevokDriverException& exception);
    void add(const USBResult& result, int code);

    // A failure after which the device's stream is out of step. The entry
    // and the device-failed mark are recorded together, so that whoever sees
    // the failure also sees the mark: the end of a run chooses how to stop
    // the devices by it.
    void addDeviceFailure(const QString& message, int code);
    void addDeviceFailure(const TrevokDriverException& exception);

    // Called after every failure added, on the thread that added it and
    // without the collector's lock: whoever waits for a run's data wakes.
    void setFailureListener(std::function<void()> listener);

    void markPending(int deviceNumber);
    void markDone(int deviceNumber);

    // A device made progress with its pending work (a scan of a background
    // capture): wakes whoever waits for a change.
    void noteProgress();

    bool deviceFailed() const;
    bool hasErrors() const;
    bool hasPending() const;

    // Blocks until no device is pending.
    void waitWhilePending() const;
    // Blocks until something changed since `seenChange` (progress, a device
    // done, a failure), no device is pending, or `until` has passed; the
    // count of changes so far, for the next call.
    std::uint64_t waitForChange(std::uint64_t seenChange, std::chrono::steady_clock::time_point until) const;
    std::uint64_t changeCount() const;

    // No entries: ok. One entry: that entry. Several: failed, with the
    // largest code and each distinct message once, joined by line feeds.
    MeasurementStatus merged() const;

private:
    void append(const MeasurementStatus& status, bool deviceFailed = false) EXCLUDES(m_mutex);

    mutable TrevokMutex m_mutex;
    mutable std::condition_variable m_changed;
    QSet<int> m_pending GUARDED_BY(m_mutex);
    bool m_deviceFailed GUARDED_BY(m_mutex) = false;
    QList<MeasurementStatus> m_entries GUARDED_BY(m_mutex);
    std::function<void()> m_failureListener GUARDED_BY(m_mutex);
    std::uint64_t m_changes GUARDED_BY(m_mutex) = 0;
};

#endif
