// Builds the scan records a virtual camera streams: a header (scan counter,
// and for long headers the status byte whose bit 0 is the auxiliary input)
// followed by the pixel values, plain (16-bit little-endian) or compressed.
//
// Compressed records carry the first four values plain, then blocks of four
// deltas to the running value (16-bit wrap-around). A block of L bytes is a
// little-endian bit string: a 4-bit preamble P, then four b-bit two's
// complement deltas, with P = 7..14 for b = 3, 5, ..., 17 and L = (b + 1) / 2.
// Each group of four deltas takes the shortest block that holds all four.
#ifndef SIMCAMERASCANENCODER_H
#define SIMCAMERASCANENCODER_H

#include <QByteArray>

#include <cstdint>
#include <vector>

class SimCameraScanEncoder
{
public:
    static QByteArray header(std::uint32_t counter, bool longHeader, unsigned char status);
    static QByteArray plainRecord(const QByteArray& header, const std::vector<std::uint16_t>& values);
    // A value count that is not 4 plus a multiple of 4 ends with a block padded by zero deltas.
    // badPreamble: the first block's preamble becomes 15 (a firmware fault).
    static QByteArray compressedRecord(const QByteArray& header, const std::vector<std::uint16_t>& values,
                                       bool badPreamble = false);
    // 08 | 00 | length (u16) | the same four bytes | record.
    static QByteArray longPacket(const QByteArray& record);
    // Sample width of the shortest block that holds all deltas (3, 5, ..., 17).
    static int blockBits(const int deltas[4]);
};

#endif
