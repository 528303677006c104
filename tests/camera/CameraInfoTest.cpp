/*
 * Checks that TrevokDriverCameraInfo turns a USB model pair, a firmware version and a sensor
 * configuration into one camera's properties: sizes, header length, modes, clock values, limits
 * and flags. Most tests walk a table, build one Info per row and compare each getter with the row,
 * with SCOPED_TRACE naming the row on failure. Static helpers for binning, firmware support, model
 * predicates and block transfer are checked without an instance. The block size test changes the
 * shared TrevokDriverUSBSettings singleton, so it saves and restores the configured size.
 */
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverSensorConfiguration.h"
#include "TrevokDriverUSBSettings.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>

namespace {

using Configuration = TrevokDriverSensorConfiguration;
using Info = TrevokDriverCameraInfo;

// Models whose pixel count does not follow the sensor (5, 11, 12, 13, 20) get 512 sensor pixels
// here and still report their own fixed count.
Configuration sensor(int pixelCount, int flags, int sensorType = 0)
{
    Configuration configuration;
    configuration.set(Configuration::SensorType, sensorType);
    configuration.set(Configuration::PixelCount, pixelCount);
    configuration.set(Configuration::SensorFlags, flags);
    return configuration;
}

// QSet has no defined order, so its values are sorted before being compared with the ascending
// QList literals in the tables.
QList<int> sorted(const QSet<int>& set)
{
    QList<int> list = set.values();
    std::sort(list.begin(), list.end());
    return list;
}

// One row of DescribesEachModel; field order matches the column header of the table, and firmware
// minor is always 0.
struct InfoCase
{
    const char* name;
    USBModelPair model;
    int firmwareMajor;
    int sensorPixels;
    int sensorFlags;
    int pixelCount;
    int dataSize;
    bool longHeader;
    bool compressed;
    bool halfBinning;
    bool alternateStop;
    QList<int> integrationModes;
    QList<int> clockKeys;
    double clock1;
    int limitA;
    int maximumValue;
    bool flagSensor2;
    bool flagNotSensor4;
    bool flagD;
};

TEST(CameraInfo, DescribesEachModel)
{
    // In every row dataSize is two bytes per pixel plus the header: 2048 pixels give 4100 with the
    // 4-byte header and 4104 with the 8-byte one. The two rows whose flags lack bit 1 (6 and 4)
    // list only clock key 1 and integration mode 1.
    const InfoCase cases[] = {
        // name              model    fw  SC px SC fl  px    size  long   compr  half   alt    modes   clocks   clk1  limA  max    fl2    !fl4   flD
        {"5/1", {5, 1}, 2, 512, 7, 1024, 2052, false, false, false, false, {1}, {0, 1}, 0.05, 1000, 65535, false, false, false},
        {"11/1", {11, 1}, 3, 512, 7, 2048, 4100, false, false, false, false, {0}, {0, 1}, 0.05, 1000, 65535, false, false, false},
        {"12/1", {12, 1}, 1, 512, 7, 2048, 4100, false, false, false, false, {1}, {0, 1}, 0.05, 1000, 65535, false, false, false},
        {"13/1", {13, 1}, 2, 512, 7, 2048, 4100, false, false, false, false, {0}, {0, 1}, 0.05, 1000, 65535, false, false, false},
        {"18/1 fw4", {18, 1}, 4, 2048, 1, 2048, 4104, true, false, false, false, {0, 1}, {0, 1}, 0.2, 1300, 65535, false, true, true},
        {"18/1 fw5", {18, 1}, 5, 2048, 1, 2048, 4104, true, true, false, false, {0, 1}, {0, 1}, 0.2, 1300, 65535, false, true, true},
        {"18/1 fw6 no flag 1", {18, 1}, 6, 1024, 6, 1024, 2056, true, true, true, false, {1}, {1}, 0.2, 1300, 65535, true, false, true},
        {"18/1 fw8", {18, 1}, 8, 2048, 5, 2048, 4104, true, true, true, true, {0, 1}, {0, 1}, 0.2, 1300, 65535, false, false, true},
        {"18/2 fw9", {18, 2}, 9, 512, 3, 512, 1032, true, true, true, true, {0, 1}, {0, 1}, 0.2, 1300, 65535, true, true, true},
        {"20/1", {20, 1}, 1, 512, 7, 2048, 4100, false, false, false, false, {0}, {0, 1}, 0.05, 50, 4095, false, false, false},
        {"24/1", {24, 1}, 1, 1024, 7, 1024, 2052, false, false, false, false, {0}, {0, 1}, 0.25, 1200, 65535, false, false, false},
        {"33/1", {33, 1}, 1, 2048, 4, 2048, 4104, true, true, true, true, {1}, {1}, 0.2, 1300, 65535, false, true, false},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only firmware major varies between rows; the sensor type is 0 for all of them.
        const Info info(c.model, {c.firmwareMajor, 0}, sensor(c.sensorPixels, c.sensorFlags));
        ASSERT_TRUE(info.isValid());
        EXPECT_EQ(info.pixelCount(), c.pixelCount);
        EXPECT_EQ(info.dataSize(), c.dataSize);
        EXPECT_EQ(info.longHeader(), c.longHeader);
        EXPECT_EQ(info.headerLength(), c.longHeader ? 8 : 4);
        EXPECT_EQ(info.compressed(), c.compressed);
        EXPECT_EQ(info.halfBinning(), c.halfBinning);
        EXPECT_EQ(info.alternateStop(), c.alternateStop);
        EXPECT_EQ(sorted(info.integrationModes()), c.integrationModes);
        EXPECT_EQ(info.clockTable().keys(), c.clockKeys);
        // Key 1 is in every row's clock table, so its value can be compared for each model.
        EXPECT_DOUBLE_EQ(info.clockValue(1), c.clock1);
        EXPECT_EQ(info.limitA(), c.limitA);
        EXPECT_EQ(info.maximumValue(), c.maximumValue);
        EXPECT_EQ(info.flagSensor2(), c.flagSensor2);
        EXPECT_EQ(info.flagNotSensor4(), c.flagNotSensor4);
        EXPECT_EQ(info.flagD(), c.flagD);
    }
}

TEST(CameraInfo, ModelConstantsAndClockValues)
{
    // Models 5, 12 and 20 are built with an empty configuration, so these values do not depend on
    // the sensor; a missing clock key, like speed 2 on model 5, gives 0.0.
    const Info model5({5, 1}, {2, 0}, Configuration());
    EXPECT_DOUBLE_EQ(model5.constantA(), 2500.0);
    EXPECT_DOUBLE_EQ(model5.constantB(), 0.0);
    EXPECT_DOUBLE_EQ(model5.clockValue(0), 0.1);
    EXPECT_DOUBLE_EQ(model5.clockValue(2), 0.0);
    const Info model12({12, 1}, {1, 0}, Configuration());
    EXPECT_DOUBLE_EQ(model12.constantB(), 9.3);
    EXPECT_DOUBLE_EQ(Info({20, 1}, {1, 0}, Configuration()).constantA(), 2000.0);
    const Info model24({24, 1}, {1, 0}, sensor(1024, 1));
    EXPECT_DOUBLE_EQ(model24.constantA(), 3000.0);
    EXPECT_DOUBLE_EQ(model24.clockValue(0), 0.25);
    // Without flag 1, models 18 and 33 have no clock value for speed 0.
    EXPECT_DOUBLE_EQ(Info({33, 1}, {1, 0}, sensor(1024, 0)).clockValue(0), 0.0);
    EXPECT_DOUBLE_EQ(Info({33, 1}, {1, 0}, sensor(1024, 1)).clockValue(0), 0.2);
}

// Binning b halves the full pixel count b times: 2048 becomes 1024 and then 512, and model 5,
// fixed at 1024 pixels, drops to 256 at binning 2.
TEST(CameraInfo, PixelCountsPerBinning)
{
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        int binning;
        int pixelCount;
        int streamed;
    };
    // Models marked halfBinning in the first table (18/1 from firmware 6, 33) stream half the full
    // count at binning 1 or 2; 18/1 firmware 5, 5/1 and 24/1 keep streaming the full count and
    // only pixelCount shrinks.
    const Case cases[] = {
        {{18, 1}, 5, 0, 2048, 2048}, {{18, 1}, 5, 1, 1024, 2048}, {{18, 1}, 5, 2, 512, 2048},
        {{18, 1}, 6, 0, 2048, 2048}, {{18, 1}, 6, 1, 1024, 1024}, {{18, 1}, 6, 2, 512, 1024},
        {{33, 1}, 1, 2, 512, 1024},  {{5, 1}, 2, 2, 256, 1024},   {{24, 1}, 1, 1, 1024, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << " fw" << c.firmwareMajor << " binning " << c.binning);
        const Info info(c.model, {c.firmwareMajor, 0}, sensor(2048, 1));
        EXPECT_EQ(info.pixelCount(c.binning), c.pixelCount);
        EXPECT_EQ(info.streamedPixelCount(c.binning), c.streamed);
    }
}

