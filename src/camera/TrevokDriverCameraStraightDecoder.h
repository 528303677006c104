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

    void decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                      std::vector<quint16>& counts) override;

private:
    const unsigned short* unpack(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                 TrevokDriverScanBinning::Layout& layout) override;
    // Counts the record's bytes and checks its length; returns where its
    // pixel values start.
    const unsigned char* countAndCheck(const QByteArray& record, const TrevokDriverCameraInfo& info);
    std::uint64_t m_bytes = 0;
    std::vector<unsigned short> m_raw;
};

#endif
