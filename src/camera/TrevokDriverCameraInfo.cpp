/*
 * Builds a camera's capability record from static tables and answers model-level questions. The
 * constructor finds the model type's row in s_types and copies or derives each column:
 * firmware-dependent capabilities compare the firmware major with a per-type threshold, and pixel
 * count and several flags come from the sensor configuration. Setter limits are looked up on each
 * call from Rule tables keyed by model pair and an inclusive firmware-major range, where the first
 * match wins and otherwise a fallback applies. Mode sets are stored as 32-bit masks and become
 * QSets on request.
 */
#include "TrevokDriverCameraInfo.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverSensorConfiguration.h"
#include "TrevokDriverUSBSettings.h"

#include <initializer_list>
#include <limits>

namespace {

using Configuration = TrevokDriverSensorConfiguration;

// As a rule's upper bound, Newest makes the firmware range open-ended.
constexpr int Newest = std::numeric_limits<int>::max();
// Firmware thresholds: a capability present from this major on.
constexpr int Always = 0;
// As a threshold, Never is reached by no firmware major below the int maximum, so the capability
// stays off.
constexpr int Never = Newest;
// Pixel count taken from the sensor configuration.
constexpr int FromSensor = 0;

// How a type sets a flag: never, only when the sensor configuration lacks the flag, or always.
enum class Derived { No, FromSensor, Yes };

// What a model type is, per the columns of the camera information.
struct TypeRow
{
    int type;
    // FromSensor (0) means the pixel count is read from the sensor configuration.
    int pixelCount;
    // 4 or 8 bytes; 8 sets the long-header flag, and it is added to the record size.
    int headerLength;
    double constantA;
    double constantB;
    double clock0;
    double clock1;
    // When true, clock entry 0 is inserted only if the sensor configuration has Flag1.
    bool clock0NeedsFlag1;
    int limitA;
    int maximumValue;
    // Firmware majors from which a type streams compressed records, combines pixel pairs and uses
    // the alternate stop.
    int compressedFrom;
    int halfBinningFrom;
    int alternateStopFrom;
    int integrationMode;
    // When true, integration mode 0 is added if the sensor configuration has Flag1.
    bool mode0WithFlag1;
    // When true, flagSensor2 still needs Flag2 in the sensor configuration.
    bool flagSensor2FromSensor;
    Derived flagNotSensor4;
    bool flagD;
};

// findType returns the first row with a matching type, so types must be unique. Example: type 18
// with firmware major 5 is compressed (from 5) but has no half binning (from 6) and no alternate
// stop (from 8).
const TypeRow s_types[] = {
    // type pixels hdr  constA  constB clk0  clk1  clk0?  limA  max    compr  halfB  altStop mode mode0? fl2    notFl4           flagD
    {5,  1024,       4, 2500.0, 0.0,   0.1,  0.05, false, 1000, 65535, Never, Never, Never,  1,   false, false, Derived::No,         false},
    {11, 2048,       4, 2500.0, 9.3,   0.1,  0.05, false, 1000, 65535, Never, Never, Never,  0,   false, false, Derived::No,         false},
    {12, 2048,       4, 2500.0, 9.3,   0.1,  0.05, false, 1000, 65535, Never, Never, Never,  1,   false, false, Derived::No,         false},
    {13, 2048,       4, 2500.0, 9.3,   0.1,  0.05, false, 1000, 65535, Never, Never, Never,  0,   false, false, Derived::No,         false},
    {18, FromSensor, 8, 0.0,    0.0,   0.2,  0.2,  true,  1300, 65535, 5,     6,     8,      1,   true,  true,  Derived::FromSensor, true},
    {20, 2048,       4, 2000.0, 0.0,   0.1,  0.05, false, 50,   4095,  Never, Never, Never,  0,   false, false, Derived::No,         false},
    {24, FromSensor, 4, 3000.0, 0.0,   0.25, 0.25, false, 1200, 65535, Never, Never, Never,  0,   false, false, Derived::No,         false},
    {33, FromSensor, 8, 0.0,    0.0,   0.2,  0.2,  true,  1300, 65535, Always, Always, Always, 1,  true,  true,  Derived::Yes,        false},
};

// An unknown type gives nullptr, which leaves the record invalid.
const TypeRow* findType(int type)
{
    for (const TypeRow& row : s_types) {
        if (row.type == type)
            return &row;
    }
    return nullptr;
}

// Sets of small numbers (modes, firmware majors) as bit masks: bit m stands
// for m.
constexpr quint32 modes(std::initializer_list<int> list)
{
    // Example: modes({0, 2}) sets bits 0 and 2, giving 5. Members must lie in 0..31.
    quint32 mask = 0;
    for (int mode : list)
        mask |= 1u << mode;
    return mask;
}

QSet<int> modeSet(quint32 mask)
{
    QSet<int> set;
    // Tests all 32 bits, so the set holds exactly the mask's members.
    for (int mode = 0; mode < 32; ++mode) {
        if (mask & (1u << mode))
            set.insert(mode);
    }
    return set;
}

// A value that applies to a model pair for firmware majors fromMajor..toMajor.
// Rule tables are searched in order; the first match wins, and a model that
// no rule matches gets the table's fallback.
template <class Value>
struct Rule
{
    USBModelPair model;
    int fromMajor;
    int toMajor;
    Value value;
};

template <class Value, size_t Size>
const Value& lookup(const Rule<Value> (&rules)[Size], const Value& fallback, const USBModelPair& model, int major)
{
    // The returned reference points into the table or at the fallback object, so callers can
    // detect a fallback by address.
    for (const Rule<Value>& rule : rules) {
        // Example: model {13, 1} with major 1 matches the 0..1 rule (2..50000); major 2 matches
        // the next (2..800000); {11, 1} with major 1 matches nothing and gets
        // s_otherIntegrationTimes.
        if (rule.model == model && major >= rule.fromMajor && major <= rule.toMajor)
            return rule.value;
    }
    return fallback;
}

struct TimeRange
{
    int minimum;
    int maximum;
};

const Rule<TimeRange> s_integrationTimes[] = {
    {{11, 1}, 2, Newest, {2, 400000}},
    {{18, 1}, 0, Newest, {2, 400000}},
    {{18, 2}, 0, Newest, {2, 400000}},
    {{33, 1}, 0, Newest, {2, 1600000}},
    {{20, 1}, 0, Newest, {40, 250000}},
    {{24, 1}, 0, Newest, {30, 2000000}},
    {{13, 1}, 0, 1, {2, 50000}},
    {{13, 1}, 2, Newest, {2, 800000}},
};
// Fallback for any model pair and major that no integration-time rule covers.
const TimeRange s_otherIntegrationTimes = {2, 5000};

// Highest hardware-averaging value by model type.
struct AveragingRow
{
    int type;
    int highest;
};

// A type not listed gets 0 from highestHardwareAveraging.
const AveragingRow s_hardwareAveraging[] = {
    {5, 15}, {11, 8}, {12, 8}, {13, 8}, {18, 8}, {33, 8}, {20, 0}, {24, 0},
};

const Rule<quint32> s_auxOutModes[] = {
    {{18, 1}, 0, Newest, modes({0, 1, 2, 3, 4, 5})},
    {{18, 2}, 0, Newest, modes({0, 1, 2, 3, 4, 5})},
    {{33, 1}, 0, Newest, modes({0, 1, 2, 3, 4, 5})},
};

const Rule<quint32> s_resolutions[] = {
    {{18, 1}, 5, Newest, modes({0, 1, 2, 3})},
    {{18, 2}, 5, Newest, modes({0, 1, 2, 3})},
    {{33, 1}, 0, Newest, modes({0, 1, 2, 3})},
};

// Type 11 changes sync-out modes at firmware 3: {2} up to major 2, then {0, 1}.
const Rule<quint32> s_syncOutModes[] = {
    {{5, 1}, 0, Newest, modes({2})},
    {{12, 1}, 0, Newest, modes({2})},
    {{11, 1}, 0, 2, modes({2})},
    {{11, 1}, 3, Newest, modes({0, 1})},
    {{13, 1}, 0, Newest, modes({0, 2})},
    {{20, 1}, 0, Newest, modes({0, 2})},
    {{24, 1}, 0, Newest, modes({0, 2})},
    {{18, 1}, 0, Newest, modes({0, 1, 2, 3, 4})},
    {{18, 2}, 0, Newest, modes({0, 1, 2, 3, 4})},
    {{33, 1}, 0, Newest, modes({0, 1, 2, 3, 4})},
};

// Type 18 gets these modes only from firmware 6; earlier majors and unlisted models fall back to
// {0, 1}.
const Rule<quint32> s_triggerModes[] = {
    {{13, 1}, 0, Newest, modes({0, 1, 2})},
    {{18, 1}, 6, Newest, modes({0, 1, 2})},
    {{18, 2}, 6, Newest, modes({0, 1, 2})},
    {{33, 1}, 0, Newest, modes({0, 1, 2})},
};
const quint32 s_otherTriggerModes = modes({0, 1});

// Empty mask: the fallback for aux-out modes, resolutions and sync-out modes.
const quint32 s_noModes = 0;

// Internal trigger frequency; a maximum of SensorDependent is looked up by
// the sensor type.
constexpr double SensorDependent = -1.0;

struct FrequencyLimits
{
    double minimum;
    double maximum;
};

const Rule<FrequencyLimits> s_frequencies[] = {
    {{11, 1}, 2, Newest, {2.4, 4000.0}},
    {{13, 1}, 0, Newest, {2.4, 4000.0}},
    {{18, 1}, 0, Newest, {2.4, SensorDependent}},
    {{18, 2}, 0, Newest, {2.4, SensorDependent}},
    {{33, 1}, 0, Newest, {2.4, SensorDependent}},
    {{20, 1}, 0, Newest, {0.5, 50.0}},
    {{24, 1}, 0, Newest, {0.5, 100.0}},
};
// Returned by address for unmatched models, so the caller reports the frequency range as
// unsupported.
const FrequencyLimits s_unsupportedFrequency = {0.0, 0.0};

struct SensorFrequency
{
    int sensorType;
    double maximum;
};

// Sensor types 3, 5 and 6 allow 9000, type 4 allows 2300, and any other type gets
// s_otherSensorFrequency.
const SensorFrequency s_sensorFrequencies[] = {{3, 9000.0}, {5, 9000.0}, {6, 9000.0}, {4, 2300.0}};
constexpr double s_otherSensorFrequency = 4600.0;

// Firmware majors that the library supports per camera model.
struct FirmwareRow
{
    USBModelPair model;
    quint32 majors;
};

// Example: type 18 variant 1 supports majors 2 to 6 and 8, but not 7.
const FirmwareRow s_firmware[] = {
    {{5, 1}, modes({2})},
    {{11, 1}, modes({1, 2, 3})},
    {{12, 1}, modes({1})},
    {{13, 1}, modes({1, 2})},
    {{18, 1}, modes({2, 3, 4, 5, 6, 8})},
    {{18, 2}, modes({6, 7, 8, 9})},
    {{20, 1}, modes({1})},
    {{24, 1}, modes({1})},
    {{33, 1}, modes({1})},
};

const USBModelPair s_sensorReportingModels[] = {{18, 1}, {18, 2}, {33, 1}, {20, 1}, {24, 1}};
const USBModelPair s_testModeModels[] = {{18, 1}, {18, 2}, {33, 1}};

template <size_t Size>
bool listed(const USBModelPair (&models)[Size], const USBModelPair& model)
{
    for (const USBModelPair& entry : models) {
        if (entry == model)
            return true;
    }
    return false;
}

} // namespace

