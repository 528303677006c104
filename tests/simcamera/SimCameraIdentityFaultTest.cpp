// Faults of a virtual camera's identity and stored data, and busy answers
// aimed at one command: read from a bench file, then seen on the wire.
#include "CameraBench.h"
#include "CameraWire.h"
#include "SimBenchFile.h"
#include "SimFtdiChip.h"

#include <gtest/gtest.h>

using CameraWire::get;

namespace {

// Wraps one camera object in an instruments list and parses it. A parse failure is recorded by
// EXPECT_TRUE, and a default config is returned if no camera came out.
SimCameraConfig parseOne(const QByteArray& camera)
{
    SimBenchFile bench;
    QString message;
    EXPECT_TRUE(SimBenchFile::parse("{\"instruments\": [" + camera + "]}", &bench, &message))
        << message.toStdString();
    return bench.cameras.empty() ? SimCameraConfig() : bench.cameras.front();
}

unsigned char commandByte(const SimCameraConfig& config, SimCameraModel::Action action)
{
    // The model number comes from serial characters 4 to 6 and the variant from 7 to 8; with the
    // firmware major they pick the command set that maps the action to its byte.
    const SimCameraModel model(config.serial.mid(4, 3).toInt(), config.serial.mid(7, 2).toInt(), config.firmwareMajor);
    return static_cast<unsigned char>(model.commandOf(action));
}

} // namespace

TEST(SimCameraIdentityFaults, BenchFileReadsTheKeys)
{
    const SimCameraConfig config = parseOne(R"({"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0",
        "eepromSerial": "garbage", "infoPage": "badEnd",
        "calibration": {"gainLow": 2, "corruptChecksum": true},
        "faults": [{"kind": "busy", "afterScans": 3, "command": "setProcessSettings"}, {"kind": "busy", "afterScans": 0}]})");
    ASSERT_TRUE(config.eepromSerial.has_value());
    EXPECT_EQ(*config.eepromSerial, QStringLiteral("garbage"));
    EXPECT_EQ(config.infoPage, SimBootloaderResponder::PageFault::BadEnd);
    ASSERT_TRUE(config.calibration.has_value());
    EXPECT_TRUE(config.calibration->corruptChecksum);
    ASSERT_EQ(config.faults.size(), 2u);
    EXPECT_EQ(config.faults[0].command, SimCameraModel::SetProcessSettings);
    EXPECT_EQ(config.faults[0].afterScans, 3);
    // A busy fault without "command" is stored as -1 and is not tied to one command.
    EXPECT_EQ(config.faults[1].command, -1);

    const SimCameraConfig usb = parseOne(R"({"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0",
        "usbFaults": [{"kind": "mute", "interface": "B", "ms": 250, "afterBytes": 1000000},
                      {"kind": "lineStatus", "bits": 130}, {"kind": "stall"}]})");
    ASSERT_EQ(3u, usb.usbFaults.size());
    // Interface "B" maps to index 1, and a fault without "interface" maps to index 0.
    EXPECT_EQ(1, usb.usbFaults[0].interfaceIndex);
    EXPECT_EQ(SimUsbFault::Kind::Mute, usb.usbFaults[0].fault.kind);
    EXPECT_EQ(250, usb.usbFaults[0].fault.muteMs);
    EXPECT_EQ(1000000, usb.usbFaults[0].fault.afterBytes);
    EXPECT_EQ(0, usb.usbFaults[1].interfaceIndex);
    // Bits 130 must parse as exactly the Overrun and FifoError flags together.
    EXPECT_EQ(SimUsbFault::Overrun | SimUsbFault::FifoError, usb.usbFaults[1].fault.lineStatus);
    // "afterBytes" defaults to 0 when it is left out.
    EXPECT_EQ(0, usb.usbFaults[2].fault.afterBytes);

    const SimCameraConfig plain = parseOne(R"({"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0",
        "infoPage": "noMagic", "calibration": {}})");
    EXPECT_FALSE(plain.eepromSerial.has_value());
    EXPECT_EQ(plain.infoPage, SimBootloaderResponder::PageFault::NoMagic);
    // An empty calibration object still creates calibration data, with the checksum left intact.
    EXPECT_FALSE(plain.calibration->corruptChecksum);
}

