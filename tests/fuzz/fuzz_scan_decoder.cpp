// Scan records through the straight and the decompressing decoder, for every
// camera model and firmware the camera accepts and, for the models that
// report one, a sensor configuration from the input (any pixel count).
//
// The decompressing decoder's block loops (portable and, where the processor
// has it, spreading) must give the same counts or the same failure.
//
// Input: the camera (FuzzCamera), one settings byte (bits 0-1 binning 0-2,
// bit 2 reverse, bit 3 decode a second time with the other binnings, as a
// camera reuses its scan), then the record.
#include "FuzzCamera.h"
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverException.h"
#include "TrevokDriverResult.h"

#include <QString>

#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void decodeWith(TrevokDriverCameraIDecoder& decoder, const QByteArray& record, const TrevokDriverCameraInfo& info,
                int binning, bool reverse, TrevokDriverResult& scan)
{
    try {
        decoder.decode(record, info, binning, reverse, scan);
        // A decoded scan has the pixel count of its binning.
        check(scan.count() == info.pixelCount(binning) || (info.halfBinning() && scan.count() >= 0));
        // Its counts are its values.
        std::vector<quint16> counts;
        decoder.decodeCounts(record, info, binning, reverse, counts);
        check(static_cast<int>(counts.size()) == scan.count());
        for (size_t i = 0; i < counts.size(); ++i)
            check(scan.realPart(static_cast<int>(i)) == counts[i]);
    } catch (const TrevokDriverException& exception) {
        check(exception.code() == 2);
    }
}

// The counts a decoder gives, or its failure's message.
QString outcome(TrevokDriverCameraIDecoder& decoder, const QByteArray& record, const TrevokDriverCameraInfo& info,
                int binning, bool reverse)
{
    try {
        std::vector<quint16> counts;
        decoder.decodeCounts(record, info, binning, reverse, counts);
        QString text;
        for (quint16 count : counts)
            text += QString::number(count) + QLatin1Char(' ');
        return text;
    } catch (const TrevokDriverException& exception) {
        return exception.message();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const FuzzCamera camera = FuzzCamera::fromInput(input);
    const int settings = input.byte();
    const int binning = (settings & 3) % 3;
    const bool reverse = (settings & 4) != 0;
    const bool again = (settings & 8) != 0;
    const QByteArray record = input.rest();

    TrevokDriverCameraStraightDecoder straight;
    TrevokDriverCameraDecompressDecoder decompress(1);
    TrevokDriverResult scan;
    for (TrevokDriverCameraIDecoder* decoder :
         {static_cast<TrevokDriverCameraIDecoder*>(&straight), static_cast<TrevokDriverCameraIDecoder*>(&decompress)}) {
        decodeWith(*decoder, record, camera.info, binning, reverse, scan);
        if (again) {
            decodeWith(*decoder, record, camera.info, (binning + 1) % 3, !reverse, scan);
            decodeWith(*decoder, record, camera.info, (binning + 2) % 3, reverse, scan);
        }
    }
    check(decompress.transferredBytes() >= static_cast<std::uint64_t>(record.size()) + 8);

    TrevokDriverCameraDecompressDecoder portable(1, TrevokDriverCameraDecompressDecoder::BlockLoop::Portable);
    check(outcome(portable, record, camera.info, binning, reverse) ==
          outcome(decompress, record, camera.info, binning, reverse));
    return 0;
}
