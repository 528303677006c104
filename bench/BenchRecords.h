// Scan records for the decoder benchmarks: a 2048-pixel spectrum, plain or
// compressed (four plain values, then blocks of four deltas, each block the
// shortest of 3, 5, ..., 17 bits per delta that holds all four), and the
// camera description the decoders read.
#ifndef BENCHRECORDS_H
#define BENCHRECORDS_H

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverSensorConfiguration.h"

#include <QByteArray>

#include <cmath>
#include <vector>

namespace BenchRecords {

inline const int Pixels = 2048;

// Camera info for the given model and firmware whose sensor reports Pixels pixels, so that a
// decoder reading it expects the records built below.
inline TrevokDriverCameraInfo infoFor(USBModelPair model, USBFirmwareVersion firmware)
{
    TrevokDriverSensorConfiguration sensor;
    sensor.set(TrevokDriverSensorConfiguration::PixelCount, Pixels);
    return TrevokDriverCameraInfo(model, firmware, sensor);
}

inline std::vector<int> spectrum()
{
    std::vector<int> values(Pixels);
    for (int i = 0; i < Pixels; ++i)
        values[i] = 20000 + static_cast<int>(8000 * std::sin(i * 0.05)) + (i * 7919) % 37;
    return values;
}

// headerLength zero bytes, then each value as two bytes, low byte first.
inline QByteArray plainRecord(int headerLength, const std::vector<int>& values)
{
    QByteArray record(headerLength, '\0');
    for (int v : values) {
        record.append(static_cast<char>(v & 0xFF));
        record.append(static_cast<char>(v >> 8));
    }
    return record;
}

inline QByteArray compressedRecord(int headerLength, const std::vector<int>& values)
{
    QByteArray record(headerLength, '\0');
    for (int i = 0; i < 4; ++i) {
        record.append(static_cast<char>(values[i] & 0xFF));
        record.append(static_cast<char>(values[i] >> 8));
    }
    for (size_t i = 4; i + 4 <= values.size(); i += 4) {
        int deltas[4];
        int bits = 3;
        for (int j = 0; j < 4; ++j) {
            // The delta is cut to 16 signed bits, and bits grows by two until every delta of the
            // four lies in [-2^(bits-1), 2^(bits-1)).
            deltas[j] = static_cast<short>(values[i + j] - values[i + j - 1]);
            while (deltas[j] < -(1 << (bits - 1)) || deltas[j] >= (1 << (bits - 1)))
                bits += 2;
        }
        // The block's length in bytes is preamble - 5: bits 3 gives preamble 7 and 2 bytes (4 +
        // 4·3 = 16 bits), and bits 17 gives 14 and 9 bytes (4 + 4·17 = 72 bits).
        const int preamble = (bits + 11) / 2;
        // The low four bits hold the preamble, which never exceeds 14, and the four deltas follow
        // from bit 4, each masked to bits bits.
        unsigned __int128 block = static_cast<unsigned>(preamble);
        for (int j = 0; j < 4; ++j)
            block |= static_cast<unsigned __int128>(static_cast<unsigned>(deltas[j]) & ((1u << bits) - 1))
                     << (4 + j * bits);
        // Bytes are written from the lowest up.
        for (int b = 0; b < preamble - 5; ++b)
            record.append(static_cast<char>(static_cast<unsigned>(block >> (8 * b)) & 0xFF));
    }
    record.append('\0');
    return record;
}

} // namespace BenchRecords

#endif
