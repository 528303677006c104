/*
 * Describes the photodiode unit's commands for the packet protocol. A fixed table gives each known
 * command code the number of answer data bytes it expects, and the unit's one-byte return status
 * becomes a result. The constructor and replyLength both look codes up in that table, so an
 * unknown code trips an assertion.
 */
#include "TrevokPDDriverCommRequest.h"

#include "TrevokDriverAssert.h"

namespace {

struct CommandEntry
{
    unsigned char command;
    int replyLength;
};

// Each entry pairs a command code with its answer length; the codes from 64 upward expect data,
// for example 64 expects 11 bytes.
const CommandEntry s_commands[] = {{32, 0}, {33, 0}, {34, 0}, {35, 0}, {36, 0}, {37, 0}, {38, 0},
                                   {64, 11}, {65, 4}, {66, 5}, {67, 4}, {68, 9}};

const CommandEntry* find(unsigned char command)
{
    for (const CommandEntry& entry : s_commands) {
        if (entry.command == command)
            return &entry;
    }
    return nullptr;
}

} // namespace

TrevokPDDriverCommRequest::TrevokPDDriverCommRequest(unsigned char command, const QByteArray& payload)
    : m_command(command), m_payload(payload)
{
    TREVOK_ASSERT(isKnownCommand(command));
}

bool TrevokPDDriverCommRequest::isKnownCommand(unsigned char command)
{
    return find(command) != nullptr;
}

int TrevokPDDriverCommRequest::replyLength(unsigned char command)
{
    const CommandEntry* entry = find(command);
    TREVOK_ASSERT(entry);
    // If the assertion does not stop it, an unknown code expects 0 bytes.
    return entry ? entry->replyLength : 0;
}

USBResult TrevokPDDriverCommRequest::statusResult(unsigned char status)
{
    switch (status) {
    case 0:
        return USBResult();
    case 1:
        return USBResult::failure(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return USBResult::failure(QStringLiteral("Target device is busy"));
    case 32:
        return USBResult::failure(QStringLiteral("Device is busy"));
    // Any other status, for example 7, is reported as a corrupted stream with the value in the
    // text.
    default:
        return USBResult::failure(
            QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])").arg(status));
    }
}