// The invalid default record still has a two-entry clock table.
TrevokDriverCameraInfo::TrevokDriverCameraInfo()
{
    m_clockTable.insert(0, 0.1);
    m_clockTable.insert(1, 0.05);
}

// Delegating to the default constructor means an unknown type keeps every default, with only
// model, firmware and sensor type set.
TrevokDriverCameraInfo::TrevokDriverCameraInfo(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                               const TrevokDriverSensorConfiguration& sensorConfiguration)
    : TrevokDriverCameraInfo()
{
    m_model = model;
    m_firmware = firmware;
    m_sensorType = sensorConfiguration.readInt(Configuration::SensorType);

    const TypeRow* row = findType(model.type);
    if (!row)
        return;
    const int major = firmware.major;
    const bool flag1 = sensorConfiguration.hasFlag(Configuration::Flag1);

    m_isValid = true;
    // A FromSensor type takes whatever pixel count the sensor configuration reports.
    m_pixelCount = row->pixelCount == FromSensor ? sensorConfiguration.readInt(Configuration::PixelCount)
                                                 : row->pixelCount;
    m_longHeader = row->headerLength == 8;
    // Example: 2048 pixels with a 4-byte header give 2 * 2048 + 4 = 4100 bytes.
    m_dataSize = 2 * m_pixelCount + row->headerLength;
    m_constantA = row->constantA;
    m_constantB = row->constantB;
    // Clearing the default table means a type whose entry 0 needs Flag1 ends up with only entry 1
    // when Flag1 is absent.
    m_clockTable.clear();
    if (!row->clock0NeedsFlag1 || flag1)
        m_clockTable.insert(0, row->clock0);
    m_clockTable.insert(1, row->clock1);
    m_limitA = row->limitA;
    m_maximumValue = row->maximumValue;
    // Example: type 33 uses Always (0), so any non-negative major enables all three; types with
    // Never enable none.
    m_compressed = major >= row->compressedFrom;
    m_halfBinning = major >= row->halfBinningFrom;
    m_alternateStop = major >= row->alternateStopFrom;
    m_integrationModes.insert(row->integrationMode);
    if (row->mode0WithFlag1 && flag1)
        m_integrationModes.insert(0);
    m_flagSensor2 = row->flagSensor2FromSensor && sensorConfiguration.hasFlag(Configuration::Flag2);
    const bool lacksFlag4 = !sensorConfiguration.hasFlag(Configuration::Flag4);
    // Derived::FromSensor sets the flag only when the sensor configuration lacks Flag4;
    // Derived::No never sets it.
    m_flagNotSensor4 = row->flagNotSensor4 == Derived::Yes || (row->flagNotSensor4 == Derived::FromSensor && lacksFlag4);
    m_flagD = row->flagD;
}

