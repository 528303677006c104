#include "TrevokDriverCameraDecompressDecoder.h"
#include "StatusCode.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverException.h"
#include "TrevokDriverResult.h"
#include "TrevokDriverScanBinning.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TREVOK_SPREADING_BLOCK_LOOP 1
#include <immintrin.h>
#else
#define TREVOK_SPREADING_BLOCK_LOOP 0
#endif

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

// Where decompressed values go, a block's four at a time: raw values i to
// i + 3 (i a multiple of four) become either the raw values themselves or,
// for a scan that is not reversed, its binned values in groups of one, two or
// four, which a block holds whole. Values arrive wrapped to 16 bits.
struct RawValues
{
    unsigned short* out;

    void put(std::size_t i, unsigned v0, unsigned v1, unsigned v2, unsigned v3) const
    {
        out[i] = static_cast<unsigned short>(v0);
        out[i + 1] = static_cast<unsigned short>(v1);
        out[i + 2] = static_cast<unsigned short>(v2);
        out[i + 3] = static_cast<unsigned short>(v3);
    }
#if TREVOK_SPREADING_BLOCK_LOOP
    __attribute__((target("avx2"))) void putLanes(std::size_t i, __m128i lanes) const
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), lanes);
    }
#endif
};

template <int Shift>
struct BinnedValues
{
    static_assert(Shift >= 0 && Shift <= 2, "a block holds groups of one, two or four values");
    double* out;

    void put(std::size_t i, unsigned v0, unsigned v1, unsigned v2, unsigned v3) const
    {
        const unsigned values[4] = {v0 & 0xFFFFu, v1 & 0xFFFFu, v2 & 0xFFFFu, v3 & 0xFFFFu};
        const std::size_t group = std::size_t(1) << Shift;
        for (std::size_t k = 0; k < 4 / group; ++k) {
            unsigned sum = 0;
            for (std::size_t j = 0; j < group; ++j)
                sum += values[k * group + j];
            out[(i >> Shift) + k] = static_cast<double>(sum >> Shift);
        }
    }
#if TREVOK_SPREADING_BLOCK_LOOP
    __attribute__((target("avx2"))) void putLanes(std::size_t i, __m128i lanes) const
    {
        if (Shift == 0) {
            _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(lanes)));
            return;
        }
        // Each 32-bit lane holds a pair of values: its halves added.
        const __m128i pairs =
            _mm_add_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(lanes, 16));
        if (Shift == 1) {
            _mm_storeu_pd(out + (i >> 1), _mm_cvtepi32_pd(_mm_srli_epi32(pairs, 1)));
        } else {
            const __m128i four = _mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32));
            out[i >> 2] = static_cast<double>(_mm_cvtsi128_si32(four) >> 2);
        }
    }
#endif
};

// Hands a block's four values to the sink from the running value and its
// deltas, and moves the running value on. Sums within the block come first,
// so that only one addition per block waits for the one before.
template <class Sink>
inline void putBlock(Sink sink, std::size_t i, unsigned& running, unsigned d0, unsigned d1, unsigned d2, unsigned d3)
{
    const unsigned s1 = d0 + d1;
    const unsigned s2 = s1 + d2;
    const unsigned s3 = s2 + d3;
    sink.put(i, running + d0, running + s1, running + s2, running + s3);
    running += s3;
}

// Decodes blocks of 2 to 8 bytes that lie at least 8 bytes before `end`, while
// four more values fit in streamedCount; returns where it stopped. One 64-bit
// word holds a block; each delta is shifted to the top and back down as a
// signed number, which drops what lies above it and keeps its sign.
template <class Sink>
int portableShortBlocks(const unsigned char* bytes, int position, int end, int streamedCount, Sink sink,
                        int& countInOut, unsigned& runningInOut)
{
    // Locals, so that the running value and the count stay in registers.
    int count = countInOut;
    unsigned running = runningInOut;
    while (count + DeltasPerBlock <= streamedCount && position + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, bytes + position, 8);
        const unsigned preamble = static_cast<unsigned>(word) & 0x0F;
        if (preamble - 7u > 6u)
            break;
        const int bits = static_cast<int>(2 * preamble) - 11;
        const int down = 64 - bits;
        const auto delta = [&](int j) {
            return static_cast<unsigned>(static_cast<std::int64_t>(word << (down - 4 - j * bits)) >> down);
        };
        putBlock(sink, static_cast<std::size_t>(count), running, delta(0), delta(1), delta(2), delta(3));
        count += DeltasPerBlock;
        position += static_cast<int>(preamble) - 5;
    }
    countInOut = count;
    runningInOut = running;
    return position;
}

