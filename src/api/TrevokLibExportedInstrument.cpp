/*
 * Converts one driver instrument description into the exported plain struct. Identity and model
 * come from the parsed serial number when it is valid, and otherwise from the surveyed bus
 * listing. Firmware numbers are reported only when the firmware page was read, and the kind is
 * mapped through a local switch.
 */
#include "TrevokLibExportedInstrument.h"

#include "USBIFtdiBackend.h"

namespace {

// Maps the driver's kind onto the exported enum; Unknown, and any value without a case, falls
// through to InstrumentUnknown.
TrevokLibDocument::InstrumentKind kindOf(TrevokDriverInstruments::Kind kind)
{
    switch (kind) {
    case TrevokDriverInstruments::Kind::Camera:
        return TrevokLibDocument::InstrumentCamera;
    case TrevokDriverInstruments::Kind::PhotodiodeUnit:
        return TrevokLibDocument::InstrumentPhotodiodeUnit;
    case TrevokDriverInstruments::Kind::Unknown:
        break;
    }
    return TrevokLibDocument::InstrumentUnknown;
}

} // namespace

TrevokLibDocument::Instrument TrevokLibExportedInstrument::from(const TrevokDriverInstruments::Instrument& found)
{
    const BootloaderDeviceSearch::Surveyed& surveyed = found.surveyed;
    TrevokLibDocument::Instrument instrument;
    // When the parsed serial is invalid, the surveyed text is used instead, and model type and
    // variant both become 0.
    instrument.serialNumber = found.serialNumber.isValid() ? found.serialNumber.toText().toStdString()
                                                           : surveyed.serialNumber.toStdString();
    instrument.kind = kindOf(found.kind);
    instrument.modelType = found.serialNumber.isValid() ? found.serialNumber.type() : 0;
    instrument.modelVariant = found.serialNumber.isValid() ? found.serialNumber.variant() : 0;
    instrument.description = surveyed.description.toStdString();
    instrument.chip = USBIFtdiBackend::chipName(static_cast<unsigned>(surveyed.listing.chipType));
    // Two or more interfaces report "A+B"; one interface, or a count of zero, reports "A".
    instrument.interfaces = surveyed.interfaceCount > 1 ? "A+B" : "A";
    instrument.locationId = surveyed.listing.locationId;
    instrument.firmwareKnown = surveyed.pageRead;
    // Without a read page the version is 0.0, and firmwareKnown is false.
    instrument.firmwareMajor = surveyed.pageRead ? surveyed.firmware.major : 0;
    instrument.firmwareMinor = surveyed.pageRead ? surveyed.firmware.minor : 0;
    instrument.inUse = surveyed.inUse;
    instrument.problem = surveyed.problem.toStdString();
    return instrument;
}
