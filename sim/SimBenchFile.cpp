/*
 * Turns a JSON bench file into a SimBenchFile holding lists of camera and photodiode-unit
 * configurations. read opens the file, caps its size and hands the bytes to parse. parse checks
 * the JSON, walks the "instruments" list, hands each entry to readCamera or readPD according to
 * its "kind", and rejects serial numbers that repeat regardless of case. Every JSON object is read
 * through a Keys wrapper that records which keys were asked for, so that finish can reject stray
 * keys. Each check that fails throws BenchError, which parse catches and turns into a message, so
 * the caller's SimBenchFile is assigned only when the whole file is accepted.
 */
#include "SimBenchFile.h"

#include "SimCameraModel.h"
#include "USBIFtdiBackend.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// A bench file describes a bench, not a warehouse: limits that keep a typo
// from asking for gigabytes.
const int MaximumInstruments = 64;
// The largest sensor whose worst-case compressed record still fits one packet.
const int MaximumPixels = 29120;
// Upper bounds for "replay", "answerDelayMs" and "closedRuns", passed as the maximum of
// Keys::integer below.
const int MaximumReplayScans = 4096;
const int MaximumAnswerDelayMs = 100;
const int MaximumShutterRuns = 1000000;
// Entries of a list of trigger times or of samples.
const int MaximumListEntries = 100000;

// The only exception the readers in this file throw. Its message is complete, already prefixed
// with a location such as "instrument 2 fault 1", and parse is where it is caught.
class BenchError
{
public:
    explicit BenchError(QString message) : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Reads the keys of one JSON object, each at most once, and refuses keys it
// was never asked for.
class Keys
{
public:
    // `where` is the prefix of every message this object produces, e.g. "instrument 3" or
    // "instrument 3 shutter".
    Keys(const QJsonObject& object, QString where) : m_object(object), m_where(std::move(where)) {}

    // Does not mark the key as read. A key that is only tested with has and never fetched stays
    // unread, and finish then rejects it.
    bool has(const char* key) const { return m_object.contains(QLatin1String(key)); }

    // Marks the key as read even when it is absent. An absent key yields an undefined QJsonValue,
    // which fails the type check of every typed reader below, so a key read without a has guard is
    // required.
    QJsonValue value(const char* key)
    {
        m_read.insert(QLatin1String(key));
        return m_object.value(QLatin1String(key));
    }

    QString text(const char* key)
    {
        const QJsonValue v = value(key);
        if (!v.isString())
            fail(key, QStringLiteral("must be a string"));
        return v.toString();
    }

    // Both bounds are inclusive. Non-numbers and non-finite values are refused before the range
    // check.
    double number(const char* key, double minimum, double maximum)
    {
        const QJsonValue v = value(key);
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            fail(key, QStringLiteral("must be a number"));
        const double d = v.toDouble();
        if (d < minimum || d > maximum)
            fail(key, QStringLiteral("must be between %1 and %2").arg(minimum).arg(maximum));
        return d;
    }

    // The range is checked on the double first, so 70000.5 against a maximum of 65535 reports the
    // range and 2.5 reports "must be a whole number". After both checks the cast to int cannot
    // overflow.
    int integer(const char* key, int minimum, int maximum)
    {
        const double d = number(key, minimum, maximum);
        if (d != std::floor(d))
            fail(key, QStringLiteral("must be a whole number"));
        return static_cast<int>(d);
    }

    bool boolean(const char* key)
    {
        const QJsonValue v = value(key);
        if (!v.isBool())
            fail(key, QStringLiteral("must be true or false"));
        return v.toBool();
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue v = value(key);
        if (!v.isObject())
            fail(key, QStringLiteral("must be an object"));
        return v.toObject();
    }

    QJsonArray array(const char* key)
    {
        const QJsonValue v = value(key);
        if (!v.isArray())
            fail(key, QStringLiteral("must be a list"));
        return v.toArray();
    }

    // Every key of the object must have been read.
    void finish() const
    {
        // Keys that were asked for but are absent do not matter here. Only keys present in the
        // object that no reader touched make it fail.
        for (const QString& key : m_object.keys()) {
            if (!m_read.contains(key))
                throw BenchError(QStringLiteral("%1: unknown key \"%2\"").arg(m_where, key));
        }
    }

