/*
 * Describes, for one type, variant and firmware major, the command bytes, settings-block layout,
 * sensor block and scan-record traits of a virtual camera. The constructor picks one of four
 * static command tables once, and actionOf and commandOf translate through it. processLayout is
 * the one source of the settings-block fields: the block length, decoding and the
 * trigger-frequency and binning checks all rebuild it on each call. A pair no branch knows gets
 * the legacy table and an empty layout, so decodeProcessBlock rejects every block for it.
 */
#include "SimCameraModel.h"

#include "SimLittleEndian.h"

#include <algorithm>

namespace {

using Id = SimCameraProcessSettings;

// The four command sets that firmware generations use, action -> byte.
const std::map<int, unsigned char> kLegacyCommands = {
    {0, 0x20}, {1, 0x21},  {2, 0x22},  {3, 0x23},  {4, 0x24},  {5, 0x25},  {6, 0x26},  {10, 0x27},
    {11, 0x28}, {12, 0x29}, {13, 0x2A}, {14, 0x2B}, {15, 0x40}, {16, 0x41}, {17, 0x42}, {18, 0x43},
    {19, 0x44}, {20, 0x45}, {21, 0x46}};
// Unlike the legacy set, actions 7 and 8 take 0x27 and 0x28, which moves actions 10 to 14 up to
// 0x29..0x2D. Actions 22 and 23 are added.
const std::map<int, unsigned char> kSensorCommands = {
    {0, 0x20},  {1, 0x21},  {2, 0x22},  {3, 0x23},  {4, 0x24},  {5, 0x25},  {6, 0x26},  {7, 0x27},
    {8, 0x28},  {10, 0x29}, {11, 0x2A}, {12, 0x2B}, {13, 0x2C}, {14, 0x2D}, {15, 0x40}, {16, 0x41},
    {17, 0x42}, {18, 0x43}, {19, 0x44}, {20, 0x45}, {21, 0x46}, {22, 0x47}, {23, 0x48}};
// Adds action 9 (SetBlockSize), which moves actions 10 to 14 on to 0x2A..0x2E. From 0x40 up it
// matches the sensor set.
const std::map<int, unsigned char> kBlockCommands = {
    {0, 0x20},  {1, 0x21},  {2, 0x22},  {3, 0x23},  {4, 0x24},  {5, 0x25},  {6, 0x26},  {7, 0x27},
    {8, 0x28},  {9, 0x29},  {10, 0x2A}, {11, 0x2B}, {12, 0x2C}, {13, 0x2D}, {14, 0x2E}, {15, 0x40},
    {16, 0x41}, {17, 0x42}, {18, 0x43}, {19, 0x44}, {20, 0x45}, {21, 0x46}, {22, 0x47}, {23, 0x48}};
// Only ten actions, numbered in a row from 0x20 and from 0x40. StartMeasurement (12) is 0x24 here
// but 0x29 in the legacy set.
const std::map<int, unsigned char> kShortCommands = {{1, 0x20},  {2, 0x21},  {3, 0x22},  {7, 0x23},  {12, 0x24},
                                                     {13, 0x25}, {18, 0x40}, {19, 0x41}, {20, 0x42}, {22, 0x43}};

struct SupportedModel
{
    int type;
    int variant;
    std::vector<int> firmware;
};

// Type 18 has two entries, one per variant, and both list firmware 6 and 8.
const std::vector<SupportedModel> kSupported = {
    {5, 1, {2}},  {11, 1, {1, 2, 3}},          {12, 1, {1}},          {13, 1, {1, 2}}, {18, 1, {2, 3, 4, 5, 6, 8}},
    {18, 2, {6, 7, 8, 9}}, {20, 1, {1}}, {24, 1, {1}}, {33, 1, {1}}};

// Type 18 variant 1 uses the block set with firmware 5, 6 or 8 and the sensor set with any other
// firmware. Any pair not named here falls back to the legacy set.
const std::map<int, unsigned char>* commandSetOf(int type, int variant, int fw)
{
    if (type == 18 && variant == 1)
        return (fw == 5 || fw == 6 || fw == 8) ? &kBlockCommands : &kSensorCommands;
    if ((type == 18 && variant == 2) || (type == 33 && variant == 1))
        return &kBlockCommands;
    if ((type == 20 || type == 24) && variant == 1)
        return &kShortCommands;
    return &kLegacyCommands;
}

} // namespace

