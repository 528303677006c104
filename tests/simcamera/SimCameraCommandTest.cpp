/*
 * Table-driven checks of the simulated camera firmware through the raw host alone. Each case
 * builds a fresh CameraBench for one serial number and firmware, sends bytes from that model's
 * command set and compares the answer's status and payload. The status codes seen are 0 when a
 * command is carried out, 1 for a byte outside the set, 3 for a payload of the wrong length, and
 * an armed fault's own value. What the camera stored is then read back through
 * bench.camera->received().
 */
#include "CameraBench.h"
#include "CameraWire.h"
#include "SimFtdiChip.h"

#include <QDataStream>

#include <gtest/gtest.h>

using CameraWire::get;

namespace {

// One model and firmware with the command bytes that identify its command set.
struct CommandCase
{
    const char* serial;
    int firmware;
    unsigned char stop;      // StopMeasurement of the model's command set
    unsigned char foreign;   // a byte of another command set
    int sensorBlockLength;   // 0: the model has no sensor-configuration read
    unsigned char readSensor;
};

// The serial digits after the four-letter prefix name the model and its variant, so a model can
// appear with several firmware versions whose stop bytes differ.
const CommandCase kCommandCases[] = {
    {"KWBP005010001", 2, 0x2A, 0x2C, 0, 0x47},  {"KWBP011010001", 1, 0x2A, 0x47, 0, 0x47},
    {"KWBP011010001", 3, 0x2A, 0x2D, 0, 0x47},  {"KWBP012010001", 1, 0x2A, 0x48, 0, 0x47},
    {"KWBP013010001", 2, 0x2A, 0x2E, 0, 0x47},  {"KWBP018010001", 2, 0x2C, 0x2E, 8, 0x47},
    {"KWBP018010001", 4, 0x2C, 0x2E, 8, 0x47},  {"KWBP018010001", 6, 0x2D, 0x2F, 8, 0x47},
    {"KWBP018010001", 8, 0x2D, 0x2F, 14, 0x47}, {"KWBP018020001", 6, 0x2D, 0x2F, 8, 0x47},
    {"KWBP018020001", 9, 0x2D, 0x2F, 14, 0x47}, {"KWBP020010001", 1, 0x25, 0x2D, 7, 0x43},
    {"KWBP024010001", 1, 0x25, 0x26, 7, 0x43},  {"KWBP033010001", 1, 0x2D, 0x2F, 14, 0x47}};

} // namespace

TEST(SimCameraCommands, EveryModelAnswersItsOwnBytesAndRefusesOthersWithStatusOne)
{
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(QStringLiteral("%1 fw %2").arg(QLatin1String(c.serial)).arg(c.firmware).toStdString());
        CameraBench bench(CameraBench::config(QLatin1String(c.serial), c.firmware));
        // An unopened host would make every later command time out, so the case stops here.
        ASSERT_TRUE(bench.host->isOpen());
        const auto stop = bench.host->command(c.stop);
        ASSERT_TRUE(stop.arrived);
        EXPECT_EQ(stop.status, 0);
        EXPECT_TRUE(stop.payload.isEmpty());
        // The stop counter proves the command was carried out and not just answered.
        EXPECT_EQ(bench.camera->received().stops, 1);
        EXPECT_EQ(bench.host->command(c.foreign).status, 1);
        // No model in the table accepts 0x10.
        EXPECT_EQ(bench.host->command(0x10).status, 1);

        const auto sensor = bench.host->command(c.readSensor);
        // A sensor-block length of 0 in the table means the read byte must be refused, like any
        // foreign byte.
        if (c.sensorBlockLength == 0) {
            EXPECT_EQ(sensor.status, 1);
        } else {
            EXPECT_EQ(sensor.status, 0);
            EXPECT_EQ(sensor.payload.size(), c.sensorBlockLength);
        }
    }
}

TEST(SimCameraCommands, AnswersCarryTheRequestIdAndTheBootloaderStillAnswers)
{
    CameraBench bench(CameraBench::config(QStringLiteral("KWBP024010001"), 1));
    const auto stop = bench.host->command(0x25);
    EXPECT_EQ(stop.id, 100u);
    // Bootloader command 20 is answered whatever the model's own command set is, and it still
    // takes the next id, 101.
    const auto info = bench.host->command(20); // bootloader information
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.payload, QByteArray::fromHex("0100"));
    EXPECT_EQ(info.id, 101u);
}

