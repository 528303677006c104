// The flash memory of a virtual camera, served in 256-byte pages. With
// calibration curves configured, page 0 onwards holds a flash data block:
//   magic 23 45 E2 1E 3F C0 | page count (u16) | data length (u32) |
//   time stamp in ms since 1970 (u64) | CRC-16 (Qt's qChecksum) of the data (u16) | data...
// (little-endian), the data continuing from byte 0 of the following pages.
// The data are the curves as a big-endian Qt data stream: version 1 (i32),
// then four float vectors (gainLow, offsetLow, gainHigh, offsetHigh), each a
// u32 element count and the elements as 8-byte doubles. Everything else, and
// the whole flash without calibration, reads as erased (FF).
#ifndef SIMCAMERAFLASH_H
#define SIMCAMERAFLASH_H

#include "SimCameraConfig.h"

#include <QByteArray>

class SimCameraFlash
{
public:
    static const int PageSize = 256;

    SimCameraFlash() = default;
    SimCameraFlash(const SimCameraConfig::Calibration& calibration, int pixelCount);

    // The 256 bytes of a page.
    QByteArray page(int number) const;
    // The calibration data block as stored (header and data), empty when erased.
    QByteArray image() const { return m_image; }
    static QByteArray calibrationData(const SimCameraConfig::Calibration& calibration, int pixelCount);

private:
    QByteArray m_image;
};

#endif