// m_commands points at one of the namespace-level tables, which have static storage and outlive
// every instance.
SimCameraModel::SimCameraModel(int type, int variant, int firmwareMajor)
    : m_type(type), m_variant(variant), m_firmwareMajor(firmwareMajor),
      m_commands(commandSetOf(type, variant, firmwareMajor))
{
}

// The first entry with a matching type and variant decides. A listed pair with an unlisted
// firmware returns false at once, so (18, 2) with firmware 5 is not supported.
bool SimCameraModel::isSupported(int type, int variant, int firmwareMajor)
{
    for (const SupportedModel& model : kSupported) {
        if (model.type == type && model.variant == variant)
            return std::find(model.firmware.begin(), model.firmware.end(), firmwareMajor) != model.firmware.end();
    }
    return false;
}

bool SimCameraModel::isSupported() const
{
    return isSupported(m_type, m_variant, m_firmwareMajor);
}

// Searches the table in ascending action order and returns the first action whose byte matches. No
// byte repeats within one table, so at most one action can match.
int SimCameraModel::actionOf(unsigned char command) const
{
    for (const auto& entry : *m_commands) {
        if (entry.second == command)
            return entry.first;
    }
    return -1;
}

// An action the table lacks gives -1; action 9 does in the legacy set.
int SimCameraModel::commandOf(int action) const
{
    const auto found = m_commands->find(action);
    return found == m_commands->end() ? -1 : found->second;
}

// Only the two read actions 18 and 22 vary with the model. Any action not listed here answers no
// data.
int SimCameraModel::answerLength(int action) const
{
    switch (action) {
    case 15:
    case ReadFlashPage:
        return 258;
    case 16:
    case 19:
        return 4;
    case ReadProcessSettings:
        return processReadBackLength();
    case 21:
    case 23:
        return 2;
    case ReadSensorConfiguration:
        return sensorBlockLength();
    default:
        return 0;
    }
}

// Fields are listed in block order, and each is read little-endian at the running offset. (11, 1)
// takes 7 bytes with firmware 1 and 12 bytes with firmware 3; (13, 1) with firmware 1 takes 10.
std::vector<SimCameraModel::Field> SimCameraModel::processLayout() const
{
    const int fw = m_firmwareMajor;
    std::vector<Field> fields;
    const auto add = [&fields](Id::Id id, int size) { fields.push_back(Field{id, size}); };
    const auto pair = std::make_pair(m_type, m_variant);
    // Fixed 7-byte layout for both models.
    if (pair == std::make_pair(5, 1) || pair == std::make_pair(12, 1)) {
        add(Id::HardwareAveraging, 1);
        add(Id::ScanCount, 2);
        add(Id::TriggerMode, 1);
        add(Id::IntegrationTime, 2);
        add(Id::ScanClockSpeed, 1);
    } else if (pair == std::make_pair(11, 1) || pair == std::make_pair(13, 1)) {
        const bool type13 = m_type == 13;
        add(Id::HardwareAveraging, 1);
        add(Id::ScanCount, 2);
        add(Id::TriggerMode, 1);
        add(Id::IntegrationTime, fw < 2 ? 2 : 4);
        add(Id::ScanClockSpeed, 1);
        if (type13 || fw > 1)
            add(Id::TriggerFrequencyTenths, 2);
        if (type13 || fw > 2)
            add(Id::SyncOutMode, 1);
    } else if (m_type == 18 || pair == std::make_pair(33, 1)) {
        const bool model181 = pair == std::make_pair(18, 1);
        const bool model331 = m_type == 33;
        add(Id::HardwareAveraging, 1);
        add(Id::ScanCount, 2);
        add(Id::TriggerMode, 1);
        add(Id::IntegrationTime, 4);
        // Variant 1 of type 18 uses a 2-byte trigger frequency up to firmware 3, and every other
        // model in this branch uses 4 bytes. (18, 1) with firmware 2 totals 17 bytes and with
        // firmware 8 totals 22.
        add(Id::TriggerFrequencyTenths, (!model181 || fw > 3) ? 4 : 2);
        for (Id::Id id : {Id::SyncOutMode, Id::SyncOutEnable, Id::AuxOutMode, Id::AuxOutEnable, Id::OutCycleCount,
                          Id::IntegrationMode, Id::IntegrationControl})
            add(id, 1);
        if (!model181 || fw > 4)
            add(Id::ModelByte15, 1);
        if (!model181 || fw > 5)
            add(Id::Binning, 1);
        // Type 33 always takes LowGain, and type 18 of either variant takes it from firmware 7. So
        // (18, 2) with firmware 6 has 21 bytes, not 22.
        if (model331 || fw > 6)
            add(Id::LowGain, 1);
    } else if (pair == std::make_pair(20, 1) || pair == std::make_pair(24, 1)) {
        // (20, 1) totals 12 bytes; (24, 1) lacks ModelByte14 and totals 11.
        add(Id::ScanCount, 2);
        add(Id::TriggerMode, 1);
        add(Id::IntegrationTime, 4);
        add(Id::TriggerFrequencyTenths, 2);
        add(Id::SyncOutMode, 1);
        add(Id::ZeroByte, 1);
        if (m_type == 20)
            add(Id::ModelByte14, 1);
    }
    return fields;
}