int TrevokDriverCameraInfo::dataSize() const
{
    TREVOK_ASSERT(m_isValid);
    return m_dataSize;
}

int TrevokDriverCameraInfo::pixelCount() const
{
    TREVOK_ASSERT(m_isValid);
    return m_pixelCount;
}

int TrevokDriverCameraInfo::pixelCount(int binning) const
{
    TREVOK_ASSERT(m_isValid);
    TREVOK_ASSERT(isSupportedBinning(binning));
    if (!isSupportedBinning(binning))
        return 0;
    // Example: 2048 pixels give 2048, 1024 or 512 for binning 0, 1 or 2. An unsupported binning
    // returns 0 if the assertion lets execution continue.
    return m_pixelCount >> binning;
}

int TrevokDriverCameraInfo::streamedPixelCount(int binning) const
{
    TREVOK_ASSERT(m_isValid);
    TREVOK_ASSERT(isSupportedBinning(binning));
    if (!isSupportedBinning(binning))
        return 0;
    // With half binning the camera already combines pairs, so binning 1 and 2 both stream half the
    // pixels (1024 of 2048), and the rest is binned in software.
    return (m_halfBinning && binning > 0) ? m_pixelCount >> 1 : m_pixelCount;
}

bool TrevokDriverCameraInfo::longHeader() const
{
    TREVOK_ASSERT(m_isValid);
    return m_longHeader;
}

