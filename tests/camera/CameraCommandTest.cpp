/*
 * Checks how TrevokDriverCameraCommand maps a model pair, a firmware version and an action number
 * to a command byte, an expected answer length and a payload. A command set is chosen by model and
 * firmware major version, falling back to the set keyed by version 0 when the firmware is not
 * listed. A model with neither a listed match nor a version-0 entry gets no set, and every command
 * for it is invalid. A command is also invalid when its action has no byte in the chosen set or no
 * defined answer length, and its payload builders write multi-byte fields low byte first. Status
 * bytes returned by the camera are translated into USBResult texts.
 */
#include "CameraTestBytes.h"

#include "TrevokDriverCameraCommand.h"
#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverTestMode.h"

#include <gtest/gtest.h>

namespace {

using Command = TrevokDriverCameraCommand;

// Marks an action that the command set does not contain.
constexpr int No = -1;

// The four command sets, action 0 to 23, as the protocol lists them.
const int s_tableL[24] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, No,   No,   No,   0x27, 0x28,
                          0x29, 0x2A, 0x2B, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, No,   No};
const int s_tableA[24] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, No,   0x29, 0x2A,
                          0x2B, 0x2C, 0x2D, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
const int s_tableN[24] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B,
                          0x2C, 0x2D, 0x2E, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
const int s_tableS[24] = {No,   0x20, 0x21, 0x22, No,   No,   No,   0x23, No,   No,   No,   No,
                          0x24, 0x25, No,   No,   No,   No,   0x40, 0x41, 0x42, No,   0x43, No};

// One model and firmware major with the set expected for every action; the table pointer stays
// null where no set is expected at all.
struct TableCase
{
    USBModelPair model;
    int firmwareMajor;
    const int* table;
};

TEST(CommandBytes, SelectTheCommandSetByModelAndFirmware)
{
    const TableCase cases[] = {
        {{5, 1}, 2, s_tableL},  {{11, 1}, 3, s_tableL}, {{12, 1}, 1, s_tableL}, {{13, 1}, 2, s_tableL},
        {{7, 3}, 1, s_tableL},  {{0, 0}, 0, s_tableL},  {{18, 1}, 2, s_tableA}, {{18, 1}, 4, s_tableA},
        // Firmware 7 is not listed for (18, 1): no nearest-version search, key 0.
        {{18, 1}, 7, s_tableA}, {{18, 1}, 9, s_tableA}, {{18, 1}, 5, s_tableN}, {{18, 1}, 6, s_tableN},
        {{18, 1}, 8, s_tableN}, {{18, 2}, 6, s_tableN}, {{18, 2}, 7, s_tableN}, {{18, 2}, 8, s_tableN},
        {{18, 2}, 9, s_tableN}, {{33, 1}, 1, s_tableN}, {{20, 1}, 1, s_tableS}, {{24, 1}, 1, s_tableS},
        {{20, 1}, 5, s_tableS},
    };
    for (const TableCase& c : cases) {
        for (int action = 0; action < Command::ActionCount; ++action) {
            SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor
                                            << " action " << action);
            // Only the major version varies between cases; the minor is 3 throughout.
            const std::optional<quint8> byte = Command::commandByteFor(c.model, {c.firmwareMajor, 3}, action);
            // A missing action must give no byte at all, not a zero byte.
            if (c.table[action] == No) {
                EXPECT_FALSE(byte.has_value());
            } else {
                ASSERT_TRUE(byte.has_value());
                EXPECT_EQ(*byte, c.table[action]);
            }
        }
    }
}