// Sums the field widths; a model with no layout gives 0.
int SimCameraModel::processBlockLength() const
{
    int length = 0;
    for (const Field& field : processLayout())
        length += field.size;
    return length;
}

// (20, 1) takes a 12-byte block but answers a read-back with 10 bytes.
int SimCameraModel::processReadBackLength() const
{
    // The read-back of this model is two bytes shorter than the block it takes.
    if (m_type == 20 && m_variant == 1)
        return 10;
    return processBlockLength();
}

bool SimCameraModel::decodeProcessBlock(const QByteArray& block, SimCameraProcessSettings* settings) const
{
    const std::vector<Field> layout = processLayout();
    // A model with no layout, or a block whose size is off by even one byte, returns false and
    // leaves *settings unchanged.
    if (layout.empty() || block.size() != processBlockLength())
        return false;
    SimCameraProcessSettings decoded;
    int offset = 0;
    for (const Field& field : layout) {
        // Fields the layout lacks stay -1 in the fresh struct. Assigning the whole struct means no
        // value from an earlier block survives.
        decoded.values[field.id] = static_cast<std::int64_t>(SimLittleEndian::read(block, offset, field.size));
        offset += field.size;
    }
    *settings = decoded;
    return true;
}

// Rebuilds the layout on each call. It is false for (5, 1), (12, 1) and for (11, 1) with firmware
// 1.
bool SimCameraModel::hasTriggerFrequency() const
{
    for (const Field& field : processLayout()) {
        if (field.id == Id::TriggerFrequencyTenths)
            return true;
    }
    return false;
}

// True only in the type 18 / 33 branch: type 33, or type 18 from firmware 6.
bool SimCameraModel::hasHardwareBinningByte() const
{
    for (const Field& field : processLayout()) {
        if (field.id == Id::Binning)
            return true;
    }
    return false;
}

// Type 18 moves from the 8-byte to the 14-byte block at firmware 7. Types 5, 11, 12 and 13 report
// no block.
int SimCameraModel::sensorBlockLength() const
{
    if (m_type == 18 && (m_variant == 1 || m_variant == 2))
        return m_firmwareMajor < 7 ? 8 : 14;
    if (m_type == 33 && m_variant == 1)
        return 14;
    if ((m_type == 20 || m_type == 24) && m_variant == 1)
        return 7;
    return 0;
}