    // Never returns, so a caller may go on as if the value it was checking were valid.
    [[noreturn]] void fail(const char* key, const QString& problem) const
    {
        throw BenchError(QStringLiteral("%1: \"%2\" %3").arg(m_where, QLatin1String(key), problem));
    }

    const QString& where() const { return m_where; }

private:
    QJsonObject m_object;
    QString m_where;
    QSet<QString> m_read;
};

// Only "shape" is required. Every other key is optional, and when it is absent the field already
// in *signal keeps its value.
void readSignal(const QJsonObject& object, const QString& where, SimCameraConfig::Signal* signal)
{
    Keys keys(object, where);
    if (!SimCameraConfig::shapeFromText(keys.text("shape"), &signal->shape))
        keys.fail("shape", QStringLiteral("must be \"constant\", \"ramp\" or \"fringes\""));
    const double limit = 1e9;
    if (keys.has("level"))
        signal->level = keys.number("level", -limit, limit);
    if (keys.has("slope"))
        signal->slope = keys.number("slope", -limit, limit);
    if (keys.has("scanStep"))
        signal->scanStep = keys.number("scanStep", -limit, limit);
    if (keys.has("amplitude"))
        signal->amplitude = keys.number("amplitude", -limit, limit);
    if (keys.has("depths")) {
        signal->depths.clear();
        for (const QJsonValue& depth : keys.array("depths")) {
            // Each depth must be a whole number from 0 to 65536 (1 << 16) inclusive. A "depths"
            // key that is present replaces the whole existing list, and an empty list leaves it
            // empty.
            if (!depth.isDouble() || depth.toDouble() != std::floor(depth.toDouble()) || depth.toDouble() < 0 ||
                depth.toDouble() > 1 << 16)
                keys.fail("depths", QStringLiteral("must hold whole numbers from 0 to %1").arg(1 << 16));
            signal->depths.push_back(depth.toInt());
        }
    }
    if (keys.has("noise"))
        signal->noise = keys.number("noise", 0, limit);
    if (keys.has("seed"))
        signal->seed = static_cast<std::uint32_t>(keys.number("seed", 0, std::numeric_limits<std::uint32_t>::max()));
    if (keys.has("dark"))
        signal->dark = keys.number("dark", -limit, limit);
    // This runs after "level" has been read, so it checks the file's level when one is given and
    // the level already in *signal otherwise.
    if (keys.has("countsPerMicrosecond")) {
        signal->countsPerMicrosecond = keys.number("countsPerMicrosecond", 0, limit);
        // The level is what scales with the integration time.
        if (signal->level <= 0)
            keys.fail("countsPerMicrosecond", QStringLiteral("needs a \"level\" above 0"));
    }
    keys.finish();
}

// A bench-file keyword and the value it stands for.
template <typename Value>
struct Word
{
    const char* text;
    Value value;
};

// The value of `text` in `table`; false for a word the table lacks.
template <typename Value, std::size_t Count>
bool valueOfWord(const QString& text, const Word<Value> (&table)[Count], Value* value)
{
    // The match is exact and case-sensitive: "Light" does not match "light". On a miss *value is
    // left as it was.
    for (const Word<Value>& word : table) {
        if (text == QLatin1String(word.text)) {
            *value = word.value;
            return true;
        }
    }
    return false;
}

// "closedRuns" is required. "blocks" is optional, and when it is absent the shutter keeps
// Shutter's default blocks.
SimCameraConfig::Shutter readShutter(const QJsonObject& object, const QString& where)
{
    using Shutter = SimCameraConfig::Shutter;
    static const Word<Shutter::Blocks> blocks[] = {{"light", Shutter::Blocks::Light},
                                                   {"sampleArm", Shutter::Blocks::SampleArm}};
    Keys keys(object, where);
    Shutter shutter;
    shutter.closedRuns = keys.integer("closedRuns", 0, MaximumShutterRuns);
    if (keys.has("blocks") && !valueOfWord(keys.text("blocks"), blocks, &shutter.blocks))
        keys.fail("blocks", QStringLiteral("must be \"light\" or \"sampleArm\""));
    keys.finish();
    return shutter;
}

bool faultKindFromBenchText(const QString& text, SimCameraConfig::Fault* fault)
{
    using Kind = SimCameraConfig::Fault::Kind;
    // The bench words differ from the enum names: "busy" gives Kind::Status and "corruptStream"
    // gives Kind::CorruptByte.
    static const Word<Kind> table[] = {{"stall", Kind::Stall},
                                       {"corruptStream", Kind::CorruptByte},
                                       {"badPreamble", Kind::BadPreamble},
                                       {"busy", Kind::Status},
                                       {"unplug", Kind::Unplug}};
    if (!valueOfWord(text, table, &fault->kind))
        return false;
    // Set for every kind that is recognised, not only for "busy".
    fault->status = 2;
    return true;
}

// The camera commands that a busy fault can be aimed at.
bool commandFromBenchText(const QString& text, int* action)
{
    // Maps bench words to SimCameraModel action codes. This is used only for the "command" key of
    // a "busy" fault.
    static const Word<int> table[] = {{"setProcessSettings", SimCameraModel::SetProcessSettings},
                                      {"setDelaySettings", SimCameraModel::SetDelaySettings},
                                      {"selectFlashPage", SimCameraModel::SelectFlashPage},
                                      {"readFlashPage", SimCameraModel::ReadFlashPage},
                                      {"setTestMode", SimCameraModel::SetTestMode},
                                      {"setBlockSize", SimCameraModel::SetBlockSize},
                                      {"readSensorConfiguration", SimCameraModel::ReadSensorConfiguration},
                                      {"startMeasurement", SimCameraModel::StartMeasurement},
                                      {"stopMeasurement", SimCameraModel::StopMeasurement},
                                      {"stopMeasurementAlternate", SimCameraModel::StopMeasurementAlternate}};
    return valueOfWord(text, table, action);
}

// The two device-identity keys that cameras and units share.
void readIdentityFaults(Keys& keys, std::optional<QString>* eepromSerial, SimBootloaderResponder::PageFault* infoPage)
{
    // Both keys are optional, and the readers of cameras and of units share them, so the same
    // rules apply to both kinds of instrument.
    if (keys.has("eepromSerial")) {
        const QString text = keys.text("eepromSerial");
        // The chip's serial-number field holds 15 Latin-1 characters and a zero.
        bool latin1 = true;
        for (const QChar c : text)
            latin1 = latin1 && c.unicode() != 0 && c.unicode() <= 0xFF;
        if (text.size() > 15 || !latin1)
            keys.fail("eepromSerial", QStringLiteral("must be at most 15 Latin-1 characters"));
        *eepromSerial = text;
    }
    using PageFault = SimBootloaderResponder::PageFault;
    // "intact" maps to PageFault::None. Any other word makes the read fail.
    static const Word<PageFault> pages[] = {
        {"intact", PageFault::None}, {"badEnd", PageFault::BadEnd}, {"noMagic", PageFault::NoMagic}};
    if (keys.has("infoPage") && !valueOfWord(keys.text("infoPage"), pages, infoPage))
        keys.fail("infoPage", QStringLiteral("must be \"intact\", \"badEnd\" or \"noMagic\""));
}

// What a camera does where its byte layouts leave the choice open.
void readOpenBehaviours(Keys& keys, SimCameraConfig* camera)
{
    using Config = SimCameraConfig;
    // Each of these keys is optional. The camera's existing value stays when a key is absent.
    // Units read their own "answerDelayMs" in readPD.
    static const Word<Config::StartAnswer> startAnswers[] = {{"beforeData", Config::StartAnswer::BeforeData},
                                                             {"afterFirstRecord", Config::StartAnswer::AfterFirstRecord}};
    if (keys.has("startAnswer") && !valueOfWord(keys.text("startAnswer"), startAnswers, &camera->startAnswer))
        keys.fail("startAnswer", QStringLiteral("must be \"beforeData\" or \"afterFirstRecord\""));
    static const Word<Config::EarlyBlockRequests> early[] = {{"kept", Config::EarlyBlockRequests::Kept},
                                                             {"forgotten", Config::EarlyBlockRequests::Forgotten}};
    if (keys.has("earlyBlockRequests") && !valueOfWord(keys.text("earlyBlockRequests"), early, &camera->earlyBlockRequests))
        keys.fail("earlyBlockRequests", QStringLiteral("must be \"kept\" or \"forgotten\""));
    static const Word<Config::BlockRequests> requests[] = {{"counted", Config::BlockRequests::Counted},
                                                           {"whenUsedUp", Config::BlockRequests::WhenUsedUp}};
    if (keys.has("blockRequests") && !valueOfWord(keys.text("blockRequests"), requests, &camera->blockRequests))
        keys.fail("blockRequests", QStringLiteral("must be \"counted\" or \"whenUsedUp\""));
    if (keys.has("answerDelayMs"))
        camera->answerDelayMs = keys.integer("answerDelayMs", 0, MaximumAnswerDelayMs);
}

// Maps the chip names a bench file may use to USBIFtdiBackend chip constants. A camera without
// "chip" keeps its configured default.
bool chipFromBenchText(const QString& text, int* chip)
{
    static const Word<int> table[] = {{"FT232R", USBIFtdiBackend::ChipFT232R},
                                      {"FT2232H", USBIFtdiBackend::ChipFT2232H},
                                      {"FT232H", USBIFtdiBackend::ChipFT232H},
                                      {"FT-X", USBIFtdiBackend::ChipXSeries}};
    return valueOfWord(text, table, chip);
}

// "usbFaults": faults of the chip's bulk IN endpoints under USB emulation.
std::vector<SimUsbFault::Placed> readUsbFaults(Keys& keys)
{
    using Kind = SimUsbFault::Kind;
    // Called only once "usbFaults" is known to be present. Entries are numbered from 1 in
    // messages, e.g. "instrument 2 USB fault 3".
    static const Word<Kind> kinds[] = {{"protocolError", Kind::ProtocolError},
                                       {"stall", Kind::Stall},
                                       {"mute", Kind::Mute},
                                       {"lineStatus", Kind::LineStatus}};
    // When "interface" is absent, placed.interfaceIndex keeps Placed's default.
    static const Word<int> interfaces[] = {{"A", 0}, {"B", 1}};
    std::vector<SimUsbFault::Placed> faults;
    const QJsonArray entries = keys.array("usbFaults");
    if (entries.size() > MaximumListEntries)
        keys.fail("usbFaults", QStringLiteral("must hold at most %1 faults").arg(MaximumListEntries));
    int index = 0;
    for (const QJsonValue& entry : entries) {
        const QString where = QStringLiteral("%1 USB fault %2").arg(keys.where()).arg(++index);
        if (!entry.isObject())
            throw BenchError(where + QStringLiteral(": must be an object"));
        Keys faultKeys(entry.toObject(), where);
        SimUsbFault::Placed placed;
        SimUsbFault& fault = placed.fault;
        if (!valueOfWord(faultKeys.text("kind"), kinds, &fault.kind))
            faultKeys.fail("kind", QStringLiteral("must be \"protocolError\", \"stall\", \"mute\" or \"lineStatus\""));
        if (faultKeys.has("interface") && !valueOfWord(faultKeys.text("interface"), interfaces, &placed.interfaceIndex))
            faultKeys.fail("interface", QStringLiteral("must be \"A\" or \"B\""));
        if (faultKeys.has("afterBytes")) {
            // The cap of 1e15 stays below 2^53 (about 9.007e15), so every whole number allowed
            // here is exact in a double, and the floor test really separates whole numbers from
            // fractions.
            const double bytes = faultKeys.number("afterBytes", 0, 1e15);
            if (bytes != std::floor(bytes))
                faultKeys.fail("afterBytes", QStringLiteral("must be a whole number"));
            fault.afterBytes = static_cast<long long>(bytes);
        }
        // "ms" is required for "mute" faults, because it is read without a has guard, and it is
        // refused for every other kind.
        if (fault.kind == Kind::Mute)
            fault.muteMs = faultKeys.integer("ms", 1, SimUsbFault::MaximumMuteMs);
        else if (faultKeys.has("ms"))
            faultKeys.fail("ms", QStringLiteral("applies to \"mute\" faults only"));
        if (fault.kind == Kind::LineStatus) {
            // The value must lie from 1 to 255, and any bit outside SimUsbFault::ErrorBits makes
            // it fail.
            fault.lineStatus = static_cast<unsigned>(faultKeys.integer("bits", 1, 255));
            if (fault.lineStatus & ~SimUsbFault::ErrorBits)
                faultKeys.fail("bits", QStringLiteral("must be error bits of the line status: 2 (overrun), 4 (parity), "
                                                      "8 (framing), 16 (break), 128 (error in the FIFO)"));
        } else if (faultKeys.has("bits")) {
            faultKeys.fail("bits", QStringLiteral("applies to \"lineStatus\" faults only"));
        }
        faultKeys.finish();
        faults.push_back(placed);
    }
    return faults;
}

// "serial" and "firmware" are required. Everything else is optional and keeps SimCameraConfig's
// defaults. The order of the reads matters where one key is checked against another.
SimCameraConfig readCamera(Keys& keys)
{
    SimCameraConfig camera;
    camera.serial = keys.text("serial");
    // Exactly 13 ASCII letters and digits, with no separators.
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9]{13}$")).match(camera.serial).hasMatch())
        keys.fail("serial", QStringLiteral("must be 13 letters and digits, e.g. \"KWBP018010001\""));

