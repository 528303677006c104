/*
 * Writes the parts that run files and stream files share into HDF5 groups: root attributes from
 * the run record, one group per calculation with its axes, the instruments and the settings. Every
 * function is static and reads the record's outline and, where needed, the document. The only
 * state that spans calls is the set of taken group names, which the caller passes to each
 * createCalculation call so that names stay unique within one file. probeWritable opens the
 * temporary file with a system call before HDF5 touches it, so a failure carries errno.
 */
#include "TrevokDataFileParts.h"

#include "TrevokDataFileError.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Gives the values 0 to count-1 as int64 for the pixel and depth-bin axes; a count of 0 gives an
// empty vector.
std::vector<std::int64_t> indices(size_t count)
{
    std::vector<std::int64_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<std::int64_t>(i);
    return values;
}

// Pixel p of n at the wavelength the script's range gives it.
std::vector<double> wavelengths(size_t count, double lambdaMin, double lambdaMax)
{
    std::vector<double> values(count);
    // Spreads the range over count-1 steps, so the first pixel is lambdaMin and the last is
    // lambdaMax. For example, 5 pixels over 400..800 give 400, 500, 600, 700 and 800. A single
    // pixel takes lambdaMin, which avoids a division by zero.
    for (size_t p = 0; p < count; ++p)
        values[p] = count == 1 ? lambdaMin
                               : lambdaMin + (lambdaMax - lambdaMin) * static_cast<double>(p) /
                                                 static_cast<double>(count - 1);
    return values;
}

// Falls back to "calculation<index>" when the name is empty, is "." or "..", contains '/', or is
// already taken. For example, two calculations both named "Spectrum" at indices 0 and 3 become
// "Spectrum" and "calculation3".
std::string groupName(const std::string& name, int index, std::set<std::string>& taken)
{
    const bool usable = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    const std::string chosen = usable && taken.count(name) == 0 ? name : "calculation" + std::to_string(index);
    taken.insert(chosen);
    return chosen;
}

} // namespace

void TrevokDataFileParts::writeRoot(TrevokHdf5Group& file, const TrevokRunRecord& record)
{
    int major = 0;
    int minor = 0;
    TrevokLibDocument::getVersion(&major, &minor);
    file.setAttribute("library_version", std::to_string(major) + "." + std::to_string(minor));
    file.setAttribute("layout_version", 1);
    file.setAttribute("created", TrevokRunRecorder::utcNow());
    file.setAttribute("run_started", record.runStarted);
    file.setAttribute("script", record.scriptText);
    file.setAttribute("duration_s", record.durationSeconds);
    // Scans requested per second of run time, or 0 when the duration is not positive, which avoids
    // a division by zero. For example, 2000 scans in 4 s give 500.
    file.setAttribute("scan_rate", record.durationSeconds > 0 ? record.scansRequested / record.durationSeconds : 0.0);
    file.setAttribute("scans_requested", record.scansRequested);
    file.setAttribute("lambda_min", record.outline.lambdaMin());
    file.setAttribute("lambda_max", record.outline.lambdaMax());
}

// An index beyond the outline's calculations yields a default-constructed Calculation instead of
// an error.
TrevokScriptOutline::Calculation TrevokDataFileParts::calculationShape(const TrevokRunRecord& record, int index)
{
    const auto& outlined = record.outline.calculations();
    return static_cast<size_t>(index) < outlined.size() ? outlined[static_cast<size_t>(index)]
                                                        : TrevokScriptOutline::Calculation();
}

TrevokHdf5Group TrevokDataFileParts::createCalculation(TrevokHdf5Group& calculations, const TrevokLibDocument& document,
                                                       const TrevokRunRecord& record, int index,
                                                       std::set<std::string>& taken)
{
    const std::string name = document.getCalculationName(index);
    TrevokHdf5Group group = calculations.createGroup(groupName(name, index, taken));
    group.setAttribute("name", name);
    group.setAttribute("index", index);
    // The axis attribute names the axis that writeAxes writes for the same shape.
    group.setAttribute("axis", calculationShape(record, index).depthBins ? "depth_bin" : "pixel");
    return group;
}

void TrevokDataFileParts::writeAxes(TrevokHdf5Group& group, const TrevokRunRecord& record, int index, size_t points)
{
    // A depth-binned calculation gets only bin indices. Any other calculation gets pixel indices
    // plus each pixel's wavelength across the script's range.
    if (calculationShape(record, index).depthBins) {
        group.writeValues("axis_depth_bin", indices(points));
        return;
    }
    group.writeValues("axis_pixel", indices(points));
    group.writeValues("axis_wavelength", wavelengths(points, record.outline.lambdaMin(), record.outline.lambdaMax()));
}

void TrevokDataFileParts::writeInstruments(TrevokHdf5Group& file, const TrevokLibDocument& document,
                                           const std::map<int, size_t>& cameraPoints)
{
    TrevokHdf5Group instruments = file.createGroup("instruments");
    // One group per instrument, named by its serial number; any kind other than camera is labelled
    // "photodiode unit".
    for (const TrevokLibDocument::DocumentInstrument& held : document.getInstruments()) {
        const TrevokLibDocument::Instrument& instrument = held.instrument;
        const bool camera = instrument.kind == TrevokLibDocument::InstrumentCamera;
        TrevokHdf5Group group = instruments.createGroup(instrument.serialNumber);
        group.setAttribute("kind", camera ? "camera" : "photodiode unit");
        group.setAttribute("number", held.number);
        group.setAttribute("model", std::vector<std::int64_t>{instrument.modelType, instrument.modelVariant});
        // Firmware and chip are written only when known, so a reader must treat both as optional.
        if (instrument.firmwareKnown)
            group.setAttribute("firmware",
                               std::to_string(instrument.firmwareMajor) + "." + std::to_string(instrument.firmwareMinor));
        if (!instrument.chip.empty())
            group.setAttribute("chip", instrument.chip);
        // The map is keyed by the instrument's number from the script. Only cameras that delivered
        // points get a pixels attribute.
        const auto points = cameraPoints.find(held.number);
        if (camera && points != cameraPoints.end())
            group.setAttribute("pixels", static_cast<std::int64_t>(points->second));
    }
}

void TrevokDataFileParts::writeSettings(TrevokHdf5Group& file, const TrevokRunRecord& record)
{
    TrevokHdf5Group settings = file.createGroup("settings");
    for (const TrevokRunRecord::Setting& setting : record.settings) {
        // Integral settings are stored as int64 attributes; the others keep the type of
        // setting.value.
        if (setting.integral)
            settings.setAttribute(setting.name, static_cast<std::int64_t>(setting.value));
        else
            settings.setAttribute(setting.name, setting.value);
    }
}

void TrevokDataFileParts::probeWritable(const std::string& fileName, const std::string& temporary)
{
    // O_TRUNC empties a leftover temporary, and O_CLOEXEC keeps the descriptor out of child
    // processes. The descriptor is closed at once, leaving the file for HDF5 to create again.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // errno is saved first because building the message makes further calls that may change
        // it.
        const int error = errno;
        throw TrevokDataFileError("cannot write '" + fileName + "': " + std::strerror(error), error);
    }
    ::close(descriptor);
}
