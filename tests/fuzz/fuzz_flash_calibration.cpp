// A flash data block read as the camera reads it, and the calibration loaded
// from it: the first page answer, the further pages it asks for, the
// checksum, then the curves of the block's data stream for the camera's
// pixel count.
//
// Input: the camera (FuzzCamera; its pixel count sizes the curves), a flags
// byte (bit 0: the harness writes the checksum of the collected data into
// the header, so that the calibration stream itself is reached; bit 1: a
// start page from the next two bytes instead of 0), then page answers of
// 258 bytes each: the first page, then as many further pages as the input
// holds (a last short answer is refused as the camera refuses it).
#include "FuzzCamera.h"
#include "TrevokDriverCalibration.h"
#include "TrevokDriverFlashDataBlock.h"
#include "TrevokDriverFlashPage.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads the block from the answers; false when an answer is refused.
bool readBlock(quint16 startPage, const QByteArray& firstAnswer, const QList<QByteArray>& furtherAnswers,
               TrevokDriverFlashDataBlock& block)
{
    block.start(startPage);
    TrevokDriverFlashPage first;
    if (!TrevokDriverFlashPage::fromAnswer(firstAnswer, &first).isOk())
        return false;
    const QList<quint16> further = block.readFirstPage(first);
    if (further.isEmpty())
        return true;
    check(further.size() < 0x10000);
    QList<TrevokDriverFlashPage> pages;
    for (int i = 0; i < further.size() && i < furtherAnswers.size(); ++i) {
        TrevokDriverFlashPage page;
        if (!TrevokDriverFlashPage::fromAnswer(furtherAnswers.at(i), &page).isOk())
            return false;
        check(page.toBytes() == furtherAnswers.at(i));
        pages.append(page);
    }
    block.readFurtherPages(pages);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const FuzzCamera camera = FuzzCamera::fromInput(input);
    const int flags = input.byte();
    const quint16 startPage = (flags & 2) ? input.u16() : TrevokDriverCalibration::StartPage;

    QByteArray firstAnswer = input.bytes(TrevokDriverFlashPage::AnswerSize);
    QList<QByteArray> furtherAnswers;
    while (!input.atEnd())
        furtherAnswers.append(input.bytes(TrevokDriverFlashPage::AnswerSize));

    TrevokDriverFlashDataBlock block;
    if (!readBlock(startPage, firstAnswer, furtherAnswers, block))
        return 0;
    if ((flags & 1) && !block.isValid() && static_cast<quint32>(block.data().size()) == block.dataLength()) {
        const quint16 checksum = qChecksum(block.data().constData(), static_cast<uint>(block.data().size()));
        firstAnswer[2 + 20] = static_cast<char>(checksum & 0xFF);
        firstAnswer[2 + 21] = static_cast<char>(checksum >> 8);
        readBlock(startPage, firstAnswer, furtherAnswers, block);
    }
    if (!block.isValid())
        return 0;
    check(static_cast<quint32>(block.data().size()) == block.dataLength());

    TrevokDriverCalibration calibration(camera.info);
    calibration.load(block);
    const int pixelCount = camera.info.pixelCount();
    for (const QVector<float>* curve :
         {&calibration.gainLow(), &calibration.offsetLow(), &calibration.gainHigh(), &calibration.offsetHigh()})
        check(curve->size() == pixelCount);
    for (int binning = 0; binning <= 2; ++binning) {
        for (bool highGain : {false, true}) {
            check(calibration.gainCurve(binning, highGain).size() == camera.info.pixelCount(binning));
            check(calibration.offsetCurve(binning, highGain).size() == camera.info.pixelCount(binning));
        }
    }
    return 0;
}
