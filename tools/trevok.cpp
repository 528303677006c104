// trevok: runs the driver library from the command line.
//
//   trevok version (or trevok --version)
//   trevok usb-params [--set L,T,B]
//   trevok measure --script FILE [options]
//   trevok record --script FILE (--seconds S | --scans N) --out FILE.h5 [options]
//   trevok list [--json] [--bench FILE]
//   trevok info SERIAL [--json] [--bench FILE]
//   trevok emulate BENCH.json -- COMMAND [ARGS...]
//
// A failure prints the error code's name, number and description and exits
// with status 1; a usage error exits with status 2; Ctrl-C during a
// measurement cancels it and exits with status 130. Options take their value
// as the next argument or after "=" (--scans 10, --scans=10).
#include "TrevokCommandLine.h"
#include "TrevokDataFileError.h"
#include "TrevokDataFileWriter.h"
#include "TrevokInstrumentsCommand.h"
#include "TrevokInterruptWatcher.h"
#include "TrevokLibDocument.h"
#include "TrevokProgressBar.h"
#include "TrevokRunRecorder.h"
#include "TrevokScriptOutline.h"
#include "TrevokStreamFileWriter.h"
#include "TrevokUsageError.h"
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
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps each error code to its enumerator name for the error line that main prints. Any value the
// switch does not list gives 'Unknown'.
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

using UsageError = TrevokUsageError;

// Runs a library call; a failure's description gets `context` in front, so
// that it names the file, unit or option that it is about. The library's
// own text stays as it is.
template <class Call>
auto inContext(const std::string& context, Call&& call) -> decltype(call())
{
    // The rethrown exception keeps the original code, file and line, and only the description
    // grows. So main still prints the same code name, and MeasurementCancelled still leads to
    // status 130.
    try {
        return call();
    } catch (const TrevokLibException& exception) {
        throw TrevokLibException(exception.getErrorCode(), context + ": " + exception.getDescription(),
                                 exception.getFileName(), exception.getLineNumber());
    }
}

// "cannot write 'FILE': REASON", REASON being the system's text for `error`.
UsageError cannotWrite(const std::string& fileName, int error)
{
    // The reason is the system's own text for the errno value that was passed in.
    return UsageError("cannot write '" + fileName + "': " + std::strerror(error));
}

// Fails unless `fileName` can be written as the command writes its files:
// as FILE.tmp in its folder, renamed to FILE. Checked before the instruments
// open, so that a measurement is not lost to a mistyped folder.
void checkWritable(const std::string& fileName)
{
    // An empty name cannot be created, so it is reported as ENOENT before any stat is attempted.
    if (fileName.empty())
        throw cannotWrite(fileName, ENOENT);
    struct stat status = {};
    // The final rename would fail onto an existing directory. An existing regular file passes,
    // because the rename replaces it.
    if (stat(fileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw cannotWrite(fileName, EISDIR);
    const size_t slash = fileName.rfind('/');
    // The folder is everything before the last slash. For example, 'out.csv' gives '.', '/out.csv'
    // gives '/', and 'data/run/out.csv' gives 'data/run'.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    if (stat(folder.c_str(), &status) != 0)
        throw cannotWrite(fileName, errno);
    if (!S_ISDIR(status.st_mode))
        throw cannotWrite(fileName, ENOTDIR);
    // Write permission on the folder is needed to create FILE.tmp and to rename it; search
    // permission lets the path be followed into it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw cannotWrite(fileName, errno);
}

bool wantsHelp(const std::vector<std::string>& arguments)
{
    // A --help or -h anywhere among the arguments wins, even after options that would otherwise
    // fail to parse.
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
    // Base 0 lets strtol take 0x hexadecimal, but it also reads a leading 0 as octal, so '010'
    // becomes 8.
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(field.c_str(), &end, 0);
        // long may be wider than int, so the value is checked against the 32-bit range before the
        // cast.
        if (field.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
            throw UsageError("not an integer: '" + field + "'");
        values.push_back(static_cast<int>(value));
    }
    // getline yields no empty field after a trailing comma, so '16,4096,64,' would pass as three
    // values without the trailing-comma check. An empty text gives zero values and fails here too.
    if (values.size() != 3 || (!text.empty() && text.back() == ','))
        throw UsageError("--set takes three integers: LATENCY,TRANSFER_SIZE,BLOCK_SIZE");
    return values;
}

const char* const s_versionHelp =
    "usage: trevok version\n"
    "Prints the library version.\n";

// main also calls this with no arguments for 'trevok --version'.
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
    // Both parts of the version come back through the two out-parameters.
    TrevokLibDocument::getVersion(&first, &second);
    std::cout << "Trevok driver library " << first << "." << second << "\n";
    return 0;
}

const char* const s_usbParamsHelp =
    "usage: trevok usb-params [--set LATENCY,TRANSFER_SIZE,BLOCK_SIZE]\n"
    "Prints the USB tuning values: the FTDI latency timer (ms), the USB transfer\n"
    "size and the data block size (bytes). They start from TREVOK_USB_LATENCY,\n"
    "TREVOK_USB_TRANSFER_SIZE and TREVOK_USB_BLOCK_SIZE. With --set, checks the\n"
    "three values and stores them for this process first (0x.. hexadecimal is\n"
    "accepted): the latency 2 to 255, the transfer size a multiple of 64 from 64\n"
    "to 65536, the block size at least 1. They last until the process ends.\n";

// The ranges the USB layer takes: a latency timer outside them makes every
// device fail to open, a block size below 1 every block-transfer read.
constexpr int ShortestLatency = 2;
constexpr int LongestLatency = 255;
constexpr int TransferSizeStep = 64;
// 0x10000 is 65536, the largest transfer size that usbProblems accepts.
constexpr int LargestTransferSize = 0x10000;

// What is wrong with a set of USB values, or empty.
std::vector<std::string> usbProblems(int latency, int transferSize, int blockSize)
{
    std::vector<std::string> problems;
    // Every problem is collected rather than stopping at the first, so one message names each bad
    // value.
    if (latency < ShortestLatency || latency > LongestLatency)
        problems.push_back("latency " + std::to_string(latency) + " ms is outside 2 .. 255");
    if (transferSize < TransferSizeStep || transferSize > LargestTransferSize || transferSize % TransferSizeStep != 0)
        problems.push_back("transfer size " + std::to_string(transferSize) +
                           " is not a multiple of 64 from 64 to 65536");
    if (blockSize < 1)
        problems.push_back("block size " + std::to_string(blockSize) + " is below 1");
    return problems;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index)
        text += (index ? separator : "") + parts[index];
    return text;
}

