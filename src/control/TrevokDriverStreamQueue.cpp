/*
 * Hands scan sets from the stream's producer to the host under one mutex, and keeps a pool of
 * spare sets so that their storage circulates instead of being reallocated. push() queues a set
 * without waking anyone, and handedOver() wakes the host once per batch. take() waits on m_changed
 * for a set or an end, and swaps sets out so the host's earlier storage joins the spares. open()
 * resets the queue and recycles leftovers, and end() records an outcome that drainedEnd() reveals
 * only once the queue is empty.
 */
#include "TrevokDriverStreamQueue.h"

#include "TrevokLock.h"

#include <algorithm>
#include <utility>

void TrevokDriverStreamQueue::open(Policy policy, int capacity, Values values)
{
    TrevokLock lock(m_mutex);
    m_policy = policy;
    m_values = values;
    // A capacity of 0 or less becomes 1, so a full queue always has a front set to drop.
    m_capacity = std::max(1, capacity);
    // Sets of an earlier stream keep their storage for this one.
    while (!m_sets.empty()) {
        m_spares.push_back(std::move(m_sets.front()));
        m_sets.pop_front();
    }
    m_end = End::Open;
    m_status = MeasurementStatus();
    m_skipped = 0;
}

bool TrevokDriverStreamQueue::push(TrevokDriverStreamSet& set)
{
    {
        TrevokLock lock(m_mutex);
        if (static_cast<int>(m_sets.size()) >= m_capacity) {
            if (m_policy == Policy::EverySet)
                return false;
            // The set after the dropped one carries the count of everything
            // skipped before it.
            const std::int64_t skipped = m_sets.front().skippedBefore + 1;
            m_spares.push_back(std::move(m_sets.front()));
            m_sets.pop_front();
            if (m_sets.empty())
                set.skippedBefore += skipped;
            else
                m_sets.front().skippedBefore += skipped;
            ++m_skipped;
        }
        // Refilling `set` from the spares gives the producer reusable storage back; it gets a
        // fresh set only when no spare is left.
        m_sets.push_back(std::move(set));
        if (!m_spares.empty()) {
            set = std::move(m_spares.back());
            m_spares.pop_back();
        } else {
            set = TrevokDriverStreamSet();
        }
    }
    return true;
}

void TrevokDriverStreamQueue::handedOver()
{
    // No lock is needed here, because take() rechecks its condition under the mutex and so sees
    // every set pushed before this call.
    m_changed.notify_one();
}

void TrevokDriverStreamQueue::end(End end, const MeasurementStatus& status)
{
    {
        TrevokLock lock(m_mutex);
        m_end = end;
        m_status = status;
    }
    // Wakes every waiting take() so that it returns with whatever is left, even when nothing new
    // was pushed.
    m_changed.notify_all();
}

int TrevokDriverStreamQueue::take(std::vector<TrevokDriverStreamSet>& sets, int maxSets,
                                  std::chrono::steady_clock::time_point deadline)
{
    TrevokLock lock(m_mutex);
    // Returns at the deadline even if nothing arrived, so the count is then 0; a negative maxSets
    // also counts as 0.
    m_changed.wait_until(lock.native(), deadline,
                         [this]() REQUIRES(m_mutex) { return !m_sets.empty() || m_end != End::Open; });
    const size_t count = std::min(m_sets.size(), static_cast<size_t>(std::max(0, maxSets)));
    sets.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // The swap gives the queued set to the host and leaves the host's old storage at the
        // front, and that storage then moves to the spares.
        std::swap(sets[i], m_sets.front());
        m_spares.push_back(std::move(m_sets.front()));
        m_sets.pop_front();
    }
    return static_cast<int>(count);
}

TrevokDriverStreamQueue::End TrevokDriverStreamQueue::drainedEnd() const
{
    TrevokLock lock(m_mutex);
    // Reports Open while sets remain, so the host drains every set before it learns how the stream
    // ended.
    return m_sets.empty() ? m_end : End::Open;
}

MeasurementStatus TrevokDriverStreamQueue::endStatus() const
{
    TrevokLock lock(m_mutex);
    return m_status;
}

std::int64_t TrevokDriverStreamQueue::skipped() const
{
    TrevokLock lock(m_mutex);
    return m_skipped;
}

double TrevokDriverStreamQueue::oldestHostTime() const
{
    TrevokLock lock(m_mutex);
    return m_sets.empty() ? 0.0 : m_sets.front().hostTime;
}
