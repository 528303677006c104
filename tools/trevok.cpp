// trevok: runs the driver library from the command line.
//
//   trevok version
//   trevok usb-params [--set L,T,B]
//
// A failure prints the error code's name, number and description and exits
// with status 1; a usage error exits with status 2.
#include "TrevokLibDocument.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* errorCodeName(TrevokLibException::ErrorCode code)
{
    switch (code) {
    case TrevokLibException::NoError: return "NoError";
    case TrevokLibException::NotInitialised: return "NotInitialised";
    case TrevokLibException::ScriptLoadFailed: return "ScriptLoadFailed";
    case TrevokLibException::DeviceOpenFailed: return "DeviceOpenFailed";
    case TrevokLibException::DeviceInitialisationFailed: return "DeviceInitialisationFailed";
    case TrevokLibException::HardwareAveragingOutOfRange: return "HardwareAveragingOutOfRange";
    case TrevokLibException::ScanCountOutOfRange: return "ScanCountOutOfRange";
    case TrevokLibException::TriggerModeInvalid: return "TriggerModeInvalid";
    case TrevokLibException::TriggerDelayOutOfRange: return "TriggerDelayOutOfRange";
    case TrevokLibException::IntegrationTimeOutOfRange: return "IntegrationTimeOutOfRange";
    case TrevokLibException::ScanClockSpeedInvalid: return "ScanClockSpeedInvalid";
    case TrevokLibException::ScriptValidationFailed: return "ScriptValidationFailed";
    case TrevokLibException::BackgroundCaptureFailed: return "BackgroundCaptureFailed";
    case TrevokLibException::MeasurementFailed: return "MeasurementFailed";
    case TrevokLibException::IndexOutOfRange: return "IndexOutOfRange";
    case TrevokLibException::DataPointCountMismatch: return "DataPointCountMismatch";
    case TrevokLibException::PDNotAvailable: return "PDNotAvailable";
    case TrevokLibException::PDChannelInvalid: return "PDChannelInvalid";
    case TrevokLibException::TriggerFrequencyOutOfRange: return "TriggerFrequencyOutOfRange";
    case TrevokLibException::NoMeasurementData: return "NoMeasurementData";
    case TrevokLibException::SingleDeviceScriptFailed: return "SingleDeviceScriptFailed";
    case TrevokLibException::DeviceTypeUnsupported: return "DeviceTypeUnsupported";
    case TrevokLibException::SyncOutModeInvalid: return "SyncOutModeInvalid";
    case TrevokLibException::IntegrationModeInvalid: return "IntegrationModeInvalid";
    case TrevokLibException::ScanClockSpeedUnsupported: return "ScanClockSpeedUnsupported";
    case TrevokLibException::AuxOutModeInvalid: return "AuxOutModeInvalid";
    case TrevokLibException::CycleCountingUnsupported: return "CycleCountingUnsupported";
    case TrevokLibException::CycleCountOutOfRange: return "CycleCountOutOfRange";
    case TrevokLibException::ResolutionUnsupported: return "ResolutionUnsupported";
    }
    return "Unknown";
}

class UsageError
{
public:
    explicit UsageError(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

bool wantsHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h")
            return true;
    return false;
}

// Reads "L,T,B" as three integers, each the whole of its field.
std::vector<int> parseTriple(const std::string& text)
{
    std::vector<int> values;
    std::stringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(field.c_str(), &end, 0);
        if (field.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
            throw UsageError("not an integer: '" + field + "'");
        values.push_back(static_cast<int>(value));
    }
    if (values.size() != 3 || (!text.empty() && text.back() == ','))
        throw UsageError("--set takes three integers: LATENCY,TRANSFER_SIZE,BLOCK_SIZE");
    return values;
}

const char* const s_versionHelp =
    "usage: trevok version\n"
    "Prints the library version.\n";

int runVersion(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_versionHelp;
        return 0;
    }
    if (!arguments.empty())
        throw UsageError("version takes no arguments");
    int first = 0;
    int second = 0;
    TrevokLibDocument::getVersion(&first, &second);
    std::cout << "Trevok driver library " << first << "." << second << "\n";
    return 0;
}

const char* const s_usbParamsHelp =
    "usage: trevok usb-params [--set LATENCY,TRANSFER_SIZE,BLOCK_SIZE]\n"
    "Prints the USB tuning values: the FTDI latency timer (ms), the USB transfer\n"
    "size and the data block size (bytes). They start from TREVOK_USB_LATENCY,\n"
    "TREVOK_USB_TRANSFER_SIZE and TREVOK_USB_BLOCK_SIZE. With --set, stores the\n"
    "three values for this process first (0x.. hexadecimal is accepted).\n";

int runUsbParams(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_usbParamsHelp;
        return 0;
    }
    if (arguments.size() == 2 && arguments[0] == "--set") {
        const std::vector<int> values = parseTriple(arguments[1]);
        TrevokLibDocument::setUSBParameters(values[0], values[1], values[2]);
    } else if (!arguments.empty()) {
        throw UsageError("unexpected argument '" + arguments[0] + "'");
    }
    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    std::cout << "latency " << latency << " ms\n"
              << "transfer size " << transferSize << " bytes\n"
              << "block size " << blockSize << " bytes\n";
    return 0;
}

struct Command
{
    const char* name;
    const char* summary;
    std::function<int(const std::vector<std::string>&)> run;
};

const std::vector<Command>& commands()
{
    static const std::vector<Command> s_commands = {
        {"version", "print the library version", runVersion},
        {"usb-params", "print or set the USB tuning values", runUsbParams},
    };
    return s_commands;
}

void printUsage(std::ostream& out)
{
    out << "usage: trevok COMMAND [OPTIONS]\n\ncommands:\n";
    for (const Command& command : commands())
        out << "  " << command.name << std::string(12 - std::strlen(command.name), ' ') << command.summary << "\n";
    out << "\nRun 'trevok COMMAND --help' for the options of a command.\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(std::cout);
        return 0;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const Command& command : commands()) {
        if (name != command.name)
            continue;
        try {
            return command.run(arguments);
        } catch (const UsageError& error) {
            std::cerr << "trevok " << name << ": " << error.message() << "\n";
            return 2;
        } catch (const TrevokLibException& exception) {
            std::cerr << "error " << errorCodeName(exception.getErrorCode()) << " ("
                      << static_cast<int>(exception.getErrorCode()) << "): " << exception.getDescription() << "\n";
            return 1;
        }
    }
    std::cerr << "trevok: unknown command '" << name << "'\n";
    printUsage(std::cerr);
    return 2;
}
