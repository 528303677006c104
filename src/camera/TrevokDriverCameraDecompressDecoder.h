// Decodes compressed scan records: a 4- or 8-byte header, four plain 16-bit
// values, then blocks of four signed deltas each. A block is 2 to 9 bytes; the
// low nibble of its first byte (the preamble, 7 to 14) gives the bits per delta
// (3 to 17). A zero byte ends the stream.
#ifndef TREVOKDRIVERCAMERADECOMPRESSDECODER_H
#define TREVOKDRIVERCAMERADECOMPRESSDECODER_H

#include "TrevokDriverCameraIDecoder.h"

#include <vector>

class TrevokDriverCameraDecompressDecoder : public TrevokDriverCameraIDecoder
{
public:
    // How runs of short blocks are decoded; both give the same values. The
    // spreading loop takes a block's four deltas apart with one bit-deposit
    // instruction (x86-64 with BMI2) and finds the next block without a load
    // between them.
    enum class BlockLoop
    {
        Portable,
        Spreading
    };
    // The spreading loop where the processor has a fast bit-deposit, else the portable one.
    static BlockLoop fastestBlockLoop();
    static bool spreadingLoopAvailable();

    // serialIdentifier is kept for the device it belongs to; decoding does not use it.
    explicit TrevokDriverCameraDecompressDecoder(int serialIdentifier, BlockLoop loop = fastestBlockLoop());

    void resetCounters() override;
    std::uint64_t transferredBytes() const override { return m_transferredBytes; }
    std::uint64_t uncompressedBytes() const override { return m_uncompressedBytes; }


    int serialIdentifier() const { return m_serialIdentifier; }

    void decode(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                TrevokDriverResult& scan) override;
    void decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                      std::vector<quint16>& counts) override;

private:
    const unsigned short* unpack(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                 TrevokDriverScanBinning::Layout& layout) override;
    // Counts the record's bytes and says how its values bin.
    TrevokDriverScanBinning::Layout countRecord(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                                int binning);
    static void checkStreamedCount(TrevokDriverScanBinning::Layout layout, int streamedCount);

    int m_serialIdentifier;
    BlockLoop m_blockLoop;
    std::uint64_t m_transferredBytes = 0;
    std::uint64_t m_uncompressedBytes = 0;
    std::vector<unsigned short> m_raw;
};

#endif
