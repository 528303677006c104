// Little-endian integers of the wire layouts, as the virtual firmware reads
// and writes them. The simulator's own helper: it shares nothing with the
// library's, so that a byte-order fault on either side shows in the tests.
#ifndef SIMLITTLEENDIAN_H
#define SIMLITTLEENDIAN_H

#include <QByteArray>

#include <cstdint>

namespace SimLittleEndian {

// The `size`-byte value at `offset`; the caller has checked that it is there.
inline std::uint64_t read(const QByteArray& bytes, int offset, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

inline std::uint32_t read32(const QByteArray& bytes, int offset = 0)
{
    return static_cast<std::uint32_t>(read(bytes, offset, 4));
}

inline std::uint16_t read16(const QByteArray& bytes, int offset = 0)
{
    return static_cast<std::uint16_t>(read(bytes, offset, 2));
}

// Appends the low `size` bytes of `value`, lowest first.
inline void append(QByteArray& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// Overwrites size bytes at offset, which must lie within bytes.
inline void write(QByteArray& bytes, int offset, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

inline QByteArray bytes(std::uint64_t value, int size)
{
    QByteArray result;
    append(result, value, size);
    return result;
}

} // namespace SimLittleEndian

#endif
