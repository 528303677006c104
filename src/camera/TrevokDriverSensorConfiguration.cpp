/*
 * Turns a camera's sensor-configuration answer into a property set that starts from defaults and
 * is overwritten by the answer's fields. The model and firmware major version pick one of three
 * fixed byte layouts (7, 8 or 14 bytes) from a table. fromBlock reads each listed field
 * little-endian at its offset and width into its property id. Storing SensorType goes through
 * changed(), which looks up SensorName again. The Flag4 bit of SensorFlags is copied into
 * SensorFlag4 only for the layouts marked to report it.
 */
#include "TrevokDriverSensorConfiguration.h"

#include "TrevokDriverLittleEndian.h"

#include <limits>
#include <vector>

namespace {

using Configuration = TrevokDriverSensorConfiguration;

// Upper end of a firmware range that stays open for every later major version.
constexpr int Newest = std::numeric_limits<int>::max();

struct SensorTypeName
{
    int type;
    const char* name;
};

// Type code to name table searched by sensorName(); a code not listed here gives the undefined
// name.
const SensorTypeName s_sensorTypes[] = {
    {1, "S11639"}, {2, "S11639-01"}, {3, "S10453-1024Q"}, {4, "S13496"}, {5, "S12198"}, {6, "G11620-512DA"},
};

// One field of an answer: width bytes at offset, stored into id as int.
struct Field
{
    int offset;
    int width;
    // Property id the value is stored under, one of Configuration's Id values.
    int id;
};

// A complete answer: its exact byte length, checked before any field is read, and its fields in
// block order.
struct BlockLayout
{
    int length;
    std::vector<Field> fields;
};

// Seven bytes: type, a 2-byte pixel count, a 2-byte value and two 1-byte values. Built once, on
// the first call.
const BlockLayout& shortBlock()
{
    static const BlockLayout layout = {7,
                                       {{0, 1, Configuration::SensorType},
                                        {1, 2, Configuration::PixelCount},
                                        {3, 2, Configuration::SensorValue2},
                                        {5, 1, Configuration::SensorValue3},
                                        {6, 1, Configuration::SensorValue4}}};
    return layout;
}

// Eight bytes: the short layout plus SensorValue5 in the last byte.
const BlockLayout& mediumBlock()
{
    static const BlockLayout layout = {8,
                                       {{0, 1, Configuration::SensorType},
                                        {1, 2, Configuration::PixelCount},
                                        {3, 2, Configuration::SensorValue2},
                                        {5, 1, Configuration::SensorValue3},
                                        {6, 1, Configuration::SensorValue4},
                                        {7, 1, Configuration::SensorValue5}}};
    return layout;
}

// Fourteen bytes. SensorValue3 and SensorValue5 sit at other offsets than in the shorter layouts,
// and the last byte carries SensorFlags.
const BlockLayout& longBlock()
{
    static const BlockLayout layout = {14,
                                       {{0, 1, Configuration::SensorType},
                                        {1, 2, Configuration::PixelCount},
                                        {3, 2, Configuration::SensorValue7},
                                        {5, 2, Configuration::SensorValue8},
                                        {7, 1, Configuration::SensorValue9},
                                        {8, 1, Configuration::SensorValue10},
                                        {9, 1, Configuration::SensorValue11},
                                        {10, 1, Configuration::SensorValue3},
                                        {11, 1, Configuration::SensorValue5},
                                        {12, 1, Configuration::SensorValue12},
                                        {13, 1, Configuration::SensorFlags}}};
    return layout;
}

// Ties a model and an inclusive range of firmware major versions to a layout, and says whether
// Flag4 is carried over.
struct ModelBlock
{
    USBModelPair model;
    int fromMajor;
    int toMajor;
    const BlockLayout& (*layout)();
    bool reportsFlag4;  // flag bit 4 of the last byte also sets SensorFlag4
};

// Searched in order and the first match wins. Model (18, x) moves from the medium to the long
// layout at major 7, so major 6 reads 8 bytes and major 7 reads 14.
const ModelBlock s_modelBlocks[] = {
    {{18, 1}, 0, 6, mediumBlock, false},
    {{18, 2}, 0, 6, mediumBlock, false},
    {{18, 1}, 7, Newest, longBlock, true},
    {{18, 2}, 7, Newest, longBlock, true},
    {{33, 1}, 0, Newest, longBlock, false},
};

// Models (20, 1) and (24, 1), and every model that never asks.
const ModelBlock s_otherModels = {{0, 0}, 0, Newest, shortBlock, false};

// Falls back to the short 7-byte layout when no entry matches both the model and the major
// version.
const ModelBlock& modelBlockFor(const USBModelPair& model, int major)
{
    for (const ModelBlock& entry : s_modelBlocks) {
        if (entry.model == model && major >= entry.fromMajor && major <= entry.toMajor)
            return entry;
    }
    return s_otherModels;
}

} // namespace

