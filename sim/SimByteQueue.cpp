/*
 * Keeps queued bytes in one vector with a read offset: take and moveFrom advance the offset, and
 * append compacts the vector first when the consumed front is at least as large as the rest.
 */
#include "SimByteQueue.h"

#include <algorithm>
#include <cstring>

void SimByteQueue::append(const char* data, std::size_t count)
{
    if (count == 0)
        return;
    // Compacting before the insert keeps the vector from growing over bytes already taken.
    dropTaken();
    m_bytes.insert(m_bytes.end(), data, data + count);
}

std::size_t SimByteQueue::take(char* out, std::size_t count)
{
    const std::size_t taken = std::min(count, size());
    if (taken > 0)
        std::memcpy(out, data(), taken);
    // When count or the queue is zero, nothing is copied and the offset stays put.
    m_start += taken;
    // Once everything is taken, clear resets the offset so the buffer starts over at the front.
    if (m_start == m_bytes.size())
        clear();
    return taken;
}

std::size_t SimByteQueue::moveFrom(SimByteQueue& from, std::size_t count)
{
    const std::size_t moved = std::min(count, from.size());
    // The bytes are appended before `from`'s offset moves, so they are still in place while they
    // are copied.
    append(from.data(), moved);
    from.m_start += moved;
    if (from.m_start == from.m_bytes.size())
        from.clear();
    return moved;
}

void SimByteQueue::clear()
{
    m_bytes.clear();
    m_start = 0;
}

void SimByteQueue::dropTaken()
{
    // Reclaim the front once it outweighs what is left: each byte moves at most once more.
    if (m_start > 0 && m_start >= size()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
}