TEST(SimCameraCommands, SensorBlocksCarryTypePixelsAndFlags)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP033010001"), 1);
    config.sensorType = 5;
    config.pixels = 1024;
    config.sensorFlags = 0x05;
    CameraBench bench(config);
    const QByteArray block = bench.host->command(0x47).payload;
    // The 14-byte block holds the sensor type at 0, the pixel count as two bytes at 1, and the
    // flags at 13.
    ASSERT_EQ(block.size(), 14);
    EXPECT_EQ(block.at(0), 5);
    EXPECT_EQ(get(block, 1, 2), 1024u);
    EXPECT_EQ(block.at(13), 0x05);

    // Reusing the same config with another serial switches to model 24, whose 7-byte block keeps
    // type and pixels but has no flag byte.
    config.serial = QStringLiteral("KWBP024010001");
    CameraBench seven(config);
    const QByteArray shortBlock = seven.host->command(0x43).payload;
    ASSERT_EQ(shortBlock.size(), 7);
    EXPECT_EQ(shortBlock.at(0), 5);
    EXPECT_EQ(get(shortBlock, 1, 2), 1024u);
}

TEST(SimCameraCommands, KeepsTheSettingsItWasSent)
{
    CameraBench bench(CameraBench::config(QStringLiteral("KWBP018010001"), 8));
    // A frequency of 12345 tenths must read back as 1234.5 Hz. Integration mode 1 must give
    // control 3, binning 2 must become 1, and high gain must become LowGain 0.
    EXPECT_EQ(bench.host->command(0x21, CameraWire::block18(500, 1, 12345, 1, 2, true)).status, 0);
    QByteArray delay;
    CameraWire::put(delay, 70000, 4);
    EXPECT_EQ(bench.host->command(0x22, delay).status, 0);
    EXPECT_EQ(bench.host->command(0x26, QByteArray(1, char(0x09))).status, 0);
    QByteArray block;
    CameraWire::put(block, 0x1F000, 4);
    // Each setter has its own byte and payload length: 4 bytes for the delay, 1 for the test mode,
    // and 4 for the block size.
    EXPECT_EQ(bench.host->command(0x29, block).status, 0);

    const SimCamera::Received got = bench.camera->received();
    ASSERT_TRUE(got.hasProcessSettings);
    using S = SimCameraProcessSettings;
    EXPECT_EQ(got.processSettings.value(S::ScanCount), 500);
    EXPECT_EQ(got.processSettings.value(S::TriggerMode), 1);
    EXPECT_EQ(got.processSettings.value(S::TriggerFrequencyTenths), 12345);
    EXPECT_DOUBLE_EQ(got.processSettings.triggerFrequency(), 1234.5);
    EXPECT_EQ(got.processSettings.value(S::IntegrationMode), 1);
    EXPECT_EQ(got.processSettings.value(S::IntegrationControl), 3);
    EXPECT_EQ(got.processSettings.value(S::Binning), 1);
    EXPECT_EQ(got.processSettings.value(S::LowGain), 0);
    EXPECT_EQ(got.delay, 70000u);
    EXPECT_EQ(got.testMode, 9);
    EXPECT_EQ(got.blockSize, 0x1F000u);

    // The read-back returns the block as it was sent.
    EXPECT_EQ(bench.host->command(0x43).payload, CameraWire::block18(500, 1, 12345, 1, 2, true));
}

TEST(SimCameraCommands, RefusesSettingsOfAnotherLengthAndKeepsTheOldOnes)
{
    // Firmware 4 of model 18 takes 19 bytes, so the 22-byte block is refused with status 3 and
    // nothing is stored.
    CameraBench bench(CameraBench::config(QStringLiteral("KWBP018010001"), 4)); // 19-byte block
    EXPECT_EQ(bench.host->command(0x21, CameraWire::block18(5, 0, 100, 0, 0)).status, 3);
    EXPECT_FALSE(bench.camera->received().hasProcessSettings);
    // The delay setter needs 4 bytes and 0x25 needs more than one, so each is refused in the same
    // way.
    EXPECT_EQ(bench.host->command(0x22, QByteArray(3, char(0))).status, 3);
    EXPECT_EQ(bench.host->command(0x25, QByteArray(1, char(0))).status, 3);
}