TEST(CommandBytes, NamedActionsOfTheProtocolExamples)
{
    struct Case
    {
        USBModelPair model;
        USBFirmwareVersion firmware;
        int action;
        int byte;
    };
    // The same action maps to different bytes in different sets: StartMeasurement is 0x29, 0x2B,
    // 0x2C or 0x24 depending on model and firmware.
    const Case cases[] = {
        {{5, 1}, {2, 0}, Command::StartMeasurement, 0x29},
        {{5, 1}, {2, 0}, Command::ReadSensorConfiguration, No},
        {{18, 1}, {4, 2}, Command::SetTestMode, 0x26},
        {{18, 1}, {4, 2}, Command::Action10, 0x29},
        {{18, 1}, {4, 2}, Command::StopMeasurement, 0x2C},
        {{18, 1}, {4, 2}, Command::ReadSensorConfiguration, 0x47},
        {{18, 1}, {4, 2}, Command::SetBlockSize, No},
        {{18, 1}, {4, 2}, Command::StartMeasurement, 0x2B},
        {{18, 1}, {5, 0}, Command::StartMeasurement, 0x2C},
        {{18, 1}, {8, 0}, Command::SetBlockSize, 0x29},
        {{18, 1}, {8, 0}, Command::StopMeasurement, 0x2D},
        {{24, 1}, {1, 0}, Command::SetProcessSettings, 0x20},
        {{24, 1}, {1, 0}, Command::SetDelaySettings, 0x21},
        {{24, 1}, {1, 0}, Command::StartMeasurement, 0x24},
        {{24, 1}, {1, 0}, Command::StopMeasurement, 0x25},
        {{24, 1}, {1, 0}, Command::ReadSensorConfiguration, 0x43},
        {{20, 1}, {1, 0}, Command::StartMeasurement, 0x24},
        {{7, 3}, {1, 0}, Command::StopMeasurementAlternate, 0x28},
    };
    for (const Case& c : cases) {
        const Command command(c.model, c.firmware, c.action);
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " action " << c.action);
        EXPECT_EQ(command.isValid(), c.byte != No);
        // An invalid command reports command byte 0 but keeps the action it was built with.
        EXPECT_EQ(command.commandByte(), c.byte == No ? 0 : c.byte);
        EXPECT_EQ(command.action(), c.action);
    }
}

// Firmware outside the model's listed versions, with no version key 0,
// has no command set at all: nothing may be sent.
TEST(CommandBytes, ModelsWithoutAFallbackVersionHaveNoCommands)
{
    const TableCase cases[] = {{{18, 2}, 5, nullptr}, {{18, 2}, 10, nullptr}, {{33, 1}, 2, nullptr},
                               {{33, 1}, 0, nullptr}};
    for (const TableCase& c : cases) {
        for (int action = 0; action < Command::ActionCount; ++action) {
            EXPECT_FALSE(Command::commandByteFor(c.model, {c.firmwareMajor, 0}, action).has_value());
            EXPECT_FALSE(Command(c.model, {c.firmwareMajor, 0}, action).isValid());
        }
    }
}

TEST(CommandBytes, ActionsOutsideTheTableAreAbsent)
{
    // Actions run from 0 to ActionCount - 1; -1, 24 and 255 all fall outside that range.
    for (int action : {-1, 24, 255}) {
        EXPECT_FALSE(Command::commandByteFor({18, 1}, {8, 0}, action).has_value());
        EXPECT_FALSE(Command({18, 1}, {8, 0}, action).isValid());
    }
}

TEST(AnswerLength, FollowsTheAction)
{
    struct Case
    {
        USBModelPair model;
        int firmwareMajor;
        int action;
        int length;
    };
    // Lengths follow the action and, for some actions, the model and firmware too: action 18
    // answers 19 bytes on firmware 4 of model 18/1 and 22 bytes on firmware 8.
    const Case cases[] = {
        {{18, 1}, 8, Command::Action0, 0},
        {{18, 1}, 8, Command::SetProcessSettings, 0},
        {{18, 1}, 8, Command::SelectFlashPage, 0},
        {{18, 1}, 8, Command::SetBlockSize, 0},
        {{18, 1}, 8, Command::Action14, 0},
        {{18, 1}, 8, Command::Action15, 258},
        {{18, 1}, 8, Command::Action16, 4},
        {{18, 1}, 8, Command::Action19, 4},
        {{18, 1}, 8, Command::Action21, 2},
        {{18, 1}, 8, Command::Action23, 2},
        {{5, 1}, 2, Command::ReadFlashPage, 258},
        {{18, 1}, 8, Command::ReadFlashPage, 258},
        {{33, 1}, 1, Command::ReadFlashPage, 258},
        {{18, 1}, 4, Command::Action18, 19},
        {{18, 1}, 8, Command::Action18, 22},
        {{11, 1}, 2, Command::Action18, 11},
        {{24, 1}, 1, Command::Action18, 11},
        {{18, 1}, 6, Command::ReadSensorConfiguration, 8},
        {{18, 1}, 8, Command::ReadSensorConfiguration, 14},
        {{33, 1}, 1, Command::ReadSensorConfiguration, 14},
        {{20, 1}, 1, Command::ReadSensorConfiguration, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.type << "/" << c.model.variant << " fw" << c.firmwareMajor
                                        << " action " << c.action);
        // answerLengthFor gives the length without building a command; the built command must
        // report the same value.
        const std::optional<int> length = Command::answerLengthFor(c.model, {c.firmwareMajor, 0}, c.action);
        ASSERT_TRUE(length.has_value());
        EXPECT_EQ(*length, c.length);
        const Command command(c.model, {c.firmwareMajor, 0}, c.action);
        ASSERT_TRUE(command.isValid());
        EXPECT_EQ(command.expectedAnswerLength(), c.length);
    }
}

