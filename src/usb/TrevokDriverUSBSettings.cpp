/*
 * Reads the USB latency, transfer size and block size from the process environment once, when the
 * first call to instance() creates the record. Latency and transfer size go into the USBParameters
 * singleton, and the block size into this record's atomic. The static get and set functions call
 * instance() first, so the environment is read before any value is read or replaced. parseInteger
 * turns each variable's C-style integer text into an int, or into 0 when the text does not parse.
 */
#include "TrevokDriverUSBSettings.h"

#include "USBParameters.h"

#include <QProcessEnvironment>

#include <limits>

namespace {

// An unset variable takes defaultText. A value of 0, which is also what unparsable text yields,
// becomes replacementForZero: TREVOK_USB_BLOCK_SIZE="abc" parses to 0 and so gives
// FallbackBlockSize (0xF800).
int environmentValue(const QProcessEnvironment& environment, const char* name, const char* defaultText,
                     int replacementForZero)
{
    const int value = TrevokDriverUSBSettings::parseInteger(
        environment.value(QLatin1String(name), QLatin1String(defaultText)));
    return value == 0 ? replacementForZero : value;
}

// The value of an ASCII digit or letter as a digit of base up to 16, else -1.
int asciiDigitValue(QChar character)
{
    const ushort code = character.unicode();
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code >= 'a' && code <= 'f')
        return code - 'a' + 10;
    if (code >= 'A' && code <= 'F')
        return code - 'A' + 10;
    return -1;
}

} // namespace

TrevokDriverUSBSettings::EnvironmentValues
TrevokDriverUSBSettings::readEnvironment(const QProcessEnvironment& environment)
{
    EnvironmentValues values;
    values.latency = environmentValue(environment, "TREVOK_USB_LATENCY", "2", USBParameters::DefaultLatency);
    values.transferSize = environmentValue(environment, "TREVOK_USB_TRANSFER_SIZE", "0x10000",
                                           USBParameters::DefaultTransferSize);
    values.blockSize = environmentValue(environment, "TREVOK_USB_BLOCK_SIZE", "0x1F000", FallbackBlockSize);
    return values;
}

TrevokDriverUSBSettings::TrevokDriverUSBSettings(const QProcessEnvironment& environment)
{
    const EnvironmentValues values = readEnvironment(environment);
    USBParameters& parameters = USBParameters::instance();
    parameters.setLatency(values.latency);
    parameters.setTransferSize(values.transferSize);
    m_blockSize.store(values.blockSize);
}

TrevokDriverUSBSettings& TrevokDriverUSBSettings::instance()
{
    // A function-local static is created exactly once even when two threads
    // ask for it at the same time.
    static TrevokDriverUSBSettings s_settings(QProcessEnvironment::systemEnvironment());
    return s_settings;
}

void TrevokDriverUSBSettings::getParameters(int* latency, int* transferSize, int* blockSize)
{
    // Taken only so that the environment has been read into USBParameters before its values are
    // copied out.
    const TrevokDriverUSBSettings& settings = instance();
    const USBParameters& parameters = USBParameters::instance();
    if (latency)
        *latency = parameters.latency();
    if (transferSize)
        *transferSize = parameters.transferSize();
    if (blockSize)
        *blockSize = settings.blockSize();
}

void TrevokDriverUSBSettings::setParameters(int latency, int transferSize, int blockSize)
{
    // Made first so that the environment read done at creation cannot later overwrite the values
    // stored here.
    TrevokDriverUSBSettings& settings = instance();
    USBParameters& parameters = USBParameters::instance();
    parameters.setLatency(latency);
    parameters.setTransferSize(transferSize);
    settings.setBlockSize(blockSize);
}

int TrevokDriverUSBSettings::parseInteger(const QString& text)
{
    int position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == QLatin1Char('+') || text[position] == QLatin1Char('-'))) {
        negative = text[position] == QLatin1Char('-');
        ++position;
    }

    int base = 10;
    if (text.midRef(position, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        position += 2;
    } else if (text.midRef(position, 1) == QLatin1String("0") && position + 1 < text.size()) {
        base = 8;
        position += 1;
    }
    // Reached by empty text, by a lone sign or by a bare "0x", all of which give 0.
    if (position >= text.size())
        return 0;

    // Accumulate as a negative number so that the most negative int parses.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    long long magnitude = 0;
    for (; position < text.size(); ++position) {
        const int digit = asciiDigitValue(text[position]);
        if (digit < 0 || digit >= base)
            return 0;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return 0;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}
