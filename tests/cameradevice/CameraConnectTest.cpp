// Finding, opening and identifying a camera's device on the bus.
#include "CameraDeviceFixture.h"

#include <gtest/gtest.h>

using namespace CameraDevice;

namespace {

// Whether the instrument was asked anything at all (the bootloader's
// information read is the first thing an opened device is asked).
bool wasAsked(const SimCamera& camera)
{
    // Any recorded request counts, whatever its command.
    return !camera.requests().isEmpty();
}

// A device counts as open when its chip's command port is open; a device without a chip counts as
// closed.
bool isOpen(const SimCamera& camera)
{
    const std::shared_ptr<SimFtdiChip> chip = camera.chip();
    return chip && chip->isOpen(chip->commandPort());
}

// Turned into std::string so gtest can compare results with literals and print them.
std::string text(const USBResult& result)
{
    return result.text().toStdString();
}

} // namespace

class CameraConnectTest : public CameraDeviceFixture
{
};

TEST_F(CameraConnectTest, OfTwoDevicesOfOneModelTheOneWithAnotherSerialIsClosedAgain)
{
    // Added first, so it is the first device of the model to be found; only its serial differs
    // from the wanted one.
    auto other = addSimCamera(rampConfig("KWBP012010001", 1));
    auto wanted = addSimCamera(rampConfig("KWBP012010002", 1));
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010002"));

    const USBResult result = camera.connect();
    ASSERT_TRUE(result.isOk()) << text(result);
    // Its serial is only known after asking it, so it is asked, found to be the wrong one and then
    // closed.
    EXPECT_TRUE(wasAsked(*other)) << "the first device of the model is identified first";
    EXPECT_FALSE(isOpen(*other));
    EXPECT_TRUE(isOpen(*wanted));
    EXPECT_EQ(camera.modelPair(), (USBModelPair{12, 1}));
    // Version 1.3 is rampConfig's major 1 with its fixed minor 3.
    EXPECT_EQ(camera.firmwareVersion().major, 1);
    EXPECT_EQ(camera.firmwareVersion().minor, 3);

    camera.close();
    EXPECT_FALSE(isOpen(*wanted));
}

TEST_F(CameraConnectTest, DeviceHeldByAnotherProcessIsSkipped)
{
    SimCameraConfig held = rampConfig("KWBP012010001", 1);
    // inUse makes the device look held by another process: it must be passed over without a single
    // request.
    held.inUse = true;
    auto busy = addSimCamera(held);
    auto free = addSimCamera(rampConfig("KWBP012010002", 1));
    // A serial ending in XXXX matches both devices here, so only availability decides which one is
    // opened.
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP01201XXXX"));

    const USBResult result = camera.connect();
    ASSERT_TRUE(result.isOk()) << text(result);
    EXPECT_FALSE(wasAsked(*busy));
    EXPECT_TRUE(isOpen(*free));
}

TEST_F(CameraConnectTest, DeviceOpenedByAnotherCameraOfThisProcessIsLeftToIt)
{
    auto first = addSimCamera(rampConfig("KWBP012010001", 1));
    auto second = addSimCamera(rampConfig("KWBP012010002", 1));
    TrevokDriverCamera& a = makeCamera(QStringLiteral("KWBP01201XXXX"), 0, false, 1);
    TrevokDriverCamera& b = makeCamera(QStringLiteral("KWBP01201XXXX"), 0, false, 2);

    ASSERT_TRUE(a.connect().isOk());
    // Request count of the first device before b connects, to show that b never queries a device
    // that a already holds.
    const int askedBefore = first->requests().size();
    const USBResult result = b.connect();
    ASSERT_TRUE(result.isOk()) << text(result);
    EXPECT_EQ(first->requests().size(), askedBefore) << "the open device must not be touched again";
    EXPECT_TRUE(isOpen(*first));
    EXPECT_TRUE(isOpen(*second));

    // A third camera finds nothing left.
    TrevokDriverCamera& c = makeCamera(QStringLiteral("KWBP01201XXXX"), 0, false, 3);
    // With both devices held by a and b, the third camera fails with the same message as for an
    // absent camera.
    EXPECT_EQ(text(c.connect()), "Camera KWBP01201XXXX was not found or is already in use.");
    EXPECT_TRUE(isOpen(*first));
    EXPECT_TRUE(isOpen(*second));
}

