// Byte helpers for the little-endian numbers of camera payloads, settings
// blocks and flash pages. Readers take an offset that the caller has checked
// against the buffer's length; they never look past offset + width.
#ifndef TREVOKDRIVERLITTLEENDIAN_H
#define TREVOKDRIVERLITTLEENDIAN_H

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstring>

namespace TrevokDriverLittleEndian {

// Appends the low `width` bytes of value, least significant first.
inline void append(QByteArray& bytes, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The unsigned number of `width` bytes (at most 8) at offset.
inline quint64 read(const QByteArray& bytes, int offset, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(offset + i));
    return value;
}

// count unsigned 16-bit numbers from bytes (2 * count of them, any
// alignment) into values. On a little-endian host they are the bytes as they
// lie, so one copy does it: this runs once per pixel of every scan.
inline void read16(const unsigned char* bytes, std::size_t count, quint16* values)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // memcpy takes no null pointer, not even for nothing to copy, and an
    // empty scan's storage has none.
    if (count > 0)
        std::memcpy(values, bytes, 2 * count);
#else
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<quint16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
#endif
}

} // namespace TrevokDriverLittleEndian

#endif
