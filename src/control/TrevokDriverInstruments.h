// The instruments on the selected backend, for listing and describing them
// without a script: what each is (camera, photodiode unit) by the model pair
// of its serial number, as the camera and unit look-ups decide, with what
// its bootloader page says; and, for one camera, what it reports of its
// sensor and the limits the acquisition setters check against
// (TrevokDriverCameraInfo, built exactly as a measurement's camera builds it).
// Also the instruments a document holds, in the same form, from what each
// reported when the document opened it: no device is touched for them.
#ifndef TREVOKDRIVERINSTRUMENTS_H
#define TREVOKDRIVERINSTRUMENTS_H

#include "BootloaderDeviceSearch.h"
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverSensorConfiguration.h"
#include "USBResult.h"
#include "USBSerialNumber.h"

#include <QList>

class TrevokDriverDocument;

class TrevokDriverInstruments
{
public:
    enum class Kind { Unknown, Camera, PhotodiodeUnit };

    struct Instrument
    {
        BootloaderDeviceSearch::Surveyed surveyed;
        // The bootloader's serial number when its page was read, else the listed one.
        USBSerialNumber serialNumber;
        Kind kind = Kind::Unknown;
    };

    // An instrument a document holds: in use, its page read at opening.
    struct Held
    {
        int number = 0; // the script's number of the camera or unit
        Instrument instrument;
    };

    struct CameraDetails
    {
        TrevokDriverCameraInfo info;
        TrevokDriverSensorConfiguration sensorConfiguration;
        // The model reports its sensor configuration (else the defaults stand).
        bool sensorReported = false;
    };

    // The kind of a model pair: a supported camera model, the photodiode unit, or neither.
    static Kind kindOf(const USBModelPair& model);
    // Every instrument of the process's own serial numbers, in list order.
    static QList<Instrument> list();
    // The instrument whose serial number equals `serialNumber` (a wildcard
    // running number matches the first of its model); false when none does.
    static bool find(const USBSerialNumber& serialNumber, Instrument* instrument);
    // Opens the camera as a measurement does (identity, firmware, block
    // size, sensor configuration), takes what it reports and closes it.
    // Failures read as the camera look-up's ("Camera ... was not found or is
    // already in use.").
    static USBResult describeCamera(const USBSerialNumber& serialNumber, CameraDetails* details);

    // The document's cameras, then its units, each by ascending number.
    static QList<Held> held(const TrevokDriverDocument& document);

    // The backend's reason for reaching no device; empty when it works.
    static QString backendProblem();
};

#endif