TEST(SimCameraIdentityFaults, BenchFileNamesTheProblem)
{
    struct Case
    {
        const char* keys; // after serial and firmware
        const char* message;
    };
    const Case cases[] = {
        {R"("eepromSerial": "KWBP0120100012345")", "\"eepromSerial\" must be at most 15 Latin-1 characters"},
        {R"("eepromSerial": "\u20ac")", "\"eepromSerial\" must be at most 15 Latin-1 characters"},
        {R"("eepromSerial": 5)", "\"eepromSerial\" must be a string"},
        {R"("infoPage": "broken")", "\"infoPage\" must be \"intact\", \"badEnd\" or \"noMagic\""},
        {R"("calibration": {"corruptChecksum": 1})", "\"corruptChecksum\" must be true or false"},
        {R"("faults": [{"kind": "stall", "afterScans": 0, "command": "setProcessSettings"}])",
         "fault 1: \"command\" applies to \"busy\" faults only"},
        {R"("faults": [{"kind": "busy", "afterScans": 0, "command": "reboot"}])",
         "fault 1: \"command\" must name a camera command"},
        {R"("usbFaults": [{"kind": "babble"}])",
         "USB fault 1: \"kind\" must be \"protocolError\", \"stall\", \"mute\" or \"lineStatus\""},
        {R"("usbFaults": [{"kind": "stall", "interface": "C"}])", "USB fault 1: \"interface\" must be \"A\" or \"B\""},
        {R"("usbFaults": [{"kind": "stall", "afterBytes": -1}])", "\"afterBytes\" must be between 0 and 1e+15"},
        {R"("usbFaults": [{"kind": "stall", "afterBytes": 1.5}])", "\"afterBytes\" must be a whole number"},
        {R"("usbFaults": [{"kind": "mute"}])", "USB fault 1: \"ms\" must be a number"},
        {R"("usbFaults": [{"kind": "mute", "ms": 600001}])", "\"ms\" must be between 1 and 600000"},
        {R"("usbFaults": [{"kind": "stall", "ms": 5}])", "\"ms\" applies to \"mute\" faults only"},
        {R"("usbFaults": [{"kind": "lineStatus", "bits": 1}])", "\"bits\" must be error bits of the line status"},
        {R"("usbFaults": [{"kind": "lineStatus", "bits": 256}])", "\"bits\" must be between 1 and 255"},
        {R"("usbFaults": [{"kind": "protocolError", "bits": 2}])", "\"bits\" applies to \"lineStatus\" faults only"},
        {R"("usbFaults": [{"kind": "stall", "x": 1}])", "USB fault 1: unknown key \"x\""},
        {R"("usbFaults": {"kind": "stall"})", "\"usbFaults\" must be a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        SimBenchFile bench;
        QString message;
        // Each case adds its keys to a fixed camera. Parsing must fail, and the message must
        // contain the expected text, which numbers faults from 1.
        ASSERT_FALSE(SimBenchFile::parse(
            QByteArray(R"({"instruments": [{"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0", )") +
                c.keys + "}]}",
            &bench, &message));
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
    }
}

TEST(SimCameraIdentityFaults, TheEepromHoldsTheGivenTextAndTheListTheSerial)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP018010001"), 8);
    config.eepromSerial = QStringLiteral("garbage");
    CameraBench bench(config);
    // The EEPROM holds the configured text, while the device list still reports the real serial
    // that the host opens by.
    EXPECT_EQ(bench.chip->eepromSerialNumber(), QStringLiteral("garbage"));
    EXPECT_EQ(bench.chip->serialNumber(), QStringLiteral("KWBP018010001"));
}

TEST(SimCameraIdentityFaults, InformationPageFaultsSpoilEndOrMagic)
{
    for (const auto fault : {SimBootloaderResponder::PageFault::None, SimBootloaderResponder::PageFault::BadEnd,
                             SimBootloaderResponder::PageFault::NoMagic}) {
        SCOPED_TRACE(static_cast<int>(fault));
        SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP012010001"), 1);
        config.infoPage = fault;
        CameraBench bench(config);
        // The information page is 258 bytes: a three-byte magic at the start and a two-byte end
        // mark at the end. BadEnd changes only the end mark, and NoMagic zeroes only the magic.
        const auto answer = bench.host->command(SimInstrument::ReadPageCommand);
        ASSERT_EQ(answer.status, 0);
        ASSERT_EQ(answer.payload.size(), 258);
        EXPECT_EQ(answer.payload.right(2),
                  QByteArray::fromHex(fault == SimBootloaderResponder::PageFault::BadEnd ? "fffe" : "ffff"));
        EXPECT_EQ(answer.payload.left(3),
                  QByteArray::fromHex(fault == SimBootloaderResponder::PageFault::NoMagic ? "000000" : "3572d1"));
        // The rest of the page is the camera's own.
        EXPECT_EQ(answer.payload.mid(44, 13), QByteArray("KWBP012010001"));
    }
}

TEST(SimCameraIdentityFaults, ACorruptChecksumDiffersFromTheDataCrc)
{
    for (const bool corrupt : {false, true}) {
        SimCameraConfig::Calibration calibration;
        calibration.corruptChecksum = corrupt;
        // The flash image is the 22-byte header followed by the calibration data for 64 pixels.
        // The two checksum bytes at offset 20 match qChecksum of that data only when the checksum
        // is not corrupted.
        const QByteArray image = SimCameraFlash(calibration, 64).image();
        const QByteArray data = SimCameraFlash::calibrationData(calibration, 64);
        ASSERT_EQ(image.mid(22), data);
        const quint16 crc = qChecksum(data.constData(), static_cast<uint>(data.size()));
        EXPECT_EQ(get(image, 20, 2) == crc, !corrupt);
    }
}

TEST(SimCameraIdentityFaults, ABusyFaultAimedAtOneCommandLetsOthersThrough)
{
    SimCameraConfig config = CameraBench::config(QStringLiteral("KWBP018010001"), 8);
    SimCameraConfig::Fault fault;
    fault.kind = SimCameraConfig::Fault::Kind::Status;
    // A Status fault with a command answers only that command with busy status 2, and it answers
    // once.
    fault.command = SimCameraModel::SetTestMode;
    config.faults.push_back(fault);
    CameraBench bench(config);
    // Command bytes come from the model's own set, so the test follows the model instead of fixed
    // numbers.
    const unsigned char delay = commandByte(config, SimCameraModel::SetDelaySettings);
    const unsigned char testMode = commandByte(config, SimCameraModel::SetTestMode);
    EXPECT_EQ(bench.host->command(delay, QByteArray(4, '\0')).status, 0);
    EXPECT_EQ(bench.host->command(testMode, QByteArray(1, char(1))).status, 2);
    // The refused command was not carried out, so no test mode is stored until the second attempt.
    EXPECT_EQ(bench.camera->received().testMode, -1);
    EXPECT_EQ(bench.host->command(testMode, QByteArray(1, char(1))).status, 0);
    EXPECT_EQ(bench.camera->received().testMode, 1);
}
