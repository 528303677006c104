/*
 * Implements the list and info commands. Each checks its arguments for help, parses them with
 * TrevokCommandLine (where --bench sets TREVOK_SIMULATION before the library is queried), asks
 * TrevokLibDocument, and prints the result either as aligned text rows or as hand-built JSON. The
 * text and JSON printers share small helpers for kind, model, chip, firmware and lists. Usage
 * errors return 2, and library exceptions propagate, with info prefixing the serial when the
 * library's text lacks it.
 */
#include "TrevokInstrumentsCommand.h"

#include "TrevokCommandLine.h"
#include "TrevokLibDocument.h"
#include "TrevokUsageError.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

const char* const s_listHelp =
    "usage: trevok list [--json] [--bench FILE]\n"
    "Lists the instruments on the selected backend (TREVOK_FTDI_BACKEND, or the\n"
    "bench of TREVOK_SIMULATION): serial number, kind and model, FTDI chip and\n"
    "interfaces, and the firmware version read from the bootloader. An instrument\n"
    "that another program holds is listed as \"in use\" and is not opened.\n"
    "--bench FILE lists the simulated bench FILE (as TREVOK_SIMULATION does).\n";

const char* const s_infoHelp =
    "usage: trevok info SERIAL [--json] [--bench FILE]\n"
    "Describes one instrument: kind and model, chip, firmware version and, for a\n"
    "camera, its sensor and the limits of the acquisition settings. SERIAL may end\n"
    "in XXXX for the first instrument of a model. --bench FILE as for list.\n";

using Instrument = TrevokLibDocument::Instrument;
using Details = TrevokLibDocument::InstrumentDetails;

// The matching help text follows the message, and 2 is the usage-error status.
int usageError(const char* command, const std::string& message, const char* help)
{
    std::cerr << "trevok " << command << ": " << message << "\n" << help;
    return 2;
}

// Parses [--json] [--bench FILE] plus `positionals` words; --bench sets
// TREVOK_SIMULATION, as trevok measure does.
std::vector<std::string> parse(const std::vector<std::string>& arguments, std::size_t positionals, bool* json)
{
    // --bench takes a value and --json is a flag. An unknown option throws TrevokUsageError from
    // the constructor, and the callers catch it.
    const TrevokCommandLine line(arguments, {"--bench"}, {"--json"});
    *json = false;
    for (const TrevokCommandLine::Option& option : line.options()) {
        if (option.name == "--json")
            *json = true;
        else
            setenv("TREVOK_SIMULATION", option.value.c_str(), 1);
    }
    // For example, info (one positional) given "A B" names "B", the first extra word. The
    // missing-serial check can never fire for list, which passes 0.
    if (line.words().size() > positionals)
        throw TrevokUsageError("unexpected argument '" + line.words()[positionals] + "'");
    if (line.words().size() < positionals)
        throw TrevokUsageError("a serial number is required");
    return line.words();
}

std::string kindName(TrevokLibDocument::InstrumentKind kind)
{
    // The enumerators are listed without a default case, and any other value falls through to
    // "unknown".
    switch (kind) {
    case TrevokLibDocument::InstrumentCamera:
        return "camera";
    case TrevokLibDocument::InstrumentPhotodiodeUnit:
        return "photodiode unit";
    case TrevokLibDocument::InstrumentUnknown:
        break;
    }
    return "unknown";
}

std::string firmwareText(const Instrument& instrument)
{
    // A major of 2 and a minor of 5 give "2.5".
    return std::to_string(instrument.firmwareMajor) + "." + std::to_string(instrument.firmwareMinor);
}

std::string modelText(const Instrument& instrument)
{
    return kindName(instrument.kind) + " (model " + std::to_string(instrument.modelType) + ", variant "
        + std::to_string(instrument.modelVariant) + ")";
}

std::string chipText(const Instrument& instrument)
{
    // When the library gave no chip name, "unknown chip" is followed by the interfaces text.
    return (instrument.chip.empty() ? std::string("unknown chip") : instrument.chip) + " " + instrument.interfaces;
}

