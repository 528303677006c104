// trevok: runs the driver library from the command line.
//
//   trevok version
//   trevok usb-params [--set L,T,B]
//   trevok measure --script FILE [options]
//   trevok list [--json]
//   trevok info SERIAL [--json]
//   trevok emulate BENCH.json -- COMMAND [ARGS...]
//
// A failure prints the error code's name, number and description and exits
// with status 1; a usage error exits with status 2; Ctrl-C during a
// measurement cancels it and exits with status 130.
#include "TrevokDataFileError.h"
#include "TrevokDataFileWriter.h"
#include "TrevokInstrumentsCommand.h"
#include "TrevokInterruptWatcher.h"
#include "TrevokLibDocument.h"
#include "TrevokProgressBar.h"
#include "TrevokRunRecorder.h"
#include "TrevokScriptOutline.h"
#ifdef TREVOK_HAVE_USB_EMULATION
#include "TrevokEmulate.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cmath>
#include <complex>
#include <fstream>
#include <iomanip>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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
    case TrevokLibException::MeasurementCancelled: return "MeasurementCancelled";
    case TrevokLibException::CalledFromProgressCallback: return "CalledFromProgressCallback";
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

int parseInteger(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        throw UsageError(option + " takes an integer, not '" + text + "'");
    return static_cast<int>(value);
}

// The calculation names of the initialised document, in index order.
std::vector<std::string> calculationNames(const TrevokLibDocument& document)
{
    std::vector<std::string> names;
    const int count = document.getCalculationCount();
    for (int index = 0; index < count; ++index)
        names.push_back(document.getCalculationName(index));
    return names;
}

struct MeasureOptions
{
    std::string script;
    std::string bench;
    std::string out;
    std::vector<std::pair<std::string, std::string>> dumps; // calculation, file
    int scans = 0;
    int background = -1;
    int integrationTime = -1;
    int triggerMode = -1;
    int integrationMode = -1;
    std::vector<std::pair<int, int>> pdChannels; // unit number, channel
    std::string axis;                            // "pixel", "wavelength" or empty
    bool quiet = false;
};

// The results go to an HDF5 file when --out names one by its extension.
bool isHdf5Name(const std::string& fileName)
{
    std::string lower;
    for (char c : fileName)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto endsWith = [&](const std::string& end) {
        return lower.size() > end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".h5") || endsWith(".hdf5");
}

const char* const s_measureHelp =
    "usage: trevok measure --script FILE [--scans N] [--background N] [--integration-time US]\n"
    "                      [--trigger-mode M] [--integration-mode M] [--pd UNIT:CHANNEL]\n"
    "                      [--dump CALC:FILE] [--out FILE.csv|FILE.h5] [--axis pixel|wavelength]\n"
    "                      [--bench FILE] [--quiet]\n"
    "Initialises the library from the script, applies the options, captures a\n"
    "background of N scans if asked, runs one measurement and prints, per\n"
    "calculation, its name, point count and a summary, then the run's duration\n"
    "and scan rate. On a terminal, standard error shows the progress of the\n"
    "background capture and of the run. Ctrl-C cancels the measurement, leaves\n"
    "no --out or --dump file behind and exits with status 130.\n"
    "  --scans N              scan sets in the run (1 to 60000)\n"
    "  --background N         capture a background of N scans first\n"
    "  --integration-time US  integration time in microseconds\n"
    "  --trigger-mode M       0 internal, 1 external, 2 external without time-out\n"
    "  --integration-mode M   0 free running, 1 synchronised (cameras and photodiode\n"
    "                         units on one sync line)\n"
    "  --pd UNIT:CHANNEL      print the values and reference of a photodiode channel\n"
    "  --dump CALC:FILE       write every scan of calculation CALC (index or name) to FILE\n"
    "  --out FILE.csv         write the results, one column per calculation (two, re and\n"
    "                         im, for a complex result)\n"
    "  --out FILE.h5          write the run as an HDF5 file: results, kept scans and\n"
    "                         photodiode values at full precision, axes, instruments,\n"
    "                         settings and script (also FILE.hdf5)\n"
    "  --axis pixel|wavelength  start the CSV with a pixel or wavelength column\n"
    "  --bench FILE           run against the simulated bench FILE (as TREVOK_SIMULATION)\n"
    "  --quiet                show no progress\n";

