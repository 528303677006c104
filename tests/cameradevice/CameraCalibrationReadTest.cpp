// Reading the calibration block from a camera's flash, page by page.
#include "CameraDeviceFixture.h"
#include "StatusCode.h"

#include "SimCameraFlash.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace CameraDevice;
using Action = SimCameraModel::Action;

namespace {

// The time stamp written into every test block; a loaded calibration carries it, while one left
// neutral has no valid time stamp, which is how the tests tell whether a block was taken.
const qint64 TimeStampMs = 1650000000123;

// The flash pages the camera selected, in order, and how many it read.
struct FlashTraffic
{
    // Page numbers of the select requests whose payload is exactly two bytes, built low byte
    // first, in the order the camera received them.
    QList<int> selected;
    // Counts every read request, whatever page it was for and whatever the camera answered.
    int reads = 0;
};

// Walks the requests the simulated camera recorded and sorts each by the action its command maps
// to; other commands are ignored.
FlashTraffic flashTraffic(const SimCamera& camera)
{
    FlashTraffic traffic;
    for (const SimInstrument::Request& request : camera.requests()) {
        const int action = camera.model().actionOf(request.command);
        // Two payload bytes 0x02 and 0x01 give page 258.
        if (action == Action::SelectFlashPage && request.payload.size() == 2)
            traffic.selected.append(static_cast<unsigned char>(request.payload.at(0)) |
                                    static_cast<unsigned char>(request.payload.at(1)) << 8);
        else if (action == Action::ReadFlashPage)
            ++traffic.reads;
    }
    return traffic;
}

// Appends the lowest `size` bytes of `value`, least significant first, and drops the rest: 0x1234
// with size 2 appends 0x34, then 0x12.
void appendLittleEndian(QByteArray& bytes, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// A data block in flash form: header, then the data over as many pages as it needs.
QByteArray flashImage(const QByteArray& data, qint64 timeStampMs)
{
    // The header takes 22 bytes (6 marker, 2 page count, 4 length, 8 time stamp, 2 checksum), and
    // the total rounds up to whole pages: 40 data bytes give 62, one page; 600 give 622, three
    // pages.
    const int pages = (22 + data.size() + 255) / 256;
    // The fixed marker that starts a block; the wrong-marker case alters its first byte.
    QByteArray image("\x23\x45\xE2\x1E\x3F\xC0", 6);
    appendLittleEndian(image, static_cast<quint64>(pages), 2);
    appendLittleEndian(image, static_cast<quint64>(data.size()), 4);
    appendLittleEndian(image, static_cast<quint64>(timeStampMs), 8);
    // Qt's checksum covers the data only, not the header.
    appendLittleEndian(image, qChecksum(data.constData(), static_cast<uint>(data.size())), 2);
    image.append(data);
    // Fills the last page with 0xFF, the same byte an erased page is made of.
    image.append(QByteArray(pages * 256 - image.size(), char(0xFF)));
    return image;
}

// A first page whose header promises `pageCount` pages and `dataLength` bytes.
QByteArray headerPage(quint16 pageCount, quint32 dataLength)
{
    // A header-only page with a zero checksum and filler bytes, for cases the reader must reject
    // from the header alone, before selecting any further page.
    QByteArray image("\x23\x45\xE2\x1E\x3F\xC0", 6);
    appendLittleEndian(image, pageCount, 2);
    appendLittleEndian(image, dataLength, 4);
    appendLittleEndian(image, static_cast<quint64>(TimeStampMs), 8);
    appendLittleEndian(image, 0, 2);
    image.append(QByteArray(256 - image.size(), char(0x11)));
    return image;
}

// Low byte first; each read answer starts with the number of the page it carries.
QByteArray littleEndian16(int value)
{
    return QByteArray(1, char(value & 0xFF)) + QByteArray(1, char((value >> 8) & 0xFF));
}

} // namespace

// Replaces the simulated camera's flash handlers and can stop one page read on the camera's
// thread, so a test can look at the camera while a read is still under way.
class CameraCalibrationReadTest : public CameraDeviceFixture
{
protected:
    // Serves `image` as the camera's flash through its own select and read
    // handlers; the answer to the read of `heldPage` waits until released.
    void serveFlash(const std::shared_ptr<SimCamera>& camera, const QByteArray& image, int heldPage = -1,
                    int answerLength = 258, int busyPage = -1)
    {
        // Commands are taken from the model, so the handlers are keyed on whatever byte that model
        // uses.
        const unsigned char select = static_cast<unsigned char>(camera->model().commandOf(Action::SelectFlashPage));
        const unsigned char read = static_cast<unsigned char>(camera->model().commandOf(Action::ReadFlashPage));
        camera->setHandler(select, [this](const SimInstrument::Request& request) {
            // The page chosen by the last select; the read handler answers for it, and it is
            // atomic because the test thread also reads it.
            m_page = static_cast<unsigned char>(request.payload.at(0)) |
                     static_cast<unsigned char>(request.payload.at(1)) << 8;
            return SimInstrument::Answer::ok();
        });
        camera->setHandler(read, [this, image, heldPage, answerLength, busyPage](const SimInstrument::Request&) {
            const int page = m_page.load();
            // Checked before the hold: status 2 is what the refused-read test expects to come out
            // as a busy device.
            if (page == busyPage)
                return SimInstrument::Answer::withStatus(2);
            // Sets the flag that `waitUntilHolding` waits on, then blocks until `release`; the
            // 5-second limit keeps a missing release from hanging the test.
            if (page == heldPage) {
                std::unique_lock<std::mutex> lock(m_holdMutex);
                m_holding = true;
                m_holdChanged.notify_all();
                m_holdChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_released; });
            }
            // Two page bytes plus that page's 256 image bytes; a page past the image end gets none
            // and is padded to 258 with 0xFF, and `answerLength` then changes the length, e.g. 200
            // for the wrong-length test.
            QByteArray answer = littleEndian16(page) + image.mid(page * 256, 256);
            answer.append(QByteArray(258 - answer.size(), char(0xFF)));
            answer.resize(answerLength);
            return SimInstrument::Answer::ok(answer);
        });
    }

    // Returns false if the held page was not asked for within 5 seconds.
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_holdMutex);
        return m_holdChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_holding; });
    }

    // The release holds for good: any later read of the held page passes straight through.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_released = true;
        m_holdChanged.notify_all();
    }

    // Releases first so a handler still blocked on the camera's thread wakes before the fixture
    // closes the cameras, instead of waiting out its 5 seconds.
    void TearDown() override
    {
        release();
        CameraDeviceFixture::TearDown();
    }

    std::atomic<int> m_page{0};
    std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    bool m_holding = false;
    bool m_released = false;
};

