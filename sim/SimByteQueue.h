#ifndef SIMBYTEQUEUE_H
#define SIMBYTEQUEUE_H

#include <cstddef>
#include <vector>

// A first-in first-out queue of bytes in one contiguous buffer. Taking from
// the front only moves an offset; the space before it is reclaimed once it
// is the larger part, so a stream of appends and takes costs a copy of each
// byte in and out and nothing per byte besides.
class SimByteQueue
{
public:
    void append(const char* data, std::size_t count);
    // Copies up to `count` bytes from the front to `out` and removes them; returns how many.
    std::size_t take(char* out, std::size_t count);
    // Moves up to `count` bytes from the front of `from` to the back of this queue.
    std::size_t moveFrom(SimByteQueue& from, std::size_t count);
    std::size_t size() const { return m_bytes.size() - m_start; }
    bool empty() const { return size() == 0; }
    const char* data() const { return m_bytes.data() + m_start; }
    void clear();

private:
    void dropTaken();

    std::vector<char> m_bytes;
    std::size_t m_start = 0;
};

#endif