// Model 24 takes its pixel count from the sensor: an empty configuration gives 1 pixel, and
// dataSize 6 is again 2 × 1 plus the 4-byte header.
TEST(CameraInfo, RebuiltFromTheSensorConfiguration)
{
    const Info before({24, 1}, {1, 0}, Configuration());
    EXPECT_EQ(before.pixelCount(), 1);
    EXPECT_EQ(before.dataSize(), 6);
    const Info after({24, 1}, {1, 0}, sensor(1024, 1));
    EXPECT_EQ(after.pixelCount(), 1024);
    EXPECT_EQ(after.dataSize(), 2052);
}

// Construction from a non-camera type still succeeds but marks the record invalid; a
// default-constructed Info is invalid too.
TEST(CameraInfo, UnknownModelTypeIsNotValid)
{
    for (const USBModelPair model : {USBModelPair{7, 3}, USBModelPair{6, 1}, USBModelPair{0, 0}}) {
        const Info info(model, {1, 0}, sensor(2048, 7));
        EXPECT_FALSE(info.isValid());
    }
    EXPECT_FALSE(Info().isValid());
}

#ifndef NDEBUG
// A getter on an invalid record aborts with an assertion naming m_isValid; the test is built only
// without NDEBUG, where such assertions are active.
TEST(CameraInfoDeathTest, QueryOfAnInvalidRecordIsAProgrammingError)
{
    EXPECT_DEATH(Info().pixelCount(), "m_isValid");
}
#endif