    // "8.0" gives major 8 and minor 0. Each part has 1 to 3 digits, so "1000.0" fails and "08.00"
    // gives 8 and 0.
    const QRegularExpressionMatch firmware =
        QRegularExpression(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})$")).match(keys.text("firmware"));
    if (!firmware.hasMatch())
        keys.fail("firmware", QStringLiteral("must read \"major.minor\", e.g. \"8.0\""));
    camera.firmwareMajor = firmware.captured(1).toInt();
    camera.firmwareMinor = firmware.captured(2).toInt();

    if (keys.has("chip") && !chipFromBenchText(keys.text("chip"), &camera.chip))
        keys.fail("chip", QStringLiteral("must be \"FT232R\", \"FT2232H\", \"FT232H\" or \"FT-X\""));
    if (keys.has("pixels"))
        camera.pixels = keys.integer("pixels", 4, MaximumPixels);
    if (keys.has("sensorType"))
        camera.sensorType = keys.integer("sensorType", 0, 255);
    if (keys.has("sensorFlags"))
        camera.sensorFlags = keys.integer("sensorFlags", 0, 255);
    if (keys.has("signal"))
        readSignal(keys.object("signal"), keys.where() + QStringLiteral(" signal"), &camera.signal);
    if (keys.has("shutter"))
        camera.shutter = readShutter(keys.object("shutter"), keys.where() + QStringLiteral(" shutter"));
    if (keys.has("lambdaMin"))
        camera.lambdaMin = keys.number("lambdaMin", 1e-9, 1e9);
    if (keys.has("lambdaMax"))
        camera.lambdaMax = keys.number("lambdaMax", 1e-9, 1e9);
    // This runs even when neither key is given, so it also compares a file's value against the
    // other key's default. For example, equal values such as 1000 and 1000 fail.
    if (camera.lambdaMin >= camera.lambdaMax)
        keys.fail("lambdaMin", QStringLiteral("must be below \"lambdaMax\""));
    if (keys.has("aux") && !SimCameraConfig::auxFromText(keys.text("aux"), &camera.aux))
        keys.fail("aux", QStringLiteral("must be \"low\", \"high\" or \"alternate\""));
    if (keys.has("lineRateHz"))
        camera.lineRateHz = keys.number("lineRateHz", 0, 1e6);
    if (keys.has("replay"))
        camera.replayScans = keys.integer("replay", 0, MaximumReplayScans);
    // The minimum of 0.001 makes any value that is given nonzero, which the next check relies on.
    // That is why this key is read before "triggerTimesMs".
    if (keys.has("externalTriggerHz"))
        camera.externalTriggerHz = keys.number("externalTriggerHz", 0.001, 1e6);
    if (keys.has("triggerTimesMs")) {
        if (camera.externalTriggerHz)
            keys.fail("triggerTimesMs", QStringLiteral("cannot be given with \"externalTriggerHz\""));
        // The times are appended in file order and are not sorted. Each must be finite and lie
        // from 0 to 1e9 ms.
        const QJsonArray times = keys.array("triggerTimesMs");
        if (times.size() > MaximumListEntries)
            keys.fail("triggerTimesMs", QStringLiteral("must hold at most %1 times").arg(MaximumListEntries));
        for (const QJsonValue& time : times) {
            if (!time.isDouble() || !std::isfinite(time.toDouble()) || time.toDouble() < 0 || time.toDouble() > 1e9)
                keys.fail("triggerTimesMs", QStringLiteral("must hold times in milliseconds from 0 to 1e9"));
            camera.triggerTimesMs.push_back(time.toDouble());
        }
    }
    if (keys.has("calibration")) {
        // A fresh Calibration is filled and then assigned, so fields this object leaves out take
        // Calibration's defaults, not any value camera.calibration held before.
        Keys curves(keys.object("calibration"), keys.where() + QStringLiteral(" calibration"));
        SimCameraConfig::Calibration calibration;
        const double limit = 1e6;
        if (curves.has("gainLow"))
            calibration.gainLow = curves.number("gainLow", -limit, limit);
        if (curves.has("offsetLow"))
            calibration.offsetLow = curves.number("offsetLow", -limit, limit);
        if (curves.has("gainHigh"))
            calibration.gainHigh = curves.number("gainHigh", -limit, limit);
        if (curves.has("offsetHigh"))
            calibration.offsetHigh = curves.number("offsetHigh", -limit, limit);
        if (curves.has("corruptChecksum"))
            calibration.corruptChecksum = curves.boolean("corruptChecksum");
        curves.finish();
        camera.calibration = calibration;
    }
    if (keys.has("inUse"))
        camera.inUse = keys.boolean("inUse");
    // Shared identity keys come before the open behaviours, but order does not matter here because
    // each reads its own keys.
    readIdentityFaults(keys, &camera.eepromSerial, &camera.infoPage);
    readOpenBehaviours(keys, &camera);
    if (keys.has("faults")) {
        int index = 0;
        // Each fault needs "kind" and "afterScans". "afterScans" is read as a number, not an
        // integer, so the cast drops a fraction: 2.7 gives 2.
        for (const QJsonValue& entry : keys.array("faults")) {
            const QString where = QStringLiteral("%1 fault %2").arg(keys.where()).arg(++index);
            if (!entry.isObject())
                throw BenchError(where + QStringLiteral(": must be an object"));
            Keys faultKeys(entry.toObject(), where);
            SimCameraConfig::Fault fault;
            if (!faultKindFromBenchText(faultKeys.text("kind"), &fault))
                faultKeys.fail("kind", QStringLiteral("must be \"stall\", \"corruptStream\", \"badPreamble\", "
                                                      "\"busy\" or \"unplug\""));
            fault.afterScans = static_cast<long long>(faultKeys.number("afterScans", 0, 1e12));
            if (faultKeys.has("command")) {
                // The kind was set just above, so "command" is accepted only after "kind" has
                // decided this is a "busy" fault.
                if (fault.kind != SimCameraConfig::Fault::Kind::Status)
                    faultKeys.fail("command", QStringLiteral("applies to \"busy\" faults only"));
                if (!commandFromBenchText(faultKeys.text("command"), &fault.command))
                    faultKeys.fail("command", QStringLiteral("must name a camera command, e.g. \"setProcessSettings\""));
            }
            faultKeys.finish();
            camera.faults.push_back(fault);
        }
    }
    if (keys.has("usbFaults"))
        camera.usbFaults = readUsbFaults(keys);
    return camera;
}

