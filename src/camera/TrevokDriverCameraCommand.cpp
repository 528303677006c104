/*
 * Builds the wire form of camera commands and judges their answers. The model pair and firmware
 * major select one of four command sets, and the action's byte is looked up in that set's column.
 * The answer data length is either fixed or taken from the length of a settings block. A command
 * is valid only when both lookups succeed. The factory methods then add payloads encoded by the
 * settings classes, and statusResult turns an answer's status byte into a result.
 */
#include "TrevokDriverCameraCommand.h"

#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverFlashPage.h"
#include "TrevokDriverLittleEndian.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverSensorConfiguration.h"
#include "TrevokDriverTestMode.h"

namespace {

using Command = TrevokDriverCameraCommand;

// The four command sets that camera firmware generations use.
enum CommandSet { TableL, TableA, TableN, TableS, CommandSetCount };

// Marks a missing byte. Real bytes lie in 0 to 255, so -1 cannot be mistaken for one.
constexpr int None = -1;

// Command byte of each action in each set; None where the set lacks it.
struct ActionBytes
{
    int action;
    // Indexed by CommandSet, so the column order here must stay L, A, N, S to match the enum.
    int bytes[CommandSetCount];
};

// Each action appears once, and commandByteFor stops at the first match. For example,
// StartMeasurement is 0x2C in set N but 0x24 in set S, and SetBlockSize exists only in set N.
const ActionBytes s_actionBytes[] = {
    //                                      L     A     N     S
    {Command::Action0,                   {0x20, 0x20, 0x20, None}},
    {Command::SetProcessSettings,        {0x21, 0x21, 0x21, 0x20}},
    {Command::SetDelaySettings,          {0x22, 0x22, 0x22, 0x21}},
    {Command::Action3,                   {0x23, 0x23, 0x23, 0x22}},
    {Command::Action4,                   {0x24, 0x24, 0x24, None}},
    {Command::SelectFlashPage,           {0x25, 0x25, 0x25, None}},
    {Command::SetTestMode,               {0x26, 0x26, 0x26, None}},
    {Command::Action7,                   {None, 0x27, 0x27, 0x23}},
    {Command::Action8,                   {None, 0x28, 0x28, None}},
    {Command::SetBlockSize,              {None, None, 0x29, None}},
    {Command::Action10,                  {0x27, 0x29, 0x2A, None}},
    {Command::StopMeasurementAlternate,  {0x28, 0x2A, 0x2B, None}},
    {Command::StartMeasurement,          {0x29, 0x2B, 0x2C, 0x24}},
    {Command::StopMeasurement,           {0x2A, 0x2C, 0x2D, 0x25}},
    {Command::Action14,                  {0x2B, 0x2D, 0x2E, None}},
    {Command::Action15,                  {0x40, 0x40, 0x40, None}},
    {Command::Action16,                  {0x41, 0x41, 0x41, None}},
    {Command::ReadFlashPage,             {0x42, 0x42, 0x42, None}},
    {Command::Action18,                  {0x43, 0x43, 0x43, 0x40}},
    {Command::Action19,                  {0x44, 0x44, 0x44, 0x41}},
    {Command::Action20,                  {0x45, 0x45, 0x45, 0x42}},
    {Command::Action21,                  {0x46, 0x46, 0x46, None}},
    {Command::ReadSensorConfiguration,   {None, 0x47, 0x47, 0x43}},
    {Command::Action23,                  {None, 0x48, 0x48, None}},
};

// Which set a model uses at a version key. A model pair that is not listed
// uses the (0, 0) entries; a firmware major that is not listed for the
// model uses version key 0.
struct SetSelector
{
    USBModelPair model;
    int versionKey;
    CommandSet set;
};

// The (0, 0) row is the fallback for models not listed here. Without it, every unlisted model
// would get no command set, and all its commands would be invalid.
const SetSelector s_setSelectors[] = {
    {{0, 0}, 0, TableL},
    {{18, 1}, 0, TableA},
    {{18, 1}, 5, TableN},
    {{18, 1}, 6, TableN},
    {{18, 1}, 8, TableN},
    {{18, 2}, 6, TableN},
    {{18, 2}, 7, TableN},
    {{18, 2}, 8, TableN},
    {{18, 2}, 9, TableN},
    {{33, 1}, 1, TableN},
    {{20, 1}, 0, TableS},
    {{24, 1}, 0, TableS},
};

// True when any row names the model, whatever its version key.
bool listsModel(const USBModelPair& model)
{
    for (const SetSelector& selector : s_setSelectors) {
        if (selector.model == model)
            return true;
    }
    return false;
}

const SetSelector* findSelector(const USBModelPair& model, int versionKey)
{
    for (const SetSelector& selector : s_setSelectors) {
        if (selector.model == model && selector.versionKey == versionKey)
            return &selector;
    }
    return nullptr;
}

std::optional<CommandSet> commandSetFor(const USBModelPair& model, const USBFirmwareVersion& firmware)
{
    // A two-step fallback. The model is replaced by (0, 0) if it is unlisted, and the version by 0
    // if the model has no row for the firmware major. For example, model {18, 1} at major 7 has no
    // key 7, so it falls to key 0 and uses TableA. Model {33, 1} at major 2 falls to key 0, which
    // it does not list, so it gets nothing. An unlisted {5, 5} uses TableL.
    const USBModelPair lookupModel = listsModel(model) ? model : USBModelPair{0, 0};
    const int lookupVersion = findSelector(lookupModel, firmware.major) ? firmware.major : 0;
    const SetSelector* selector = findSelector(lookupModel, lookupVersion);
    if (!selector)
        return std::nullopt;
    return selector->set;
}

// Answer data lengths by action: fixed, or the length of a settings block.
enum class AnswerKind { Fixed, ProcessSettingsBlock, SensorConfigurationBlock, Undefined };

struct AnswerLength
{
    int action;
    AnswerKind kind;
    int length;
};

// Fixed lengths ignore the model and firmware. The block kinds ask the settings classes, whose
// block size depends on both.
const AnswerLength s_answerLengths[] = {
    {Command::Action0, AnswerKind::Fixed, 0},
    {Command::SetProcessSettings, AnswerKind::Fixed, 0},
    {Command::SetDelaySettings, AnswerKind::Fixed, 0},
    {Command::Action3, AnswerKind::Fixed, 0},
    {Command::Action4, AnswerKind::Fixed, 0},
    {Command::SelectFlashPage, AnswerKind::Fixed, 0},
    {Command::SetTestMode, AnswerKind::Fixed, 0},
    {Command::Action7, AnswerKind::Fixed, 0},
    {Command::Action8, AnswerKind::Fixed, 0},
    {Command::SetBlockSize, AnswerKind::Fixed, 0},
    {Command::Action10, AnswerKind::Fixed, 0},
    {Command::StopMeasurementAlternate, AnswerKind::Fixed, 0},
    {Command::StartMeasurement, AnswerKind::Fixed, 0},
    {Command::StopMeasurement, AnswerKind::Fixed, 0},
    {Command::Action14, AnswerKind::Fixed, 0},
    {Command::Action15, AnswerKind::Fixed, TrevokDriverFlashPage::AnswerSize},
    {Command::Action16, AnswerKind::Fixed, 4},
    {Command::ReadFlashPage, AnswerKind::Fixed, TrevokDriverFlashPage::AnswerSize},
    {Command::Action18, AnswerKind::ProcessSettingsBlock, 0},
    {Command::Action19, AnswerKind::Fixed, 4},
    // Offset settings have no block length for any model; the action is refused.
    {Command::Action20, AnswerKind::Undefined, 0},
    {Command::Action21, AnswerKind::Fixed, 2},
    {Command::ReadSensorConfiguration, AnswerKind::SensorConfigurationBlock, 0},
    {Command::Action23, AnswerKind::Fixed, 2},
};

// Maps the nonzero status bytes that have a known meaning to their messages.
struct StatusText
{
    quint8 status;
    const char* text;
};

const StatusText s_statusTexts[] = {
    {1, "Instruction was not recognised by target device"},
    {2, "Target device is busy"},
    {32, "Device is busy"},
};

} // namespace