TEST_F(CameraConnectTest, UnsupportedFirmwareIsRefusedAndTheDeviceClosed)
{
    SimCameraConfig config = rampConfig("KWBP018010001", 7);
    // rampConfig's minor of 3 is overridden so that the refused version reads "7.1".
    config.firmwareMinor = 1;
    auto device = addSimCamera(config);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"));

    const USBResult result = camera.connect();
    EXPECT_FALSE(result.isOk());
    EXPECT_EQ(result.code(), 2);
    EXPECT_EQ(text(result), "Camera KWBP018010001: Unsupported firmware version \"7.1\".");
    // The version is only known after asking the device, so it is asked and then closed.
    EXPECT_TRUE(wasAsked(*device));
    EXPECT_FALSE(isOpen(*device));
}

TEST_F(CameraConnectTest, UndecodableReportedSerialIsRefusedAndTheDeviceClosed)
{
    auto device = addSimCamera(rampConfig("KWBP012010001", 1));
    device->bootloader().setSerialNumber(QStringLiteral("garbage"));
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));

    const USBResult result = camera.connect();
    EXPECT_FALSE(result.isOk());
    EXPECT_EQ(result.code(), 2);
    EXPECT_EQ(text(result), "Camera KWBP012010001: Invalid serial number \"garbage\" downloaded.");
    EXPECT_FALSE(isOpen(*device));
}

TEST_F(CameraConnectTest, FailedBootloaderReadIsReportedWithTheCameraAndTheDeviceClosed)
{
    auto device = addSimCamera(rampConfig("KWBP012010001", 1));
    // With this page end, the bootloader read yields data that the camera rejects as corrupt.
    device->bootloader().setPageEnd(0x00, 0x00);
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));

    const USBResult result = camera.connect();
    EXPECT_FALSE(result.isOk());
    EXPECT_EQ(result.code(), 2);
    EXPECT_EQ(text(result), "Camera KWBP012010001: Data from device is corrupt");
    EXPECT_FALSE(isOpen(*device));
}

// Malformed, short and unsupported serials fail with code 2 on their text alone. The matching
// wildcard comes last, so the earlier "not asked" checks run before any request reaches the
// device.
TEST_F(CameraConnectTest, ScriptSerialsAreJudgedBeforeAnyDeviceIsTouched)
{
    struct Case
    {
        const char* serial;
        const char* message;
    };
    const Case cases[] = {
        {"nonsense", "Invalid serial number specified for camera in script file."},
        {"KWBP0180100", "Invalid serial number specified for camera in script file."},
        {"KWAP006010001", "Camera KWAP006010001 has an unsupported serial number."},
        {"KWBP007030001", "Camera KWBP007030001 has an unsupported serial number."},
        {"KWBP01801XXXX", nullptr}, // the device that is there: found
    };
    auto device = addSimCamera(rampConfig("KWBP018010001", 8));
    for (const Case& c : cases) {
        TrevokDriverCamera& camera = makeCamera(QString::fromLatin1(c.serial));
        const USBResult result = camera.connect();
        if (!c.message) {
            EXPECT_TRUE(result.isOk()) << c.serial << ": " << text(result);
            continue;
        }
        EXPECT_EQ(result.code(), 2) << c.serial;
        EXPECT_EQ(text(result), c.message) << c.serial;
        EXPECT_FALSE(wasAsked(*device)) << c.serial;
    }
}

TEST_F(CameraConnectTest, CameraNotOnTheBusIsNotFound)
{
    // Neither device matches: one is another model and the other has another serial of model 012.
    addSimCamera(rampConfig("KWBP018010001", 8));
    addSimCamera(rampConfig("KWBP012010002", 1));
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP012010001"));

    const USBResult result = camera.connect();
    EXPECT_EQ(result.code(), 2);
    EXPECT_EQ(text(result), "Camera KWBP012010001 was not found or is already in use.");
    // Devices that were probed and rejected must all be left closed.
    for (const auto& device : m_simCameras)
        EXPECT_FALSE(isOpen(*device));
}

TEST_F(CameraConnectTest, BinningOutsideZeroToTwoIsRefusedBeforeAnyDeviceIsTouched)
{
    auto device = addSimCamera(rampConfig("KWBP018010001", 8));
    // Both negative values and values above 2 are refused before any device is opened or asked.
    for (int binning : {3, 4, 100, -1}) {
        TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"), binning);
        const USBResult result = camera.connect();
        EXPECT_EQ(result.code(), 2);
        EXPECT_EQ(text(result), QStringLiteral("Camera KWBP018010001: Binning %1 is not supported; it must be 0, 1 or 2.")
                                    .arg(binning)
                                    .toStdString());
        EXPECT_FALSE(wasAsked(*device));
        EXPECT_FALSE(isOpen(*device));
    }
    // Binning 2 connects to the same device, which shows that the refused attempts left it usable.
    TrevokDriverCamera& camera = makeCamera(QStringLiteral("KWBP018010001"), 2);
    EXPECT_TRUE(camera.connect().isOk());
}