#if TREVOK_SPREADING_BLOCK_LOOP

// For preambles 7 to 13, three things about a block's four deltas of
// b = 2p - 11 bits: where their sign bits lie once the preamble is dropped;
// the bits that spread them into the low bits of four 16-bit lanes; and the
// prefix sums of those lanes' sign bits, [s, 2s, 3s, 4s] with s = 2^(b-1).
// With the sign bits flipped before spreading, a lane's value is its delta
// plus s, so the running sums exceed the true ones by the fourth table.
// Tables indexed by preamble, so that a preamble reaches each directly.
constexpr bool shortBlock(int preamble)
{
    return preamble >= 7 && preamble <= 13;
}
constexpr int deltaBits(int preamble)
{
    return 2 * preamble - 11;
}
constexpr std::uint64_t packedSignsOf(int preamble)
{
    const int b = deltaBits(preamble);
    return shortBlock(preamble) ? (std::uint64_t(1) << (b - 1)) * (1 + (std::uint64_t(1) << b) +
                                                                   (std::uint64_t(1) << 2 * b) +
                                                                   (std::uint64_t(1) << 3 * b))
                                : 0;
}
constexpr std::uint64_t laneSpreadOf(int preamble)
{
    return shortBlock(preamble) ? ((std::uint64_t(1) << deltaBits(preamble)) - 1) * 0x0001000100010001ull : 0;
}
constexpr std::uint64_t signSumsOf(int preamble)
{
    return shortBlock(preamble) ? (std::uint64_t(1) << (deltaBits(preamble) - 1)) * 0x0004000300020001ull : 0;
}
template <std::uint64_t (*Of)(int)>
struct PreambleTable
{
    std::uint64_t entries[16] = {Of(0), Of(1), Of(2),  Of(3),  Of(4),  Of(5),  Of(6),  Of(7),
                                 Of(8), Of(9), Of(10), Of(11), Of(12), Of(13), Of(14), Of(15)};
};
constexpr PreambleTable<packedSignsOf> PackedSigns{};
constexpr PreambleTable<laneSpreadOf> LaneSpreads{};
constexpr PreambleTable<signSumsOf> SignSums{};

