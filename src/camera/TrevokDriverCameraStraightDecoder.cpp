#include "TrevokDriverCameraStraightDecoder.h"
#include "StatusCode.h"
#include "TrevokDriverLittleEndian.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverException.h"
#include "TrevokDriverScanBinning.h"

const unsigned short* TrevokDriverCameraStraightDecoder::unpack(const QByteArray& record,
                                                                const TrevokDriverCameraInfo& info, int binning,
                                                                TrevokDriverScanBinning::Layout& layout)
{
    m_bytes += static_cast<std::uint64_t>(record.size()) + 8;

    const int pixelCount = info.pixelCount();
    const int headerLength = info.headerLength();
    if (record.size() != info.dataSize() || record.size() < headerLength + 2 * pixelCount)
        throw TrevokDriverException(QStringLiteral("Scan record has an unexpected length (%1 bytes, expected %2).")
                                        .arg(record.size())
                                        .arg(info.dataSize()),
                                    StatusCode::StreamDecodingFailed);

    m_raw.resize(static_cast<size_t>(pixelCount));
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData()) + headerLength;
    TrevokDriverLittleEndian::read16(bytes, static_cast<size_t>(pixelCount), m_raw.data());

    const int shift = TrevokDriverScanBinning::shiftFor(binning, info.halfBinning());
    layout = TrevokDriverScanBinning::Layout{pixelCount >> shift, shift};
    return m_raw.data();
}