TEST(SimCameraCommands, FlashWithoutCalibrationReadsErased)
{
    CameraBench bench(CameraBench::config(QStringLiteral("KWBP012010001"), 1));
    QByteArray page;
    // On model 12, 0x25 selects a flash page by a two-byte number, and 0x42 reads it.
    CameraWire::put(page, 3, 2);
    EXPECT_EQ(bench.host->command(0x25, page).status, 0);
    const auto answer = bench.host->command(0x42);
    ASSERT_EQ(answer.payload.size(), 258);
    EXPECT_EQ(get(answer.payload, 0, 2), 3u);
    // Without calibration, the page after its two-byte number is 256 bytes of 0xFF.
    EXPECT_EQ(answer.payload.mid(2), QByteArray(256, char(0xFF)));
}

TEST(SimCameraCommands, FlashHoldsTheCalibrationBlockFromPageZero)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP005010001"), 2);
    config.calibration = SimCameraConfig::Calibration{0.5, -12.0, 2.0, 3.25, 1234567890123};
    CameraBench bench(config);

    QByteArray stored;
    // Page 0 states the page count, so the loop starts with one page and grows to the stored
    // count.
    int pages = 1;
    for (int number = 0; number < pages; ++number) {
        QByteArray select;
        CameraWire::put(select, static_cast<std::uint32_t>(number), 2);
        ASSERT_EQ(bench.host->command(0x25, select).status, 0);
        const auto answer = bench.host->command(0x42);
        ASSERT_EQ(answer.payload.size(), 258);
        ASSERT_EQ(get(answer.payload, 0, 2), static_cast<std::uint32_t>(number));
        if (number == 0) {
            // Payload bytes 2 to 7 must hold a fixed six-byte marker, and the page count follows
            // at payload offset 8.
            ASSERT_EQ(answer.payload.mid(2, 6), QByteArray::fromHex("2345e21e3fc0"));
            pages = static_cast<int>(get(answer.payload, 8, 2));
        }
        stored.append(answer.payload.mid(2));
    }
    // Offsets from here on are into the stored pages, without page numbers: length at 8, a 64-bit
    // number at 12 to 19, checksum at 20, data from 22.
    const int length = static_cast<int>(get(stored, 8, 4));
    // A version int and four arrays, each a count plus 1024 doubles, make 4 + 4 * (4 + 8192) =
    // 32788 bytes. With the 22-byte header that rounds up to (22 + 32788 + 255) / 256 = 129 pages.
    EXPECT_EQ(length, 4 + 4 * (4 + 1024 * 8));
    EXPECT_EQ(pages, (22 + length + 255) / 256);
    EXPECT_EQ(get(stored, 12, 4) | static_cast<quint64>(get(stored, 16, 4)) << 32, 1234567890123ull);
    const QByteArray data = stored.mid(22, length);
    EXPECT_EQ(get(stored, 20, 2), qChecksum(data.constData(), static_cast<uint>(data.size())));

    // The data is a QDataStream with its default settings. Each array holds its calibration value
    // in every element, so checking the first and last elements is enough.
    QDataStream stream(data);
    qint32 version = 0;
    stream >> version;
    EXPECT_EQ(version, 1);
    const double expected[] = {0.5, -12.0, 2.0, 3.25};
    for (double value : expected) {
        quint32 count = 0;
        stream >> count;
        ASSERT_EQ(count, 1024u);
        double first = 0, last = 0;
        stream >> first;
        for (quint32 i = 1; i < count; ++i)
            stream >> last;
        EXPECT_EQ(first, value);
        EXPECT_EQ(last, value);
    }
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    // The stream must end right after the fourth array, which proves the stored length was exact.
    EXPECT_TRUE(stream.atEnd());
}

TEST(SimCameraCommands, ArmedStatusAnswersTheNextCommandOnceWithoutCarryingItOut)
{
    CameraBench bench(CameraBench::config(QStringLiteral("KWBP018010001"), 8));
    // An armed Status fault with value 2 answers the next command with that status and does not
    // carry the command out.
    bench.camera->armFault({SimCameraConfig::Fault::Kind::Status, 0, 2});
    EXPECT_EQ(bench.host->command(0x26, QByteArray(1, char(1))).status, 2);
    // A test mode of -1 means no test mode was ever stored.
    EXPECT_EQ(bench.camera->received().testMode, -1);
    EXPECT_EQ(bench.host->command(0x26, QByteArray(1, char(1))).status, 0);
    EXPECT_EQ(bench.camera->received().testMode, 1);
}