int TrevokDriverCameraInfo::headerLength() const
{
    // Goes through longHeader, so it also asserts a valid record.
    return longHeader() ? 8 : 4;
}

bool TrevokDriverCameraInfo::compressed() const
{
    TREVOK_ASSERT(m_isValid);
    return m_compressed;
}

bool TrevokDriverCameraInfo::halfBinning() const
{
    TREVOK_ASSERT(m_isValid);
    return m_halfBinning;
}

bool TrevokDriverCameraInfo::alternateStop() const
{
    TREVOK_ASSERT(m_isValid);
    return m_alternateStop;
}

QSet<int> TrevokDriverCameraInfo::integrationModes() const
{
    TREVOK_ASSERT(m_isValid);
    return m_integrationModes;
}

const QMap<int, double>& TrevokDriverCameraInfo::clockTable() const
{
    TREVOK_ASSERT(m_isValid);
    return m_clockTable;
}

double TrevokDriverCameraInfo::clockValue(int scanClockSpeed) const
{
    TREVOK_ASSERT(m_isValid);
    // A speed with no entry gives 0.0, e.g. speed 0 on a type whose entry 0 needs a missing Flag1.
    return m_clockTable.value(scanClockSpeed, 0.0);
}

double TrevokDriverCameraInfo::constantA() const
{
    TREVOK_ASSERT(m_isValid);
    return m_constantA;
}

