/*
 * Lists the instruments that the bootloader survey finds at the shared instrument baud rate, and
 * classifies each one by the model pair of its serial number. A single instrument is looked up by
 * surveying the bus again. describeCamera opens a temporary camera that has its own status
 * collector, runs the first steps of a measurement's initialisation, copies what the camera
 * reported and then closes it. held builds the same Instrument form from the identity that each
 * document device reported, so no device is contacted.
 */
#include "TrevokDriverInstruments.h"

#include "StatusCollector.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverPD.h"
#include "USBFtdiBackendRegistry.h"

#include <memory>

namespace {

// In the survey's form, so that hosts see one description of an instrument
// whether it was listed or is held.
TrevokDriverInstruments::Instrument opened(const BootloaderDeviceSearch::Found& found,
                                           TrevokDriverInstruments::Kind kind)
{
    // A device that the document holds is marked in use with its page read, and both serial-number
    // fields carry the number the device itself reported.
    TrevokDriverInstruments::Instrument instrument;
    BootloaderDeviceSearch::Surveyed& surveyed = instrument.surveyed;
    surveyed.serialNumber = found.reported.toText();
    surveyed.description = found.description;
    surveyed.listing = found.listing;
    surveyed.interfaceCount = found.interfaceCount;
    surveyed.inUse = true;
    surveyed.pageRead = true;
    surveyed.reportedSerialNumber = found.reported.toText();
    surveyed.firmware = found.firmware;
    instrument.serialNumber = found.reported;
    instrument.kind = kind;
    return instrument;
}

} // namespace

TrevokDriverInstruments::Kind TrevokDriverInstruments::kindOf(const USBModelPair& model)
{
    // Camera models are checked first, so a model pair that both look-ups accept counts as a
    // camera.
    if (TrevokDriverCameraInfo::isCameraModel(model))
        return Kind::Camera;
    if (TrevokDriverPD::isUnitModel(model))
        return Kind::PhotodiodeUnit;
    return Kind::Unknown;
}

QList<TrevokDriverInstruments::Instrument> TrevokDriverInstruments::list()
{
    // Cameras and units open at the same rate; so does the survey.
    static_assert(TrevokDriverCamera::BaudRate == TrevokDriverPD::BaudRate, "one baud rate for every instrument");
    QList<Instrument> instruments;
    for (const BootloaderDeviceSearch::Surveyed& surveyed : BootloaderDeviceSearch::survey(TrevokDriverCamera::BaudRate)) {
        Instrument instrument;
        instrument.surveyed = surveyed;
        const USBSerialNumber reported = USBSerialNumber::parse(surveyed.reportedSerialNumber);
        // The reported serial number wins only when the page was read and that number parses as
        // valid; otherwise the listed serial number is parsed, even if it is invalid too.
        instrument.serialNumber =
            surveyed.pageRead && reported.isValid() ? reported : USBSerialNumber::parse(surveyed.serialNumber);
        // An unparsable serial number gives Unknown without asking either model look-up.
        instrument.kind = instrument.serialNumber.isValid() ? kindOf(instrument.serialNumber.modelPair())
                                                            : Kind::Unknown;
        instruments.append(instrument);
    }
    return instruments;
}

bool TrevokDriverInstruments::find(const USBSerialNumber& serialNumber, Instrument* instrument)
{
    // Each call surveys the bus again, and the first match in list order wins; `instrument` is
    // written only on a match.
    for (const Instrument& candidate : list()) {
        if (candidate.serialNumber == serialNumber) {
            *instrument = candidate;
            return true;
        }
    }
    return false;
}

USBResult TrevokDriverInstruments::describeCamera(const USBSerialNumber& serialNumber, CameraDetails* details)
{
    // Failures from the camera's threads land in this local collector, which lives only for this
    // call.
    StatusCollector failures;
    TrevokDriverCamera camera(true, false, 0, false);
    camera.setSerialNumber(serialNumber);
    camera.setCameraNumber(1);
    camera.setStatusCollector(&failures);
    const USBResult connected = camera.connect();
    // A failed connect is returned as it is, before anything is written to `details`.
    if (!connected.isOk())
        return connected;
    // What a measurement's initialisation asks first: the pixel count and
    // capabilities of the models that report their sensor.
    camera.configureBlockSize();
    camera.readSensorConfiguration();
    // The camera is idle before the collected failures are merged and its reports are read.
    camera.waitUntilIdle();
    const MeasurementStatus status = failures.merged();
    // `details` is filled even when the status below turns out to be a failure.
    details->info = camera.info();
    details->sensorConfiguration = camera.sensorConfiguration();
    details->sensorReported = TrevokDriverCameraInfo::readsSensorConfiguration(camera.modelPair());
    // The camera is closed on both outcomes once it has connected.
    camera.close();
    if (!status.isOk())
        return USBResult::failure(QStringLiteral("Camera %1: %2").arg(serialNumber.toText(), status.message()));
    return USBResult();
}

QList<TrevokDriverInstruments::Held> TrevokDriverInstruments::held(const TrevokDriverDocument& document)
{
    QList<Held> instruments;
    // Cameras come first, then units, each in the ascending order that the document's number lists
    // give.
    for (int number : document.cameraNumbers())
        instruments.append({number, opened(document.camera(number).identity(), Kind::Camera)});
    for (int number : document.pdNumbers())
        instruments.append({number, opened(document.pd(number).identity(), Kind::PhotodiodeUnit)});
    return instruments;
}

QString TrevokDriverInstruments::backendProblem()
{
    return QString::fromStdString(USBFtdiBackendRegistry::current()->unavailableReason());
}
