// Decodes plain scan records: a 4- or 8-byte header, then one unsigned 16-bit
// little-endian value per sensor pixel.
#ifndef TREVOKDRIVERCAMERASTRAIGHTDECODER_H
#define TREVOKDRIVERCAMERASTRAIGHTDECODER_H

#include "TrevokDriverCameraIDecoder.h"

#include <vector>

class TrevokDriverCameraStraightDecoder : public TrevokDriverCameraIDecoder
{
public:
    void resetCounters() override { m_bytes = 0; }
    std::uint64_t transferredBytes() const override { return m_bytes; }
    std::uint64_t uncompressedBytes() const override { return m_bytes; }


private:
    const unsigned short* unpack(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                 TrevokDriverScanBinning::Layout& layout) override;
    std::uint64_t m_bytes = 0;
    std::vector<unsigned short> m_raw;
};

#endif