bool pdFaultKindFromBenchText(const QString& text, SimPDConfig::Fault::Kind* kind)
{
    using Kind = SimPDConfig::Fault::Kind;
    // Units know only two fault kinds. The camera words "stall", "corruptStream" and "busy" fail
    // here.
    static const Word<Kind> table[] = {{"malformedPacket", Kind::MalformedPacket}, {"unplug", Kind::Unplug}};
    return valueOfWord(text, table, kind);
}

// A list of scan indices of a run.
std::set<long long> readScanIndices(Keys& keys, const char* key)
{
    // A set, so repeats collapse and order is lost: [5, 2, 5] gives {2, 5}.
    std::set<long long> indices;
    const double largest = 1e12;
    for (const QJsonValue& index : keys.array(key)) {
        if (!index.isDouble() || index.toDouble() != std::floor(index.toDouble()) || index.toDouble() < 0 ||
            index.toDouble() > largest)
            keys.fail(key, QStringLiteral("must hold scan indices (whole numbers from 0)"));
        indices.insert(static_cast<long long>(index.toDouble()));
    }
    return indices;
}

// A unit's channel: one sample, or a list that the scans of a run go through
// in turn, and a step per scan.
void readChannel(Keys& keys, const char* key, const char* stepKey, int* sample, std::vector<int>* cycle, double* step)
{
    // The value call in the condition marks the key as read. A list becomes the cycle and its
    // first entry the sample: [100, 200] gives a sample of 100 and the cycle {100, 200}. A single
    // number sets only the sample and leaves any existing cycle as it was.
    if (keys.has(key) && keys.value(key).isArray()) {
        const QJsonArray samples = keys.array(key);
        // An empty list fails, because front would then have nothing to return.
        if (samples.isEmpty() || samples.size() > MaximumListEntries)
            keys.fail(key, QStringLiteral("must hold 1 to %1 samples").arg(MaximumListEntries));
        cycle->clear();
        for (const QJsonValue& value : samples) {
            if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()) || value.toDouble() < 0 ||
                value.toDouble() > 65535)
                keys.fail(key, QStringLiteral("must hold whole numbers from 0 to 65535"));
            cycle->push_back(value.toInt());
        }
        *sample = cycle->front();
    } else if (keys.has(key)) {
        *sample = keys.integer(key, 0, 65535);
    }
    if (keys.has(stepKey))
        *step = keys.number(stepKey, -65535, 65535);
}

