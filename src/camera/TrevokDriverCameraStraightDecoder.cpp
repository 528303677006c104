/*
 * Decodes scan records made of a header followed by one little-endian 16-bit value per pixel. Both
 * decoding paths begin with countAndCheck, which adds to the byte total and rejects a record of
 * the wrong length before pointing past the header. unpack reads the values into the m_raw buffer,
 * which persists between calls, and reports the binned layout. decodeCounts reads straight into
 * the caller's counts when neither binning nor reversal is asked for, and otherwise hands the
 * record to the base decoder.
 */
#include "TrevokDriverCameraStraightDecoder.h"
#include "StatusCode.h"
#include "TrevokDriverLittleEndian.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverException.h"
#include "TrevokDriverScanBinning.h"

const unsigned char* TrevokDriverCameraStraightDecoder::countAndCheck(const QByteArray& record,
                                                                      const TrevokDriverCameraInfo& info)
{
    // The total grows before the length check, so a record that is then rejected is still counted.
    // Each record adds its size plus a fixed 8 bytes, and the header reports this one total as
    // both transferred and uncompressed bytes.
    m_bytes += static_cast<std::uint64_t>(record.size()) + 8;
    // The second test makes sure the pixel values fit after the header even when dataSize
    // disagrees with headerLength and pixelCount. A failure is thrown as a stream-decoding error.
    if (record.size() != info.dataSize() || record.size() < info.headerLength() + 2 * info.pixelCount())
        throw TrevokDriverException(QStringLiteral("Scan record has an unexpected length (%1 bytes, expected %2).")
                                        .arg(record.size())
                                        .arg(info.dataSize()),
                                    StatusCode::StreamDecodingFailed);
    return reinterpret_cast<const unsigned char*>(record.constData()) + info.headerLength();
}

const unsigned short* TrevokDriverCameraStraightDecoder::unpack(const QByteArray& record,
                                                                const TrevokDriverCameraInfo& info, int binning,
                                                                TrevokDriverScanBinning::Layout& layout)
{
    const unsigned char* bytes = countAndCheck(record, info);
    const int pixelCount = info.pixelCount();
    // The buffer is reused across records, so the returned pointer stays valid only until the next
    // unpack resizes or rewrites m_raw.
    m_raw.resize(static_cast<size_t>(pixelCount));
    TrevokDriverLittleEndian::read16(bytes, static_cast<size_t>(pixelCount), m_raw.data());

    const int shift = TrevokDriverScanBinning::shiftFor(binning, info.halfBinning());
    // The layout holds the binned value count and the shift. For example, 2048 pixels with a shift
    // of 1 give 1024 values.
    layout = TrevokDriverScanBinning::Layout{pixelCount >> shift, shift};
    return m_raw.data();
}

// Counts that are neither binned nor reversed are the record's values as
// they lie: read once, straight into the counts.
void TrevokDriverCameraStraightDecoder::decodeCounts(const QByteArray& record, const TrevokDriverCameraInfo& info,
                                                     int binning, bool reverse, std::vector<quint16>& counts)
{
    // Reversal or any non-zero binning shift needs the base class's general path. Only the plain
    // case below avoids the intermediate buffer.
    if (reverse || TrevokDriverScanBinning::shiftFor(binning, info.halfBinning()) != 0) {
        TrevokDriverCameraIDecoder::decodeCounts(record, info, binning, reverse, counts);
        return;
    }
    const unsigned char* bytes = countAndCheck(record, info);
    counts.resize(static_cast<size_t>(info.pixelCount()));
    // The values are read straight into the caller's vector, skipping the copy through m_raw that
    // unpack makes.
    TrevokDriverLittleEndian::read16(bytes, counts.size(), counts.data());
}