// The simulator's own flash here: every page is selected once, in order, then read once, and the
// constant curves land in every value.
TEST_F(CameraCalibrationReadTest, BlockOverManyPagesIsReadInOrderAndLoaded)
{
    SimCameraConfig config = rampConfig("KWBP005010001", 2);
    config.calibration = SimCameraConfig::Calibration{0.5, 10.0, 2.0, -3.0, TimeStampMs};
    auto device = addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP005010001"));
    ASSERT_NO_FATAL_FAILURE(open(camera));

    // Rounds up, so a partial last page counts; more than three pages makes this a many-page
    // block.
    const int pageCount = (device->flash().image().size() + 255) / 256;
    ASSERT_GT(pageCount, 3);
    const FlashTraffic traffic = flashTraffic(*device);
    ASSERT_EQ(traffic.selected.size(), pageCount);
    for (int page = 0; page < pageCount; ++page)
        EXPECT_EQ(traffic.selected.at(page), page);
    EXPECT_EQ(traffic.reads, pageCount);

    const TrevokDriverCalibration calibration = camera.calibration();
    EXPECT_EQ(calibration.timeStamp().toMSecsSinceEpoch(), TimeStampMs);
    ASSERT_EQ(calibration.gainLow().size(), 1024);
    for (int i : {0, 511, 1023}) {
        EXPECT_FLOAT_EQ(calibration.gainLow().at(i), 0.5f);
        EXPECT_FLOAT_EQ(calibration.offsetLow().at(i), 10.0f);
        EXPECT_FLOAT_EQ(calibration.gainHigh().at(i), 2.0f);
        EXPECT_FLOAT_EQ(calibration.offsetHigh().at(i), -3.0f);
    }
}

// The read of page 2, the last one, is held to show nothing is loaded from the first two pages
// alone.
TEST_F(CameraCalibrationReadTest, ThreePageBlockIsLoadedOnlyAfterBothFurtherPages)
{
    auto device = addSimCamera(rampConfig("KWBP012010001", 1));
    // Curves of 20 values: their data need three pages. The camera has 2048
    // pixels, so loading them resets the curves to neutral, yet takes the
    // block's time stamp.
    const QByteArray data = SimCameraFlash::calibrationData(SimCameraConfig::Calibration{}, 20);
    const QByteArray image = flashImage(data, TimeStampMs);
    ASSERT_EQ(image.size(), 3 * 256);
    serveFlash(device, image, 2);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));
    // Only connected, so the explicit read below is the one that gets held.
    ASSERT_TRUE(camera.connect().isOk());

    camera.readCalibration();
    ASSERT_TRUE(waitUntilHolding()) << "the last page was never asked for";
    // While page 2 is held the read is still pending and the time stamp is still invalid.
    EXPECT_TRUE(m_status.hasPending());
    EXPECT_FALSE(camera.calibration().timeStamp().isValid()) << "loaded before the last page arrived";
    release();
    ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); }));
    EXPECT_TRUE(m_status.merged().isOk()) << m_status.merged().message().toStdString();

    const FlashTraffic traffic = flashTraffic(*device);
    EXPECT_EQ(traffic.selected, (QList<int>{0, 1, 2}));
    EXPECT_EQ(traffic.reads, 3);
    const TrevokDriverCalibration calibration = camera.calibration();
    EXPECT_EQ(calibration.timeStamp().toMSecsSinceEpoch(), TimeStampMs);
    ASSERT_EQ(calibration.gainLow().size(), 2048);
    // Neutral curves: gain 1 and offset 0.
    EXPECT_EQ(calibration.gainLow().at(0), 1.0f);
    EXPECT_EQ(calibration.offsetHigh().at(2047), 0.0f);
}