TEST(SimCameraCommands, ChipFollowsTheModelUnlessChosenAndInUseCannotBeOpened)
{
    // Model 18 gets a two-interface FT2232H and model 13 a single-interface FT232H, unless the
    // config names a chip.
    CameraBench dual(CameraBench::config(QStringLiteral("KWBP018010001"), 8));
    EXPECT_EQ(dual.chip->chipType(), USBIFtdiBackend::ChipFT2232H);
    EXPECT_TRUE(dual.host->dualInterface());
    CameraBench single(CameraBench::config(QStringLiteral("KWBP013010001"), 2));
    EXPECT_EQ(single.chip->chipType(), USBIFtdiBackend::ChipFT232H);
    EXPECT_FALSE(single.host->dualInterface());

    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP024010001"), 1);
    config.chip = USBIFtdiBackend::ChipFT232R;
    // A chip marked in use refuses to open, so the host ends up with no command handle.
    config.inUse = true;
    CameraBench held(config);
    EXPECT_EQ(held.chip->chipType(), USBIFtdiBackend::ChipFT232R);
    EXPECT_FALSE(held.host->isOpen());
}

TEST(SimCameraCommands, SettingsBlockLengthFollowsModelAndFirmware)
{
    const struct
    {
        const char* serial;
        int firmware;
        int length;
        // Tuple layout: settings block length, then the offset and size of the frequency, where
        // present.
        int frequencyOffset; // -1: the block carries no trigger frequency
        int frequencySize;
    } cases[] = {
        {"KWBP005010001", 2, 7, -1, 0},  {"KWBP011010001", 1, 7, -1, 0},  {"KWBP011010001", 2, 11, 9, 2},
        {"KWBP011010001", 3, 12, 9, 2},  {"KWBP012010001", 1, 7, -1, 0},  {"KWBP013010001", 1, 10, 7, 2},
        {"KWBP013010001", 2, 12, 9, 2},  {"KWBP018010001", 2, 17, 8, 2},  {"KWBP018010001", 3, 17, 8, 2},
        {"KWBP018010001", 4, 19, 8, 4},  {"KWBP018010001", 5, 20, 8, 4},  {"KWBP018010001", 6, 21, 8, 4},
        {"KWBP018010001", 8, 22, 8, 4},  {"KWBP018020001", 6, 21, 8, 4},  {"KWBP018020001", 7, 22, 8, 4},
        {"KWBP020010001", 1, 12, 7, 2},  {"KWBP024010001", 1, 11, 7, 2},  {"KWBP033010001", 1, 22, 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 fw %2").arg(QLatin1String(c.serial)).arg(c.firmware).toStdString());
        CameraBench bench(CameraBench::config(QLatin1String(c.serial), c.firmware));
        const QString serial = QLatin1String(c.serial);
        // Models 020 and 024, read from serial characters 4 to 6, set their settings with 0x20;
        // all the others use 0x21.
        const bool shortSet = serial.mid(4, 3) == QLatin1String("020") || serial.mid(4, 3) == QLatin1String("024");
        const unsigned char set = shortSet ? 0x20 : 0x21;
        // A block one byte short or one byte long must be refused with status 3.
        EXPECT_EQ(bench.host->command(set, QByteArray(c.length - 1, char(0))).status, 3);
        EXPECT_EQ(bench.host->command(set, QByteArray(c.length + 1, char(0))).status, 3);
        // The scan count leads the short models' blocks and follows the averaging byte elsewhere.
        QByteArray block(c.length, char(0));
        const int countOffset = shortSet ? 0 : 1;
        // 0x1234 is written little-endian at the scan count's offset.
        block[countOffset] = char(0x34);
        block[countOffset + 1] = char(0x12);
        if (c.frequencyOffset >= 0)
            block[c.frequencyOffset] = char(0x64);
        EXPECT_EQ(bench.host->command(set, block).status, 0);
        const SimCamera::Received got = bench.camera->received();
        EXPECT_EQ(got.processSettings.value(SimCameraProcessSettings::ScanCount), 0x1234);
        EXPECT_EQ(got.processSettings.triggerFrequency(), c.frequencyOffset >= 0 ? 10.0 : 0.0);
    }
}
