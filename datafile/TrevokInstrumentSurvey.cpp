/*
 * Matches each unit of a script outline against the instruments the library lists on the bus, so
 * the result carries the found instrument's serial number, model, chip and firmware rather than
 * only the script's words. Each unit takes the first unclaimed, not-in-use bus entry of its kind
 * whose serial matches the unit's pattern. A claimed entry cannot serve a later unit. Model type
 * and variant are first read from the script's serial, so an unmatched unit still carries them.
 */
#include "TrevokInstrumentSurvey.h"

#include "TrevokLibDocument.h"

#include <cctype>
#include <cstdlib>

namespace {

// The script's serial numbers: "KW", two letters, model type (3 digits),
// variant (2) and running number (4, or XXXX for any); nine characters
// mean running number 0000.
struct SerialPattern
{
    std::string model; // type and variant, five digits
    std::string running;

    static SerialPattern of(std::string serial)
    {
        for (char& c : serial)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Any length other than thirteen after padding gives an empty model, which matches
        // nothing. For example, "kwab12345xxxx" is upper-cased, giving model "12345" and running
        // "XXXX".
        if (serial.size() == 9)
            serial += "0000";
        if (serial.size() != 13)
            return {};
        return {serial.substr(4, 5), serial.substr(9, 4)};
    }

    bool matches(const std::string& serial) const
    {
        const SerialPattern listed = of(serial);
        return !model.empty() && listed.model == model && (running == "XXXX" || listed.running == running);
    }
};

int digits(const std::string& text, size_t position, size_t count)
{
    // Gives 0 when the text is too short, and atoi also gives 0 for non-digits.
    return text.size() >= position + count ? std::atoi(text.substr(position, count).c_str()) : 0;
}

std::vector<TrevokLibDocument::Instrument> listed()
{
    try {
        return TrevokLibDocument::listInstruments();
    } catch (const TrevokLibException&) {
        // No bus: the script's own words are all there is.
        return {};
    }
}

} // namespace

std::vector<TrevokInstrumentSurvey::Instrument> TrevokInstrumentSurvey::take(const TrevokScriptOutline& outline)
{
    std::vector<TrevokLibDocument::Instrument> bus = listed();
    std::vector<bool> claimed(bus.size(), false);
    std::vector<Instrument> instruments;
    for (const TrevokScriptOutline::Unit& unit : outline.units()) {
        Instrument instrument;
        const bool camera = unit.kind == TrevokScriptOutline::UnitKind::Camera;
        instrument.kind = camera ? "camera" : "photodiode unit";
        instrument.number = unit.number;
        instrument.serialNumber = unit.serialNumber;
        instrument.modelType = digits(unit.serialNumber, 4, 3);
        instrument.modelVariant = digits(unit.serialNumber, 7, 2);
        // The first free match, as the library opens a wildcard.
        const SerialPattern pattern = SerialPattern::of(unit.serialNumber);
        const TrevokLibDocument::InstrumentKind kind =
            camera ? TrevokLibDocument::InstrumentCamera : TrevokLibDocument::InstrumentPhotodiodeUnit;
        for (size_t i = 0; i < bus.size(); ++i) {
            // The pattern comes from the script's serial and is tested against each bus serial, so
            // XXXX in the script accepts any running number on the bus.
            if (claimed[i] || bus[i].kind != kind || bus[i].inUse || !pattern.matches(bus[i].serialNumber))
                continue;
            claimed[i] = true;
            instrument.serialNumber = bus[i].serialNumber;
            instrument.modelType = bus[i].modelType;
            instrument.modelVariant = bus[i].modelVariant;
            instrument.chip = bus[i].chip;
            if (bus[i].firmwareKnown)
                instrument.firmware = std::to_string(bus[i].firmwareMajor) + "." + std::to_string(bus[i].firmwareMinor);
            break;
        }
        instruments.push_back(instrument);
    }
    return instruments;
}
