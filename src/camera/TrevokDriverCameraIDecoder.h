// Turns one scan record from a camera's data stream into a scan: one value
// per output pixel, after software binning and optional reversal, as real
// values or as the 16-bit counts themselves. Each decoder unpacks its kind
// of record; binning and reversal are the same for all. A camera keeps one decoder for its lifetime, chosen
// by whether its information says it streams compressed records.
#ifndef TREVOKDRIVERCAMERAIDECODER_H
#define TREVOKDRIVERCAMERAIDECODER_H

#include "TrevokDriverScanBinning.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class TrevokDriverCameraInfo;
class TrevokDriverResult;

class TrevokDriverCameraIDecoder
{
public:
    virtual ~TrevokDriverCameraIDecoder() = default;

    virtual void resetCounters() = 0;
    // Bytes received, 8 bytes of packet framing counted per record.
    virtual std::uint64_t transferredBytes() const = 0;
    // Bytes the records would have had uncompressed, framing included.
    virtual std::uint64_t uncompressedBytes() const = 0;

    // Decodes into scan, reusing its storage; scan becomes valid with
    // info.pixelCount(binning) real values. A malformed record raises
    // TrevokDriverException with code 2 and leaves scan unspecified.
    // A decoder may write values that need no binning or reversal straight
    // into the scan or the counts.
    virtual void decode(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning, bool reverse,
                        TrevokDriverResult& scan);
    // As decode, into the binned 16-bit counts themselves: the same values,
    // exactly, for a scan that no preprocessor changes.
    virtual void decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                              bool reverse, std::vector<quint16>& counts);

protected:
    // The record's raw values, valid until the next call, and how they bin;
    // a malformed record raises TrevokDriverException with code 2.
    virtual const unsigned short* unpack(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                         TrevokDriverScanBinning::Layout& layout) = 0;
};

#endif
