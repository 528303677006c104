/*
 * Turns backend status codes into the text shown to users. Three named codes get their own
 * sentences, a code inside the table gets its entry by index, and anything else becomes "Unknown
 * error". toResult treats 0 as success and everything else as a failure carrying that text.
 */
#include "USBFtdiStatus.h"

#include "USBIFtdiBackend.h"

namespace {

const char* const s_statusTexts[] = {
    "Valid",                  // 0
    "Invalid handle",         // 1
    "Device not found",       // 2
    "Device not opened",      // 3
    "Communication error",    // 4
    "Insufficient resources", // 5
    "Invalid parameter",      // 6
    "Invalid BAUD rate",      // 7
    "Unable to erase",        // 8
    "Unable to write",        // 9
    "Unable to write",        // 10
    "Unable to read EEPROM",  // 11
    "Unable to write EEPROM", // 12
    "Unable to erase EEPROM", // 13
    "EEPROM not present",     // 14
    "EEPROM not programmed",  // 15
    "Invalid arguments",      // 16
    "Unsupported devices",    // 17
};

} // namespace

QString USBFtdiStatus::text(int status)
{
    if (status == USBIFtdiBackend::PermissionDenied)
        return QStringLiteral("No permission to open the device (install udev/60-trevok.rules)");
    if (status == USBIFtdiBackend::DataLost)
        return QStringLiteral("Data from the device were lost in a USB transfer");
    if (status == USBIFtdiBackend::EepromChecksumMismatch)
        return QStringLiteral("EEPROM checksum mismatch");
    // The range follows the table size: 17 gives the last entry, and 18 falls back to "Unknown
    // error" unless it matches one of the three named codes checked above.
    const int count = static_cast<int>(sizeof(s_statusTexts) / sizeof(s_statusTexts[0]));
    if (status >= 0 && status < count)
        return QString::fromLatin1(s_statusTexts[status]);
    return QStringLiteral("Unknown error");
}

USBResult USBFtdiStatus::toResult(int status)
{
    // Only 0 succeeds; every other code, including a negative one, fails with its text.
    if (status == 0)
        return USBResult();
    return USBResult::failure(text(status));
}
