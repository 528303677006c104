#include "TrevokDriverCameraDecompressDecoder.h"
#include "StatusCode.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverException.h"
#include "TrevokDriverScanBinning.h"

#include <cstdint>
#include <cstring>

namespace {

const int PlainValueCount = 4;
const int DeltasPerBlock = 4;

[[noreturn]] void fail(const char* reason)
{
    throw TrevokDriverException(QStringLiteral("Stream decompression failed (%1).").arg(QLatin1String(reason)),
                                StatusCode::StreamDecodingFailed);
}

// Bits per delta and block length for the preambles 7 to 14: the block holds
// the 4-bit preamble and four deltas in whole bytes (8 * length = 4 + 4 * bits).
struct BlockShape
{
    int bits;
    int length;
};
constexpr BlockShape shapeOf(int preamble)
{
    return BlockShape{2 * preamble - 11, preamble - 5};
}

// The first min(length, 8) bytes of a block as a little-endian number.
// Blocks that end at least 8 bytes before the record does are loaded as one
// word; those near its end byte by byte, so that nothing past the record is read.
std::uint64_t loadWord(const unsigned char* block, int length, bool farFromEnd)
{
    const int count = length < 8 ? length : 8;
    if (farFromEnd) {
        std::uint64_t word = 0;
        std::memcpy(&word, block, 8);
        return count == 8 ? word : word & ((std::uint64_t(1) << (8 * count)) - 1);
    }
    std::uint64_t word = 0;
    for (int i = count - 1; i >= 0; --i)
        word = word << 8 | block[i];
    return word;
}

// Writes a block's four values from the running value and its deltas, and
// moves the running value on. Sums within the block come first, so that only
// one addition per block waits for the one before; values wrap in 16 bits.
inline void storeBlock(unsigned short* out, unsigned& running, unsigned d0, unsigned d1, unsigned d2, unsigned d3)
{
    const unsigned s1 = d0 + d1;
    const unsigned s2 = s1 + d2;
    const unsigned s3 = s2 + d3;
    out[0] = static_cast<unsigned short>(running + d0);
    out[1] = static_cast<unsigned short>(running + s1);
    out[2] = static_cast<unsigned short>(running + s2);
    out[3] = static_cast<unsigned short>(running + s3);
    running += s3;
}

} // namespace

void TrevokDriverCameraDecompressDecoder::resetCounters()
{
    m_transferredBytes = 0;
    m_uncompressedBytes = 0;
}

const unsigned short* TrevokDriverCameraDecompressDecoder::unpack(const QByteArray& record,
                                                                  const TrevokDriverCameraInfo& info, int binning,
                                                                  TrevokDriverScanBinning::Layout& layout)
{
    m_transferredBytes += static_cast<std::uint64_t>(record.size()) + 8;
    m_uncompressedBytes += static_cast<std::uint64_t>(info.dataSize()) + 8;

    const int streamedCount = info.streamedPixelCount(binning);
    decompress(record, info.headerLength(), streamedCount);

    const int shift = TrevokDriverScanBinning::shiftFor(binning, info.halfBinning());
    const int outputCount = info.pixelCount(binning);
    if ((outputCount << shift) > streamedCount)
        fail("too few pixels streamed");
    layout = TrevokDriverScanBinning::Layout{outputCount, shift};
    return m_raw.data();
}

int TrevokDriverCameraDecompressDecoder::decompressShortBlocks(const unsigned char* bytes, int position, int end,
                                                              int streamedCount, int& count, unsigned& running)
{
    unsigned short* out = m_raw.data();
    while (count + DeltasPerBlock <= streamedCount && position + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, bytes + position, 8);
        // Preambles 7 to 13: blocks of 2 to 8 bytes, all within the word.
        const unsigned preamble = static_cast<unsigned>(word) & 0x0F;
        if (preamble - 7u > 6u)
            break;
        const int bits = static_cast<int>(2 * preamble) - 11;
        const int down = 64 - bits;
        // Delta j lies at bits 4 + j * bits: shifted to the top and back down
        // as a signed number, it loses what lies above it and keeps its sign.
        const auto delta = [&](int j) {
            return static_cast<unsigned>(static_cast<std::int64_t>(word << (down - 4 - j * bits)) >> down);
        };
        storeBlock(out + count, running, delta(0), delta(1), delta(2), delta(3));
        count += DeltasPerBlock;
        position += static_cast<int>(preamble) - 5;
    }
    return position;
}

void TrevokDriverCameraDecompressDecoder::decompress(const QByteArray& record, int headerLength, int streamedCount)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData());
    const int end = record.size();
    if (end < headerLength + 2 * PlainValueCount || streamedCount < PlainValueCount)
        fail("incomplete data stream");

    m_raw.resize(static_cast<size_t>(streamedCount));
    int position = headerLength;
    for (int i = 0; i < PlainValueCount; ++i, position += 2)
        m_raw[static_cast<size_t>(i)] = static_cast<unsigned short>(bytes[position] | (bytes[position + 1] << 8));

    unsigned running = m_raw[PlainValueCount - 1];
    int count = PlainValueCount;
    unsigned short* out = m_raw.data();
    while (count < streamedCount) {
        position = decompressShortBlocks(bytes, position, end, streamedCount, count, running);
        if (count >= streamedCount)
            break;
        // One block the careful way: the end of the stream, a 9-byte block,
        // a block near the record's end, or a fault.
        if (position >= end)
            fail("incomplete data stream");
        if (bytes[position] == 0)
            break;
        const int preamble = bytes[position] & 0x0F;
        if (preamble < 7 || preamble > 14)
            fail("incorrect preamble");
        const BlockShape shape = shapeOf(preamble);
        if (position + shape.length > end)
            fail("incomplete data stream");
        if (count + DeltasPerBlock > streamedCount)
            fail("too many pixels streamed");

        // After the preamble, blocks of up to 8 bytes hold their four deltas
        // in 60 bits.
        const std::uint64_t deltas = loadWord(bytes + position, shape.length, position + 8 <= end) >> 4;
        const unsigned mask = (1u << shape.bits) - 1u;
        const int signBit = 1 << (shape.bits - 1);
        // The deltas are two's complement: flipping the sign bit and taking
        // it off again extends the sign without a branch.
        const auto delta = [&](unsigned bitsOfDelta) {
            return static_cast<int>((bitsOfDelta & mask) ^ static_cast<unsigned>(signBit)) - signBit;
        };
        const int d0 = delta(static_cast<unsigned>(deltas));
        const int d1 = delta(static_cast<unsigned>(deltas >> shape.bits));
        const int d2 = delta(static_cast<unsigned>(deltas >> (2 * shape.bits)));
        // The 9-byte block's ninth byte holds the top of its last delta.
        unsigned lastBits = static_cast<unsigned>(deltas >> (3 * shape.bits));
        if (shape.length == 9)
            lastBits |= static_cast<unsigned>(bytes[position + 8]) << (64 - 4 - 3 * 17);
        const int d3 = delta(lastBits);
        storeBlock(out + count, running, static_cast<unsigned>(d0), static_cast<unsigned>(d1),
                   static_cast<unsigned>(d2), static_cast<unsigned>(d3));
        count += DeltasPerBlock;
        position += shape.length;
    }
    if (count != streamedCount)
        fail("too few pixels streamed");
}