// Unlike a camera, a unit requires only "serial"; "firmware" is optional and keeps SimPDConfig's
// default version when absent.
SimPDConfig readPD(Keys& keys)
{
    SimPDConfig pd;
    pd.serial = keys.text("serial");
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9]{13}$")).match(pd.serial).hasMatch())
        keys.fail("serial", QStringLiteral("must be 13 letters and digits, e.g. \"KWBP006010001\""));
    if (keys.has("firmware")) {
        const QRegularExpressionMatch firmware =
            QRegularExpression(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})$")).match(keys.text("firmware"));
        if (!firmware.hasMatch())
            keys.fail("firmware", QStringLiteral("must read \"major.minor\", e.g. \"1.0\""));
        pd.firmwareMajor = firmware.captured(1).toInt();
        pd.firmwareMinor = firmware.captured(2).toInt();
    }
    readChannel(keys, "channel1", "channel1Step", &pd.channel1, &pd.channel1Cycle, &pd.channel1Step);
    readChannel(keys, "channel2", "channel2Step", &pd.channel2, &pd.channel2Cycle, &pd.channel2Step);
    if (keys.has("unsynced1"))
        pd.unsynced1 = readScanIndices(keys, "unsynced1");
    if (keys.has("unsynced2"))
        pd.unsynced2 = readScanIndices(keys, "unsynced2");
    if (keys.has("ignored"))
        pd.ignored = readScanIndices(keys, "ignored");
    if (keys.has("inUse"))
        pd.inUse = keys.boolean("inUse");
    readIdentityFaults(keys, &pd.eepromSerial, &pd.infoPage);
    if (keys.has("answerDelayMs"))
        pd.answerDelayMs = keys.integer("answerDelayMs", 0, MaximumAnswerDelayMs);
    if (keys.has("faults")) {
        int index = 0;
        for (const QJsonValue& entry : keys.array("faults")) {
            const QString where = QStringLiteral("%1 fault %2").arg(keys.where()).arg(++index);
            if (!entry.isObject())
                throw BenchError(where + QStringLiteral(": must be an object"));
            Keys faultKeys(entry.toObject(), where);
            SimPDConfig::Fault fault;
            if (!pdFaultKindFromBenchText(faultKeys.text("kind"), &fault.kind))
                faultKeys.fail("kind", QStringLiteral("must be \"malformedPacket\" or \"unplug\""));
            // Read as an integer from 0 to 1e9, so unlike camera faults a fraction fails here
            // instead of being dropped.
            fault.afterScans = static_cast<long long>(faultKeys.integer("afterScans", 0, 1000000000));
            faultKeys.finish();
            pd.faults.push_back(fault);
        }
    }
    if (keys.has("usbFaults"))
        pd.usbFaults = readUsbFaults(keys);
    return pd;
}

} // namespace

