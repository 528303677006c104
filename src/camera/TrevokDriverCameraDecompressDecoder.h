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
    // serialIdentifier is kept for the device it belongs to; decoding does not use it.
    explicit TrevokDriverCameraDecompressDecoder(int serialIdentifier) : m_serialIdentifier(serialIdentifier) {}

    void resetCounters() override;
    std::uint64_t transferredBytes() const override { return m_transferredBytes; }
    std::uint64_t uncompressedBytes() const override { return m_uncompressedBytes; }


    int serialIdentifier() const { return m_serialIdentifier; }

private:
    const unsigned short* unpack(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                 TrevokDriverScanBinning::Layout& layout) override;
    // Fills m_raw with streamedCount values or raises TrevokDriverException.
    void decompress(const QByteArray& record, int headerLength, int streamedCount);
    // Decodes blocks of 2 to 8 bytes that lie at least 8 bytes before `end`,
    // while they fit in streamedCount; returns where it stopped. What it
    // does not handle (the end, a 9-byte block, the record's tail, a
    // fault) is left to the careful loop.
    int decompressShortBlocks(const unsigned char* bytes, int position, int end, int streamedCount, int& count,
                              unsigned& running);

    int m_serialIdentifier;
    std::uint64_t m_transferredBytes = 0;
    std::uint64_t m_uncompressedBytes = 0;
    std::vector<unsigned short> m_raw;
};

#endif
