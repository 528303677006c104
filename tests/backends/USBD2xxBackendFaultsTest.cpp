// The D2XX backend on the stand-in D2XX library, where the simulated bench
// behind it misbehaves: EEPROM images read word by word with FT_ReadEE
// (a serial number at an odd byte, a checksum that does not match, a blank
// EEPROM), a chip unplugged under an open handle, and the bench's faults
// during runs, which end as they end on the virtual bus itself.
#include "BackendEnvironment.h"
#include "D2xxStandInControl.h"
#include "EepromImages.h"
#include "SimBench.h"
#include "SimFtdiBus.h"
#include "TrevokLibDocument.h"
#include "USBD2xxBackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using B = USBIFtdiBackend;

const std::string DemoBench = TREVOK_SOURCE_DIR "/examples/bench/demo.json";
const std::string DemoScript = TREVOK_SOURCE_DIR "/examples/scripts/demo.xml";

class USBD2xxBackendFaultsTest : public BackendEnvironment
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(m_control.isValid()) << dlerror();
    }

    void TearDown() override
    {
        for (const char* serial : {"KWBP012010001", "KWBP018010002", "KWBP006010003"})
            m_control.setEepromImage(serial, {});
        BackendEnvironment::TearDown();
    }

    std::string writeFile(const char* name, const std::string& text)
    {
        const QString path = m_directory.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path.toStdString();
    }

    // The example bench under a file name of the test's own, so that the
    // stand-in builds it afresh rather than going on with the bench that
    // another test of this process left behind.
    std::string demoBench()
    {
        QFile demo(QString::fromStdString(DemoBench));
        EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
        return writeFile("demo.json", demo.readAll().toStdString());
    }

    void chooseStandIn(const std::string& bench)
    {
        choose({{"TREVOK_FTDI_BACKEND", "d2xx"},
                {"TREVOK_D2XX_LIBRARY", TREVOK_D2XX_STANDIN},
                {"TREVOK_D2XX_STANDIN_BENCH", bench}});
    }

    // The backend itself, on the stand-in's bench of `bench`.
    std::shared_ptr<USBD2xxBackend> loadBackend(const std::string& bench)
    {
        chooseStandIn(bench);
        std::string error;
        auto backend = USBD2xxBackend::load(TREVOK_D2XX_STANDIN, &error);
        EXPECT_TRUE(backend) << error;
        return backend;
    }

    // Lists the interfaces and opens the one listed under `serial`.
    static B::Handle openListed(B& backend, const std::string& serial, unsigned* chipType = nullptr)
    {
        unsigned count = 0;
        EXPECT_EQ(B::Ok, backend.createDeviceInfoList(&count));
        std::vector<B::NodeInfo> nodes(count);
        EXPECT_EQ(B::Ok, backend.getDeviceInfoList(nodes.data(), count, &count));
        for (unsigned i = 0; i < count; ++i) {
            if (serial != std::string(nodes[i].serialNumber, strnlen(nodes[i].serialNumber, B::SerialNumberSize)))
                continue;
            if (chipType)
                *chipType = nodes[i].type;
            B::Handle handle = 0;
            EXPECT_EQ(B::Ok, backend.open(static_cast<int>(i), &handle));
            return handle;
        }
        ADD_FAILURE() << serial << " is not listed";
        return 0;
    }

    QTemporaryDir m_directory;
    D2xxStandInControl m_control{TREVOK_D2XX_STANDIN};
};

struct EepromCase
{
    const char* name;
    const char* listed; // the interface's serial in the device list
    const char* chip;   // the chip's serial number
    Bytes image;        // none: the chip's own
    int status;
    std::string serial;
};