// Offset settings have no defined answer length, and a model without a
// process-settings layout has no read-back length: such commands are refused.
TEST(AnswerLength, UndefinedLengthsMakeTheCommandInvalid)
{
    EXPECT_FALSE(Command::answerLengthFor({18, 1}, {8, 0}, Command::Action20).has_value());
    EXPECT_FALSE(Command({18, 1}, {8, 0}, Command::Action20).isValid());
    EXPECT_FALSE(Command({20, 1}, {1, 0}, Command::Action20).isValid());
    EXPECT_FALSE(Command::answerLengthFor({7, 3}, {1, 0}, Command::Action18).has_value());
    EXPECT_FALSE(Command({7, 3}, {1, 0}, Command::Action18).isValid());
}

TEST(StatusByte, TranslatesToResult)
{
    struct Case
    {
        int status;
        const char* text;
    };
    // Statuses 1, 2 and 32 have their own texts; any other nonzero status reports its value in
    // brackets, and every failure carries code 2.
    const Case cases[] = {
        {0, "Success"},
        {1, "Instruction was not recognised by target device"},
        {2, "Target device is busy"},
        {32, "Device is busy"},
        {3, "Instruction stream was corrupted (unexpected return value [3])"},
        {31, "Instruction stream was corrupted (unexpected return value [31])"},
        {255, "Instruction stream was corrupted (unexpected return value [255])"},
    };
    for (const Case& c : cases) {
        const USBResult result = Command::statusResult(static_cast<quint8>(c.status));
        EXPECT_EQ(result.isOk(), c.status == 0);
        EXPECT_EQ(result.code(), c.status == 0 ? 0 : 2);
        EXPECT_EQ(result.text().toStdString(), c.text);
    }
}

TEST(CommandPayload, SimpleCommandsCarryNone)
{
    for (int action : {Command::StartMeasurement, Command::StopMeasurement, Command::StopMeasurementAlternate,
                       Command::ReadFlashPage, Command::ReadSensorConfiguration}) {
        // Model 18/2 on firmware 9 has a byte for every action, so validity here rests only on the
        // action.
        const Command command({18, 2}, {9, 0}, action);
        EXPECT_TRUE(command.isValid());
        EXPECT_TRUE(command.payload().isEmpty());
    }
}

TEST(CommandPayload, SelectFlashPageCarriesThePageNumber)
{
    // 0x0102 is written low byte first, giving 02 01.
    const Command command = Command::selectFlashPage({5, 1}, {2, 0}, 0x0102);
    EXPECT_TRUE(command.isValid());
    EXPECT_EQ(command.commandByte(), 0x25);
    EXPECT_EQ(hexText(command.payload()), "02 01");
    EXPECT_EQ(hexText(Command::selectFlashPage({5, 1}, {2, 0}, 0).payload()), "00 00");
    // Model 20/1's set has no byte for this action, so the command is invalid.
    EXPECT_FALSE(Command::selectFlashPage({20, 1}, {1, 0}, 0).isValid());
}