MeasureOptions parseMeasureOptions(const std::vector<std::string>& arguments)
{
    MeasureOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            throw UsageError(option.rfind("--", 0) == 0 ? option + " needs a value" : "unexpected argument '" + option + "'");
        const std::string& value = arguments[++i];
        if (option == "--script")
            options.script = value;
        else if (option == "--bench")
            options.bench = value;
        else if (option == "--out")
            options.out = value;
        else if (option == "--axis") {
            if (value != "pixel" && value != "wavelength")
                throw UsageError("--axis takes pixel or wavelength, not '" + value + "'");
            options.axis = value;
        }
        else if (option == "--scans")
            options.scans = parseInteger(option, value);
        else if (option == "--background")
            options.background = parseInteger(option, value);
        else if (option == "--integration-time")
            options.integrationTime = parseInteger(option, value);
        else if (option == "--trigger-mode")
            options.triggerMode = parseInteger(option, value);
        else if (option == "--integration-mode")
            options.integrationMode = parseInteger(option, value);
        else if (option == "--pd") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos)
                throw UsageError("--pd takes UNIT:CHANNEL");
            options.pdChannels.emplace_back(parseInteger(option, value.substr(0, colon)),
                                            parseInteger(option, value.substr(colon + 1)));
        } else if (option == "--dump") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
                throw UsageError("--dump takes CALC:FILE");
            options.dumps.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else
            throw UsageError("unknown option '" + option + "'");
    }
    if (options.script.empty())
        throw UsageError("--script FILE is required");
    if (!options.axis.empty() && (options.out.empty() || isHdf5Name(options.out)))
        throw UsageError("--axis adds a column to the CSV of --out FILE.csv");
    return options;
}

int calculationIndex(const std::string& calculation, const std::vector<std::string>& names)
{
    const auto named = std::find(names.begin(), names.end(), calculation);
    if (named != names.end())
        return static_cast<int>(named - names.begin());
    char* end = nullptr;
    const long index = std::strtol(calculation.c_str(), &end, 10);
    if (calculation.empty() || *end != '\0' || index < 0 || index > INT32_MAX)
        throw UsageError("no calculation '" + calculation + "' in the script");
    return static_cast<int>(index);
}

void printSummary(const std::string& name, const std::vector<double>& values)
{
    std::cout << name << ": " << values.size() << " points";
    if (!values.empty()) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        double sum = 0.0;
        for (double v : values)
            sum += v;
        std::cout << ", min " << *low << ", max " << *high << " at " << (high - values.begin()) << ", mean "
                  << sum / static_cast<double>(values.size());
    }
    std::cout << "\n";
}

// A group that lacked its sample reads 0, so the zero count shows the groups
// the unit could not synchronise (or that saw no light).
void printPDChannel(const TrevokLibDocument& document, int unit, int channel)
{
    const std::vector<double> values = document.getPDValues(unit, channel);
    const auto zeros = std::count(values.begin(), values.end(), 0.0);
    std::cout << "PD " << unit << " channel " << channel << ": " << values.size() << " values, " << zeros
              << " zero, reference " << document.getPDReference(unit, channel) << "\n";
}

// A CSV field in double quotes; a quote inside doubles, as CSV readers expect.
std::string quoted(const std::string& text)
{
    std::string field = "\"";
    for (char c : text)
        field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
}

