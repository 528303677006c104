// Byte helpers for the little-endian numbers of camera payloads, settings
// blocks and flash pages. Readers take an offset that the caller has checked
// against the buffer's length; they never look past offset + width.
#ifndef TREVOKDRIVERLITTLEENDIAN_H
#define TREVOKDRIVERLITTLEENDIAN_H

#include <QByteArray>
#include <QtGlobal>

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

} // namespace TrevokDriverLittleEndian

#endif