int runUsbParams(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_usbParamsHelp;
        return 0;
    }
    // --set is the only option that takes a value, and there are no flags. If --set is given more
    // than once, only the last value is used, through back().
    const TrevokCommandLine line(arguments, {"--set"}, {});
    if (!line.words().empty())
        throw UsageError("unexpected argument '" + line.words()[0] + "'");
    const bool set = !line.options().empty();
    if (set) {
        // parseTriple guarantees exactly three values, so the indexes 0 to 2 below are in range.
        const std::vector<int> values = parseTriple(line.options().back().value);
        const std::vector<std::string> problems = usbProblems(values[0], values[1], values[2]);
        if (!problems.empty())
            throw UsageError(joined(problems, "; ") + ": nothing was set");
        // Values are stored only after all three pass, so a partly bad triple changes nothing in
        // the library.
        TrevokLibDocument::setUSBParameters(values[0], values[1], values[2]);
    }
    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    // Reads back what the library now holds: the new triple after --set, otherwise whatever the
    // library took from its environment variables.
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    std::cout << "latency " << latency << " ms\n"
              << "transfer size " << transferSize << " bytes\n"
              << "block size " << blockSize << " bytes\n";
    if (set)
        std::cout << "kept by this process only, which ends here; for later ones set TREVOK_USB_LATENCY=" << latency
                  << " TREVOK_USB_TRANSFER_SIZE=" << transferSize << " TREVOK_USB_BLOCK_SIZE=" << blockSize << "\n";
    // Values from the environment are the library's to take; the command
    // says which ones no device will work with.
    std::cout << std::flush;
    // cout was flushed just before, so when both streams reach one terminal these warnings appear
    // after the values. The exit status stays 0 even with warnings.
    for (const std::string& problem : usbProblems(latency, transferSize, blockSize))
        std::cerr << "trevok usb-params: warning: " << problem << ": devices will not work with it\n";
    return 0;
}

// Decimal only, unlike parseTriple, so '0x10' is rejected here. 'INT32_MIN' to 'INT32_MAX' bounds
// the value as in parseTriple.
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
    // Needs a document that has already been initialised from its script; the names follow index
    // order from 0 to count − 1.
    const int count = document.getCalculationCount();
    for (int index = 0; index < count; ++index)
        names.push_back(document.getCalculationName(index));
    return names;
}

// What measure and record both take: the script, the bench and the
// settings applied to the document before it acquires.
struct AcquisitionOptions
{
    std::string script;
    std::string bench;
    // -1 marks an option that was not given. applyAcquisitionOptions applies a value only when it
    // is 0 or more.
    int integrationTime = -1;
    int triggerMode = -1;
    int integrationMode = -1;
    bool quiet = false;
};

// These acquisition options take a value. --quiet is a flag, so each command lists it among its
// own flags.
const std::set<std::string> s_acquisitionValueOptions = {"--script", "--bench", "--integration-time",
                                                         "--trigger-mode", "--integration-mode"};

