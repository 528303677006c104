// TrevokLibDocument::listInstruments and describeInstrument: the instruments
// on the selected backend, converted from TrevokDriverInstruments into the
// exported plain structs.
#include "TrevokLibDocument.h"

#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverInstruments.h"
#include "TrevokLibBackendSelection.h"
#include "TrevokLibExportedInstrument.h"

#include <QList>
#include <QSet>

#include <algorithm>

// Throws with the throwing site's source file and line, which the exception's getters later
// return.
#define TREVOK_THROW(code, description) \
    throw TrevokLibException(TrevokLibException::code, description, __FILE__, __LINE__)

// Hosts built against an earlier version allocate the facade themselves: it
// stays one pointer to its private part, whatever the static members add.
static_assert(sizeof(TrevokLibDocument) == sizeof(void*), "the facade's size is part of the binary interface");

namespace {

// Copies a set into an ascending vector because the set's iteration order is unspecified; for
// example, {4, 1, 3} becomes {1, 3, 4}.
std::vector<int> sorted(const QSet<int>& set)
{
    std::vector<int> values(set.begin(), set.end());
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

// Installs the backend selection before each listing. An empty list is returned as it is unless
// the backend reported a problem, in which case the problem text is thrown. Instruments found
// despite a problem are returned without it.
std::vector<TrevokLibDocument::Instrument> TrevokLibDocument::listInstruments()
{
    TrevokLibBackendSelection::install();
    std::vector<Instrument> instruments;
    for (const TrevokDriverInstruments::Instrument& found : TrevokDriverInstruments::list())
        instruments.push_back(TrevokLibExportedInstrument::from(found));
    const QString problem = TrevokDriverInstruments::backendProblem();
    if (instruments.empty() && !problem.isEmpty())
        TREVOK_THROW(DeviceOpenFailed, QStringLiteral("No instrument was found. %1").arg(problem).toStdString());
    return instruments;
}

TrevokLibDocument::InstrumentDetails TrevokLibDocument::describeInstrument(const std::string& serialNumber)
{
    TrevokLibBackendSelection::install();
    const QString text = QString::fromStdString(serialNumber);
    // Text that does not parse as a serial number is rejected before any search of the bus.
    const USBSerialNumber wanted = USBSerialNumber::parse(text);
    if (!wanted.isValid())
        TREVOK_THROW(DeviceOpenFailed,
                     QStringLiteral("\"%1\" is not the serial number of an instrument (e.g. KWBP012010001).")
                         .arg(text)
                         .toStdString());
    TrevokDriverInstruments::Instrument found;
    // When the backend reports a problem, its text is appended to the not-found message, so the
    // host learns why the search may have missed.
    if (!TrevokDriverInstruments::find(wanted, &found)) {
        QString message = QStringLiteral("Instrument %1 was not found.").arg(wanted.toText());
        const QString problem = TrevokDriverInstruments::backendProblem();
        if (!problem.isEmpty())
            message += QLatin1Char(' ') + problem;
        TREVOK_THROW(DeviceOpenFailed, message.toStdString());
    }
    InstrumentDetails details;
    details.instrument = TrevokLibExportedInstrument::from(found);
    // Only cameras are described further. Other kinds return just the instrument fields, and every
    // camera detail stays at its default.
    if (found.kind != TrevokDriverInstruments::Kind::Camera)
        return details;
    // A camera marked in use is refused with an error instead of being described.
    if (found.surveyed.inUse)
        TREVOK_THROW(DeviceOpenFailed, QStringLiteral("Camera %1 is in use by a document or another program.")
                                           .arg(found.serialNumber.toText())
                                           .toStdString());

    TrevokDriverInstruments::CameraDetails camera;
    // A failed description is thrown with its result text as the message.
    const USBResult described = TrevokDriverInstruments::describeCamera(found.serialNumber, &camera);
    if (!described.isOk())
        TREVOK_THROW(DeviceOpenFailed, described.text().toStdString());
    const TrevokDriverCameraInfo& info = camera.info;
    details.pixelCount = info.pixelCount();
    // Sensor type and name are filled only when the camera reported its sensor configuration.
    if (camera.sensorReported) {
        details.sensorType = camera.sensorConfiguration.readInt(TrevokDriverSensorConfiguration::SensorType);
        details.sensorName =
            camera.sensorConfiguration.get(TrevokDriverSensorConfiguration::SensorName).toString().toStdString();
    }
    const TrevokDriverCameraInfo::IntegrationTimeRange time = info.integrationTimeRange();
    // An unsupported integration time range is reported as minimum and maximum 0; the trigger
    // frequency range below is handled the same way.
    details.integrationTimeMinimum = time.supported ? time.minimum : 0;
    details.integrationTimeMaximum = time.supported ? time.maximum : 0;
    details.hardwareAveragingMaximum = info.highestHardwareAveraging();
    details.resolutions = sorted(info.resolutions());
    details.triggerModes = sorted(info.triggerModes());
    details.integrationModes = sorted(info.integrationModes());
    details.syncOutModes = sorted(info.syncOutModes());
    details.auxOutModes = sorted(info.auxOutModes());
    // Set when the sync-out modes include mode 3 or mode 4.
    details.outCycleCounting = info.syncOutModes().contains(3) || info.syncOutModes().contains(4);
    // Each key of the camera's clock table is listed as a scan clock speed.
    for (auto speed = info.clockTable().cbegin(); speed != info.clockTable().cend(); ++speed)
        details.scanClockSpeeds.push_back(speed.key());
    const TrevokDriverCameraInfo::FrequencyRange frequency = info.internalTriggerFrequencyRange();
    details.internalTriggerFrequencyMinimum = frequency.supported ? frequency.minimum : 0.0;
    details.internalTriggerFrequencyMaximum = frequency.supported ? frequency.maximum : 0.0;
    // Binnings 0 to 2 are tried against the static support check and kept in ascending order; if
    // only 0 and 2 pass, binnings is {0, 2}.
    for (int binning = 0; binning <= 2; ++binning) {
        if (TrevokDriverCameraInfo::isSupportedBinning(binning))
            details.binnings.push_back(binning);
    }
    return details;
}