TEST(CommandPayload, SetBlockSizeCarriesUnsigned32Bits)
{
    // 0x1F000 as four bytes, low byte first: 00 F0 01 00.
    const Command command = Command::setBlockSize({18, 2}, {7, 0}, 0x1F000);
    EXPECT_TRUE(command.isValid());
    EXPECT_EQ(command.commandByte(), 0x29);
    EXPECT_EQ(hexText(command.payload()), "00 F0 01 00");
    EXPECT_EQ(hexText(Command::setBlockSize({18, 2}, {7, 0}, 0xFF00).payload()), "00 FF 00 00");
    // Model 18/1 on firmware 4 uses a set without SetBlockSize.
    EXPECT_FALSE(Command::setBlockSize({18, 1}, {4, 0}, 0xFF00).isValid());
}

TEST(CommandPayload, SetTestModeCarriesTheTestModeByte)
{
    TrevokDriverTestMode testMode;
    testMode.set(TrevokDriverTestMode::TestModeSelect, 2);
    testMode.set(TrevokDriverTestMode::TestModeFlagB, true);
    // Select 2 with flag B set encodes as the single byte 0x12, and a default test mode as 0x00.
    const Command command = Command::setTestMode({18, 1}, {8, 0}, testMode);
    EXPECT_EQ(command.commandByte(), 0x26);
    EXPECT_EQ(hexText(command.payload()), "12");
    EXPECT_EQ(hexText(Command::setTestMode({33, 1}, {1, 0}, TrevokDriverTestMode()).payload()), "00");
}

TEST(CommandPayload, SetDelaySettingsCarriesTheDelay)
{
    TrevokDriverDelaySettings delay;
    // 100000 is 0x186A0, written low byte first as A0 86 01 00.
    delay.set(TrevokDriverDelaySettings::TriggerDelay, 100000);
    const Command command = Command::setDelaySettings({24, 1}, {1, 0}, delay);
    EXPECT_TRUE(command.isValid());
    EXPECT_EQ(command.commandByte(), 0x21);
    EXPECT_EQ(hexText(command.payload()), "A0 86 01 00");
}

TEST(CommandPayload, SetProcessSettingsCarriesTheModelsBlock)
{
    TrevokDriverProcessSettings settings;
    // The block layout depends on the model: seven bytes for 5/1 and twelve for 20/1 from the same
    // default settings, and the command expects no answer.
    const Command command = Command::setProcessSettings({5, 1}, {2, 0}, settings);
    EXPECT_TRUE(command.isValid());
    EXPECT_EQ(command.commandByte(), 0x21);
    EXPECT_EQ(command.expectedAnswerLength(), 0);
    EXPECT_EQ(hexText(command.payload()), "00 01 00 00 0A 00 01");

    const Command trigger = Command::setProcessSettings({20, 1}, {1, 0}, settings);
    EXPECT_EQ(trigger.commandByte(), 0x20);
    EXPECT_EQ(hexText(trigger.payload()), "01 00 00 0A 00 00 00 10 27 00 00 00");
}

TEST(CommandPayload, SetProcessSettingsStoresTheRewriteIntoTheCallersCopy)
{
    TrevokDriverProcessSettings settings;
    settings.set(TrevokDriverProcessSettings::IntegrationMode, 1);
    // With integration mode 1 on model 33/1 the builder rewrites two other fields in the caller's
    // settings object and encodes a 22-byte block.
    const Command command = Command::setProcessSettings({33, 1}, {1, 0}, settings);
    EXPECT_EQ(command.payload().size(), 22);
    EXPECT_EQ(settings.readInt(TrevokDriverProcessSettings::SyncOutMode), 2);
    EXPECT_EQ(settings.readInt(TrevokDriverProcessSettings::IntegrationControl), 3);
}

// A model whose command set has the action but no block layout: not valid,
// and the settings are not touched.
TEST(CommandPayload, SetProcessSettingsWithoutLayoutIsInvalid)
{
    TrevokDriverProcessSettings settings;
    const Command unknown = Command::setProcessSettings({7, 3}, {1, 0}, settings);
    EXPECT_FALSE(unknown.isValid());
    EXPECT_TRUE(unknown.payload().isEmpty());
    // Model 18/2 on firmware 5 has no command set at all, so the command is invalid whatever its
    // layout.
    EXPECT_FALSE(Command::setProcessSettings({18, 2}, {5, 0}, settings).isValid());
}

} // namespace