// A result with imaginary parts has two columns, "NAME (re)" and "NAME (im)",
// so that nothing is dropped without a word.
void addResultColumns(const std::string& name, const std::vector<std::complex<double>>& values,
                      std::vector<std::string>& names, std::vector<std::vector<double>>& columns)
{
    const bool complexValues =
        std::any_of(values.begin(), values.end(), [](const std::complex<double>& v) { return v.imag() != 0.0; });
    std::vector<double> real;
    std::vector<double> imaginary;
    for (const std::complex<double>& value : values) {
        real.push_back(value.real());
        imaginary.push_back(value.imag());
    }
    names.push_back(complexValues ? name + " (re)" : name);
    columns.push_back(std::move(real));
    if (complexValues) {
        names.push_back(name + " (im)");
        columns.push_back(std::move(imaginary));
    }
}

// The --axis column: the row index, or the wavelength of the pixels of the
// first calculation over pixels, evenly spaced over the script's range.
std::vector<double> axisColumn(const std::string& axis, size_t rows, const TrevokScriptOutline& outline,
                               const std::vector<std::vector<std::complex<double>>>& results)
{
    std::vector<double> column;
    if (axis == "pixel") {
        for (size_t row = 0; row < rows; ++row)
            column.push_back(static_cast<double>(row));
        return column;
    }
    const auto& calculations = outline.calculations();
    for (size_t index = 0; index < results.size() && index < calculations.size(); ++index) {
        if (calculations[index].depthBins)
            continue;
        const size_t points = results[index].size();
        for (size_t p = 0; p < points; ++p)
            column.push_back(points == 1 ? outline.lambdaMin()
                                         : outline.lambdaMin() + (outline.lambdaMax() - outline.lambdaMin()) *
                                                                     static_cast<double>(p) /
                                                                     static_cast<double>(points - 1));
        return column;
    }
    throw UsageError("--axis wavelength needs a calculation over pixels");
}

// Written under a temporary name and renamed, so a failed run leaves no
// half-written file behind.
void writeCsv(const std::string& fileName, const std::vector<std::string>& names,
              const std::vector<std::vector<double>>& columns)
{
    const std::string temporary = fileName + ".tmp";
    {
        std::ofstream out(temporary);
        out << std::setprecision(17);
        for (size_t c = 0; c < columns.size(); ++c)
            out << (c ? "," : "") << quoted(names[c]);
        out << "\n";
        size_t rows = 0;
        for (const auto& column : columns)
            rows = std::max(rows, column.size());
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c)
                    out << ',';
                if (r < columns[c].size())
                    out << columns[c][r];
            }
            out << "\n";
        }
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw UsageError("cannot write '" + fileName + "'");
        }
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw UsageError("cannot write '" + fileName + "'");
    }
}

// The exit status of a measurement that Ctrl-C ended, as shells report 128 + SIGINT.
constexpr int InterruptedStatus = 130;

int interruptedExit(const std::string& command = "measure")
{
    std::cerr << "trevok " << command << ": interrupted\n";
    return InterruptedStatus;
}

