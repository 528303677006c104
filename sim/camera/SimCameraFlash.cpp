/*
 * Builds the byte image a virtual camera's flash holds and serves it as fixed-size pages. The
 * constructor serialises the calibration curves and puts a 22-byte header before them: magic, page
 * count, data length, time stamp and checksum. page() then cuts 256-byte slices from that image
 * and pads them with 0xFF. A default-built flash has an empty image, so every page it serves is
 * all 0xFF.
 */
#include "SimCameraFlash.h"

#include "SimLittleEndian.h"

#include <QDataStream>
#include <QIODevice>
#include <QtGlobal>

namespace {

// 6 magic bytes + 2 page count + 4 data length + 8 time stamp + 2 checksum = 22.
const int HeaderLength = 22;

} // namespace

QByteArray SimCameraFlash::calibrationData(const SimCameraConfig::Calibration& calibration, int pixelCount)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << qint32(1);
    for (double value : {calibration.gainLow, calibration.offsetLow, calibration.gainHigh, calibration.offsetHigh}) {
        // Each curve repeats one value for every pixel, so 2048 pixels give 4 + 4 × (4 + 2048 × 8)
        // = 65556 data bytes.
        stream << quint32(pixelCount);
        // Curves hold single-precision values; the stream carries each as a double.
        const double element = static_cast<double>(static_cast<float>(value));
        for (int i = 0; i < pixelCount; ++i)
            stream << element;
    }
    return data;
}

SimCameraFlash::SimCameraFlash(const SimCameraConfig::Calibration& calibration, int pixelCount)
{
    const QByteArray data = calibrationData(calibration, pixelCount);
    const int total = HeaderLength + data.size();
    // Rounds up over header and data: 22 + 300 = 322 bytes gives 2 pages.
    const int pages = (total + PageSize - 1) / PageSize;
    m_image.append("\x23\x45\xE2\x1E\x3F\xC0", 6);
    SimLittleEndian::append(m_image, static_cast<quint64>(pages), 2);
    SimLittleEndian::append(m_image, static_cast<quint64>(data.size()), 4);
    SimLittleEndian::append(m_image, static_cast<quint64>(calibration.timestampMs), 8);
    // The checksum covers the data only, not the header before it.
    quint16 checksum = qChecksum(data.constData(), static_cast<uint>(data.size()));
    if (calibration.corruptChecksum)
        checksum ^= 0x0101; // any other value: the block is spoilt
    SimLittleEndian::append(m_image, checksum, 2);
    m_image.append(data);
}

QByteArray SimCameraFlash::page(int number) const
{
    QByteArray bytes(PageSize, char(0xFF));
    const long long start = static_cast<long long>(number) * PageSize;
    // A negative page number, or one past the image, gives an all-0xFF page. The last page of the
    // image is filled only partly, and its rest stays 0xFF.
    if (number < 0 || start >= m_image.size())
        return bytes;
    const int count = static_cast<int>(qMin<long long>(PageSize, m_image.size() - start));
    bytes.replace(0, count, m_image.mid(static_cast<int>(start), count));
    return bytes;
}
