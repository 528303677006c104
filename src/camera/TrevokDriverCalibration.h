// Per-pixel calibration curves of a camera: a gain curve and an offset
// curve for low gain and for high gain. Cameras that keep a calibration
// block in flash (from page 0) have it loaded from there; every other
// camera, and any camera whose block is missing or unusable, keeps the
// neutral curves (gains 1.0, offsets 0.0).
//
// The block's data are a big-endian Qt data stream: a 32-bit version (1),
// then the four curves as QVector<float> in the stream's default form (a
// 32-bit element count, then each element as an 8-byte double), in the
// order gain low, offset low, gain high, offset high.
#ifndef TREVOKDRIVERCALIBRATION_H
#define TREVOKDRIVERCALIBRATION_H

#include "TrevokDriverCameraInfo.h"

#include <QDateTime>
#include <QVector>
#include <QtGlobal>

class TrevokDriverFlashDataBlock;

class TrevokDriverCalibration
{
public:
    // The flash page on which the calibration block starts.
    static constexpr quint16 StartPage = 0;

    // The largest data block that holds the curves of `pixelCount` pixels.
    static quint32 blockSize(int pixelCount);

    // No camera yet: empty curves.
    TrevokDriverCalibration() = default;
    // Neutral curves of the camera's pixel count; the information must be valid.
    explicit TrevokDriverCalibration(const TrevokDriverCameraInfo& cameraInfo);

    // Replaces the curves with the block's. The block must be valid. When
    // the stream is not version 1, is cut short or corrupt, or any curve's
    // length is not the pixel count, all four curves return to neutral.
    // The calibration takes the block's time stamp either way. Returns
    // whether the curves came from the block.
    bool load(const TrevokDriverFlashDataBlock& dataBlock);

    // The high-gain or low-gain curve for binning 0, 1 or 2: the curve
    // itself, or the means of consecutive pairs or groups of four.
    QVector<float> gainCurve(int binning, bool highGain) const;
    QVector<float> offsetCurve(int binning, bool highGain) const;

    const QVector<float>& gainLow() const { return m_gainLow; }
    const QVector<float>& offsetLow() const { return m_offsetLow; }
    const QVector<float>& gainHigh() const { return m_gainHigh; }
    const QVector<float>& offsetHigh() const { return m_offsetHigh; }
    const QDateTime& timeStamp() const { return m_timeStamp; }
    const TrevokDriverCameraInfo& cameraInfo() const { return m_cameraInfo; }

private:
    void setNeutral();
    bool readCurves(const QByteArray& data);

    TrevokDriverCameraInfo m_cameraInfo;
    QVector<float> m_gainLow;
    QVector<float> m_offsetLow;
    QVector<float> m_gainHigh;
    QVector<float> m_offsetHigh;
    QDateTime m_timeStamp;
};

#endif