TEST_F(CameraCalibrationReadTest, BlocksThatCannotBeUsedLeaveTheCalibrationNeutral)
{
    struct Case
    {
        const char* name;
        QByteArray image;
        int pagesRead;
    };
    const QByteArray data = SimCameraFlash::calibrationData(SimCameraConfig::Calibration{}, 20);
    QByteArray corrupt = flashImage(data, TimeStampMs);
    // Byte 300 lies in page 1 and inside the data (past the 22 header bytes), so the checksum
    // fails only after all three pages are read.
    corrupt[300] = char(corrupt.at(300) ^ 0x10);
    QByteArray wrongMagic = flashImage(data, TimeStampMs);
    wrongMagic[0] = 0x24;
    // Each case gives the number of pages read: one means the block was rejected from page 0
    // alone.
    const Case cases[] = {
        {"checksum mismatch", corrupt, 3},
        {"no block", wrongMagic, 1},
        {"erased flash", QByteArray(256, char(0xFF)), 1},
        // Data that fit the first page are not used.
        {"one-page block", flashImage(QByteArray(40, 'x'), TimeStampMs), 1},
        // Headers that would have the camera read tens of thousands of pages
        // for a calibration of 2048 pixels (65,556 bytes on 257 pages).
        {"more pages than the calibration needs", headerPage(0xFFFF, 1000), 1},
        {"longer than the calibration", headerPage(0xFFFF, 234 + 0xFFFE * 256), 1},
        {"one byte longer than the calibration", headerPage(258, 65557), 1},
    };
    int serial = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Appends a zero-padded four-digit number so each case registers its own camera: case 1
        // gives "KWBP012010001", case 7 "KWBP012010007".
        const QString number = QStringLiteral("KWBP01201%1").arg(serial++, 4, 10, QLatin1Char('0'));
        SimCameraConfig config = rampConfig("KWBP012010001", 1);
        config.serial = number;
        auto device = addSimCamera(config);
        serveFlash(device, c.image);
        TrevokDriverCamera& camera = makeCamera(number);
        ASSERT_NO_FATAL_FAILURE(open(camera));
        EXPECT_EQ(flashTraffic(*device).reads, c.pagesRead);
        const TrevokDriverCalibration calibration = camera.calibration();
        EXPECT_FALSE(calibration.timeStamp().isValid());
        ASSERT_EQ(calibration.gainHigh().size(), 2048);
        EXPECT_EQ(calibration.gainHigh().at(5), 1.0f);
        EXPECT_EQ(calibration.offsetLow().at(5), 0.0f);
        camera.close();
    }
}

// A 600-byte block needs three pages; every answer is cut to 200 bytes instead of 258.
TEST_F(CameraCalibrationReadTest, PageAnswerOfTheWrongLengthFailsTheReadWithoutHanging)
{
    auto device = addSimCamera(rampConfig("KWBP012010001", 1));
    serveFlash(device, flashImage(QByteArray(600, 'x'), TimeStampMs), -1, 200);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));
    ASSERT_TRUE(camera.connect().isOk());

    camera.readCalibration();
    ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); })) << "the camera stayed pending";
    const MeasurementStatus status = m_status.merged();
    EXPECT_EQ(status.code(), StatusCode::CommandFailed);
    EXPECT_FALSE(status.message().isEmpty());
    EXPECT_FALSE(camera.calibration().timeStamp().isValid());
    // Idleness is waited for separately, as it may follow the final status.
    EXPECT_TRUE(waitFor([&] { return camera.isIdle(); }));
}

TEST_F(CameraCalibrationReadTest, RefusedReadOfAFurtherPageEndsTheReadWithTheCameraNeutral)
{
    auto device = addSimCamera(rampConfig("KWBP012010001", 1));
    const QByteArray data = SimCameraFlash::calibrationData(SimCameraConfig::Calibration{}, 20);
    // The read of page 1 is answered with status 2.
    serveFlash(device, flashImage(data, TimeStampMs), -1, 258, 1);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));
    ASSERT_TRUE(camera.connect().isOk());

    camera.readCalibration();
    ASSERT_TRUE(waitFor([&] { return !m_status.hasPending(); })) << "the camera stayed pending";
    ASSERT_TRUE(waitFor([&] { return camera.isIdle(); }));
    const MeasurementStatus status = m_status.merged();
    EXPECT_EQ(status.code(), StatusCode::CommandFailed);
    EXPECT_EQ(status.message().toStdString(), "Target device is busy");
    EXPECT_FALSE(camera.calibration().timeStamp().isValid());
    // Three read requests in all are expected; refused reads are counted too.
    EXPECT_EQ(flashTraffic(*device).reads, 3);
}
