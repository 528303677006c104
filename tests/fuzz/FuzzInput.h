// Reads a fuzzer's input front to back: leading bytes choose a target's
// settings, what follows is the data under test. Reads past the end give
// zeros and empty byte strings, so every input is usable.
#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_position >= m_size; }
    std::size_t remaining() const { return m_size - m_position; }

    std::uint8_t byte()
    {
        return atEnd() ? 0 : m_data[m_position++];
    }

    // Little-endian, as the device bytes are.
    std::uint16_t u16()
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }

    QByteArray bytes(std::size_t count)
    {
        if (count > remaining())
            count = remaining();
        const QByteArray taken(reinterpret_cast<const char*>(m_data + m_position), static_cast<int>(count));
        m_position += count;
        return taken;
    }

    QByteArray rest() { return bytes(remaining()); }

    // A byte string preceded by its one-byte length.
    QByteArray chunk() { return bytes(byte()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

#endif