int runMeasure(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_measureHelp;
        return 0;
    }
    const MeasureOptions options = parseMeasureOptions(arguments);
    if (!options.bench.empty())
        setenv("TREVOK_SIMULATION", options.bench.c_str(), 1);

    // Before the document, whose threads must not take the interrupt.
    TrevokInterruptWatcher interrupts;
    TrevokLibDocument document;
    interrupts.watch(&document);
    struct Unwatch
    {
        TrevokInterruptWatcher& watcher;
        ~Unwatch() { watcher.watch(nullptr); }
    } unwatch{interrupts};

    std::unique_ptr<TrevokProgressBar> progress;
    if (!options.quiet && isatty(STDERR_FILENO))
        document.setProgressCallback([&progress](int done, int asked) {
            if (progress)
                progress->update(done, asked);
        });

    const bool hdf5 = isHdf5Name(options.out);
    TrevokRunRecorder recorder;
    if (hdf5)
        recorder.initialisingScript(options.script);
    document.initialiseScript(options.script);
    const std::vector<std::string> names = calculationNames(document);
    if (options.scans != 0) {
        document.setScanCount(options.scans);
        recorder.applied("scan_count", options.scans);
    }
    if (options.integrationTime >= 0) {
        document.setIntegrationTime(options.integrationTime);
        recorder.applied("integration_time_us", options.integrationTime);
    }
    if (options.triggerMode >= 0) {
        document.setTriggerMode(static_cast<TrevokLibDocument::TriggerMode>(options.triggerMode));
        recorder.applied("trigger_mode", options.triggerMode);
    }
    if (options.integrationMode >= 0) {
        document.setIntegrationMode(static_cast<TrevokLibDocument::IntegrationMode>(options.integrationMode));
        recorder.applied("integration_mode", options.integrationMode);
    }
    for (const auto& [calculation, file] : options.dumps)
        document.enableWriteScansToFile(calculationIndex(calculation, names), file);
    // An interrupt before a stage started has nothing to cancel yet.
    if (options.background >= 0) {
        if (interrupts.interrupted())
            return interruptedExit();
        progress = std::make_unique<TrevokProgressBar>(stderr, "background");
        document.captureBackground(options.background);
        recorder.applied("background_scans", options.background);
        progress.reset();
        std::cout << "background: " << options.background << " scans\n";
    }

    if (interrupts.interrupted())
        return interruptedExit();
    const auto start = std::chrono::steady_clock::now();
    progress = std::make_unique<TrevokProgressBar>(stderr, "run");
    recorder.runStarting();
    document.runMeasurement();
    recorder.runCompleted();
    progress.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::vector<std::complex<double>>> results;
    for (size_t index = 0; index < names.size(); ++index) {
        results.push_back(document.getComplexResult(static_cast<int>(index)));
        std::vector<double> real;
        for (const std::complex<double>& value : results.back())
            real.push_back(value.real());
        printSummary(names[index], real);
    }
    for (const auto& [unit, channel] : options.pdChannels)
        printPDChannel(document, unit, channel);
    const int scans = options.scans != 0 ? options.scans : 1;
    std::cout << "run: " << scans << " scans in " << seconds << " s, " << (seconds > 0 ? scans / seconds : 0.0)
              << " scans/s\n";
    // Nothing is written once the user asked to stop.
    if (interrupts.interrupted())
        return interruptedExit();
    if (hdf5) {
        try {
            TrevokDataFileWriter::write(options.out, document, recorder.record());
        } catch (const TrevokDataFileError& error) {
            throw UsageError(error.what());
        }
    } else if (!options.out.empty()) {
        std::vector<std::string> columnNames;
        std::vector<std::vector<double>> columns;
        for (size_t index = 0; index < names.size(); ++index)
            addResultColumns(names[index], results[index], columnNames, columns);
        if (!options.axis.empty()) {
            size_t rows = 0;
            for (const auto& column : columns)
                rows = std::max(rows, column.size());
            std::string scriptText;
            std::ifstream script(options.script, std::ios::binary);
            scriptText.assign(std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>());
            columnNames.insert(columnNames.begin(), options.axis);
            columns.insert(columns.begin(),
                           axisColumn(options.axis, rows, TrevokScriptOutline::read(scriptText), results));
        }
        writeCsv(options.out, columnNames, columns);
    }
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
        {"measure", "initialise from a script and run a measurement", runMeasure},
        {"list", "list the instruments on the selected backend", runList},
        {"info", "describe an instrument and the limits of its settings", runInfo},
#ifdef TREVOK_HAVE_USB_EMULATION
        {"emulate", "run a program with a bench's instruments as USB devices", runEmulate},
#endif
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
            // Only Ctrl-C cancels a measurement of the command.
            if (exception.getErrorCode() == TrevokLibException::MeasurementCancelled)
                return interruptedExit(name);
            std::cerr << "error " << errorCodeName(exception.getErrorCode()) << " ("
                      << static_cast<int>(exception.getErrorCode()) << "): " << exception.getDescription() << "\n";
            return 1;
        }
    }
    std::cerr << "trevok: unknown command '" << name << "'\n";
    printUsage(std::cerr);
    return 2;
}