// Takes an option of AcquisitionOptions; false for any other.
bool parseAcquisitionOption(const std::string& option, const std::string& value, AcquisitionOptions& options)
{
    // --quiet ignores its value; every other branch stores or parses the value it was given.
    if (option == "--quiet")
        options.quiet = true;
    else if (option == "--script")
        options.script = value;
    else if (option == "--bench")
        options.bench = value;
    else if (option == "--integration-time")
        options.integrationTime = parseInteger(option, value);
    else if (option == "--trigger-mode")
        options.triggerMode = parseInteger(option, value);
    else if (option == "--integration-mode")
        options.integrationMode = parseInteger(option, value);
    else
        return false;
    return true;
}

// Takes the set by value, so the caller's list of command-specific options comes back with the
// acquisition ones merged in.
std::set<std::string> withAcquisitionOptions(std::set<std::string> valueOptions)
{
    valueOptions.insert(s_acquisitionValueOptions.begin(), s_acquisitionValueOptions.end());
    return valueOptions;
}

struct MeasureOptions : AcquisitionOptions
{
    std::string out;
    std::vector<std::pair<std::string, std::string>> dumps; // calculation, file
    // Passed to the library only when nonzero.
    int scans = 0;                                          // 0: the library's default
    // -1 means no background capture. --background 0 still runs a capture stage, with 0 scans.
    int background = -1;
    std::vector<std::pair<int, int>> pdChannels; // unit number, channel
    std::string axis;                            // "pixel", "wavelength" or empty
};

// The results go to an HDF5 file when --out names one by its extension.
bool isHdf5Name(const std::string& fileName)
{
    // Lower-cased so that names like 'RUN.H5' also count as HDF5.
    std::string lower;
    for (char c : fileName)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto endsWith = [&](const std::string& end) {
        // The strict > means a name that is only '.h5' is not HDF5: something must come before the
        // extension.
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
    "no --out or --dump file behind and exits with status 130. The files of --out\n"
    "and --dump, and the photodiode channels of --pd, are checked before the run.\n"
    "Options take their value as the next argument or after \"=\" (--scans=100).\n"
    "  --scans N              scan sets in the run (1 to 60000; 0 keeps the default, 1)\n"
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
    const TrevokCommandLine line(
        arguments, withAcquisitionOptions({"--out", "--axis", "--scans", "--background", "--pd", "--dump"}),
        {"--quiet"});
    if (!line.words().empty())
        throw UsageError("unexpected argument '" + line.words()[0] + "'");
    MeasureOptions options;
    // Options arrive in command-line order. For options with one value, a repeat overwrites the
    // earlier value; --pd and --dump add one entry each time they appear.
    for (const auto& [option, value] : line.options()) {
        if (parseAcquisitionOption(option, value, options))
            continue;
        if (option == "--out") {
            if (value.empty())
                throw UsageError("--out needs a file name");
            options.out = value;
        } else if (option == "--axis") {
            if (value != "pixel" && value != "wavelength")
                throw UsageError("--axis takes pixel or wavelength, not '" + value + "'");
            options.axis = value;
        } else if (option == "--scans") {
            options.scans = parseInteger(option, value);
        } else if (option == "--background")
            options.background = parseInteger(option, value);
        else if (option == "--pd") {
            // Splits at the first colon, and each side goes through parseInteger, so '1:' fails on
            // its empty channel.
            const size_t colon = value.find(':');
            if (colon == std::string::npos)
                throw UsageError("--pd takes UNIT:CHANNEL");
            options.pdChannels.emplace_back(parseInteger(option, value.substr(0, colon)),
                                            parseInteger(option, value.substr(colon + 1)));
        } else if (option == "--dump") {
            const size_t colon = value.find(':');
            // A colon at the start or the end would leave an empty calculation or file name.
            // Splitting at the first colon lets the file name contain colons of its own.
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
                throw UsageError("--dump takes CALC:FILE");
            options.dumps.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        }
    }
    if (options.script.empty())
        throw UsageError("--script FILE is required");
    // The axis column exists only in CSV output, so --axis needs --out with a name that is not .h5
    // or .hdf5.
    if (!options.axis.empty() && (options.out.empty() || isHdf5Name(options.out)))
        throw UsageError("--axis adds a column to the CSV of --out FILE.csv");
    return options;
}

// A name match wins over a number, so a calculation named '2' is found by its name whatever its
// index. Otherwise the text must be a non-negative decimal, and no upper bound is checked here.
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

// minmax_element returns the first smallest and the last largest value, so the printed position is
// that of the last maximum.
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

std::string pdContext(int unit, int channel)
{
    return "PD unit " + std::to_string(unit) + " channel " + std::to_string(channel);
}

// A group that lacked its sample reads 0, so the zero count shows the groups
// the unit could not synchronise (or that saw no light).
void printPDChannel(const TrevokLibDocument& document, int unit, int channel)
{
    const std::string context = pdContext(unit, channel);
    const std::vector<double> values = inContext(context, [&] { return document.getPDValues(unit, channel); });
    const double reference = inContext(context, [&] { return document.getPDReference(unit, channel); });
    // Only exact zeros are counted.
    const auto zeros = std::count(values.begin(), values.end(), 0.0);
    std::cout << "PD " << unit << " channel " << channel << ": " << values.size() << " values, " << zeros
              << " zero, reference " << reference << "\n";
}

// A CSV field in double quotes; a quote inside doubles, as CSV readers expect.
std::string quoted(const std::string& text)
{
    // For example, the name a"b becomes "a""b".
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
    // One nonzero imaginary part anywhere splits the whole result into two columns. An all-real
    // result keeps its plain name, and its imaginary vector is dropped.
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
    // The outline's calculations and the results are matched by index. The first calculation
    // without depth bins gives the wavelength column.
    for (size_t index = 0; index < results.size() && index < calculations.size(); ++index) {
        if (calculations[index].depthBins)
            continue;
        const size_t points = results[index].size();
        // Point p of n points gets lambdaMin + (lambdaMax − lambdaMin)·p/(n − 1). For example, 3
        // points over 400..800 give 400, 600 and 800; a single point gets lambdaMin.
        for (size_t p = 0; p < points; ++p)
            column.push_back(points == 1 ? outline.lambdaMin()
                                         : outline.lambdaMin() + (outline.lambdaMax() - outline.lambdaMin()) *
                                                                     static_cast<double>(p) /
                                                                     static_cast<double>(points - 1));
        // This column has that calculation's point count, which can differ from rows; writeCsv
        // leaves the missing cells empty.
        return column;
    }
    throw UsageError("--axis wavelength needs a calculation over pixels");
}

// Whether --axis wavelength finds a calculation over pixels among the first
// `count` calculations of the script.
bool hasPixelCalculation(const TrevokScriptOutline& outline, size_t count)
{
    // Only the first `count` calculations are searched, the ones the document reported, so outline
    // entries beyond them are never matched.
    const auto& calculations = outline.calculations();
    for (size_t index = 0; index < count && index < calculations.size(); ++index)
        if (!calculations[index].depthBins)
            return true;
    return false;
}

std::string fileText(const std::string& fileName)
{
    // A file that cannot be opened reads as empty text rather than throwing.
    std::ifstream file(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Written under a temporary name and renamed, so a failed run leaves no
// half-written file behind.
void writeCsv(const std::string& fileName, const std::vector<std::string>& names,
              const std::vector<std::vector<double>>& columns)
{
    const std::string temporary = fileName + ".tmp";
    {
        // errno is cleared so that a failed open reports the system's reason if one was set, and
        // EIO otherwise.
        errno = 0;
        std::ofstream out(temporary);
        if (!out)
            throw cannotWrite(fileName, errno ? errno : EIO);
        // 17 significant digits are enough for every double to read back as the same value.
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
                // A column shorter than the longest leaves empty cells in its later rows, while
                // the commas keep every row at the same field count.
                if (r < columns[c].size())
                    out << columns[c][r];
            }
            out << "\n";
        }
        errno = 0;
        // close flushes the buffered text, so a full disk shows up here as well as during the
        // writes. The .tmp file is then removed.
        out.close();
        if (!out) {
            const int error = errno ? errno : EIO;
            std::remove(temporary.c_str());
            throw cannotWrite(fileName, error);
        }
    }
    // rename replaces an existing FILE in one step. If it fails, the .tmp file is removed, so
    // neither name is left half-written.
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw cannotWrite(fileName, error);
    }
}