TEST(CameraInfoBinning, OnlyZeroToTwoAreSupported)
{
    for (int binning : {0, 1, 2}) {
        EXPECT_TRUE(Info::isSupportedBinning(binning));
        EXPECT_TRUE(Info::checkBinning(binning).isOk());
    }
    for (int binning : {-1, 3, 4, 100}) {
        EXPECT_FALSE(Info::isSupportedBinning(binning));
        const USBResult result = Info::checkBinning(binning);
        EXPECT_FALSE(result.isOk());
        // The result text names the rejected value.
        EXPECT_EQ(result.text(), QStringLiteral("Binning %1 is not supported; it must be 0, 1 or 2.").arg(binning));
    }
}

// Empty lists mean the model offers none of those modes; the frequency bounds are compared only
// when frequencySupported is set.
struct LimitCase
{
    USBModelPair model;
    int firmwareMajor;
    int integrationMinimum;
    int integrationMaximum;
    int averaging;
    QList<int> auxOut;
    QList<int> resolutions;
    QList<int> syncOut;
    QList<int> trigger;
    bool frequencySupported;
    double frequencyMinimum;
    double frequencyMaximum;
};

TEST(CameraLimits, FollowModelAndFirmware)
{
    const QList<int> none;
    const QList<int> aux = {0, 1, 2, 3, 4, 5};
    const QList<int> res = {0, 1, 2, 3};
    const QList<int> sync5 = {0, 1, 2, 3, 4};
    // Firmware moves limits within a model: 11 gains a 400000 maximum and a trigger frequency at
    // firmware 2 and sync-out modes 0 and 1 at 3, 13 rises from 50000 to 800000 at 2, and 18/1
    // gains resolutions at 5 and trigger mode 2 at 6.
    const LimitCase cases[] = {
        {{5, 1}, 2, 2, 5000, 15, none, none, {2}, {0, 1}, false, 0, 0},
        {{12, 1}, 1, 2, 5000, 8, none, none, {2}, {0, 1}, false, 0, 0},
        {{11, 1}, 1, 2, 5000, 8, none, none, {2}, {0, 1}, false, 0, 0},
        {{11, 1}, 2, 2, 400000, 8, none, none, {2}, {0, 1}, true, 2.4, 4000},
        {{11, 1}, 3, 2, 400000, 8, none, none, {0, 1}, {0, 1}, true, 2.4, 4000},
        {{13, 1}, 1, 2, 50000, 8, none, none, {0, 2}, {0, 1, 2}, true, 2.4, 4000},
        {{13, 1}, 2, 2, 800000, 8, none, none, {0, 2}, {0, 1, 2}, true, 2.4, 4000},
        {{18, 1}, 4, 2, 400000, 8, aux, none, sync5, {0, 1}, true, 2.4, 4600},
        {{18, 1}, 5, 2, 400000, 8, aux, res, sync5, {0, 1}, true, 2.4, 4600},
        {{18, 1}, 6, 2, 400000, 8, aux, res, sync5, {0, 1, 2}, true, 2.4, 4600},
        {{18, 2}, 9, 2, 400000, 8, aux, res, sync5, {0, 1, 2}, true, 2.4, 4600},
        {{33, 1}, 1, 2, 1600000, 8, aux, res, sync5, {0, 1, 2}, true, 2.4, 4600},
        {{20, 1}, 1, 40, 250000, 0, none, none, {0, 2}, {0, 1}, true, 0.5, 50},
        {{24, 1}, 1, 30, 2000000, 0, none, none, {0, 2}, {0, 1}, true, 0.5, 100},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor);
        // Sensor type 1 gives models 18 and 33 a frequency maximum of 4600; the next test varies
        // the type.
        const Info info(c.model, {c.firmwareMajor, 0}, sensor(1024, 1, 1));
        const Info::IntegrationTimeRange time = info.integrationTimeRange();
        EXPECT_EQ(time.minimum, c.integrationMinimum);
        EXPECT_EQ(time.maximum, c.integrationMaximum);
        EXPECT_TRUE(time.supported);
        EXPECT_EQ(info.highestHardwareAveraging(), c.averaging);
        EXPECT_EQ(sorted(info.auxOutModes()), c.auxOut);
        EXPECT_EQ(sorted(info.resolutions()), c.resolutions);
        EXPECT_EQ(sorted(info.syncOutModes()), c.syncOut);
        EXPECT_EQ(sorted(info.triggerModes()), c.trigger);
        const Info::FrequencyRange frequency = info.internalTriggerFrequencyRange();
        EXPECT_EQ(frequency.supported, c.frequencySupported);
        if (c.frequencySupported) {
            EXPECT_DOUBLE_EQ(frequency.minimum, c.frequencyMinimum);
            EXPECT_DOUBLE_EQ(frequency.maximum, c.frequencyMaximum);
        }
    }
}

