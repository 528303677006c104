#include "TrevokDriverCameraDecompressDecoder.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverException.h"
#include "TrevokDriverScanBinning.h"

namespace {

const int PlainValueCount = 4;
const int DeltasPerBlock = 4;

[[noreturn]] void fail(const char* reason)
{
    throw TrevokDriverException(QStringLiteral("Stream decompression failed (%1).").arg(QLatin1String(reason)), 2);
}

// Bits per delta for a preamble of 7 to 14; the block holds the 4-bit
// preamble and four deltas in whole bytes (8 * length = 4 + 4 * bits).
int bitsForPreamble(int preamble)
{
    return 2 * preamble - 11;
}

int blockLengthForPreamble(int preamble)
{
    return preamble - 5;
}

// A block of up to 9 bytes as a little-endian bit string: the first 8 bytes
// in low, a ninth in high.
struct BlockBits
{
    BlockBits(const unsigned char* block, int length)
    {
        const int lowLength = length < 8 ? length : 8;
        for (int i = 0; i < lowLength; ++i)
            low |= static_cast<std::uint64_t>(block[i]) << (8 * i);
        if (length > 8)
            high = block[8];
    }

    // count bits from offset; offsets stay below 64 (4 + 3 * 17 at most).
    unsigned at(int offset, int count) const
    {
        const std::uint64_t window = (low >> offset) | (offset > 0 ? high << (64 - offset) : 0);
        return static_cast<unsigned>(window) & ((1u << count) - 1u);
    }

    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

int signExtend(unsigned value, int bits)
{
    const unsigned signBit = 1u << (bits - 1);
    return static_cast<int>(value ^ signBit) - static_cast<int>(signBit);
}

} // namespace

void TrevokDriverCameraDecompressDecoder::resetCounters()
{
    m_transferredBytes = 0;
    m_uncompressedBytes = 0;
}

void TrevokDriverCameraDecompressDecoder::decode(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                                 int binning, bool reverse, TrevokDriverResult& scan)
{
    m_transferredBytes += static_cast<std::uint64_t>(record.size()) + 8;
    m_uncompressedBytes += static_cast<std::uint64_t>(info.dataSize()) + 8;

    const int streamedCount = info.streamedPixelCount(binning);
    decompress(record, info.headerLength(), streamedCount);

    const int shift = TrevokDriverScanBinning::shiftFor(binning, info.halfBinning());
    const int outputCount = info.pixelCount(binning);
    if ((outputCount << shift) > streamedCount)
        fail("too few pixels streamed");
    TrevokDriverScanBinning::writeBinned(m_raw.data(), outputCount, shift, reverse, scan);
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

    unsigned short running = m_raw[PlainValueCount - 1];
    int count = PlainValueCount;
    while (count < streamedCount) {
        if (position >= end)
            fail("incomplete data stream");
        if (bytes[position] == 0)
            break;
        const int preamble = bytes[position] & 0x0F;
        if (preamble < 7 || preamble > 14)
            fail("incorrect preamble");
        const int bits = bitsForPreamble(preamble);
        const int length = blockLengthForPreamble(preamble);
        if (position + length > end)
            fail("incomplete data stream");
        if (count + DeltasPerBlock > streamedCount)
            fail("too many pixels streamed");

        const BlockBits block(bytes + position, length);
        for (int i = 0; i < DeltasPerBlock; ++i) {
            const int delta = signExtend(block.at(4 + i * bits, bits), bits);
            running = static_cast<unsigned short>(running + delta);
            m_raw[static_cast<size_t>(count++)] = running;
        }
        position += length;
    }
    if (count != streamedCount)
        fail("too few pixels streamed");
}
