// Identity faults of a virtual photodiode unit: an EEPROM serial number of
// its own and a spoilt information page, from the bench file to the wire.
#include "RawPDHost.h"
#include "SimBenchFile.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimPD.h"

#include <gtest/gtest.h>

TEST(SimPDIdentityFaults, BenchFileReadsTheKeys)
{
    SimBenchFile bench;
    QString message;
    ASSERT_TRUE(SimBenchFile::parse(R"({"instruments": [
        {"kind": "pd", "serial": "KWBP006010001", "eepromSerial": "", "infoPage": "noMagic"},
        {"kind": "pd", "serial": "KWBP006010002", "infoPage": "intact"}]})",
                                    &bench, &message))
        << message.toStdString();
    ASSERT_EQ(bench.pds.size(), 2u);
    // An empty "eepromSerial" string still counts as given: the optional holds an empty string
    // rather than being unset.
    ASSERT_TRUE(bench.pds[0].eepromSerial.has_value());
    EXPECT_TRUE(bench.pds[0].eepromSerial->isEmpty());
    EXPECT_EQ(bench.pds[0].infoPage, SimBootloaderResponder::PageFault::NoMagic);
    // Leaving the key out leaves the optional unset, and an "intact" info page maps to no fault.
    EXPECT_FALSE(bench.pds[1].eepromSerial.has_value());
    EXPECT_EQ(bench.pds[1].infoPage, SimBootloaderResponder::PageFault::None);

    // A number where a string belongs fails the parse, and the message counts instruments from 1.
    ASSERT_FALSE(SimBenchFile::parse(R"({"instruments": [{"kind": "pd", "serial": "KWBP006010001", "infoPage": 2}]})",
                                     &bench, &message));
    EXPECT_TRUE(message.contains(QLatin1String("instrument 1: \"infoPage\" must be a string"))) << message.toStdString();
}

TEST(SimPDIdentityFaults, TheChipAndThePageCarryTheFaults)
{
    SimPDConfig config;
    config.eepromSerial = QStringLiteral("KWBP0060");
    config.infoPage = SimBootloaderResponder::PageFault::BadEnd;
    auto bus = std::make_shared<SimFtdiBus>();
    auto pd = std::make_shared<SimPD>(config);
    const auto chip = SimPD::attach(bus, pd);
    // The chip reports the configured EEPROM serial while keeping the unit's own serial, so the
    // two can differ on one chip.
    EXPECT_EQ(chip->eepromSerialNumber(), QStringLiteral("KWBP0060"));
    EXPECT_EQ(chip->serialNumber(), config.serial);

    // The host still finds and opens the unit by its configured serial, not by the EEPROM one.
    RawPDHost host(bus, config.serial);
    ASSERT_TRUE(host.isOpen());
    const RawPDHost::Answer page = host.command(SimInstrument::ReadPageCommand);
    ASSERT_EQ(page.status, 0);
    // With the BadEnd fault the page keeps its full length of 258 bytes. Only its first three and
    // last two bytes are checked, against fixed values.
    ASSERT_EQ(page.payload.size(), 258);
    EXPECT_EQ(page.payload.left(3), QByteArray::fromHex("3572d1"));
    EXPECT_EQ(page.payload.right(2), QByteArray::fromHex("fffe"));
}
