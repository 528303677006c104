// A byte queue of fixed capacity over one buffer allocated once: the receive
// buffer of a streaming interface, which must not allocate per transfer.
// Not thread-safe; its owner guards it.
#ifndef USBBYTERING_H
#define USBBYTERING_H

#include <cstddef>
#include <vector>

class USBByteRing
{
public:
    explicit USBByteRing(std::size_t capacity);

    std::size_t capacity() const { return m_storage.size(); }
    std::size_t size() const { return m_size; }
    std::size_t room() const { return m_storage.size() - m_size; }
    bool empty() const { return m_size == 0; }

    // Appends at most room() bytes; gives the count appended.
    std::size_t append(const unsigned char* bytes, std::size_t count);
    // Moves at most `count` bytes from the front into `out`; gives the count.
    std::size_t take(unsigned char* out, std::size_t count);
    void clear();

private:
    std::vector<unsigned char> m_storage;
    std::size_t m_head = 0; // the oldest byte
    std::size_t m_size = 0;
};

#endif
