// The hand-over of a stream's scan sets from the thread that forms them to
// the host's thread, bounded by the capacity the host chose. The every-set
// policy never drops a set: a push into a full queue is refused, and the
// stream ends. The latest-set policy drops the oldest set instead and counts
// it on the set that follows. Sets travel by swapping, so the storage of
// taken sets returns to the producer.
//
// Once the stream ended the queue holds its outcome; the host takes what is
// left before it sees the end.
#ifndef TREVOKDRIVERSTREAMQUEUE_H
#define TREVOKDRIVERSTREAMQUEUE_H

#include "MeasurementStatus.h"
#include "TrevokDriverStreamSet.h"
#include "TrevokMutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>

class TrevokDriverStreamQueue
{
public:
    enum class Policy
    {
        EverySet,
        LatestSet
    };

    // The form of each calculation's values in a set: complex (`results`),
    // or their real parts only (`realResults`, half the bytes).
    enum class Values
    {
        Complex,
        RealParts
    };

    // How a stream ended, once it did.
    enum class End
    {
        Open,      // still streaming
        Stopped,   // the host stopped it
        Cancelled, // a cancel ended it
        Failed     // an instrument, a calculation, a time-out or the host's pace ended it
    };

    // Empties the queue for a new stream.
    void open(Policy policy, int capacity, Values values);
    Policy policy() const { return m_policy; }
    Values values() const { return m_values; }
    int capacity() const { return m_capacity; }

    // Producer: queues `set` and leaves in it the storage of a spent set.
    // False (nothing queued) when the every-set policy finds the queue full.
    // The host is not woken: see handedOver().
    bool push(TrevokDriverStreamSet& set);
    // Producer: the sets pushed since the last call are all there; wakes a
    // host that waits for them. Once per batch, not per set, so that a host
    // keeping up is woken once for all the sets formed together.
    void handedOver();
    // Producer: the stream is over; the host still takes what is queued.
    void end(End end, const MeasurementStatus& status);

    // Host: moves up to maxSets sets into `sets` (resized to the number taken,
    // their earlier storage recycled), waiting until `deadline` for the first.
    // Returns the number taken: 0 when the deadline passed, or the stream
    // ended and nothing is left.
    int take(std::vector<TrevokDriverStreamSet>& sets, int maxSets, std::chrono::steady_clock::time_point deadline);
    // The outcome once the stream ended and every set was taken; Open before.
    End drainedEnd() const;
    MeasurementStatus endStatus() const;
    // The host time of the oldest set waiting to be taken; 0 when none waits.
    double oldestHostTime() const;
    // Sets the latest-set policy skipped since the stream opened.
    std::int64_t skipped() const;

private:
    mutable TrevokMutex m_mutex;
    std::condition_variable m_changed;
    Policy m_policy = Policy::EverySet;
    Values m_values = Values::Complex;
    int m_capacity = 1;
    std::deque<TrevokDriverStreamSet> m_sets GUARDED_BY(m_mutex);
    std::vector<TrevokDriverStreamSet> m_spares GUARDED_BY(m_mutex);
    End m_end GUARDED_BY(m_mutex) = End::Stopped;
    MeasurementStatus m_status GUARDED_BY(m_mutex);
    std::int64_t m_skipped GUARDED_BY(m_mutex) = 0;
};

#endif