TEST_F(USBD2xxBackendFaultsTest, ReadsTheEepromWordByWordAndSaysWhatItHolds)
{
    const auto backend = loadBackend(demoBench());
    ASSERT_TRUE(backend);
    const Bytes ft232h = vendorImage(B::ChipFT232H, "KWBP012010001");
    const std::vector<EepromCase> cases = {
        {"the chip's own", "KWBP012010001", "KWBP012010001", {}, B::Ok, "KWBP012010001"},
        {"an FT232R's own, 128 bytes", "KWBP006010003", "KWBP006010003", {}, B::Ok, "KWBP006010003"},
        {"an FT2232H's own, from its command interface", "KWBP018010002B", "KWBP018010002", {}, B::Ok,
         "KWBP018010002"},
        {"a serial number at an odd byte", "KWBP012010001", "KWBP012010001",
         EepromBuilder(B::ChipFT232H).serial(0xA1, u"KWBP012010009").sealed(), B::Ok, "KWBP012010009"},
        {"a serial number at an odd byte of an FT232R", "KWBP006010003", "KWBP006010003",
         EepromBuilder(B::ChipFT232R).serial(0x5B, u"KWBP006010009").sealed(), B::Ok, "KWBP006010009"},
        {"a checksum that does not match", "KWBP012010001", "KWBP012010001", withByte(ft232h, 0xB0, 'x'),
         B::EepromChecksumMismatch, "KWBP012010001"},
        {"a blank EEPROM", "KWBP012010001", "KWBP012010001", Bytes(0x100, 0xFF), B::EepromNotProgrammed, ""},
    };
    for (const EepromCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_control.setEepromImage(c.chip, c.image);
        unsigned chipType = 0;
        const B::Handle handle = openListed(*backend, c.listed, &chipType);
        ASSERT_NE(0u, handle);
        char text[64] = {};
        unsigned length = 0;
        const auto layout = static_cast<B::EepromLayout>(B::eepromLayoutOf(chipType));
        EXPECT_EQ(c.status, backend->readEepromSerialNumber(handle, layout, text, sizeof(text), &length));
        EXPECT_EQ(c.serial, std::string(text, length));
        EXPECT_EQ(B::Ok, backend->close(handle));
        m_control.setEepromImage(c.chip, {});
    }
}

TEST_F(USBD2xxBackendFaultsTest, AnEepromWhoseChecksumDoesNotMatchStillNamesTheInstrument)
{
    chooseStandIn(demoBench());
    const Bytes image = vendorImage(B::ChipFT232H, "KWBP012010001");
    m_control.setEepromImage("KWBP012010001", withByte(image, 0xFE, static_cast<std::uint8_t>(image[0xFE] ^ 1)));
    TrevokLibDocument document;
    ASSERT_NO_THROW(document.initialiseScript(DemoScript));
    document.setScanCount(4);
    ASSERT_NO_THROW(document.runMeasurement());
    EXPECT_EQ(2048u, document.getResult(0).size());
    document.close();

    // A blank one names nothing: the camera is not found.
    m_control.setEepromImage("KWBP012010001", Bytes(0x100, 0xFF));
    try {
        document.initialiseScript(DemoScript);
        ADD_FAILURE() << "a camera without a serial number in its EEPROM opened";
    } catch (const TrevokLibException& exception) {
        EXPECT_EQ(TrevokLibException::DeviceOpenFailed, exception.getErrorCode());
        EXPECT_EQ("Camera KWBP012010001 was not found or is already in use.", exception.getDescription());
    }
}

