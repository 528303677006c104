/*
 * Default decode paths shared by decoders: each asks the subclass's unpack for raw values and
 * their binning layout, then hands both to writeBinned for the scan or for the counts.
 */
#include "TrevokDriverCameraIDecoder.h"

void TrevokDriverCameraIDecoder::decode(const QByteArray& record, const TrevokDriverCameraInfo& info, int binning,
                                        bool reverse, TrevokDriverResult& scan)
{
    TrevokDriverScanBinning::Layout layout;
    // The returned pointer is valid only until the next unpack, so it is consumed at once.
    const unsigned short* raw = unpack(record, info, binning, layout);
    TrevokDriverScanBinning::writeBinned(raw, layout, reverse, scan);
}

void TrevokDriverCameraIDecoder::decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                              int binning, bool reverse, std::vector<quint16>& counts)
{
    TrevokDriverScanBinning::Layout layout;
    const unsigned short* raw = unpack(record, info, binning, layout);
    TrevokDriverScanBinning::writeBinned(raw, layout, reverse, counts);
}
