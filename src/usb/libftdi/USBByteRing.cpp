/*
 * Queued bytes sit in m_storage from m_head for m_size bytes, wrapping past the end, so append and
 * take each copy in at most two runs.
 */
#include "USBByteRing.h"

#include <algorithm>
#include <cstring>

// A capacity of at least one keeps the modulo arithmetic from dividing by zero.
USBByteRing::USBByteRing(std::size_t capacity) : m_storage(std::max<std::size_t>(capacity, 1)) {}

std::size_t USBByteRing::append(const unsigned char* bytes, std::size_t count)
{
    count = std::min(count, room());
    std::size_t tail = (m_head + m_size) % m_storage.size();
    std::size_t done = 0;
    while (done < count) {
        // With capacity 8, m_head 6 and m_size 1, tail is 7, so appending 3 bytes copies 1 byte at
        // 7, then 2 bytes at 0.
        const std::size_t run = std::min(count - done, m_storage.size() - tail);
        std::memcpy(m_storage.data() + tail, bytes + done, run);
        done += run;
        tail = (tail + run) % m_storage.size();
    }
    m_size += count;
    return count;
}

std::size_t USBByteRing::take(unsigned char* out, std::size_t count)
{
    count = std::min(count, m_size);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t run = std::min(count - done, m_storage.size() - m_head);
        std::memcpy(out + done, m_storage.data() + m_head, run);
        done += run;
        m_head = (m_head + run) % m_storage.size();
    }
    m_size -= count;
    if (m_size == 0)
        m_head = 0;
    return count;
}

void USBByteRing::clear()
{
    m_head = 0;
    m_size = 0;
}