bool SimBenchFile::parse(const QByteArray& json, SimBenchFile* bench, QString* message)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A null document means the JSON syntax failed. The offset is the byte position that
    // QJsonParseError reports.
    if (document.isNull()) {
        *message = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *message = QStringLiteral("the bench must be a JSON object with an \"instruments\" list");
        return false;
    }
    try {
        SimBenchFile result;
        Keys top(document.object(), QStringLiteral("bench"));
        const QJsonArray instruments = top.array("instruments");
        // Runs before any instrument is examined, so a stray top-level key is reported first.
        top.finish();
        if (instruments.size() > MaximumInstruments)
            throw BenchError(QStringLiteral("bench: more than %1 instruments").arg(MaximumInstruments));
        QSet<QString> serials;
        int index = 0;
        for (const QJsonValue& entry : instruments) {
            const QString where = QStringLiteral("instrument %1").arg(++index);
            if (!entry.isObject())
                throw BenchError(where + QStringLiteral(": must be an object"));
            Keys keys(entry.toObject(), where);
            // Required for every entry. Any word other than "camera" or "pd" fails before a serial
            // is read.
            const QString kind = keys.text("kind");
            QString serial;
            if (kind == QLatin1String("camera")) {
                result.cameras.push_back(readCamera(keys));
                serial = result.cameras.back().serial;
            } else if (kind == QLatin1String("pd")) {
                result.pds.push_back(readPD(keys));
                serial = result.pds.back().serial;
            } else {
                keys.fail("kind", QStringLiteral("must be \"camera\" or \"pd\""));
            }
            // Runs after the reader, so "kind" and every key that kind reads count as known. A key
            // meant for the other kind, such as "channel1" on a camera, fails here.
            keys.finish();
            // Serials are compared in upper case, so "kwbp018010001" clashes with "KWBP018010001"
            // even between a camera and a unit. This matches the case-insensitive lookups of
            // SimBench.
            if (serials.contains(serial.toUpper()))
                throw BenchError(QStringLiteral("%1: serial \"%2\" is used twice").arg(where, serial));
            serials.insert(serial.toUpper());
        }
        *bench = std::move(result);
        return true;
    } catch (const BenchError& error) {
        *message = error.message();
        return false;
    }
}

// Every message is prefixed with the file name. The checks run in order: the file must open, must
// not exceed the size cap, and must then parse.
bool SimBenchFile::read(const QString& fileName, SimBenchFile* bench, QString* message)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *message = QStringLiteral("Simulation bench \"%1\": cannot be read (%2)").arg(fileName, file.errorString());
        return false;
    }
    // Bench files are small; a huge one is a mistake, not a bench.
    const qint64 maximumSize = 16 * 1024 * 1024;
    // The size is checked before anything is read. The cap is 16 * 1024 * 1024 = 16777216 bytes.
    if (file.size() > maximumSize) {
        *message = QStringLiteral("Simulation bench \"%1\": larger than 16 MiB").arg(fileName);
        return false;
    }
    QString problem;
    if (!parse(file.readAll(), bench, &problem)) {
        *message = QStringLiteral("Simulation bench \"%1\": %2").arg(fileName, problem);
        return false;
    }
    return true;
}