// The exit status of a measurement that Ctrl-C ended, as shells report 128 + SIGINT.
constexpr int InterruptedStatus = 130;

// The command name defaults to measure; record and main pass their own.
int interruptedExit(const std::string& command = "measure")
{
    std::cerr << "trevok " << command << ": interrupted\n";
    return InterruptedStatus;
}

// Writes --out: the CSV, or the HDF5 file of the run.
void writeResults(const MeasureOptions& options, const TrevokLibDocument& document, const TrevokRunRecorder& recorder,
                  const std::vector<std::string>& names,
                  const std::vector<std::vector<std::complex<double>>>& results)
{
    // The HDF5 writer's own error becomes a usage error. runMeasure catches it, prints the results
    // anyway, and main then exits with status 2.
    if (isHdf5Name(options.out)) {
        try {
            TrevokDataFileWriter::write(options.out, document, recorder.record());
        } catch (const TrevokDataFileError& error) {
            throw UsageError(error.what());
        }
        return;
    }
    std::vector<std::string> columnNames;
    std::vector<std::vector<double>> columns;
    for (size_t index = 0; index < names.size(); ++index)
        addResultColumns(names[index], results[index], columnNames, columns);
    if (!options.axis.empty()) {
        size_t rows = 0;
        for (const auto& column : columns)
            rows = std::max(rows, column.size());
        // The axis column goes first, headed 'pixel' or 'wavelength'. The script file is read
        // again to get the wavelength range.
        columnNames.insert(columnNames.begin(), options.axis);
        columns.insert(columns.begin(),
                       axisColumn(options.axis, rows, TrevokScriptOutline::read(fileText(options.script)), results));
    }
    writeCsv(options.out, columnNames, columns);
}