TEST(CameraLimits, FrequencyOfModels18And33FollowsTheSensorType)
{
    // Each pair is sensor type and expected maximum: types 3, 5 and 6 allow 9000, type 4 allows
    // 2300, and types 0 and 1 give 4600, alike for all three models.
    const std::pair<int, double> cases[] = {{3, 9000}, {5, 9000}, {6, 9000}, {4, 2300}, {1, 4600}, {0, 4600}};
    for (const USBModelPair model : {USBModelPair{18, 1}, USBModelPair{18, 2}, USBModelPair{33, 1}}) {
        for (const auto& c : cases) {
            // Model 33 supports only firmware 1, while 8 is supported by both model 18 variants.
            const Info info(model, {model.type == 33 ? 1 : 8, 0}, sensor(1024, 1, c.first));
            EXPECT_DOUBLE_EQ(info.internalTriggerFrequencyRange().maximum, c.second)
                << model.type << "/" << model.variant << " sensor " << c.first;
        }
    }
}

TEST(CameraModels, SupportedFirmwarePerModel)
{
    struct Case
    {
        USBModelPair model;
        QList<int> majors;
    };
    const Case cases[] = {
        {{5, 1}, {2}},          {{11, 1}, {1, 2, 3}},          {{12, 1}, {1}},   {{13, 1}, {1, 2}},
        {{18, 1}, {2, 3, 4, 5, 6, 8}}, {{18, 2}, {6, 7, 8, 9}}, {{20, 1}, {1}},   {{24, 1}, {1}},
        {{33, 1}, {1}},         {{6, 1}, {}},                  {{18, 3}, {}},    {{7, 3}, {}},
    };
    for (const Case& c : cases) {
        // Looping over every major from 0 to 12 also checks that each unlisted major is rejected;
        // 6/1, 18/3 and 7/3 support none.
        for (int major = 0; major <= 12; ++major) {
            EXPECT_EQ(Info::isSupportedFirmware(c.model, major), c.majors.contains(major))
                << c.model.type << "/" << c.model.variant << " fw" << major;
        }
    }
}

