#include "TrevokDriverCalibration.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverFlashDataBlock.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint32 StreamVersion = 1;
// Each float travels as a double in the stream's default precision.
constexpr qint64 ElementSize = 8;

// A double narrowed to float; values beyond the float range become
// infinities instead of undefined conversions.
float toFloat(double value)
{
    if (value > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Reads one QVector<float>. The element count is checked against the bytes
// that remain before anything is allocated, so a corrupt count can neither
// allocate much nor read past the block.
bool readCurve(QDataStream& stream, QVector<float>* curve)
{
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (static_cast<qint64>(count) > stream.device()->bytesAvailable() / ElementSize)
        return false;
    curve->resize(static_cast<int>(count));
    for (float& element : *curve) {
        double value = 0.0;
        stream >> value;
        element = toFloat(value);
    }
    return stream.status() == QDataStream::Ok;
}

QVector<float> binned(const QVector<float>& curve, int binning)
{
    TREVOK_ASSERT(TrevokDriverCameraInfo::isSupportedBinning(binning));
    if (!TrevokDriverCameraInfo::isSupportedBinning(binning))
        return QVector<float>();
    if (binning == 0)
        return curve;
    const int groupSize = 1 << binning;
    QVector<float> result(curve.size() >> binning);
    for (int k = 0; k < result.size(); ++k) {
        double sum = 0.0;
        for (int i = 0; i < groupSize; ++i)
            sum += curve.at(k * groupSize + i);
        result[k] = static_cast<float>(sum / groupSize);
    }
    return result;
}

} // namespace

quint32 TrevokDriverCalibration::blockSize(int pixelCount)
{
    // The version, then four curves of an element count and the elements.
    const quint64 size = 4 + 4 * (4 + ElementSize * static_cast<quint64>(std::max(pixelCount, 0)));
    return static_cast<quint32>(std::min<quint64>(size, 0xFFFFFFFF));
}

TrevokDriverCalibration::TrevokDriverCalibration(const TrevokDriverCameraInfo& cameraInfo)
    : m_cameraInfo(cameraInfo)
{
    TREVOK_ASSERT(m_cameraInfo.isValid());
    setNeutral();
}

bool TrevokDriverCalibration::load(const TrevokDriverFlashDataBlock& dataBlock)
{
    TREVOK_ASSERT(dataBlock.isValid());
    if (!dataBlock.isValid())
        return false;
    m_gainLow.clear();
    m_offsetLow.clear();
    m_gainHigh.clear();
    m_offsetHigh.clear();
    bool loaded = readCurves(dataBlock.data());
    const int pixelCount = m_cameraInfo.isValid() ? m_cameraInfo.pixelCount() : 0;
    for (const QVector<float>* curve : {&m_gainLow, &m_offsetLow, &m_gainHigh, &m_offsetHigh}) {
        if (curve->size() != pixelCount)
            loaded = false;
    }
    if (!loaded)
        setNeutral();
    m_timeStamp = dataBlock.timeStamp();
    return loaded;
}

QVector<float> TrevokDriverCalibration::gainCurve(int binning, bool highGain) const
{
    return binned(highGain ? m_gainHigh : m_gainLow, binning);
}

QVector<float> TrevokDriverCalibration::offsetCurve(int binning, bool highGain) const
{
    return binned(highGain ? m_offsetHigh : m_offsetLow, binning);
}

void TrevokDriverCalibration::setNeutral()
{
    const int pixelCount = m_cameraInfo.isValid() ? m_cameraInfo.pixelCount() : 0;
    m_gainLow = QVector<float>(pixelCount, 1.0f);
    m_offsetLow = QVector<float>(pixelCount, 0.0f);
    m_gainHigh = QVector<float>(pixelCount, 1.0f);
    m_offsetHigh = QVector<float>(pixelCount, 0.0f);
}

// Reads version and curves; a curve that cannot be read stops the reading
// and leaves the remaining curves empty.
bool TrevokDriverCalibration::readCurves(const QByteArray& data)
{
    QDataStream stream(data);
    qint32 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok || version != StreamVersion)
        return false;
    for (QVector<float>* curve : {&m_gainLow, &m_offsetLow, &m_gainHigh, &m_offsetHigh}) {
        if (!readCurve(stream, curve)) {
            curve->clear();
            return false;
        }
    }
    return true;
}