// A document whose acquisitions Ctrl-C cancels. The watcher comes first:
// it blocks the signal before the document starts any thread, and stops
// watching before the document goes.
struct InterruptibleDocument
{
    TrevokInterruptWatcher interrupts;
    TrevokLibDocument document;

    // The destructor body clears the watch before the members are destroyed, so the watcher is
    // never left pointing at a destroyed document.
    InterruptibleDocument() { interrupts.watch(&document); }
    ~InterruptibleDocument() { interrupts.watch(nullptr); }
    InterruptibleDocument(const InterruptibleDocument&) = delete;
    InterruptibleDocument& operator=(const InterruptibleDocument&) = delete;
};

// Applies one setting, naming the option in a failure, and records it for the data file.
template <class Set>
void applySetting(TrevokRunRecorder& recorder, const char* option, int value, const char* recorded, Set&& set)
{
    // The context reads like '--trigger-mode 3'. The value is recorded only after the library
    // accepted it, so a rejected setting never reaches the data file.
    inContext(std::string(option) + " " + std::to_string(value), set);
    recorder.applied(recorded, value);
}

void applyAcquisitionOptions(const AcquisitionOptions& options, TrevokLibDocument& document,
                             TrevokRunRecorder& recorder)
{
    // Each setting is applied only when it was given; its order here is integration time, then
    // trigger mode, then integration mode.
    if (options.integrationTime >= 0)
        applySetting(recorder, "--integration-time", options.integrationTime, "integration_time_us",
                     [&] { document.setIntegrationTime(options.integrationTime); });
    if (options.triggerMode >= 0)
        applySetting(recorder, "--trigger-mode", options.triggerMode, "trigger_mode", [&] {
            document.setTriggerMode(static_cast<TrevokLibDocument::TriggerMode>(options.triggerMode));
        });
    if (options.integrationMode >= 0)
        applySetting(recorder, "--integration-mode", options.integrationMode, "integration_mode", [&] {
            document.setIntegrationMode(static_cast<TrevokLibDocument::IntegrationMode>(options.integrationMode));
        });
}