// The firmware, or why it is not known.
std::string stateText(const Instrument& instrument)
{
    // In use takes priority, because such an instrument is not opened and its firmware was not
    // read.
    if (instrument.inUse)
        return "in use";
    if (instrument.firmwareKnown)
        return "firmware " + firmwareText(instrument);
    return "firmware unknown: " + instrument.problem;
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char character : text) {
        const unsigned char code = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (code < 0x20) {
            char escaped[8];
            // The six characters plus the terminator fit the 8-byte buffer.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            quoted += escaped;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

std::string jsonList(const std::vector<int>& values)
{
    std::string list = "[";
    for (std::size_t index = 0; index < values.size(); ++index)
        list += (index ? ", " : "") + std::to_string(values[index]);
    return list + "]";
}

std::string textList(const std::vector<int>& values)
{
    std::string list;
    for (std::size_t index = 0; index < values.size(); ++index)
        list += (index ? ", " : "") + std::to_string(values[index]);
    // The text output shows "none" for an empty list, where jsonList gives "[]".
    return list.empty() ? "none" : list;
}

std::string jsonNumber(double value)
{
    std::ostringstream text;
    // Ten significant digits print 0.1 as "0.1"; very large or small values switch to exponent
    // form, which is still valid JSON.
    text << std::setprecision(10) << value;
    return text.str();
}

// The instrument's fields as JSON members, each line indented by `indent`.
std::string jsonMembers(const Instrument& instrument, const std::string& indent)
{
    std::ostringstream json;
    // The last member has no trailing comma, so a caller can either close the object or continue
    // it with ",\n".
    json << indent << "\"serial\": " << jsonString(instrument.serialNumber) << ",\n"
         << indent << "\"kind\": " << jsonString(kindName(instrument.kind)) << ",\n"
         << indent << "\"modelType\": " << instrument.modelType << ",\n"
         << indent << "\"modelVariant\": " << instrument.modelVariant << ",\n"
         << indent << "\"description\": " << jsonString(instrument.description) << ",\n"
         << indent << "\"chip\": " << jsonString(instrument.chip) << ",\n"
         << indent << "\"interfaces\": " << jsonString(instrument.interfaces) << ",\n"
         << indent << "\"locationId\": " << instrument.locationId << ",\n"
         << indent << "\"firmware\": " << (instrument.firmwareKnown ? jsonString(firmwareText(instrument)) : "null")
         << ",\n"
         << indent << "\"inUse\": " << (instrument.inUse ? "true" : "false") << ",\n"
         << indent << "\"problem\": " << (instrument.problem.empty() ? "null" : jsonString(instrument.problem));
    return json.str();
}

void printList(const std::vector<Instrument>& instruments)
{
    if (instruments.empty()) {
        std::cout << "no instruments found\n";
        return;
    }
    // std::left stays in effect, but setw covers only the next field, so it is repeated for each
    // column. A value longer than its width shifts the rest of the row.
    for (const Instrument& instrument : instruments)
        std::cout << std::left << std::setw(15) << instrument.serialNumber << std::setw(38) << modelText(instrument)
                  << std::setw(13) << chipText(instrument) << stateText(instrument) << "\n";
}

void printListJson(const std::vector<Instrument>& instruments)
{
    std::cout << "[";
    for (std::size_t index = 0; index < instruments.size(); ++index)
        std::cout << (index ? ",\n" : "\n") << "  {\n" << jsonMembers(instruments[index], "    ") << "\n  }";
    // An empty list prints "[]"; otherwise the closing bracket goes on its own line.
    std::cout << (instruments.empty() ? "]\n" : "\n]\n");
}

void printRow(const char* name, const std::string& value)
{
    std::cout << std::left << std::setw(28) << name << value << "\n";
}

std::string rangeText(double minimum, double maximum, const char* unit)
{
    // Two zero limits are taken to mean the camera reports no range for that setting.
    if (minimum == 0.0 && maximum == 0.0)
        return "none";
    return jsonNumber(minimum) + " .. " + jsonNumber(maximum) + " " + unit;
}

void printInfo(const Details& details)
{
    const Instrument& instrument = details.instrument;
    printRow("serial number", instrument.serialNumber);
    printRow("kind", modelText(instrument));
    printRow("chip", chipText(instrument));
    printRow("firmware", instrument.firmwareKnown ? firmwareText(instrument) : "unknown");
    // Only cameras get the sensor and settings rows.
    if (instrument.kind != TrevokLibDocument::InstrumentCamera)
        return;
    std::string sensor = std::to_string(details.pixelCount) + " pixels";
    if (details.sensorType != 0) // reported by the camera
        sensor += ", type " + std::to_string(details.sensorType)
            + (details.sensorName.empty() ? "" : " (" + details.sensorName + ")");
    printRow("sensor", sensor);
    printRow("integration time", rangeText(details.integrationTimeMinimum, details.integrationTimeMaximum, "us"));
    // The lower bound of hardware averaging is always printed as 0.
    printRow("hardware averaging", "0 .. " + std::to_string(details.hardwareAveragingMaximum));
    printRow("resolutions", textList(details.resolutions));
    printRow("trigger modes", textList(details.triggerModes));
    printRow("integration modes", textList(details.integrationModes));
    printRow("sync-out modes", textList(details.syncOutModes));
    printRow("aux-out modes", textList(details.auxOutModes));
    printRow("out cycle counting", details.outCycleCounting ? "yes" : "no");
    printRow("scan clock speeds", textList(details.scanClockSpeeds));
    printRow("internal trigger frequency", rangeText(details.internalTriggerFrequencyMinimum,
                                                     details.internalTriggerFrequencyMaximum, "Hz"));
    printRow("binnings", textList(details.binnings));
}

void printInfoJson(const Details& details)
{
    std::cout << "{\n" << jsonMembers(details.instrument, "  ");
    if (details.instrument.kind == TrevokLibDocument::InstrumentCamera) {
        // The camera members begin with ",\n" to continue after jsonMembers' last member, which
        // has no comma.
        std::cout << ",\n"
                  << "  \"pixels\": " << details.pixelCount << ",\n"
                  << "  \"sensorType\": " << details.sensorType << ",\n"
                  << "  \"sensorName\": " << jsonString(details.sensorName) << ",\n"
                  << "  \"integrationTime\": [" << details.integrationTimeMinimum << ", "
                  << details.integrationTimeMaximum << "],\n"
                  << "  \"hardwareAveragingMaximum\": " << details.hardwareAveragingMaximum << ",\n"
                  << "  \"resolutions\": " << jsonList(details.resolutions) << ",\n"
                  << "  \"triggerModes\": " << jsonList(details.triggerModes) << ",\n"
                  << "  \"integrationModes\": " << jsonList(details.integrationModes) << ",\n"
                  << "  \"syncOutModes\": " << jsonList(details.syncOutModes) << ",\n"
                  << "  \"auxOutModes\": " << jsonList(details.auxOutModes) << ",\n"
                  << "  \"outCycleCounting\": " << (details.outCycleCounting ? "true" : "false") << ",\n"
                  << "  \"scanClockSpeeds\": " << jsonList(details.scanClockSpeeds) << ",\n"
                  << "  \"internalTriggerFrequency\": [" << jsonNumber(details.internalTriggerFrequencyMinimum)
                  << ", " << jsonNumber(details.internalTriggerFrequencyMaximum) << "],\n"
                  << "  \"binnings\": " << jsonList(details.binnings);
    }
    std::cout << "\n}\n";
}

bool wantsHelp(const std::vector<std::string>& arguments)
{
    // Any position counts, including as the value of --bench. The check runs before parsing, so
    // asking for help never produces a usage error.
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h")
            return true;
    return false;
}

} // namespace

int runList(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_listHelp;
        return 0;
    }
    bool json = false;
    try {
        // list needs no words. The call only validates the arguments and applies --bench and
        // --json.
        parse(arguments, 0, &json);
    } catch (const TrevokUsageError& error) {
        return usageError("list", error.message(), s_listHelp);
    }
    const std::vector<Instrument> instruments = TrevokLibDocument::listInstruments();
    if (json)
        printListJson(instruments);
    else
        printList(instruments);
    return 0;
}

int runInfo(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_infoHelp;
        return 0;
    }
    bool json = false;
    std::vector<std::string> values;
    try {
        values = parse(arguments, 1, &json);
    } catch (const TrevokUsageError& error) {
        return usageError("info", error.message(), s_infoHelp);
    }
    Details details;
    try {
        // values[0] exists because parse demanded exactly one word.
        details = TrevokLibDocument::describeInstrument(values[0]);
    } catch (const TrevokLibException& exception) {
        // The command names the instrument where the library's text does not.
        const std::string description = exception.getDescription();
        // A description that already names the serial is rethrown as it is. Otherwise a new
        // exception prefixes "SERIAL: " and keeps the code, file and line.
        if (description.find(values[0]) != std::string::npos)
            throw;
        throw TrevokLibException(exception.getErrorCode(), values[0] + ": " + description, exception.getFileName(),
                                 exception.getLineNumber());
    }
    if (json)
        printInfoJson(details);
    else
        printInfo(details);
    return 0;
}
