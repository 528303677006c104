#include "TrevokDataFileWriter.h"

#include "TrevokDataFileError.h"
#include "TrevokHdf5Group.h"
#include "TrevokHdf5Rows.h"
#include "TrevokLibDocument.h"
#include "TrevokRunRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

// HDF5 prints its error stack to standard error by default; the writer
// reports failures itself. Restores the previous handler when done.
class QuietHdf5
{
public:
    QuietHdf5()
    {
        H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, m_function, m_data); }
    QuietHdf5(const QuietHdf5&) = delete;
    QuietHdf5& operator=(const QuietHdf5&) = delete;

private:
    H5E_auto2_t m_function = nullptr;
    void* m_data = nullptr;
};

bool hasImaginaryParts(const std::vector<std::complex<double>>& values)
{
    return std::any_of(values.begin(), values.end(), [](const std::complex<double>& v) { return v.imag() != 0.0; });
}

std::vector<double> realParts(const std::vector<std::complex<double>>& values)
{
    std::vector<double> parts(values.size());
    std::transform(values.begin(), values.end(), parts.begin(), [](const std::complex<double>& v) { return v.real(); });
    return parts;
}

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
    for (size_t p = 0; p < count; ++p)
        values[p] = count == 1 ? lambdaMin
                               : lambdaMin + (lambdaMax - lambdaMin) * static_cast<double>(p) /
                                                 static_cast<double>(count - 1);
    return values;
}

bool isCode(const TrevokLibException& exception, TrevokLibException::ErrorCode code)
{
    return exception.getErrorCode() == code;
}

// A calculation's group: its name where HDF5 allows it and no earlier
// calculation took it, else "calculation<index>".
std::string groupName(const std::string& name, int index, std::set<std::string>& taken)
{
    const bool usable = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    const std::string chosen = usable && taken.count(name) == 0 ? name : "calculation" + std::to_string(index);
    taken.insert(chosen);
    return chosen;
}

class RunWriter
{
public:
    RunWriter(TrevokHdf5Group& file, const TrevokLibDocument& document, const TrevokRunRecord& record)
        : m_file(file), m_document(document), m_record(record)
    {
    }

    void write()
    {
        writeRoot();
        TrevokHdf5Group calculations = m_file.createGroup("calculations");
        std::set<std::string> taken;
        for (int index = 0; index < m_document.getCalculationCount(); ++index)
            writeCalculation(calculations, index, taken);
        writeInstruments();
        writePhotodiodes();
        writeSettings();
    }

private:
    void writeRoot()
    {
        int major = 0;
        int minor = 0;
        TrevokLibDocument::getVersion(&major, &minor);
        m_file.setAttribute("library_version", std::to_string(major) + "." + std::to_string(minor));
        m_file.setAttribute("layout_version", 1);
        m_file.setAttribute("created", TrevokRunRecorder::utcNow());
        m_file.setAttribute("run_started", m_record.runStarted);
        m_file.setAttribute("script", m_record.scriptText);
        m_file.setAttribute("duration_s", m_record.durationSeconds);
        m_file.setAttribute("scan_rate",
                            m_record.durationSeconds > 0 ? m_record.scansRequested / m_record.durationSeconds : 0.0);
        m_file.setAttribute("scans_requested", m_record.scansRequested);
        m_file.setAttribute("lambda_min", m_record.outline.lambdaMin());
        m_file.setAttribute("lambda_max", m_record.outline.lambdaMax());
    }

    void writeCalculation(TrevokHdf5Group& calculations, int index, std::set<std::string>& taken)
    {
        const std::string name = m_document.getCalculationName(index);
        const auto& outlined = m_record.outline.calculations();
        const TrevokScriptOutline::Calculation shape =
            static_cast<size_t>(index) < outlined.size() ? outlined[static_cast<size_t>(index)]
                                                         : TrevokScriptOutline::Calculation();
        TrevokHdf5Group group = calculations.createGroup(groupName(name, index, taken));
        group.setAttribute("name", name);
        group.setAttribute("index", index);
        group.setAttribute("axis", shape.depthBins ? "depth_bin" : "pixel");

        const int counted = m_document.getScansCounted(index);
        std::vector<std::complex<double>> result;
        try {
            result = m_document.getComplexResult(index);
        } catch (const TrevokLibException& exception) {
            // A gate that let no scan through leaves no mean to write.
            if (!isCode(exception, TrevokLibException::DataPointCountMismatch))
                throw;
        }
        bool complexValues = shape.complexValues || hasImaginaryParts(result);
        size_t points = result.size();
        if (!result.empty()) {
            TrevokHdf5Object dataset =
                complexValues ? group.writeValues("result", result) : group.writeValues("result", realParts(result));
            dataset.setAttribute("index", index);
            dataset.setAttribute("scans_counted", counted);
        }
        if (!writeScans(group, index, complexValues, points)) {
            // A kept scan with imaginary parts under a real result: keep them all.
            TrevokHdf5Handle::check(H5Ldelete(group.id(), "scans", H5P_DEFAULT), "rewrite the dataset \"scans\"");
            complexValues = true;
            writeScans(group, index, complexValues, points);
        }
        group.setAttribute("complex", complexValues ? 1 : 0);
        if (shape.depthBins) {
            group.writeValues("axis_depth_bin", indices(points));
        } else {
            group.writeValues("axis_pixel", indices(points));
            group.writeValues("axis_wavelength",
                              wavelengths(points, m_record.outline.lambdaMin(), m_record.outline.lambdaMax()));
        }
        if (points > 0)
            for (int camera : shape.cameras)
                m_cameraPoints.emplace(camera, points);
    }