int runMeasure(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_measureHelp;
        return 0;
    }
    const MeasureOptions options = parseMeasureOptions(arguments);
    // Every file the command will write, before any instrument opens.
    if (!options.out.empty())
        checkWritable(options.out);
    for (const auto& dump : options.dumps)
        checkWritable(dump.second);
    // Overwrite is on, so --bench wins over any TREVOK_SIMULATION already set. It is set before
    // the document below is created.
    if (!options.bench.empty())
        setenv("TREVOK_SIMULATION", options.bench.c_str(), 1);

    InterruptibleDocument interruptible;
    TrevokInterruptWatcher& interrupts = interruptible.interrupts;
    TrevokLibDocument& document = interruptible.document;

    // The callback captures this pointer by reference. Outside a stage the pointer is null, so
    // progress reported then draws nothing.
    std::unique_ptr<TrevokProgressBar> progress;
    // Progress shows only when stderr is a terminal, so redirected output gets no carriage returns
    // or escape codes.
    if (!options.quiet && isatty(STDERR_FILENO))
        document.setProgressCallback([&progress](int done, int asked) {
            if (progress)
                progress->update(done, asked);
        });

    const bool hdf5 = isHdf5Name(options.out);
    TrevokRunRecorder recorder;
    // The script is recorded only when --out is HDF5, the one output that writes the recorder's
    // record.
    if (hdf5)
        recorder.initialisingScript(options.script);
    inContext(options.script, [&] { document.initialiseScript(options.script); });
    // All later name lookups, dump indexes and result loops use this list.
    const std::vector<std::string> names = calculationNames(document);

    // What the script lets be checked is checked before the run: a finished
    // measurement is not lost to a mistake found afterwards.
    if (options.axis == "wavelength" &&
        !hasPixelCalculation(TrevokScriptOutline::read(fileText(options.script)), names.size()))
        throw UsageError("--axis wavelength needs a calculation over pixels");
    // Dump names are resolved now, so an unknown calculation stops the command before any scan.
    std::vector<int> dumpIndexes;
    for (const auto& dump : options.dumps)
        dumpIndexes.push_back(calculationIndex(dump.first, names));
    // Asking for the reference checks each --pd unit and channel up front; the returned value is
    // ignored.
    for (const auto& [unit, channel] : options.pdChannels)
        inContext(pdContext(unit, channel), [&] { document.getPDReference(unit, channel); });

    // The scan count is applied before the other settings and before the dump files are enabled.
    if (options.scans != 0)
        applySetting(recorder, "--scans", options.scans, "scan_count", [&] { document.setScanCount(options.scans); });
    applyAcquisitionOptions(options, document, recorder);
    // Dump files are enabled with the indexes resolved above, and each failure names its --dump
    // argument.
    for (size_t index = 0; index < options.dumps.size(); ++index)
        inContext("--dump " + options.dumps[index].first + ":" + options.dumps[index].second,
                  [&] { document.enableWriteScansToFile(dumpIndexes[index], options.dumps[index].second); });
    // An interrupt before a stage started has nothing to cancel yet.
    if (options.background >= 0) {
        // An interrupt before the background capture starts gives status 130 with nothing run and
        // nothing written.
        if (interrupts.interrupted())
            return interruptedExit();
        // The bar is created just before its stage and destroyed right after it, which ends its
        // line before the next output.
        progress = std::make_unique<TrevokProgressBar>(stderr, "background");
        // A capture cancelled by Ctrl-C throws MeasurementCancelled, which main turns into status
        // 130.
        document.captureBackground(options.background);
        recorder.applied("background_scans", options.background);
        progress.reset();
        std::cout << "background: " << options.background << " scans\n";
    }

    // The same interrupt check runs before the measurement stage.
    if (interrupts.interrupted())
        return interruptedExit();
    // Timing covers only runMeasurement and the recorder calls around it, not the initialisation
    // or the background capture.
    const auto start = std::chrono::steady_clock::now();
    progress = std::make_unique<TrevokProgressBar>(stderr, "run");
    recorder.runStarting();
    document.runMeasurement();
    recorder.runCompleted();
    progress.reset();
    // This is the elapsed time between start and the end of the run.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Results are gathered as complex values, both for the files and for the printed summaries.
    std::vector<std::vector<std::complex<double>>> results;
    for (size_t index = 0; index < names.size(); ++index)
        results.push_back(document.getComplexResult(static_cast<int>(index)));
    // Nothing is written once the user asked to stop.
    if (interrupts.interrupted())
        return interruptedExit();
    // The results go to their file first, and are printed also when it
    // cannot be written: the measurement survives either way.
    std::string writeFailure;
    // Only a usage error is caught here. A library exception still ends the command, before any
    // summary is printed.
    if (!options.out.empty()) {
        try {
            writeResults(options, document, recorder, names, results);
        } catch (const TrevokUsageError& error) {
            writeFailure = error.message();
        }
    }
    // Summaries use only the real parts, even when the CSV got an imaginary column.
    for (size_t index = 0; index < names.size(); ++index) {
        std::vector<double> real;
        for (const std::complex<double>& value : results[index])
            real.push_back(value.real());
        printSummary(names[index], real);
    }
    // Each requested PD channel is printed after the summaries, with its value count, zero count
    // and reference.
    for (const auto& [unit, channel] : options.pdChannels)
        printPDChannel(document, unit, channel);
    // The rate counts 1 scan when --scans was not given, which is the default the help names.
    const int scans = options.scans != 0 ? options.scans : 1;
    std::cout << "run: " << scans << " scans in " << seconds << " s, " << (seconds > 0 ? scans / seconds : 0.0)
              << " scans/s\n";
    // A failed write still ends with status 2, but only after everything has been printed.
    if (!writeFailure.empty())
        throw UsageError(writeFailure);
    return 0;
}

struct RecordOptions : AcquisitionOptions
{
    std::string out;
    // The value 0 means --seconds was not given.
    double seconds = 0.0; // 0: until --scans sets are recorded
    // Stored as long long, but parseInteger limits --scans to the int range.
    long long scans = 0;  // 0: for --seconds
    // Set by --keep-on-error.
    bool keepOnError = false;
};

// Sets that may wait for the file: about 0.4 s of a camera at 9,000 scans/s.
constexpr int RecordCapacity = 4096;

const char* const s_recordHelp =
    "usage: trevok record --script FILE (--seconds S | --scans N) --out FILE.h5\n"
    "                     [--integration-time US] [--trigger-mode M] [--integration-mode M]\n"
    "                     [--keep-on-error] [--bench FILE] [--quiet]\n"
    "Initialises the library from the script, applies the options, starts the\n"
    "instruments once and writes every scan set they deliver to an HDF5 file: per\n"
    "calculation a row of its values for each set, and each set's scan counter and\n"
    "host time (docs/data-files.md). The file grows as FILE.h5.tmp and gets its\n"
    "name when the recording ends. On a terminal, standard error shows the progress.\n"
    "Ctrl-C stops the recording, keeps what was recorded under FILE.h5 and exits\n"
    "with status 130. An error (an instrument, a time-out, a disk too slow for every\n"
    "set) leaves no FILE.h5 unless --keep-on-error is given.\n"
    "Options take their value as the next argument or after \"=\" (--seconds=10).\n"
    "  --seconds S            record for S seconds (more than 0)\n"
    "  --scans N              record N scan sets (1 or more)\n"
    "  --out FILE.h5          the file to write (also FILE.hdf5)\n"
    "  --integration-time US  integration time in microseconds\n"
    "  --trigger-mode M       0 internal, 1 external, 2 external without time-out\n"
    "  --integration-mode M   0 free running, 1 synchronised\n"
    "  --keep-on-error        on an error, keep the sets recorded before it in FILE.h5\n"
    "                         (its attribute \"ended\" names the error)\n"
    "  --bench FILE           run against the simulated bench FILE (as TREVOK_SIMULATION)\n"
    "  --quiet                show no progress\n";