// Every non-empty block begins with the sensor type (1 byte) and the pixel count (2 bytes,
// little-endian). The 14-byte form adds eleven more bytes and ends with sensorFlags; the 7-byte
// form adds four.
QByteArray SimCameraModel::sensorBlock(int sensorType, int pixelCount, int sensorFlags) const
{
    QByteArray block;
    const int length = sensorBlockLength();
    // Models without a sensor block get an empty array.
    if (length == 0)
        return block;
    SimLittleEndian::append(block, static_cast<std::uint32_t>(sensorType), 1);
    SimLittleEndian::append(block, static_cast<std::uint32_t>(pixelCount), 2);
    if (length == 14) {
        // Sensor values the firmware reports as its factory defaults.
        SimLittleEndian::append(block, 1, 2);  // value 7
        SimLittleEndian::append(block, 1, 2);  // value 8
        SimLittleEndian::append(block, 10, 1); // value 9
        SimLittleEndian::append(block, 0, 1);  // value 10
        SimLittleEndian::append(block, 0, 1);  // value 11
        SimLittleEndian::append(block, 1, 1);  // value 3
        SimLittleEndian::append(block, 0, 1);  // value 5
        SimLittleEndian::append(block, 0, 1);  // value 12
        SimLittleEndian::append(block, static_cast<std::uint32_t>(sensorFlags), 1);
        return block;
    }
    SimLittleEndian::append(block, 1, 2); // value 2
    SimLittleEndian::append(block, 1, 1); // value 3
    SimLittleEndian::append(block, 0, 1); // value 4
    // The 8-byte form is the 7-byte form plus one zero byte.
    if (length == 8)
        SimLittleEndian::append(block, 0, 1); // value 5
    return block;
}

// True for types 18, 24 and 33 and for unknown types, since fixedPixelCount lists only 5, 11, 12,
// 13 and 20.
bool SimCameraModel::readsPixelCountFromSensor() const
{
    return fixedPixelCount() == 0;
}

int SimCameraModel::fixedPixelCount() const
{
    switch (m_type) {
    case 5:
        return 1024;
    case 11:
    case 12:
    case 13:
    case 20:
        return 2048;
    default:
        return 0;
    }
}

// Long headers take 8 bytes (counter, status and padding), short ones 4.
bool SimCameraModel::longHeader() const
{
    return m_type == 18 || m_type == 33;
}

// Type 18 compresses from firmware 5, and type 33 always does.
bool SimCameraModel::compressed() const
{
    return (m_type == 18 && m_firmwareMajor > 4) || m_type == 33;
}

// Type 18 from firmware 6, and type 33 always.
bool SimCameraModel::halfBinning() const
{
    return (m_type == 18 && m_firmwareMajor > 5) || m_type == 33;
}

// Type 18 from firmware 8, and type 33 always.
bool SimCameraModel::alternateStop() const
{
    return (m_type == 18 && m_firmwareMajor > 7) || m_type == 33;
}

// 4095 is the 12-bit maximum of type 20; every other type returns 65535.
int SimCameraModel::maximumValue() const
{
    return m_type == 20 ? 4095 : 65535;
}

// Types 18 and 33 return -1 because their layout carries IntegrationMode. Types 5 and 12 run in
// mode 1, and all others in mode 0.
int SimCameraModel::fixedIntegrationMode() const
{
    switch (m_type) {
    case 5:
    case 12:
        return 1;
    case 18:
    case 33:
        return -1;
    default:
        return 0;
    }
}

int SimCameraModel::testPatternSelection(int testModeByte) const
{
    // A negative byte, meaning no test mode was sent, selects pattern 0.
    if (testModeByte < 0)
        return 0;
    // Before firmware 5 type 18 selects with two bits and keeps bit 2 for a
    // flag; later firmware and type 33 select with three; other models know
    // one pattern.
    if (m_type == 18)
        return testModeByte & (m_firmwareMajor < 5 ? 0x03 : 0x07);
    // Test byte 0x06 selects 6 here and on type 18 from firmware 5, but 2 on type 18 before
    // firmware 5.
    if (m_type == 33)
        return testModeByte & 0x07;
    // Test byte 0x06 gives 0 on these models, since only bit 0 counts.
    return testModeByte & 0x01;
}