double TrevokDriverCameraInfo::constantB() const
{
    TREVOK_ASSERT(m_isValid);
    return m_constantB;
}

int TrevokDriverCameraInfo::limitA() const
{
    TREVOK_ASSERT(m_isValid);
    return m_limitA;
}

int TrevokDriverCameraInfo::maximumValue() const
{
    TREVOK_ASSERT(m_isValid);
    return m_maximumValue;
}

bool TrevokDriverCameraInfo::flagSensor2() const
{
    TREVOK_ASSERT(m_isValid);
    return m_flagSensor2;
}

bool TrevokDriverCameraInfo::flagNotSensor4() const
{
    TREVOK_ASSERT(m_isValid);
    return m_flagNotSensor4;
}

bool TrevokDriverCameraInfo::flagD() const
{
    TREVOK_ASSERT(m_isValid);
    return m_flagD;
}

TrevokDriverCameraInfo::IntegrationTimeRange TrevokDriverCameraInfo::integrationTimeRange() const
{
    const TimeRange& range = lookup(s_integrationTimes, s_otherIntegrationTimes, m_model, m_firmware.major);
    // Always reported as supported, even when the 2..5000 fallback applies.
    return {range.minimum, range.maximum, true};
}

int TrevokDriverCameraInfo::highestHardwareAveraging() const
{
    for (const AveragingRow& row : s_hardwareAveraging) {
        if (row.type == m_model.type)
            return row.highest;
    }
    return 0;
}

QSet<int> TrevokDriverCameraInfo::auxOutModes() const
{
    return modeSet(lookup(s_auxOutModes, s_noModes, m_model, m_firmware.major));
}

QSet<int> TrevokDriverCameraInfo::resolutions() const
{
    return modeSet(lookup(s_resolutions, s_noModes, m_model, m_firmware.major));
}

QSet<int> TrevokDriverCameraInfo::syncOutModes() const
{
    return modeSet(lookup(s_syncOutModes, s_noModes, m_model, m_firmware.major));
}