RecordOptions parseRecordOptions(const std::vector<std::string>& arguments)
{
    // record has the extra flag --keep-on-error and, unlike measure, no --pd, --dump, --axis or
    // --background.
    const TrevokCommandLine line(arguments, withAcquisitionOptions({"--out", "--seconds", "--scans"}),
                                 {"--quiet", "--keep-on-error"});
    if (!line.words().empty())
        throw UsageError("unexpected argument '" + line.words()[0] + "'");
    RecordOptions options;
    for (const auto& [option, value] : line.options()) {
        if (parseAcquisitionOption(option, value, options))
            continue;
        if (option == "--keep-on-error")
            options.keepOnError = true;
        else if (option == "--out")
            options.out = value;
        else if (option == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value.c_str(), &end);
            // !(x > 0) also rejects NaN, and isfinite rejects 'inf', which strtod accepts.
            if (value.empty() || *end != '\0' || !(options.seconds > 0.0) || !std::isfinite(options.seconds))
                throw UsageError("--seconds takes a number of seconds above 0, not '" + value + "'");
        } else if (option == "--scans") {
            // Negative values and 0 are rejected here, so 0 can still mean 'not given'.
            options.scans = parseInteger(option, value);
            if (options.scans < 1)
                throw UsageError("--scans takes 1 or more scan sets, not '" + value + "'");
        }
    }
    if (options.script.empty())
        throw UsageError("--script FILE is required");
    // Exactly one is required: both missing or both given fails.
    if ((options.seconds > 0.0) == (options.scans > 0))
        throw UsageError("give one of --seconds S and --scans N");
    // A CSV name is rejected, because record writes only HDF5.
    if (options.out.empty() || !isHdf5Name(options.out))
        throw UsageError("--out FILE.h5 is required (or FILE.hdf5)");
    return options;
}

