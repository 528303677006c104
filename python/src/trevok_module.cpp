// _trevok: the native half of the trevok Python package.
//
// A thin layer over the exported TrevokLibDocument: it releases the GIL while
// the library works, copies results into arrays that numpy owns, and turns a
// TrevokLibException into trevok.Error. The Python half (trevok/__init__.py)
// checks argument types and ranges before anything gets here. Beside the
// document it keeps the run's record for Document.save (TrevokRunRecorder).
#include <TrevokLibDocument.h>

#include "TrevokDataFileError.h"
#include "TrevokDataFileWriter.h"
#include "TrevokPythonSignalWatch.h"
#include "TrevokRunRecorder.h"
#include "TrevokStreamFileWriter.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pythread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// The bus-wide resets close every document of the process. Calls on documents
// hold this lock shared and the resets hold it alone, so that a reset on one
// thread never closes a document under a call in progress on another.
std::shared_mutex s_resetLock;

// One library document. The library allows one thread at a time on a
// document; the lock makes a second Python thread wait instead of racing.
class NativeDocument
{
public:
    // The library's progress callback is always ours: it also hands on a
    // Ctrl-C that came before the run could take a cancel (a cancel counts
    // only once the run has checked its set-up; the first report comes after).
    NativeDocument()
    {
        m_document.setProgressCallback([this](int done, int asked) { reportProgress(done, asked); });
    }

    // Runs `call` on the document without the GIL, so that other Python
    // threads run meanwhile (measurements take as long as their scans do).
    template <class Call>
    auto locked(Call&& call)
    {
        // From the progress callback the run holds the lock already: the
        // library refuses the call with CalledFromProgressCallback.
        if (m_callbackThread.load() == std::this_thread::get_id())
            return call(m_document);
        py::gil_scoped_release released;
        std::shared_lock<std::shared_mutex> noReset(s_resetLock);
        std::lock_guard<std::mutex> exclusive(m_mutex);
        return call(m_document);
    }

    // Held with the document's lock (inside locked()).
    TrevokRunRecorder& recorder() { return m_recorder; }
    // Where a stream's sets arrive; used with the document's lock held.
    std::vector<TrevokLibDocument::StreamSet>& streamSets() { return m_streamSets; }
    // For the stream file writer, which reads what the document describes of itself.
    const TrevokLibDocument& document() const { return m_document; }

    // Any thread, without waiting for the call in progress.
    void cancel()
    {
        py::gil_scoped_release released;
        m_document.cancelMeasurement();
    }

    // With the GIL held; None removes the callback.
    void setProgressCallback(py::object callback)
    {
        // From the progress callback: the library refuses it before anything changes.
        if (m_callbackThread.load() == std::this_thread::get_id())
            m_document.setProgressCallback({});
        // As every other setter, it waits for a call in progress on another thread.
        locked([](TrevokLibDocument&) {});
        m_hasProgressCallback = !callback.is_none();
        m_progressCallback = std::move(callback);
    }

