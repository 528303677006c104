// The instrument listing looks at every instrument without disturbing those
// that are held: one held by another process, or by a document of this one,
// is listed as in use and is not opened; the document measures on after it.
// A document describes the instruments it holds as they reported themselves
// when it opened them, in the listing's terms.
#include "BenchFixture.h"
#include "TrevokLibDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// The bench useBench installs: a free camera, one another process holds (inUse), a third camera
// that the script below holds, and a photodiode unit with no firmware field.
const char* const Bench = R"({"instruments": [
  {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0"},
  {"kind": "camera", "serial": "KWBP012010002", "firmware": "1.0", "inUse": true},
  {"kind": "camera", "serial": "KWBP018010003", "firmware": "8.0", "lineRateHz": 0},
  {"kind": "pd", "serial": "KWBP006010004"}
]})";

// Holds camera KWBP018010003 as number 1 and master, so the document owns it while the listing
// runs.
const char* const HeldCameraScript = R"(<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config>
<camera serial="KWBP018010003" number="1" master="1"/>
<calculation name="Spectrum"><measurement camera="1"/></calculation>
</config>
)";

class TrevokLibInstrumentsTest : public BenchFixture
{
protected:
    // Keys the listing by serial number; a serial listed twice would keep only its last entry and
    // shrink the map, which the size check below catches.
    static std::map<std::string, TrevokLibDocument::Instrument> listed()
    {
        std::map<std::string, TrevokLibDocument::Instrument> bySerial;
        for (const TrevokLibDocument::Instrument& instrument : TrevokLibDocument::listInstruments())
            bySerial[instrument.serialNumber] = instrument;
        return bySerial;
    }
};

TEST_F(TrevokLibInstrumentsTest, HeldInstrumentsAreListedInUseAndLeftAlone)
{
    useBench(Bench);
    TrevokLibDocument document;
    document.initialiseScript(writeScript(HeldCameraScript));

    struct Expected
    {
        const char* serial;
        bool inUse;
        bool firmwareKnown;
    };
    // Only the free instruments report firmware: held ones are listed but not opened, so their
    // firmware stays unknown, whether the holder is another process or this document.
    const Expected expected[] = {
        {"KWBP012010001", false, true}, // free: opened for a moment
        {"KWBP012010002", true, false}, // held by another process
        {"KWBP018010003", true, false}, // held by the document
        {"KWBP006010004", false, true},
    };
    const std::map<std::string, TrevokLibDocument::Instrument> instruments = listed();
    ASSERT_EQ(4u, instruments.size());
    for (const Expected& instrument : expected) {
        SCOPED_TRACE(instrument.serial);
        ASSERT_EQ(1u, instruments.count(instrument.serial));
        const TrevokLibDocument::Instrument& found = instruments.at(instrument.serial);
        EXPECT_EQ(instrument.inUse, found.inUse);
        EXPECT_EQ(instrument.firmwareKnown, found.firmwareKnown);
        // No instrument gets a problem text, held ones included.
        EXPECT_EQ("", found.problem);
    }

    // Listing must not have disturbed the held camera: a 5-scan measurement still runs and gives
    // 2048 values for result 0.
    document.setScanCount(5);
    document.runMeasurement();
    EXPECT_EQ(2048u, document.getResult(0).size());
    document.close();
    // Once the document closes, the same camera is listed as free.
    EXPECT_FALSE(listed().at("KWBP018010003").inUse);
}

TEST_F(TrevokLibInstrumentsTest, AHeldCameraIsNotDescribed)
{
    useBench(Bench);
    try {
        // describeInstrument would have to open the camera another process holds; it throws
        // DeviceOpenFailed with a message naming the serial.
        TrevokLibDocument::describeInstrument("KWBP012010002");
        ADD_FAILURE() << "described a camera another process holds";
    } catch (const TrevokLibException& exception) {
        EXPECT_EQ(TrevokLibException::DeviceOpenFailed, exception.getErrorCode());
        EXPECT_THAT(exception.getDescription(), HasSubstr("Camera KWBP012010002 is in use"));
    }
}

// KWBP018010007, held elsewhere, matches the script's wildcard as KWBP018010003 does, so the
// wildcard must skip it; the third camera names its chip and the unit its firmware, which the next
// test expects back.
const char* const HeldBench = R"({"instruments": [
  {"kind": "camera", "serial": "KWBP018010007", "firmware": "8.0", "inUse": true},
  {"kind": "camera", "serial": "KWBP018010003", "firmware": "8.0"},
  {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0", "chip": "FT-X"},
  {"kind": "pd", "serial": "KWBP006010004", "firmware": "2.5"}
]})";

// Numbered out of order, with a lower-case wildcard that the camera held by
// another process does not take.
const char* const ThreeInstrumentScript = R"(<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config>
<camera serial="KWBP012010001" number="4"/>
<camera serial="kwbp01801xxxx" number="2" master="1"/>
<pd serial="KWBP006010004" number="5" ch1="1"/>
<calculation name="Spectrum"><measurement camera="2"/></calculation>
</config>
)";