TrevokDriverCameraCommand::TrevokDriverCameraCommand(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                     int action)
    : m_action(action)
{
    const std::optional<quint8> commandByte = commandByteFor(model, firmware, action);
    const std::optional<int> answerLength = answerLengthFor(model, firmware, action);
    // Both lookups must succeed. Otherwise the command keeps its defaults: not valid, byte 0 and
    // answer length 0.
    if (commandByte && answerLength) {
        m_valid = true;
        m_commandByte = *commandByte;
        m_expectedAnswerLength = *answerLength;
    }
}

TrevokDriverCameraCommand TrevokDriverCameraCommand::setProcessSettings(const USBModelPair& model,
                                                                        const USBFirmwareVersion& firmware,
                                                                        TrevokDriverProcessSettings& settings)
{
    // A command byte alone is not enough here. A model and firmware without a process-settings
    // block also make the command invalid.
    TrevokDriverCameraCommand command(model, firmware, SetProcessSettings);
    if (!TrevokDriverProcessSettings::hasBlock(model, firmware))
        command.m_valid = false;
    // toBlock is only called on a valid command, so the settings are left unchanged when the
    // command cannot be sent.
    if (command.m_valid)
        command.setPayload(settings.toBlock(model, firmware));
    return command;
}

TrevokDriverCameraCommand TrevokDriverCameraCommand::setDelaySettings(const USBModelPair& model,
                                                                      const USBFirmwareVersion& firmware,
                                                                      const TrevokDriverDelaySettings& settings)
{
    TrevokDriverCameraCommand command(model, firmware, SetDelaySettings);
    // The payload is attached whether or not the command is valid, so callers must check isValid
    // before sending.
    command.setPayload(settings.toBlock());
    return command;
}