    // A run or capture. On Python's main thread a SIGINT cancels it, and
    // what Python's handler raises (KeyboardInterrupt) comes out of it in
    // place of the cancel; so does what the progress callback raised.
    template <class Call>
    void measure(Call&& call)
    {
        std::unique_ptr<TrevokPythonSignalWatch> watch;
        if (onMainThread()) {
            m_interruptRequested = false;
            watch = std::make_unique<TrevokPythonSignalWatch>([this] {
                m_interruptRequested = true;
                m_document.cancelMeasurement();
            });
            // A signal that came before the watch began.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
        std::exception_ptr failure;
        try {
            locked(call);
        } catch (...) {
            failure = std::current_exception();
        }
        watch.reset();
        if (PyErr_CheckSignals() != 0) {
            m_callbackError.reset();
            throw py::error_already_set();
        }
        // Also after a run that had completed when the callback raised.
        if (m_callbackError) {
            std::unique_ptr<py::error_already_set> raised = std::move(m_callbackError);
            throw py::error_already_set(std::move(*raised));
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    // Signals reach Python's handlers on its main thread only.
    static bool onMainThread()
    {
        const py::object mainThread = py::module_::import("threading").attr("main_thread")();
        return mainThread.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
    }

    // On the measuring thread, without the GIL.
    void reportProgress(int done, int asked)
    {
        if (m_interruptRequested.load())
            m_document.cancelMeasurement();
        if (!m_hasProgressCallback.load())
            return;
        py::gil_scoped_acquire acquire;
        m_callbackThread = std::this_thread::get_id();
        try {
            // Its own reference: the callable lives on if it is replaced meanwhile.
            const py::object callback = m_progressCallback;
            if (!callback.is_none())
                callback(done, asked);
        } catch (py::error_already_set& failure) {
            m_callbackThread = std::thread::id();
            m_callbackError = std::make_unique<py::error_already_set>(std::move(failure));
            throw std::runtime_error("progress callback raised");
        }
        m_callbackThread = std::thread::id();
    }

    std::mutex m_mutex;
    TrevokLibDocument m_document;
    TrevokRunRecorder m_recorder;
    std::vector<TrevokLibDocument::StreamSet> m_streamSets;
    py::object m_progressCallback = py::none();
    std::atomic<bool> m_hasProgressCallback{false};
    std::unique_ptr<py::error_already_set> m_callbackError;
    std::atomic<std::thread::id> m_callbackThread{};
    std::atomic<bool> m_interruptRequested{false};
};

// Arrays are filled with the GIL held, one copy from the library's vector.
template <class T>
py::array_t<T> toArray(const std::vector<T>& values)
{
    py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

py::array_t<std::uint16_t> toMatrix(const std::vector<std::vector<std::uint16_t>>& rows)
{
    const size_t columns = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows)
        if (row.size() != columns)
            throw std::runtime_error("the library returned scans of different lengths");
    py::array_t<std::uint16_t> array({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(columns)});
    std::uint16_t* out = array.mutable_data();
    for (const auto& row : rows)
        out = std::copy(row.begin(), row.end(), out);
    return array;
}

// Library text is UTF-8; a stray byte must not turn the error into another one.
py::str decoded(const std::string& text)
{
    PyObject* result = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!result)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(result);
}

void raiseLibraryError(const TrevokLibException& exception)
{
    const py::object errorType = py::module_::import("trevok._errors").attr("Error");
    const py::object error = errorType(static_cast<int>(exception.getErrorCode()), decoded(exception.getDescription()),
                                       decoded(exception.getFileName()), exception.getLineNumber());
    PyErr_SetObject(errorType.ptr(), error.ptr());
}

void translateException(std::exception_ptr pending)
{
    try {
        if (pending)
            std::rethrow_exception(pending);
    } catch (const TrevokLibException& exception) {
        try {
            raiseLibraryError(exception);
        } catch (py::error_already_set& failure) {
            failure.restore();
        }
    } catch (const TrevokDataFileError& error) {
        // A file the system refused is an OSError with its errno, as open() raises.
        if (error.errorNumber() != 0) {
            const py::object raised = py::module_::import("builtins").attr("OSError")(error.errorNumber(), error.what());
            PyErr_SetObject(PyExc_OSError, raised.ptr());
        } else {
            PyErr_SetString(PyExc_RuntimeError, error.what());
        }
    }
}

// A setting that the library accepted goes into the run's record as `recorded`.
template <class Setting>
void bindSetter(py::class_<NativeDocument>& document, const char* name, void (TrevokLibDocument::*setter)(Setting),
                const char* recorded)
{
    document.def(
        name,
        [setter, recorded](NativeDocument& self, Setting value) {
            self.locked([&](TrevokLibDocument& d) {
                (d.*setter)(value);
                self.recorder().applied(recorded, value);
            });
        },
        py::arg("value"));
}

// The library's setters take its own enumerations; Python hands over ints.
template <class Enumeration>
void bindEnumSetter(py::class_<NativeDocument>& document, const char* name,
                    void (TrevokLibDocument::*setter)(Enumeration), const char* recorded)
{
    document.def(
        name,
        [setter, recorded](NativeDocument& self, std::int32_t value) {
            self.locked([&](TrevokLibDocument& d) {
                (d.*setter)(static_cast<Enumeration>(value));
                self.recorder().applied(recorded, static_cast<int>(value));
            });
        },
        py::arg("value"));
}

void bindDocument(py::module_& module)
{
    py::class_<NativeDocument> document(module, "NativeDocument",
                                        "One library document; use trevok.Document, which checks arguments.");
    document.def(py::init<>());

    document.def(
        "initialise_script",
        [](NativeDocument& self, const std::string& path) {
            self.locked([&](TrevokLibDocument& d) {
                self.recorder().initialisingScript(path);
                d.initialiseScript(path);
            });
        },
        py::arg("path"));
    document.def(
        "initialise_single_device",
        [](NativeDocument& self, std::int32_t type, bool keepScans, bool reverse) {
            self.locked([&](TrevokLibDocument& d) {
                self.recorder().initialisingSingleDevice();
                d.initialiseSingleDevice(static_cast<TrevokLibDocument::SingleDeviceType>(type), keepScans, reverse);
            });
        },
        py::arg("type"), py::arg("keep_scans"), py::arg("reverse"));
    document.def("close", [](NativeDocument& self) { self.locked([](TrevokLibDocument& d) { d.close(); }); });

    document.def("calculation_count", [](NativeDocument& self) {
        return self.locked([](TrevokLibDocument& d) { return d.getCalculationCount(); });
    });
    document.def(
        "calculation_name",
        [](NativeDocument& self, std::int32_t calculation) {
            return decoded(self.locked([&](TrevokLibDocument& d) { return d.getCalculationName(calculation); }));
        },
        py::arg("calculation"));

    bindEnumSetter(document, "set_hardware_averaging", &TrevokLibDocument::setHardwareAveraging, "hardware_averaging");
    bindEnumSetter(document, "set_resolution", &TrevokLibDocument::setResolution, "resolution");
    bindEnumSetter(document, "set_trigger_mode", &TrevokLibDocument::setTriggerMode, "trigger_mode");
    bindEnumSetter(document, "set_integration_mode", &TrevokLibDocument::setIntegrationMode, "integration_mode");
    bindEnumSetter(document, "set_sync_out_mode", &TrevokLibDocument::setSyncOutMode, "sync_out_mode");
    bindEnumSetter(document, "set_aux_out_mode", &TrevokLibDocument::setAuxOutMode, "aux_out_mode");
    bindEnumSetter(document, "set_scan_clock_speed", &TrevokLibDocument::setScanClockSpeed, "scan_clock_speed");
    bindSetter(document, "set_scan_count", &TrevokLibDocument::setScanCount, "scan_count");
    bindSetter(document, "set_out_cycle_count", &TrevokLibDocument::setOutCycleCount, "out_cycle_count");
    bindSetter(document, "set_trigger_delay", &TrevokLibDocument::setTriggerDelay, "trigger_delay_us");
    bindSetter(document, "set_integration_time", &TrevokLibDocument::setIntegrationTime, "integration_time_us");
    bindSetter(document, "set_internal_trigger_frequency", &TrevokLibDocument::setInternalTriggerFrequency,
               "internal_trigger_frequency_hz");
    bindSetter(document, "set_timeout", &TrevokLibDocument::setTimeout, "timeout_ms");

    document.def(
        "write_scans_to_file",
        [](NativeDocument& self, std::int32_t calculation, const std::string& path) {
            self.locked([&](TrevokLibDocument& d) { d.enableWriteScansToFile(calculation, path); });
        },
        py::arg("calculation"), py::arg("path"));
    document.def("run", [](NativeDocument& self) {
        self.measure([&](TrevokLibDocument& d) {
            self.recorder().runStarting();
            d.runMeasurement();
            self.recorder().runCompleted();
        });
    });
    document.def(
        "capture_background",
        [](NativeDocument& self, std::int32_t scans) {
            self.measure([&](TrevokLibDocument& d) {
                d.captureBackground(scans);
                self.recorder().applied("background_scans", static_cast<int>(scans));
            });
        },
        py::arg("scans"));
    document.def(
        "save",
        [](NativeDocument& self, const std::string& path) {
            self.locked([&](TrevokLibDocument& d) {
                // With the GIL: h5py in another thread uses the same HDF5
                // library, which is not built for threads.
                py::gil_scoped_acquire gil;
                TrevokDataFileWriter::write(path, d, self.recorder().record());
            });
        },
        py::arg("path"));
    document.def(
        "_start_stream",
        [](NativeDocument& self, bool every, std::int32_t capacity, bool complexValues) {
            self.measure([&](TrevokLibDocument& d) {
                self.recorder().runStarting();
                // Real parts travel in half the bytes. A script with a complex
                // calculation streams complex values all the same, so that a
                // recording of the stream keeps its imaginary parts.
                const auto& calculations = self.recorder().record().outline.calculations();
                const bool anyComplex = std::any_of(calculations.begin(), calculations.end(),
                                                    [](const auto& calculation) { return calculation.complexValues; });
                d.startStream(every ? TrevokLibDocument::StreamEverySet : TrevokLibDocument::StreamLatestSet, capacity,
                              complexValues || anyComplex ? TrevokLibDocument::StreamComplexValues
                                                          : TrevokLibDocument::StreamRealParts);
            });
        },
        py::arg("every"), py::arg("capacity"), py::arg("complex_values"));
    document.def("_stop_stream", [](NativeDocument& self) {
        self.locked([&](TrevokLibDocument& d) { d.stopStream(); });
    });
    // Up to max_sets sets, waiting for the first up to timeout_ms (-1: until
    // one comes or the stream ends), as arrays: (set number, sets skipped
    // before, scan counter, host time, counted (sets, calculations),
    // photodiode synchronisation and values (sets, channels), one (sets, points) array
    // per calculation). Ctrl-C cancels the stream and raises KeyboardInterrupt.
    document.def(
        "_take_stream",
        [](NativeDocument& self, std::int32_t maxSets, std::int32_t timeoutMilliseconds, bool complexValues) {
            int count = 0;
            self.measure([&](TrevokLibDocument& d) {
                count = d.takeStreamSets(self.streamSets(), maxSets, timeoutMilliseconds);
            });
            const std::vector<TrevokLibDocument::StreamSet>& sets = self.streamSets();
            const py::ssize_t n = count;
            py::array_t<std::int64_t> index(n);
            py::array_t<std::int64_t> skipped(n);
            py::array_t<std::uint32_t> counter(n);
            py::array_t<double> hostTime(n);
            const bool realParts = count > 0 && !sets.front().realResults.empty();
            const size_t calculations =
                count > 0 ? (realParts ? sets.front().realResults.size() : sets.front().results.size()) : 0;
            const size_t channels = count > 0 ? sets.front().pdSynchronised.size() : 0;
            py::array_t<bool> counted({n, static_cast<py::ssize_t>(calculations)});
            py::array_t<bool> synchronised({n, static_cast<py::ssize_t>(channels)});
            py::array_t<double> pdValues({n, static_cast<py::ssize_t>(channels)});
            for (py::ssize_t i = 0; i < n; ++i) {
                const TrevokLibDocument::StreamSet& set = sets[static_cast<size_t>(i)];
                index.mutable_at(i) = set.index;
                skipped.mutable_at(i) = set.skippedBefore;
                counter.mutable_at(i) = set.scanCounter;
                hostTime.mutable_at(i) = set.hostTimeSeconds;
                for (size_t c = 0; c < calculations; ++c)
                    counted.mutable_at(i, static_cast<py::ssize_t>(c)) = c < set.counted.size() && set.counted[c] != 0;
                for (size_t k = 0; k < channels; ++k) {
                    synchronised.mutable_at(i, static_cast<py::ssize_t>(k)) =
                        k < set.pdSynchronised.size() && set.pdSynchronised[k] != 0;
                    pdValues.mutable_at(i, static_cast<py::ssize_t>(k)) = k < set.pdValues.size() ? set.pdValues[k] : 0.0;
                }
            }
            py::list results;
            for (size_t c = 0; c < calculations; ++c) {
                if (realParts) {
                    // A stream of real parts: the rows as they are (complex
                    // values have imaginary parts 0).
                    const size_t points = sets.front().realResults[c].size();
                    const std::vector<py::ssize_t> shape = {n, static_cast<py::ssize_t>(points)};
                    py::array_t<double> values(shape);
                    double* out = values.mutable_data();
                    for (py::ssize_t i = 0; i < n; ++i) {
                        const auto& row = sets[static_cast<size_t>(i)].realResults[c];
                        const size_t taken = std::min(points, row.size());
                        out = std::copy_n(row.begin(), taken, out);
                        out = std::fill_n(out, points - taken, 0.0);
                    }
                    if (complexValues)
                        results.append(values.attr("astype")("complex128"));
                    else
                        results.append(std::move(values));
                    continue;
                }
                const size_t points = sets.front().results[c].size();
                const std::vector<py::ssize_t> shape = {n, static_cast<py::ssize_t>(points)};
                if (complexValues) {
                    py::array_t<std::complex<double>> values(shape);
                    std::complex<double>* out = values.mutable_data();
                    for (py::ssize_t i = 0; i < n; ++i) {
                        const auto& row = sets[static_cast<size_t>(i)].results[c];
                        out = std::copy_n(row.begin(), std::min(points, row.size()), out);
                        out = std::fill_n(out, points - std::min(points, row.size()), std::complex<double>());
                    }
                    results.append(std::move(values));
                } else {
                    py::array_t<double> values(shape);
                    double* out = values.mutable_data();
                    for (py::ssize_t i = 0; i < n; ++i) {
                        const auto& row = sets[static_cast<size_t>(i)].results[c];
                        for (size_t p = 0; p < points; ++p)
                            *out++ = p < row.size() ? row[p].real() : 0.0;
                    }
                    results.append(std::move(values));
                }
            }
            return py::make_tuple(index, skipped, counter, hostTime, counted, synchronised, pdValues, results);
        },
        py::arg("max_sets"), py::arg("timeout_ms"), py::arg("complex_values"));
    // Writes the open stream's sets to an HDF5 file until `seconds` passed
    // or `scans` sets were written (0: no such limit), then stops the stream
    // and gives the file its name. Ctrl-C keeps what was written and raises
    // KeyboardInterrupt; a failure of the stream removes the file unless
    // keep_on_error. Returns the sets written and the sets skipped.
    document.def(
        "_record_stream",
        [](NativeDocument& self, const std::string& path, double seconds, std::int64_t scans, bool keepOnError,
           bool every) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point start = Clock::now();
            const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
            // HDF5 runs with the GIL held: h5py may use it on another thread.
            TrevokStreamFileWriter writer(path, self.document(), self.recorder().record(),
                                          every ? TrevokLibDocument::StreamEverySet
                                                : TrevokLibDocument::StreamLatestSet);
            bool done = false;
            while (!done) {
                int count = 0;
                try {
                    self.measure([&](TrevokLibDocument& d) { count = d.takeStreamSets(self.streamSets(), 1024, 100); });
                } catch (py::error_already_set&) {
                    // Ctrl-C: what was recorded is kept.
                    writer.finish(elapsed(), "interrupted");
                    throw;
                } catch (const TrevokLibException& exception) {
                    if (keepOnError)
                        writer.finish(elapsed(), exception.getDescription());
                    else
                        writer.discard();
                    throw;
                }
                for (int i = 0; i < count && !done; ++i) {
                    writer.append(self.streamSets()[static_cast<size_t>(i)]);
                    done = scans > 0 && writer.sets() >= scans;
                }
                if (seconds > 0.0 && elapsed() >= seconds)
                    done = true;
            }
            self.locked([&](TrevokLibDocument& d) { d.stopStream(); });
            writer.finish(elapsed(), "stopped");
            return py::make_tuple(writer.sets(), writer.skipped());
        },
        py::arg("path"), py::arg("seconds"), py::arg("scans"), py::arg("keep_on_error"), py::arg("every"));
    document.def(
        "scans_counted",
        [](NativeDocument& self, std::int32_t calculation) {
            return self.locked([&](TrevokLibDocument& d) { return d.getScansCounted(calculation); });
        },
        py::arg("calculation"));
    document.def("cancel_measurement", &NativeDocument::cancel);
    document.def("set_progress_callback", &NativeDocument::setProgressCallback, py::arg("callback"));

    document.def(
        "result",
        [](NativeDocument& self, std::int32_t calculation) {
            return toArray(self.locked([&](TrevokLibDocument& d) { return d.getResult(calculation); }));
        },
        py::arg("calculation"));
    document.def(
        "complex_result",
        [](NativeDocument& self, std::int32_t calculation) {
            return toArray(self.locked([&](TrevokLibDocument& d) { return d.getComplexResult(calculation); }));
        },
        py::arg("calculation"));
    document.def(
        "scan",
        [](NativeDocument& self, std::int32_t calculation, std::int32_t scan) {
            return toArray(self.locked([&](TrevokLibDocument& d) { return d.getScan(calculation, scan); }));
        },
        py::arg("calculation"), py::arg("scan"));
    document.def(
        "complex_scan",
        [](NativeDocument& self, std::int32_t calculation, std::int32_t scan) {
            return toArray(self.locked([&](TrevokLibDocument& d) { return d.getComplexScan(calculation, scan); }));
        },
        py::arg("calculation"), py::arg("scan"));
    document.def(
        "all_scans",
        [](NativeDocument& self, std::int32_t calculation) {
            return toMatrix(self.locked([&](TrevokLibDocument& d) { return d.getAllScans(calculation); }));
        },
        py::arg("calculation"));
    document.def(
        "pd_values",
        [](NativeDocument& self, std::int32_t unit, std::int32_t channel) {
            return toArray(self.locked([&](TrevokLibDocument& d) { return d.getPDValues(unit, channel); }));
        },
        py::arg("unit"), py::arg("channel"));
    document.def(
        "pd_reference",
        [](NativeDocument& self, std::int32_t unit, std::int32_t channel) {
            return self.locked([&](TrevokLibDocument& d) { return d.getPDReference(unit, channel); });
        },
        py::arg("unit"), py::arg("channel"));
}

// An instrument as a dict of plain values; the Python half makes it a dataclass.
py::dict instrumentValues(const TrevokLibDocument::Instrument& instrument)
{
    py::dict values;
    values["serial_number"] = instrument.serialNumber;
    values["kind"] = static_cast<std::int32_t>(instrument.kind);
    values["model_type"] = instrument.modelType;
    values["model_variant"] = instrument.modelVariant;
    values["description"] = instrument.description;
    values["chip"] = instrument.chip;
    values["interfaces"] = instrument.interfaces;
    values["location_id"] = instrument.locationId;
    values["firmware"] = instrument.firmwareKnown
        ? py::object(py::make_tuple(instrument.firmwareMajor, instrument.firmwareMinor))
        : py::object(py::none());
    values["in_use"] = instrument.inUse;
    values["problem"] = instrument.problem;
    return values;
}

py::dict detailValues(const TrevokLibDocument::InstrumentDetails& details)
{
    py::dict values;
    values["instrument"] = instrumentValues(details.instrument);
    values["pixel_count"] = details.pixelCount;
    values["sensor_type"] = details.sensorType;
    values["sensor_name"] = details.sensorName;
    values["integration_time"] = py::make_tuple(details.integrationTimeMinimum, details.integrationTimeMaximum);
    values["hardware_averaging_maximum"] = details.hardwareAveragingMaximum;
    values["resolutions"] = details.resolutions;
    values["trigger_modes"] = details.triggerModes;
    values["integration_modes"] = details.integrationModes;
    values["sync_out_modes"] = details.syncOutModes;
    values["aux_out_modes"] = details.auxOutModes;
    values["out_cycle_counting"] = details.outCycleCounting;
    values["scan_clock_speeds"] = details.scanClockSpeeds;
    values["internal_trigger_frequency"] =
        py::make_tuple(details.internalTriggerFrequencyMinimum, details.internalTriggerFrequencyMaximum);
    values["binnings"] = details.binnings;
    return values;
}

void bindProcessFunctions(py::module_& module)
{
    module.def("version", [] {
        int first = 0;
        int second = 0;
        TrevokLibDocument::getVersion(&first, &second);
        return py::make_tuple(first, second);
    });
    module.def("usb_parameters", [] {
        int latency = 0;
        int transferSize = 0;
        int blockSize = 0;
        TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
        return py::make_tuple(latency, transferSize, blockSize);
    });
    module.def(
        "set_usb_parameters",
        [](std::int32_t latency, std::int32_t transferSize, std::int32_t blockSize) {
            TrevokLibDocument::setUSBParameters(latency, transferSize, blockSize);
        },
        py::arg("latency"), py::arg("transfer_size"), py::arg("block_size"));
    module.def("list_instruments", [] {
        std::vector<TrevokLibDocument::Instrument> instruments;
        {
            py::gil_scoped_release released;
            std::shared_lock<std::shared_mutex> noReset(s_resetLock);
            instruments = TrevokLibDocument::listInstruments();
        }
        py::list list;
        for (const TrevokLibDocument::Instrument& instrument : instruments)
            list.append(instrumentValues(instrument));
        return list;
    });
    module.def(
        "describe_instrument",
        [](const std::string& serialNumber) {
            TrevokLibDocument::InstrumentDetails details;
            {
                py::gil_scoped_release released;
                std::shared_lock<std::shared_mutex> noReset(s_resetLock);
                details = TrevokLibDocument::describeInstrument(serialNumber);
            }
            return detailValues(details);
        },
        py::arg("serial_number"));
    module.def("reset_all_devices", [] {
        py::gil_scoped_release released;
        std::unique_lock<std::shared_mutex> alone(s_resetLock);
        TrevokLibDocument::resetAllDevices();
    });
    module.def("reset_all_ports", [] {
        py::gil_scoped_release released;
        std::unique_lock<std::shared_mutex> alone(s_resetLock);
        TrevokLibDocument::resetAllPorts();
    });
}

} // namespace

PYBIND11_MODULE(_trevok, module)
{
    module.doc() = "The native half of the trevok package; import trevok instead.";
    py::register_exception_translator(&translateException);
    bindDocument(module);
    bindProcessFunctions(module);
}
