// Decodes plain scan records: a 4- or 8-byte header, then one unsigned 16-bit
// little-endian value per sensor pixel.
#ifndef TREVOKDRIVERCAMERASTRAIGHTDECODER_H
#define TREVOKDRIVERCAMERASTRAIGHTDECODER_H

#include "TrevokDriverCameraIDecoder.h"
#include "TrevokDriverScanBinning.h"

#include <vector>

class TrevokDriverCameraStraightDecoder : public TrevokDriverCameraIDecoder
{
public:
    void resetCounters() override { m_bytes = 0; }
    std::uint64_t transferredBytes() const override { return m_bytes; }
    std::uint64_t uncompressedBytes() const override { return m_bytes; }

    void decode(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                TrevokDriverResult& scan) override;
    void decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                      std::vector<quint16>& counts) override;

private:
    // Fills m_raw from the record (or raises TrevokDriverException) and says how it bins.
    TrevokDriverScanBinning::Layout decodeRaw(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                              int binning);
    std::uint64_t m_bytes = 0;
    std::vector<unsigned short> m_raw;
};

#endif