// Model 6/1 is not a camera type, yet storesCalibrationInFlash still answers true for it: the
// predicates are independent of one another.
TEST(CameraModels, Predicates)
{
    struct Case
    {
        USBModelPair model;
        bool camera;
        bool readsSensor;
        bool flashCalibration;
        bool testMode;
    };
    const Case cases[] = {
        {{5, 1}, true, false, true, false},   {{11, 1}, true, false, true, false},
        {{12, 1}, true, false, true, false},  {{13, 1}, true, false, true, false},
        {{18, 1}, true, true, false, true},   {{18, 2}, true, true, false, true},
        {{33, 1}, true, true, false, true},   {{20, 1}, true, true, false, false},
        {{24, 1}, true, true, false, false},  {{6, 1}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant);
        EXPECT_EQ(Info::isCameraModelType(c.model.type), c.camera);
        EXPECT_EQ(Info::readsSensorConfiguration(c.model), c.readsSensor);
        EXPECT_EQ(Info::storesCalibrationInFlash(c.model), c.flashCalibration);
        EXPECT_EQ(Info::hasTestMode(c.model), c.testMode);
    }
}

// Which models stream in blocks, which are told the block size, and how large it is.
struct ModelCase
{
    USBModelPair model;
    USBFirmwareVersion firmware;
    bool usesBlocks;
    bool announces;
};

// Lets googletest print a parameter as model and firmware in failure messages instead of raw
// bytes.
void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << "model " << c.model.type << "/" << c.model.variant << " firmware " << c.firmware.major << "."
         << c.firmware.minor;
}

class ModelRulesTest : public testing::TestWithParam<ModelCase>
{
};

// Both model 18 variants use block transfer and 18/3 does not; on 18/1 announcing the size needs
// firmware 5 or later, while 18/2 announces even at firmware 1.
TEST_P(ModelRulesTest, DecideBlockTransfer)
{
    const ModelCase& c = GetParam();
    EXPECT_EQ(TrevokDriverCameraInfo::usesBlockTransfer(c.model), c.usesBlocks);
    EXPECT_EQ(TrevokDriverCameraInfo::announcesBlockSize(c.model, c.firmware), c.announces);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelRulesTest,
                         testing::Values(ModelCase{{18, 1}, {4, 9}, true, false},
                                         ModelCase{{18, 1}, {5, 0}, true, true},
                                         ModelCase{{18, 1}, {6, 2}, true, true},
                                         ModelCase{{18, 2}, {1, 0}, true, true},
                                         ModelCase{{18, 2}, {7, 0}, true, true},
                                         ModelCase{{5, 1}, {5, 0}, false, false},
                                         ModelCase{{12, 1}, {9, 0}, false, false},
                                         ModelCase{{18, 3}, {5, 0}, false, false},
                                         ModelCase{{6, 1}, {1, 0}, false, false}));

// EXPECT rather than ASSERT keeps the restore at the end reached even when a check fails, so other
// tests see the original size.
TEST(BlockSizeFor, OldFirmwareGetsTheLegacyBlockWhateverIsConfigured)
{
    TrevokDriverUSBSettings& settings = TrevokDriverUSBSettings::instance();
    const int saved = settings.blockSize();
    settings.setBlockSize(12345);

    // Firmware major below 5 gets the fixed 65280 on both variants, ignoring the configured 12345;
    // from major 5 the configured size is used.
    EXPECT_EQ(TrevokDriverCameraInfo::blockSize({18, 1}, {4, 7}), 65280);
    EXPECT_EQ(TrevokDriverCameraInfo::blockSize({18, 2}, {4, 0}), 65280);
    EXPECT_EQ(TrevokDriverCameraInfo::blockSize({18, 1}, {5, 0}), 12345);
    EXPECT_EQ(TrevokDriverCameraInfo::blockSize({18, 2}, {5, 3}), 12345);

    settings.setBlockSize(saved);
}

} // namespace
