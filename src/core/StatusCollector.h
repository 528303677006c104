// Collects the failures of asynchronous work (device threads, receive
// threads, the packet processor) and the devices whose asynchronous jobs are
// still pending. Every operation is atomic; any thread may call it.
#ifndef STATUSCOLLECTOR_H
#define STATUSCOLLECTOR_H

#include "MeasurementStatus.h"

#include <QList>
#include <QSet>

#include <mutex>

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

    void markPending(int deviceNumber);
    void markDone(int deviceNumber);

    bool deviceFailed() const;
    bool hasErrors() const;
    bool hasPending() const;

    // No entries: ok. One entry: that entry. Several: failed, with the
    // largest code and each distinct message once, joined by line feeds.
    MeasurementStatus merged() const;

private:
    void append(const MeasurementStatus& status, bool deviceFailed = false);

    QSet<int> m_pending;
    bool m_deviceFailed = false;
    QList<MeasurementStatus> m_entries;
    mutable std::mutex m_mutex;
};

#endif