    // The kept scans, if the calculation keeps them; false when a real
    // dataset met a scan with imaginary parts. Sets `points` when there was
    // no result to take it from.
    bool writeScans(TrevokHdf5Group& group, int index, bool complexValues, size_t& points)
    {
        std::unique_ptr<TrevokHdf5Rows> rows;
        for (int scan = 0;; ++scan) {
            std::vector<std::complex<double>> values;
            try {
                values = m_document.getComplexScan(index, scan);
            } catch (const TrevokLibException& exception) {
                // Past the last kept scan, or none kept.
                if (!isCode(exception, TrevokLibException::IndexOutOfRange))
                    throw;
                break;
            }
            if (!complexValues && hasImaginaryParts(values))
                return false;
            if (!rows) {
                if (points == 0)
                    points = values.size();
                rows = std::make_unique<TrevokHdf5Rows>(group.id(), "scans", points, complexValues);
            }
            rows->append(values.data());
        }
        if (rows)
            rows->flush();
        return true;
    }

    void writeInstruments()
    {
        TrevokHdf5Group instruments = m_file.createGroup("instruments");
        for (const TrevokLibDocument::DocumentInstrument& held : m_document.getInstruments()) {
            const TrevokLibDocument::Instrument& instrument = held.instrument;
            const bool camera = instrument.kind == TrevokLibDocument::InstrumentCamera;
            TrevokHdf5Group group = instruments.createGroup(instrument.serialNumber);
            group.setAttribute("kind", camera ? "camera" : "photodiode unit");
            group.setAttribute("number", held.number);
            group.setAttribute("model", std::vector<std::int64_t>{instrument.modelType, instrument.modelVariant});
            if (instrument.firmwareKnown)
                group.setAttribute("firmware", std::to_string(instrument.firmwareMajor) + "." +
                                                   std::to_string(instrument.firmwareMinor));
            if (!instrument.chip.empty())
                group.setAttribute("chip", instrument.chip);
            const auto points = m_cameraPoints.find(held.number);
            if (camera && points != m_cameraPoints.end())
                group.setAttribute("pixels", static_cast<std::int64_t>(points->second));
        }
    }

    void writePhotodiodes()
    {
        TrevokHdf5Group photodiodes = m_file.createGroup("pd");
        for (const TrevokScriptOutline::Unit& unit : m_record.outline.units()) {
            if (unit.kind != TrevokScriptOutline::UnitKind::PhotodiodeUnit)
                continue;
            TrevokHdf5Group group = photodiodes.createGroup(std::to_string(unit.number));
            for (int channel = 1; channel <= 2; ++channel) {
                std::vector<double> values;
                try {
                    values = m_document.getPDValues(unit.number, channel);
                } catch (const TrevokLibException& exception) {
                    // A channel the script left off.
                    if (!isCode(exception, TrevokLibException::PDNotAvailable))
                        throw;
                    continue;
                }
                TrevokHdf5Object dataset = group.writeValues("channel" + std::to_string(channel), values);
                dataset.setAttribute("reference", m_document.getPDReference(unit.number, channel));
            }
        }
    }

    void writeSettings()
    {
        TrevokHdf5Group settings = m_file.createGroup("settings");
        for (const TrevokRunRecord::Setting& setting : m_record.settings) {
            if (setting.integral)
                settings.setAttribute(setting.name, static_cast<std::int64_t>(setting.value));
            else
                settings.setAttribute(setting.name, setting.value);
        }
    }

    TrevokHdf5Group& m_file;
    const TrevokLibDocument& m_document;
    const TrevokRunRecord& m_record;
    std::map<int, size_t> m_cameraPoints;
};

std::string systemReason(int error)
{
    return std::strerror(error);
}

// Creates the temporary file with the system's own call first, for a
// failure that names its reason.
void probeWritable(const std::string& fileName, const std::string& temporary)
{
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        throw TrevokDataFileError("cannot write '" + fileName + "': " + systemReason(error), error);
    }
    ::close(descriptor);
}

} // namespace

void TrevokDataFileWriter::write(const std::string& fileName, const TrevokLibDocument& document,
                                 const TrevokRunRecord& record)
{
    if (fileName.empty())
        throw TrevokDataFileError("no file name given");
    if (!record.completed)
        throw TrevokDataFileError("cannot write '" + fileName + "': no run has completed since the initialisation");
    const std::string temporary = fileName + ".tmp";
    probeWritable(fileName, temporary);
    const QuietHdf5 quiet;
    try {
        TrevokHdf5Group file = TrevokHdf5Group::createFile(temporary);
        RunWriter(file, document, record).write();
        if (!file.handle().close())
            throw TrevokDataFileError("HDF5 could not complete the file");
    } catch (const TrevokDataFileError& error) {
        std::remove(temporary.c_str());
        throw TrevokDataFileError("cannot write '" + fileName + "': " + error.what(), error.errorNumber());
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw TrevokDataFileError("cannot write '" + fileName + "': " + systemReason(error), error);
    }
}