TEST_F(TrevokLibInstrumentsTest, ADocumentGivesItsInstrumentsAsTheyReportedThemselves)
{
    useBench(HeldBench);
    TrevokLibDocument document;
    document.initialiseScript(writeScript(ThreeInstrumentScript));

    struct Expected
    {
        int number;
        const char* serial;
        TrevokLibDocument::InstrumentKind kind;
        int modelType;
        const char* chip;
        const char* interfaces;
        int firmwareMajor;
        int firmwareMinor;
    };
    // Rows are in instrument number order, 2, 4, 5, while the script lists 4, 2, 5, so
    // getInstruments() sorts by number. Each expected modelType equals the three digits after KWBP
    // in its serial.
    const Expected expected[] = {
        {2, "KWBP018010003", TrevokLibDocument::InstrumentCamera, 18, "FT2232H", "A+B", 8, 0},
        {4, "KWBP012010001", TrevokLibDocument::InstrumentCamera, 12, "FT-X", "A", 1, 0},
        {5, "KWBP006010004", TrevokLibDocument::InstrumentPhotodiodeUnit, 6, "FT232R", "A", 2, 5},
    };
    const std::vector<TrevokLibDocument::DocumentInstrument> held = document.getInstruments();
    ASSERT_EQ(std::size(expected), held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        const TrevokLibDocument::Instrument& instrument = held[i].instrument;
        EXPECT_EQ(expected[i].number, held[i].number);
        EXPECT_EQ(expected[i].serial, instrument.serialNumber);
        EXPECT_EQ(expected[i].kind, instrument.kind);
        EXPECT_EQ(expected[i].modelType, instrument.modelType);
        // Every instrument here has model variant 1, and a document's own instruments are reported
        // firmware-known and in use.
        EXPECT_EQ(1, instrument.modelVariant);
        EXPECT_EQ(expected[i].chip, instrument.chip);
        EXPECT_EQ(expected[i].interfaces, instrument.interfaces);
        EXPECT_TRUE(instrument.firmwareKnown);
        EXPECT_EQ(expected[i].firmwareMajor, instrument.firmwareMajor);
        EXPECT_EQ(expected[i].firmwareMinor, instrument.firmwareMinor);
        EXPECT_TRUE(instrument.inUse);
        EXPECT_EQ("", instrument.problem);
    }

    // Once free, the listing reads the same instruments off the bus.
    document.close();
    const std::map<std::string, TrevokLibDocument::Instrument> instruments = listed();
    // Description and locationId, which the held loop did not check, must also match the free
    // listing; inUse is now false.
    for (const TrevokLibDocument::DocumentInstrument& entry : held) {
        SCOPED_TRACE(entry.instrument.serialNumber);
        ASSERT_EQ(1u, instruments.count(entry.instrument.serialNumber));
        const TrevokLibDocument::Instrument& free = instruments.at(entry.instrument.serialNumber);
        EXPECT_EQ(free.kind, entry.instrument.kind);
        EXPECT_EQ(free.description, entry.instrument.description);
        EXPECT_EQ(free.chip, entry.instrument.chip);
        EXPECT_EQ(free.interfaces, entry.instrument.interfaces);
        EXPECT_EQ(free.locationId, entry.instrument.locationId);
        EXPECT_EQ(free.firmwareMajor, entry.instrument.firmwareMajor);
        EXPECT_EQ(free.firmwareMinor, entry.instrument.firmwareMinor);
        EXPECT_FALSE(free.inUse);
    }
}

TEST_F(TrevokLibInstrumentsTest, OnlyAnInitialisedDocumentHasInstruments)
{
    useBench(HeldBench);
    // Takes the document by const reference, so getInstruments() must be callable on a const
    // document; any outcome other than NotInitialised fails.
    const auto expectNotInitialised = [](const TrevokLibDocument& document, const char* when) {
        SCOPED_TRACE(when);
        try {
            document.getInstruments();
            ADD_FAILURE() << "instruments without an initialised document";
        } catch (const TrevokLibException& exception) {
            EXPECT_EQ(TrevokLibException::NotInitialised, exception.getErrorCode());
        }
    };
    TrevokLibDocument document;
    expectNotInitialised(document, "new");

    // The built-in set-up's wildcard takes the free camera of its model.
    document.initialiseSingleDevice(TrevokLibDocument::SingleDeviceType5, false, false);
    const std::vector<TrevokLibDocument::DocumentInstrument> held = document.getInstruments();
    ASSERT_EQ(1u, held.size());
    EXPECT_EQ(1, held[0].number);
    // Of the two model-18 cameras on the bench only KWBP018010003 is free, and it is the one
    // taken, as number 1.
    EXPECT_EQ("KWBP018010003", held[0].instrument.serialNumber);
    document.close();
    // close() returns the document to uninitialised, and the same object is initialised again
    // below.
    expectNotInitialised(document, "closed");

    // The unit is already held by the first document.
    document.initialiseScript(writeScript(ThreeInstrumentScript));
    TrevokLibDocument second;
    // The second document needs the same three instruments, now held by the first, so its
    // initialise throws; it is left uninitialised and the first still holds all three.
    EXPECT_THROW(second.initialiseScript(writeScript(ThreeInstrumentScript, "again.xml")), TrevokLibException);
    expectNotInitialised(second, "failed to initialise");
    EXPECT_EQ(3u, document.getInstruments().size());
}

} // namespace