int runRecord(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::cout << s_recordHelp;
        return 0;
    }
    const RecordOptions options = parseRecordOptions(arguments);
    // Checked before the document and its instruments exist.
    checkWritable(options.out);
    if (!options.bench.empty())
        setenv("TREVOK_SIMULATION", options.bench.c_str(), 1);

    InterruptibleDocument interruptible;
    TrevokInterruptWatcher& interrupts = interruptible.interrupts;
    TrevokLibDocument& document = interruptible.document;

    TrevokRunRecorder recorder;
    // The script goes into the record before initialisation, because the output is always HDF5.
    recorder.initialisingScript(options.script);
    inContext(options.script, [&] { document.initialiseScript(options.script); });
    applyAcquisitionOptions(options, document, recorder);
    // Ctrl-C during initialisation stops the command here, before any file is created.
    if (interrupts.interrupted())
        return interruptedExit("record");

    recorder.runStarting();
    std::unique_ptr<TrevokStreamFileWriter> writer;
    try {
        // The data file is created before the stream starts, so an error creating it stops the
        // command with status 2 before any scan is taken.
        writer = std::make_unique<TrevokStreamFileWriter>(options.out, document, recorder.record(),
                                                          TrevokLibDocument::StreamEverySet);
    } catch (const TrevokDataFileError& error) {
        throw UsageError(error.what());
    }
    std::unique_ptr<TrevokProgressBar> progress;
    // Here the bar is built once for the whole recording, and the loop below updates it itself.
    if (!options.quiet && isatty(STDERR_FILENO))
        progress = std::make_unique<TrevokProgressBar>(stderr, "record");

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Ends the recording: the file under its final name, or none.
    const auto finish = [&](const std::string& ended) {
        // finish closes the file under its final name and stores how the recording ended:
        // 'stopped', 'interrupted' or an error's description.
        try {
            writer->finish(elapsed(), ended);
        } catch (const TrevokDataFileError& error) {
            throw UsageError(error.what());
        }
    };
    std::vector<TrevokLibDocument::StreamSet> sets;
    try {
        // RecordCapacity bounds how many sets may wait between the stream and this loop.
        document.startStream(TrevokLibDocument::StreamEverySet, RecordCapacity);
        bool done = false;
        bool interrupted = false;
        while (!done && !interrupted) {
            // Each pass takes one batch into sets. Even an empty batch leads on to the time,
            // interrupt and progress checks.
            document.takeStreamSets(sets, 1024, 100);
            for (const TrevokLibDocument::StreamSet& set : sets) {
                writer->append(set);
                // The count stops exactly at --scans: sets that come after the N-th in the same
                // batch are not written.
                if (options.scans > 0 && writer->sets() >= options.scans) {
                    done = true;
                    break;
                }
            }
            const double seconds = elapsed();
            // The time limit is checked once per batch, so a batch in progress is written in full.
            if (options.seconds > 0.0 && seconds >= options.seconds)
                done = true;
            // Ctrl-C before the stream could take a cancel.
            interrupted = interrupts.interrupted();
            if (progress) {
                // With --seconds the total is estimated from the rate so far. For example, 450
                // sets after 3 s of a 10 s recording give round(450·10/3) = 1500. The total is
                // never below recorded, so the bar does not run past full.
                const long long recorded = writer->sets();
                // With --seconds the whole is what the rate so far gives.
                const long long asked = options.scans > 0 ? options.scans
                                        : seconds > 0.0
                                            ? std::max<long long>(recorded, std::llround(recorded * options.seconds / seconds))
                                            : recorded;
                // Both numbers are clamped to the int range that update takes.
                progress->update(static_cast<int>(std::min<long long>(recorded, INT32_MAX)),
                                 static_cast<int>(std::min<long long>(asked, INT32_MAX)));
            }
        }
        // The stream is stopped on both the done and the interrupted path before the cancellation
        // is raised.
        document.stopStream();
        if (interrupted)
            throw TrevokLibException(TrevokLibException::MeasurementCancelled, "Measurement cancelled.", __FILE__,
                                     __LINE__);
    } catch (const TrevokLibException& exception) {
        progress.reset();
        // A cancellation counts as Ctrl-C only if the watcher saw an interrupt. Any other
        // cancellation follows the error path below.
        if (exception.getErrorCode() == TrevokLibException::MeasurementCancelled && interrupts.interrupted()) {
            finish("interrupted");
            std::cerr << "trevok record: interrupted; " << writer->sets() << " scan sets kept in " << options.out
                      << "\n";
            return InterruptedStatus;
        }
        if (options.keepOnError) {
            finish(exception.getDescription());
            std::cerr << "trevok record: " << writer->sets() << " scan sets recorded before the error kept in "
                      << options.out << "\n";
        } else {
            // Without --keep-on-error the partial file is thrown away.
            writer->discard();
        }
        // Rethrown so that main reports the library error and sets the exit status.
        throw;
    } catch (const TrevokDataFileError& error) {
        // This error comes from the writer, not from the library, so the stream is stopped here
        // before it becomes a usage error.
        document.stopStream();
        throw UsageError(error.what());
    }
    progress.reset();
    // A normal end: the bar's line is finished first, then the file gets its final name with
    // 'stopped'.
    finish("stopped");
    const double seconds = elapsed();
    // The rate divides the sets written by the time up to this point, which includes finishing the
    // file.
    std::cout << "record: " << writer->sets() << " scan sets in " << seconds << " s, "
              << (seconds > 0 ? static_cast<double>(writer->sets()) / seconds : 0.0) << " sets/s, written to "
              << options.out << "\n";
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
    // The order here is the order of the usage list, and main searches the commands in this order.
    static const std::vector<Command> s_commands = {
        {"version", "print the library version", runVersion},
        {"usb-params", "print or set the USB tuning values", runUsbParams},
        {"measure", "initialise from a script and run a measurement", runMeasure},
        {"record", "stream from a script's instruments into an HDF5 file", runRecord},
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
    out << "\nRun 'trevok COMMAND --help' for the options of a command, 'trevok --version' for the version.\n";
}

} // namespace

int main(int argc, char** argv)
{
    // With no command at all, usage goes to stderr with status 2.
    if (argc < 2) {
        printUsage(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(std::cout);
        return 0;
    }
    // --version is accepted only on its own; with more arguments it is reported as an unknown
    // option.
    if (name == "--version" && argc == 2)
        return runVersion({});
    // A lone '-' does not count as an option. It falls through to the command lookup, where it is
    // unknown.
    if (name.size() > 1 && name[0] == '-') {
        std::cerr << "trevok: unknown option '" << name << "'\n";
        printUsage(std::cerr);
        return 2;
    }
    // The command's own arguments start after the command name.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const Command& command : commands()) {
        if (name != command.name)
            continue;
        try {
            // Usage errors exit with status 2, library errors with 1 and cancellations with 130.
            // Other exceptions are not caught here.
            return command.run(arguments);
        } catch (const TrevokUsageError& error) {
            std::cerr << "trevok " << name << ": " << error.message() << "\n";
            return 2;
        } catch (const TrevokLibException& exception) {
            // Only Ctrl-C cancels a measurement of the command.
            if (exception.getErrorCode() == TrevokLibException::MeasurementCancelled)
                return interruptedExit(name);
            // The line shows the code's name, its number and the description, which inContext may
            // have prefixed.
            std::cerr << "error " << errorCodeName(exception.getErrorCode()) << " ("
                      << static_cast<int>(exception.getErrorCode()) << "): " << exception.getDescription() << "\n";
            return 1;
        }
    }
    std::cerr << "trevok: unknown command '" << name << "'\n";
    printUsage(std::cerr);
    return 2;
}
