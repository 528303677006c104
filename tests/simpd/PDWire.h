// Test-side encoders and decoders of the photodiode unit's wire layouts,
// written from the layouts and kept tiny.
#ifndef PDWIRE_H
#define PDWIRE_H

#include <QByteArray>

#include <cstdint>

namespace PDWire {

// Appends the low `size` bytes of value, least significant first; 0x1234 with size 2 gives 0x34,
// 0x12.
inline void put(QByteArray& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// Reads `size` bytes at offset as a little-endian number, the inverse of put; size 4 fills the
// whole result.
inline std::uint32_t get(const QByteArray& bytes, int offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// The 11-byte process settings block.
inline QByteArray processBlock(bool enabled1, bool enabled2, bool highGain1 = false, bool highGain2 = false,
                               int window = 10, int scaling = 2, std::uint32_t rate = 1000000)
{
    // Byte layout is 1, a 2-byte window, scaling, gain bits, enable bits, 0 and a 4-byte rate, 11
    // bytes in all. In both bit bytes, bit 0 is channel 1 and bit 1 is channel 2.
    QByteArray b;
    put(b, 1, 1);
    put(b, static_cast<std::uint32_t>(window), 2);
    put(b, static_cast<std::uint32_t>(scaling), 1);
    put(b, (highGain1 ? 1u : 0u) | (highGain2 ? 2u : 0u), 1);
    put(b, (enabled1 ? 1u : 0u) | (enabled2 ? 2u : 0u), 1);
    put(b, 0, 1);
    put(b, rate, 4);
    return b;
}

struct Sample
{
    int flags = -1;
    std::uint32_t time = 0;
    int channel1 = -1; // -1: absent
    int channel2 = -1;
    bool wellFormed = false; // length matches the flags and the enabled channels
};

// Parses a flags byte, a 4-byte time, then 2-byte values for channel 1 (flag 0x02) and channel 2
// (flag 0x01), each only if that channel is enabled. For example, with only channel 1 enabled and
// flags 0x03, the packet must be 7 bytes.
inline Sample decode(const QByteArray& packet, bool enabled1, bool enabled2)
{
    Sample s;
    // Under 5 bytes there is no flags byte or time, so flags stays -1.
    if (packet.size() < 5)
        return s;
    s.flags = static_cast<unsigned char>(packet.at(0));
    s.time = get(packet, 1, 4);
    const bool has1 = enabled1 && (s.flags & 0x02) != 0;
    const bool has2 = enabled2 && (s.flags & 0x01) != 0;
    s.wellFormed = packet.size() == 5 + 2 * (has1 ? 1 : 0) + 2 * (has2 ? 1 : 0);
    if (!s.wellFormed)
        return s;
    int offset = 5;
    if (has1) {
        s.channel1 = static_cast<int>(get(packet, offset, 2));
        offset += 2;
    }
    if (has2)
        s.channel2 = static_cast<int>(get(packet, offset, 2));
    return s;
}

} // namespace PDWire

#endif