TrevokDriverCameraCommand TrevokDriverCameraCommand::selectFlashPage(const USBModelPair& model,
                                                                     const USBFirmwareVersion& firmware,
                                                                     quint16 pageNumber)
{
    TrevokDriverCameraCommand command(model, firmware, SelectFlashPage);
    command.setPayload(TrevokDriverFlashPage(pageNumber).toBytes());
    return command;
}

TrevokDriverCameraCommand TrevokDriverCameraCommand::setTestMode(const USBModelPair& model,
                                                                 const USBFirmwareVersion& firmware,
                                                                 const TrevokDriverTestMode& testMode)
{
    TrevokDriverCameraCommand command(model, firmware, SetTestMode);
    // The test mode travels as one byte, encoded for the model and firmware.
    command.setPayload(QByteArray(1, static_cast<char>(testMode.toByte(model, firmware))));
    return command;
}

TrevokDriverCameraCommand TrevokDriverCameraCommand::setBlockSize(const USBModelPair& model,
                                                                  const USBFirmwareVersion& firmware,
                                                                  quint32 blockSize)
{
    TrevokDriverCameraCommand command(model, firmware, SetBlockSize);
    QByteArray payload;
    // The block size goes out as a four-byte payload.
    TrevokDriverLittleEndian::append(payload, blockSize, 4);
    command.setPayload(payload);
    return command;
}

std::optional<quint8> TrevokDriverCameraCommand::commandByteFor(const USBModelPair& model,
                                                                const USBFirmwareVersion& firmware, int action)
{
    // With no command set, every action is absent, so the action table is not searched at all.
    const std::optional<CommandSet> set = commandSetFor(model, firmware);
    if (!set)
        return std::nullopt;
    for (const ActionBytes& entry : s_actionBytes) {
        if (entry.action == action) {
            // The set selects the column. An action that is listed but has None in that column is
            // treated the same as an unlisted action.
            const int byte = entry.bytes[*set];
            if (byte == None)
                return std::nullopt;
            return static_cast<quint8>(byte);
        }
    }
    return std::nullopt;
}

std::optional<int> TrevokDriverCameraCommand::answerLengthFor(const USBModelPair& model,
                                                              const USBFirmwareVersion& firmware, int action)
{
    // Searches by action. An action outside the table, such as an out-of-range number, falls
    // through to an empty result.
    for (const AnswerLength& entry : s_answerLengths) {
        if (entry.action != action)
            continue;
        switch (entry.kind) {
        case AnswerKind::Fixed:
            return entry.length;
        case AnswerKind::ProcessSettingsBlock:
            return TrevokDriverProcessSettings::blockLength(model, firmware);
        case AnswerKind::SensorConfigurationBlock:
            return TrevokDriverSensorConfiguration::blockLength(model, firmware);
        // Action20 lands here, so a command for it is never valid on any model.
        case AnswerKind::Undefined:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

USBResult TrevokDriverCameraCommand::statusResult(quint8 status)
{
    // Status 0 means no error and gives a default-constructed result.
    if (status == 0)
        return USBResult();
    for (const StatusText& entry : s_statusTexts) {
        if (entry.status == status)
            return USBResult::failure(QString::fromLatin1(entry.text));
    }
    // Unknown nonzero statuses are reported with their number; for example, status 7 gives
    // "...unexpected return value [7]".
    return USBResult::failure(
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])").arg(status));
}