// The same blocks as portableShortBlocks. What limits a block loop is the
// chain from one block's preamble to the next block's position; here the
// next preamble is taken from a word loaded at the current block's second
// byte, so the chain is a shift and a mask rather than a load per block.
// The deltas are deposited into 16-bit lanes and summed in those lanes
// (16-bit wrap-around is the lanes' own arithmetic), and the sink takes the
// four values at once.
template <class Sink>
__attribute__((target("bmi2,avx2"))) int spreadingShortBlocks(const unsigned char* bytes, int position, int end,
                                                              int streamedCount, Sink sink,
                                                              int& countInOut, unsigned& runningInOut)
{
    // A block reads the nine bytes from its start (its own word and the word
    // one byte later) and writes four values.
    if (countInOut + DeltasPerBlock > streamedCount || position + 9 > end)
        return position;
    std::size_t count = static_cast<std::size_t>(countInOut);
    const std::size_t lastCount = static_cast<std::size_t>(streamedCount - DeltasPerBlock);
    const unsigned char* block = bytes + position;
    const unsigned char* const lastBlock = bytes + (end - 9);
    __m128i running = _mm_set1_epi16(static_cast<short>(runningInOut));
    // 64 bits wide, so that the step to the next block is one addition.
    std::size_t preamble = *block & 0x0Fu;
    while (preamble - 7u <= 6u) {
        std::uint64_t word;
        std::uint64_t ahead;
        std::memcpy(&word, block, 8);
        std::memcpy(&ahead, block + 1, 8);
        // The next block starts preamble - 5 bytes on: byte preamble - 6 of `ahead`.
        const std::size_t next = static_cast<std::size_t>(ahead >> (8 * (preamble - 6))) & 0x0Fu;
        const std::uint64_t lanes =
            _pdep_u64((word >> 4) ^ PackedSigns.entries[preamble], LaneSpreads.entries[preamble]);
        __m128i sums = _mm_cvtsi64_si128(static_cast<long long>(lanes));
        sums = _mm_add_epi16(sums, _mm_slli_epi64(sums, 16));
        sums = _mm_add_epi16(sums, _mm_slli_epi64(sums, 32));
        sums = _mm_add_epi16(sums, _mm_sub_epi16(running, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                              &SignSums.entries[preamble]))));
        sink.putLanes(count, sums);
        running = _mm_shufflelo_epi16(sums, 0xFF);
        count += DeltasPerBlock;
        block += preamble - 5;
        preamble = next;
        if (count > lastCount || block > lastBlock)
            break;
    }
    countInOut = static_cast<int>(count);
    runningInOut = static_cast<unsigned>(_mm_cvtsi128_si32(running)) & 0xFFFFu;
    return static_cast<int>(block - bytes);
}

#endif

// Decompresses a record's streamedCount raw values into the sink, or raises
// TrevokDriverException. Runs of short blocks go to the block loop; the rest
// is decoded here one block at a time.
template <class Sink>
void decompress(TrevokDriverCameraDecompressDecoder::BlockLoop loop, const QByteArray& record, int headerLength,
                int streamedCount, Sink sink)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData());
    const int end = record.size();
    if (end < headerLength + 2 * PlainValueCount || streamedCount < PlainValueCount)
        fail("incomplete data stream");

    unsigned plain[PlainValueCount];
    for (int i = 0; i < PlainValueCount; ++i)
        plain[i] = bytes[headerLength + 2 * i] | (bytes[headerLength + 2 * i + 1] << 8);
    sink.put(0, plain[0], plain[1], plain[2], plain[3]);
    unsigned running = plain[PlainValueCount - 1];
    int position = headerLength + 2 * PlainValueCount;
    int count = PlainValueCount;
    while (count < streamedCount) {
#if TREVOK_SPREADING_BLOCK_LOOP
        if (loop == TrevokDriverCameraDecompressDecoder::BlockLoop::Spreading)
            position = spreadingShortBlocks(bytes, position, end, streamedCount, sink, count, running);
        else
#endif
            position = portableShortBlocks(bytes, position, end, streamedCount, sink, count, running);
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
        putBlock(sink, static_cast<std::size_t>(count), running, static_cast<unsigned>(d0), static_cast<unsigned>(d1),
                 static_cast<unsigned>(d2), static_cast<unsigned>(d3));
        count += DeltasPerBlock;
        position += shape.length;
    }
    if (count != streamedCount)
        fail("too few pixels streamed");
}

} // namespace

TrevokDriverCameraDecompressDecoder::BlockLoop TrevokDriverCameraDecompressDecoder::fastestBlockLoop()
{
    return spreadingLoopAvailable() ? BlockLoop::Spreading : BlockLoop::Portable;
}

bool TrevokDriverCameraDecompressDecoder::spreadingLoopAvailable()
{
#if TREVOK_SPREADING_BLOCK_LOOP
    // AMD's processors before family 19h have BMI2, but take their bit
    // deposit in microcode, slower than the portable loop.
    static const bool available = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("avx2"))
            return false;
        if (__builtin_cpu_is("intel"))
            return true;
        return __builtin_cpu_is("amd") && !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
    }();
    return available;
#else
    return false;
#endif
}

