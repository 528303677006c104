/*
 * Encodes process settings into a per-model block. A static table gives each model its fields, and
 * each field has a source, a byte width and a range of firmware majors. toBlock finds the layout,
 * optionally rewrites the integration-mode values first, and then appends each field present for
 * the firmware in little-endian order. blockLength walks the same table and sums the widths, so
 * the two agree for the same model and firmware.
 */
#include "TrevokDriverProcessSettings.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverLittleEndian.h"

#include <limits>
#include <vector>

namespace {

using Settings = TrevokDriverProcessSettings;

// An open upper bound, so a field with this bound stays present for every later firmware major.
constexpr int Newest = std::numeric_limits<int>::max();

// Where the bytes of one block field come from.
enum class Source {
    Value,       // the property read as an integer
    Tenfold,     // the property read as a floating-point number, times 10, truncated
    Zero,        // a constant zero
    Control,     // the integration-control byte (1, or 3 in integration mode 1)
    NonZero,     // 1 when the property is non-zero, else 0
    FalseAsOne   // 0 when the property is true, else 1
};

// One field of a block, present for firmware majors fromMajor..toMajor.
struct Field
{
    Source source;
    int id;
    int width;
    int fromMajor;
    int toMajor;

    // Both bounds are inclusive. For example, u16(IntegrationTime, 0, 1) is present for majors 0
    // and 1 only.
    bool presentFor(int major) const { return major >= fromMajor && major <= toMajor; }
};

Field u8(int id, int from = 0, int to = Newest) { return {Source::Value, id, 1, from, to}; }
Field u16(int id, int from = 0, int to = Newest) { return {Source::Value, id, 2, from, to}; }
Field u32(int id, int from = 0, int to = Newest) { return {Source::Value, id, 4, from, to}; }
Field tenfold16(int id, int from = 0, int to = Newest) { return {Source::Tenfold, id, 2, from, to}; }
Field tenfold32(int id, int from = 0, int to = Newest) { return {Source::Tenfold, id, 4, from, to}; }
// Zero and control fields carry no property id and are present for every firmware.
Field zero() { return {Source::Zero, 0, 1, 0, Newest}; }
Field control() { return {Source::Control, 0, 1, 0, Newest}; }
Field nonZero(int id, int from = 0, int to = Newest) { return {Source::NonZero, id, 1, from, to}; }
Field falseAsOne(int id, int from = 0, int to = Newest) { return {Source::FalseAsOne, id, 1, from, to}; }

struct Layout
{
    USBModelPair model;
    int oldestMajor;               // older firmware has no block
    bool rewritesIntegrationMode;  // integration mode decides sync-out and control byte
    std::vector<Field> fields;
};

// This layout is 7 bytes for every firmware: 1 + 2 + 1 + 2 + 1.
std::vector<Field> shortLayout()
{
    return {u8(Settings::HardwareAveraging), u16(Settings::ScanCount), u8(Settings::TriggerMode),
            u16(Settings::IntegrationTime), u8(Settings::ScanClockSpeed)};
}

// Models 18 and 33: the common head; the tail differs per model.
std::vector<Field> extendedLayout(std::vector<Field> frequency, std::vector<Field> tail)
{
    // The head is 8 bytes, then the frequency fields, then 7 output bytes ending in the control
    // byte, then the model's tail.
    std::vector<Field> fields = {u8(Settings::HardwareAveraging), u16(Settings::ScanCount),
                                 u8(Settings::TriggerMode), u32(Settings::IntegrationTime)};
    fields.insert(fields.end(), frequency.begin(), frequency.end());
    const std::vector<Field> outputs = {u8(Settings::SyncOutMode),  u8(Settings::SyncOutEnable),
                                        u8(Settings::AuxOutMode),   u8(Settings::AuxOutEnable),
                                        u8(Settings::OutCycleCount), u8(Settings::IntegrationMode),
                                        control()};
    fields.insert(fields.end(), outputs.begin(), outputs.end());
    fields.insert(fields.end(), tail.begin(), tail.end());
    return fields;
}

std::vector<Field> triggerLayout(bool withModelByte14)
{
    // This layout is 11 bytes, or 12 when ModelByte14 is appended.
    std::vector<Field> fields = {u16(Settings::ScanCount), u8(Settings::TriggerMode), u32(Settings::IntegrationTime),
                                 tenfold16(Settings::InternalTriggerFrequency), u8(Settings::SyncOutMode), zero()};
    if (withModelByte14)
        fields.push_back(u8(Settings::ModelByte14));
    return fields;
}

const std::vector<Layout>& layouts()
{
    // For example, (11, 1) gives 7 bytes at major 1, 11 bytes at major 2 (the 32-bit integration
    // time plus the frequency) and 12 bytes from major 3. (18, 1) gives 19 bytes at major 4 and 22
    // from major 7.
    static const std::vector<Layout> table = {
        {{5, 1}, 0, false, shortLayout()},
        {{12, 1}, 0, false, shortLayout()},
        {{11, 1}, 0, false,
         {u8(Settings::HardwareAveraging), u16(Settings::ScanCount), u8(Settings::TriggerMode),
          u16(Settings::IntegrationTime, 0, 1), u32(Settings::IntegrationTime, 2), u8(Settings::ScanClockSpeed),
          tenfold16(Settings::InternalTriggerFrequency, 2), u8(Settings::SyncOutMode, 3)}},
        {{13, 1}, 0, false,
         {u8(Settings::HardwareAveraging), u16(Settings::ScanCount), u8(Settings::TriggerMode),
          u16(Settings::IntegrationTime, 0, 1), u32(Settings::IntegrationTime, 2), u8(Settings::ScanClockSpeed),
          tenfold16(Settings::InternalTriggerFrequency), u8(Settings::SyncOutMode)}},
        {{18, 1}, 0, true,
         extendedLayout({tenfold16(Settings::InternalTriggerFrequency, 0, 3),
                         tenfold32(Settings::InternalTriggerFrequency, 4)},
                        {u8(Settings::ModelByte15, 5), nonZero(Settings::Binning, 6),
                         falseAsOne(Settings::HighGain, 7)})},
        {{18, 2}, 6, true,
         extendedLayout({tenfold32(Settings::InternalTriggerFrequency)},
                        {u8(Settings::ModelByte15), nonZero(Settings::Binning), falseAsOne(Settings::HighGain, 7)})},
        {{33, 1}, 0, true,
         extendedLayout({tenfold32(Settings::InternalTriggerFrequency)},
                        {u8(Settings::ModelByte15), nonZero(Settings::Binning), falseAsOne(Settings::HighGain)})},
        {{20, 1}, 0, false, triggerLayout(true)},
        {{24, 1}, 0, false, triggerLayout(false)},
    };
    return table;
}

// The returned pointer refers into the static table and so stays valid for the program's lifetime.
// A model without an entry gives nullptr.
const Layout* findLayout(const USBModelPair& model)
{
    for (const Layout& layout : layouts()) {
        if (layout.model == model)
            return &layout;
    }
    return nullptr;
}

// Integration mode 1 drives sync-out itself; the camera is told so by the
// control byte 3. The values are stored so that the settings copy shows
// what was sent.
int rewriteIntegrationMode(Settings& settings)
{
    // In mode 1 the sync-out values are overwritten, and for any mode the control byte is stored
    // back into the settings.
    const bool modeOne = settings.readInt(Settings::IntegrationMode) == 1;
    if (modeOne) {
        settings.set(Settings::SyncOutMode, 2);
        settings.set(Settings::SyncOutEnable, true);
    }
    const int controlByte = modeOne ? 3 : 1;
    settings.set(Settings::IntegrationControl, controlByte);
    return controlByte;
}

// The result is always widened to 64 bits. Integers pass through qint64 so negative values keep
// their two's-complement bits when field.width bytes are written.
quint64 fieldValue(const Settings& settings, const Field& field, int controlByte)
{
    switch (field.source) {
    case Source::Value:
        return static_cast<quint64>(static_cast<qint64>(settings.readInt(field.id)));
    case Source::Tenfold:
        // For example, a frequency of 1000 becomes 10000, and 12.37 becomes 123.
        return static_cast<quint64>(
            static_cast<qint64>(PropertyValue::truncateToInt(settings.readDouble(field.id) * 10.0)));
    case Source::Zero:
        return 0;
    case Source::Control:
        return static_cast<quint64>(controlByte);
    case Source::NonZero:
        return settings.readInt(field.id) != 0 ? 1 : 0;
    case Source::FalseAsOne:
        return settings.readBool(field.id) ? 0 : 1;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// The (18, 2) layout exists from firmware 6 on; the camera refuses older
// firmware before it builds a block, so reaching this is a programming error.
void refuseOldFirmware()
{
#ifndef NDEBUG
    // Stops only in builds without NDEBUG; otherwise toBlock goes on to return an empty block.
    trevokAssertFailed("firmwareVersion.majorVersion >= 6", __FILE__, __LINE__);
#endif
}

} // namespace

// The defaults are set in id order, so every property exists before any block is built or read.
TrevokDriverProcessSettings::TrevokDriverProcessSettings()
{
    set(HardwareAveraging, 0);
    set(ScanCount, 1);
    set(TriggerMode, 0);
    set(IntegrationTime, 10);
    set(ScanClockSpeed, 1);
    set(InternalTriggerFrequency, 1000);
    set(SyncOutMode, 0);
    set(SyncOutEnable, true);
    set(AuxOutMode, 0);
    set(AuxOutEnable, false);
    set(OutCycleCount, 2);
    set(Binning, 0);
    set(IntegrationMode, 0);
    set(IntegrationControl, 1);
    set(ModelByte14, 0);
    set(ModelByte15, 3);
    set(HighGain, false);
}

bool TrevokDriverProcessSettings::hasBlock(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    const Layout* layout = findLayout(model);
    // A model without a layout has no block at any firmware.
    return layout && firmware.major >= layout->oldestMajor;
}

QByteArray TrevokDriverProcessSettings::toBlock(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    // A model without a layout is never asked for a block; the empty block
    // keeps such a mistake from sending anything meaningful.
    const Layout* layout = findLayout(model);
    if (!layout)
        return QByteArray();
    if (firmware.major < layout->oldestMajor) {
        refuseOldFirmware();
        return QByteArray();
    }
    // Only layouts that rewrite the integration mode contain a control field, so the constant 1 is
    // never written for the others.
    const int controlByte = layout->rewritesIntegrationMode ? rewriteIntegrationMode(*this) : 1;
    QByteArray block;
    for (const Field& field : layout->fields) {
        // Fields outside their firmware range are skipped entirely rather than zero-filled, which
        // changes the block's length.
        if (field.presentFor(firmware.major))
            TrevokDriverLittleEndian::append(block, fieldValue(*this, field, controlByte), field.width);
    }
    return block;
}

std::optional<int> TrevokDriverProcessSettings::blockLength(const USBModelPair& model,
                                                            const USBFirmwareVersion& firmware)
{
    const Layout* layout = findLayout(model);
    if (!layout)
        return std::nullopt;
    int length = 0;
    // These are the same presence rules toBlock uses, so the length matches the block built for
    // the same model and firmware.
    for (const Field& field : layout->fields) {
        if (field.presentFor(firmware.major))
            length += field.width;
    }
    return length;
}
