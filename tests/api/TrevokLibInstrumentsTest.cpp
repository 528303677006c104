// The instrument listing looks at every instrument without disturbing those
// that are held: one held by another process, or by a document of this one,
// is listed as in use and is not opened; the document measures on after it.
#include "BenchFixture.h"
#include "TrevokLibDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using testing::HasSubstr;

const char* const Bench = R"({"instruments": [
  {"kind": "camera", "serial": "KWBP012010001", "firmware": "1.0"},
  {"kind": "camera", "serial": "KWBP012010002", "firmware": "1.0", "inUse": true},
  {"kind": "camera", "serial": "KWBP018010003", "firmware": "8.0", "lineRateHz": 0},
  {"kind": "pd", "serial": "KWBP006010004"}
]})";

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
        EXPECT_EQ("", found.problem);
    }

    document.setScanCount(5);
    document.runMeasurement();
    EXPECT_EQ(2048u, document.getResult(0).size());
    document.close();
    EXPECT_FALSE(listed().at("KWBP018010003").inUse);
}

TEST_F(TrevokLibInstrumentsTest, AHeldCameraIsNotDescribed)
{
    useBench(Bench);
    try {
        TrevokLibDocument::describeInstrument("KWBP012010002");
        ADD_FAILURE() << "described a camera another process holds";
    } catch (const TrevokLibException& exception) {
        EXPECT_EQ(TrevokLibException::DeviceOpenFailed, exception.getErrorCode());
        EXPECT_THAT(exception.getDescription(), HasSubstr("Camera KWBP012010002 is in use"));
    }
}

} // namespace