TrevokDriverCameraDecompressDecoder::TrevokDriverCameraDecompressDecoder(int serialIdentifier, BlockLoop loop)
    : m_serialIdentifier(serialIdentifier),
      m_blockLoop(loop == BlockLoop::Spreading && spreadingLoopAvailable() ? loop : BlockLoop::Portable)
{
}

void TrevokDriverCameraDecompressDecoder::resetCounters()
{
    m_transferredBytes = 0;
    m_uncompressedBytes = 0;
}

TrevokDriverScanBinning::Layout TrevokDriverCameraDecompressDecoder::countRecord(const QByteArray& record,
                                                                                 const TrevokDriverCameraInfo& info,
                                                                                 int binning)
{
    m_transferredBytes += static_cast<std::uint64_t>(record.size()) + 8;
    m_uncompressedBytes += static_cast<std::uint64_t>(info.dataSize()) + 8;
    return TrevokDriverScanBinning::Layout{info.pixelCount(binning),
                                           TrevokDriverScanBinning::shiftFor(binning, info.halfBinning())};
}

void TrevokDriverCameraDecompressDecoder::checkStreamedCount(TrevokDriverScanBinning::Layout layout,
                                                             int streamedCount)
{
    if ((layout.outputCount << layout.shift) > streamedCount)
        fail("too few pixels streamed");
}

const unsigned short* TrevokDriverCameraDecompressDecoder::unpack(const QByteArray& record,
                                                                  const TrevokDriverCameraInfo& info, int binning,
                                                                  TrevokDriverScanBinning::Layout& layout)
{
    layout = countRecord(record, info, binning);
    const int streamedCount = info.streamedPixelCount(binning);
    m_raw.resize(static_cast<size_t>(std::max(streamedCount, 0)));
    decompress(m_blockLoop, record, info.headerLength(), streamedCount, RawValues{m_raw.data()});
    checkStreamedCount(layout, streamedCount);
    return m_raw.data();
}

// A scan that is not reversed, of groups that a block holds whole, takes its
// values as they are decompressed, without a pass over the raw values.
void TrevokDriverCameraDecompressDecoder::decode(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                                 int binning, bool reverse, TrevokDriverResult& scan)
{
    const int shift = TrevokDriverScanBinning::shiftFor(binning, info.halfBinning());
    if (reverse || shift > 2) {
        TrevokDriverCameraIDecoder::decode(record, info, binning, reverse, scan);
        return;
    }
    const TrevokDriverScanBinning::Layout layout = countRecord(record, info, binning);
    const int streamedCount = info.streamedPixelCount(binning);
    // Whole blocks fill at most streamedCount / 4 blocks' groups, all inside this.
    TrevokDriverResult::RealValues& values = scan.assignReal(std::max(streamedCount, 0) >> shift);
    const int header = info.headerLength();
    if (shift == 0)
        decompress(m_blockLoop, record, header, streamedCount, BinnedValues<0>{values.data()});
    else if (shift == 1)
        decompress(m_blockLoop, record, header, streamedCount, BinnedValues<1>{values.data()});
    else
        decompress(m_blockLoop, record, header, streamedCount, BinnedValues<2>{values.data()});
    checkStreamedCount(layout, streamedCount);
    values.resize(static_cast<size_t>(layout.outputCount));
}

// Counts that are neither binned nor reversed are the raw values themselves.
void TrevokDriverCameraDecompressDecoder::decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                                       int binning, bool reverse, std::vector<quint16>& counts)
{
    if (reverse || TrevokDriverScanBinning::shiftFor(binning, info.halfBinning()) != 0) {
        TrevokDriverCameraIDecoder::decodeCounts(record, info, binning, reverse, counts);
        return;
    }
    const TrevokDriverScanBinning::Layout layout = countRecord(record, info, binning);
    const int streamedCount = info.streamedPixelCount(binning);
    counts.resize(static_cast<size_t>(std::max(streamedCount, 0)));
    decompress(m_blockLoop, record, info.headerLength(), streamedCount, RawValues{counts.data()});
    checkStreamedCount(layout, streamedCount);
    counts.resize(static_cast<size_t>(layout.outputCount));
}