// These values are what a model that never answers keeps. fromBlock starts from them and
// overwrites only its layout's fields, so a short-layout answer leaves SensorValue7 at 1 and
// SensorFlags at 1.
TrevokDriverSensorConfiguration::TrevokDriverSensorConfiguration()
{
    set(SensorType, 0);
    set(PixelCount, 1);
    set(SensorValue2, 1);
    set(SensorValue3, 1);
    set(SensorValue4, 0);
    set(SensorValue5, 0);
    set(SensorName, QStringLiteral("Undefined sensor"));
    set(SensorValue7, 1);
    set(SensorValue8, 1);
    set(SensorValue9, 10);
    set(SensorValue10, 0);
    set(SensorValue11, 0);
    set(SensorValue12, 0);
    set(SensorFlags, 1);
    set(SensorFlag4, false);
}

// Any bit, not all: with SensorFlags 0x02, hasFlag(Flag1 | Flag2) is true.
bool TrevokDriverSensorConfiguration::hasFlag(int mask) const
{
    return (readInt(SensorFlags) & mask) != 0;
}

QString TrevokDriverSensorConfiguration::sensorName(int sensorType)
{
    for (const SensorTypeName& entry : s_sensorTypes) {
        if (entry.type == sensorType)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("Undefined sensor");
}

// Lets the caller read exactly the byte count fromBlock accepts. For example, (33, 1) gives 14
// with any firmware, and (20, 1) gives 7.
int TrevokDriverSensorConfiguration::blockLength(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    return modelBlockFor(model, firmware.major).layout().length;
}

USBResult TrevokDriverSensorConfiguration::fromBlock(const QByteArray& block, const USBModelPair& model,
                                                     const USBFirmwareVersion& firmware,
                                                     TrevokDriverSensorConfiguration* configuration)
{
    const ModelBlock& entry = modelBlockFor(model, firmware.major);
    const BlockLayout& layout = entry.layout();
    // A length mismatch fails before anything is parsed.
    if (block.size() != layout.length) {
        return USBResult::failure(QStringLiteral("Sensor configuration answer has %1 bytes instead of %2.")
                                      .arg(block.size())
                                      .arg(layout.length));
    }
    // Parsing goes into a local object, so a failed call never hands out a half-filled result.
    TrevokDriverSensorConfiguration parsed;
    // Fields are stored in block order, so the type (and with it the name)
    // comes first.
    for (const Field& field : layout.fields)
        parsed.set(field.id, static_cast<int>(TrevokDriverLittleEndian::read(block, field.offset, field.width)));
    // Checked after every field has been read, because SensorFlags comes last. Layouts without
    // reportsFlag4 leave SensorFlag4 false even when the bit is set.
    if (entry.reportsFlag4 && parsed.hasFlag(Flag4))
        parsed.set(SensorFlag4, true);
    *configuration = parsed;
    return USBResult();
}

// SensorName is the only derived property, and only a change of SensorType refreshes it.
void TrevokDriverSensorConfiguration::changed(PropertyId id)
{
    if (id == SensorType)
        set(SensorName, sensorName(readInt(SensorType)));
}