QSet<int> TrevokDriverCameraInfo::triggerModes() const
{
    return modeSet(lookup(s_triggerModes, s_otherTriggerModes, m_model, m_firmware.major));
}

TrevokDriverCameraInfo::FrequencyRange TrevokDriverCameraInfo::internalTriggerFrequencyRange() const
{
    const FrequencyLimits& limits = lookup(s_frequencies, s_unsupportedFrequency, m_model, m_firmware.major);
    // Matching the fallback's address distinguishes "no rule" from a rule that holds real limits.
    if (&limits == &s_unsupportedFrequency)
        return {0.0, 0.0, false};
    double maximum = limits.maximum;
    // The sentinel is copied unchanged from the table, so exact comparison matches it.
    if (maximum == SensorDependent) {
        maximum = s_otherSensorFrequency;
        // No break: the last matching entry wins, and an unlisted sensor type keeps 4600.
        for (const SensorFrequency& entry : s_sensorFrequencies) {
            if (entry.sensorType == m_sensorType)
                maximum = entry.maximum;
        }
    }
    return {limits.minimum, maximum, true};
}

bool TrevokDriverCameraInfo::usesBlockTransfer(const USBModelPair& model)
{
    // Only type 18, variants 1 and 2, transfers in blocks.
    return model == USBModelPair{18, 1} || model == USBModelPair{18, 2};
}

bool TrevokDriverCameraInfo::announcesBlockSize(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    // Variant 1 is told the block size only from firmware 5; variant 2 always; every other model
    // never.
    if (model == USBModelPair{18, 1})
        return firmware.major >= 5;
    return model == USBModelPair{18, 2};
}

int TrevokDriverCameraInfo::blockSize(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    TREVOK_ASSERT(usesBlockTransfer(model));
    if (!usesBlockTransfer(model))
        return 0;
    // Example: firmware 4 uses LegacyBlockSize, 0xFF00 = 65280 bytes; firmware 5 and later use the
    // host's USB setting.
    return firmware.major >= 5 ? TrevokDriverUSBSettings::instance().blockSize() : LegacyBlockSize;
}

bool TrevokDriverCameraInfo::isCameraModelType(int type)
{
    return findType(type) != nullptr;
}

bool TrevokDriverCameraInfo::isCameraModel(const USBModelPair& model)
{
    for (const FirmwareRow& row : s_firmware) {
        if (row.model == model)
            return true;
    }
    return false;
}

bool TrevokDriverCameraInfo::isSupportedFirmware(const USBModelPair& model, int firmwareMajor)
{
    for (const FirmwareRow& row : s_firmware) {
        // Returns on the first row for the model, so a listed model with an unlisted major is
        // unsupported.
        if (row.model == model)
            return modeSet(row.majors).contains(firmwareMajor);
    }
    return false;
}

bool TrevokDriverCameraInfo::readsSensorConfiguration(const USBModelPair& model)
{
    return listed(s_sensorReportingModels, model);
}

bool TrevokDriverCameraInfo::storesCalibrationInFlash(const USBModelPair& model)
{
    // True for every model that does not report its sensor configuration, including models that
    // are not cameras at all.
    return !readsSensorConfiguration(model);
}

bool TrevokDriverCameraInfo::hasTestMode(const USBModelPair& model)
{
    return listed(s_testModeModels, model);
}

bool TrevokDriverCameraInfo::isSupportedBinning(int binning)
{
    // Inclusive range, so only 0, 1 and 2 pass.
    return binning >= 0 && binning <= 2;
}

USBResult TrevokDriverCameraInfo::checkBinning(int binning)
{
    if (isSupportedBinning(binning))
        return USBResult();
    // The failure names the rejected value, e.g. "Binning 3 is not supported; it must be 0, 1 or
    // 2."
    return USBResult::failure(QStringLiteral("Binning %1 is not supported; it must be 0, 1 or 2.").arg(binning));
}