TEST_F(USBD2xxBackendFaultsTest, AChipUnpluggedUnderAnOpenHandleFailsEveryCall)
{
    const auto backend = loadBackend(demoBench());
    ASSERT_TRUE(backend);
    const B::Handle handle = openListed(*backend, "KWBP012010001");
    ASSERT_NE(0u, handle);
    // Time-outs, so that a call that waited instead of failing would still end.
    ASSERT_EQ(B::Ok, backend->setTimeouts(handle, 500, 500));
    ASSERT_EQ(B::Ok, m_control.fault("KWBP012010001", "unplug"));

    char buffer[16] = {};
    unsigned count = 1;
    EXPECT_EQ(B::IoError, backend->read(handle, buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(B::IoError, backend->write(handle, "\x01", 1, &count));
    EXPECT_EQ(B::IoError, backend->getQueueStatus(handle, &count));
    EXPECT_EQ(B::IoError, backend->waitForData(handle, 1, 500, &count));
    unsigned transmit = 0;
    unsigned events = 0;
    EXPECT_EQ(B::IoError, backend->getStatus(handle, &count, &transmit, &events));
    EXPECT_EQ(B::IoError,
              backend->readEepromSerialNumber(handle, B::ProgramDataVersion5, buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(B::Ok, backend->close(handle));
    EXPECT_EQ(0, backend->openHandleCount());

    // The list no longer has it; the others are still there.
    unsigned listed = 0;
    EXPECT_EQ(B::Ok, backend->createDeviceInfoList(&listed));
    EXPECT_EQ(3u, listed);
}

// What each step of a case gave: "ok", or the code and the description.
std::string outcomeOf(const std::function<void()>& step)
{
    try {
        step();
        return "ok";
    } catch (const TrevokLibException& exception) {
        return std::to_string(exception.getErrorCode()) + ": " + exception.getDescription();
    }
}

struct RunFaultCase
{
    const char* name;
    std::string cameraKeys;              // the bench camera's keys beside serial and firmware
    std::vector<std::string> expected;   // each step's outcome: "ok" or its code and description
};

TEST_F(USBD2xxBackendFaultsTest, FaultsDuringRunsEndAsOnTheVirtualBus)
{
    const std::string script =
        writeFile("script.xml", "<?xml version=\"1.0\"?>\n<config>\n"
                                "<camera serial=\"KWBP012010001\" number=\"1\" master=\"1\"/>\n"
                                "<calculation name=\"c\"><measurement camera=\"1\"/></calculation>\n"
                                "</config>\n");
    const std::string notFound = "3: Camera KWBP012010001 was not found or is already in use.";
    const std::vector<RunFaultCase> cases = {
        {"unplugged after 3 scans", R"("faults": [{"kind": "unplug", "afterScans": 3}])",
         {"ok", "ok", "14: Communication error", notFound}},
        {"stalled after 3 scans", R"("faults": [{"kind": "stall", "afterScans": 3}])",
         {"ok", "ok", "14: Measurement encountered a time-out (waited longer than 300 ms).", "ok"}},
        {"held by another process", R"("inUse": true)",
         {notFound, "1: Not initialised.", "1: Not initialised.", notFound}},
    };
    for (const RunFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each backend builds a bench of its own from the case's file.
        const std::string benchFile =
            writeFile((std::to_string(&c - &cases[0]) + ".json").c_str(),
                      "{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"KWBP012010001\", "
                      "\"firmware\": \"1.0\", \"lineRateHz\": 0, " + c.cameraKeys + "}]}");
        std::vector<std::string> outcomes[2];
        for (int viaD2xx = 0; viaD2xx < 2; ++viaD2xx) {
            if (viaD2xx)
                chooseStandIn(benchFile);
            else
                choose({{"TREVOK_SIMULATION", benchFile}});
            TrevokLibDocument document;
            std::vector<std::string>& outcome = outcomes[viaD2xx];
            outcome.push_back(outcomeOf([&] { document.initialiseScript(script); }));
            outcome.push_back(outcomeOf([&] {
                document.setTimeout(300);
                document.setScanCount(10);
            }));
            outcome.push_back(outcomeOf([&] { document.runMeasurement(); }));
            document.close();
            outcome.push_back(outcomeOf([&] { document.initialiseScript(script); }));
        }
        EXPECT_EQ(c.expected, outcomes[0]) << "on the virtual bus";
        EXPECT_EQ(c.expected, outcomes[1]) << "through the D2XX backend";
    }
}

struct Measured
{
    std::vector<double> spectrum;
    std::vector<double> depthProfile;
    std::vector<double> unitChannel1;
};

Measured measureDemo(const std::function<void()>& beforeRun)
{
    Measured measured;
    TrevokLibDocument document;
    document.initialiseScript(DemoScript);
    document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
    document.setScanCount(40);
    beforeRun();
    document.runMeasurement();
    measured.spectrum = document.getResult(0);
    measured.depthProfile = document.getResult(1);
    measured.unitChannel1 = document.getPDValues(1, 1);
    document.close();
    return measured;
}

TEST_F(USBD2xxBackendFaultsTest, HostReadsHeldAtTheStartOfARunLoseNothing)
{
    // The chips queue what the instruments send while the host does not
    // read; the run then gets every scan, as on the virtual bus.
    const unsigned holdMs = 300;
    const std::string bench = demoBench();
    choose({{"TREVOK_SIMULATION", bench}});
    const Measured direct = measureDemo([&] {
        for (const auto& chip : SimBench::current()->bus()->chips()) {
            for (int port = 0; port < chip->portCount(); ++port)
                chip->holdHostReads(port, std::chrono::milliseconds(holdMs));
        }
    });
    chooseStandIn(bench);
    const Measured throughD2xx = measureDemo([&] {
        for (const char* serial : {"KWBP012010001", "KWBP018010002", "KWBP006010003"})
            ASSERT_EQ(B::Ok, m_control.fault(serial, "holdReads", holdMs));
    });
    ASSERT_EQ(2048u, direct.spectrum.size());
    EXPECT_EQ(direct.spectrum, throughD2xx.spectrum);
    EXPECT_EQ(direct.depthProfile, throughD2xx.depthProfile);
    ASSERT_EQ(40u, direct.unitChannel1.size());
    EXPECT_EQ(direct.unitChannel1, throughD2xx.unitChannel1);
}

} // namespace
