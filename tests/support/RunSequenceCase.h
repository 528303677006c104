// One case of consecutive runs on an instrument that differs in what its
// byte layouts leave open (when a camera answers its start, whether it keeps
// block requests made before a start, whether it counts every block request,
// how late every answer comes), after a first run, a failed run, a
// cancelled run or a background capture. Shared by the tests on the virtual
// bus and through emulated USB devices; everything goes through the facade.
#ifndef RUNSEQUENCECASE_H
#define RUNSEQUENCECASE_H

#include "SimCamera.h"
#include "TrevokLibDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace RunSequenceCase {

enum class Kind { BlockCamera, SingleInterfaceCamera, PhotodiodeUnit };
enum class Before { Nothing, FailedRun, CancelledRun, BackgroundCapture };

struct Case
{
    Kind kind;
    const char* startAnswer;
    const char* earlyBlockRequests; // block cameras only
    const char* blockRequests;      // block cameras only
    int answerDelayMs;
    Before before;
};

const char* const BlockCameraSerial = "KWBP018010001";
const char* const SingleCameraSerial = "KWBP033010001";
const char* const SyncedCameraSerial = "KWBP012010001";
const char* const UnitSerial = "KWBP006010001";

const int RunsPerCase = 5;
const int ScansPerRun = 40;
// Blocks far smaller than a run, so that every run crosses several block boundaries.
const int SmallBlockSize = 256;
// Scan k of a measurement reads Level + Step·k at pixel 0.
const int Level = 100;
const int Step = 3;

inline const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::BlockCamera:
        return "BlockCamera";
    case Kind::SingleInterfaceCamera:
        return "SingleInterfaceCamera";
    case Kind::PhotodiodeUnit:
        return "PhotodiodeUnit";
    }
    return "";
}

inline const char* beforeName(Before before)
{
    switch (before) {
    case Before::Nothing:
        return "FirstRun";
    case Before::FailedRun:
        return "AfterFailedRun";
    case Before::CancelledRun:
        return "AfterCancelledRun";
    case Before::BackgroundCapture:
        return "AfterBackgroundCapture";
    }
    return "";
}

inline std::string name(const Case& c)
{
    std::string text = std::string(kindName(c.kind)) + "_" + c.startAnswer;
    if (c.kind == Kind::BlockCamera)
        text += std::string("_") + c.earlyBlockRequests + "_" + c.blockRequests;
    return text + "_delay" + std::to_string(c.answerDelayMs) + "_" + beforeName(c.before);
}

inline void PrintTo(const Case& c, std::ostream* os)
{
    *os << name(c);
}

inline std::string cameraSerial(const Case& c)
{
    switch (c.kind) {
    case Kind::BlockCamera:
        return BlockCameraSerial;
    case Kind::SingleInterfaceCamera:
        return SingleCameraSerial;
    case Kind::PhotodiodeUnit:
        return SyncedCameraSerial;
    }
    return {};
}

inline std::string benchJson(const Case& c)
{
    std::string keys = "\"pixels\": 64, \"lineRateHz\": 4000, \"signal\": {\"shape\": \"ramp\", \"level\": " +
                       std::to_string(Level) + ", \"scanStep\": " + std::to_string(Step) + "}, \"startAnswer\": \"" +
                       c.startAnswer + "\"";
    if (c.kind == Kind::BlockCamera)
        keys += std::string(", \"earlyBlockRequests\": \"") + c.earlyBlockRequests + "\", \"blockRequests\": \"" +
                c.blockRequests + "\"";
    if (c.kind != Kind::PhotodiodeUnit)
        keys += ", \"answerDelayMs\": " + std::to_string(c.answerDelayMs);
    const std::string firmware = c.kind == Kind::BlockCamera ? "8.0" : "1.0";
    std::string json = "{\"instruments\": [{\"kind\": \"camera\", \"serial\": \"" + cameraSerial(c) +
                       "\", \"firmware\": \"" + firmware + "\", " + keys + "}";
    if (c.kind == Kind::PhotodiodeUnit)
        json += std::string(", {\"kind\": \"pd\", \"serial\": \"") + UnitSerial +
                "\", \"channel1\": 1000, \"channel1Step\": 1, \"answerDelayMs\": " + std::to_string(c.answerDelayMs) +
                "}";
    return json + "]}";
}

inline std::string scriptXml(const Case& c)
{
    std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE TrevokScript>\n<config>\n<camera serial=\"" +
                       cameraSerial(c) + "\" number=\"1\" master=\"1\"/>\n";
    if (c.kind == Kind::PhotodiodeUnit)
        body += std::string("<pd serial=\"") + UnitSerial + "\" number=\"2\" ch1=\"1\"/>\n";
    return body + "<calculation name=\"scans\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n</config>\n";
}

// Keeps the block size small while a case runs (it takes effect when a
// camera connects) and puts back what was there.
class SmallBlocks
{
public:
    SmallBlocks()
    {
        TrevokLibDocument::getUSBParameters(&m_latency, &m_transferSize, &m_blockSize);
        TrevokLibDocument::setUSBParameters(m_latency, m_transferSize, SmallBlockSize);
    }
    ~SmallBlocks() { TrevokLibDocument::setUSBParameters(m_latency, m_transferSize, m_blockSize); }
    SmallBlocks(const SmallBlocks&) = delete;
    SmallBlocks& operator=(const SmallBlocks&) = delete;

private:
    int m_latency = 0;
    int m_transferSize = 0;
    int m_blockSize = 0;
};

// Runs the case on a document initialised from scriptXml(c): what comes
// before, then RunsPerCase runs, each of which must hold exactly its own
// measurement's scans 0, 1, 2... (and the unit's samples from its start).
class Runner
{
public:
    Runner(TrevokLibDocument& document, const Case& c, std::shared_ptr<SimCamera> camera)
        : m_document(document), m_case(c), m_camera(std::move(camera))
    {
    }

    void run()
    {
        if (m_case.kind == Kind::PhotodiodeUnit)
            m_document.setIntegrationMode(TrevokLibDocument::IntegrationModeSynchronised);
        switch (m_case.before) {
        case Before::Nothing:
            break;
        case Before::FailedRun:
            ASSERT_NO_FATAL_FAILURE(failRun());
            break;
        case Before::CancelledRun:
            ASSERT_NO_FATAL_FAILURE(cancelRun());
            break;
        case Before::BackgroundCapture:
            try {
                m_document.captureBackground(20);
            } catch (const TrevokLibException& e) {
                FAIL() << "background capture: " << e.getDescription();
            }
            break;
        }
        for (int run = 1; run <= RunsPerCase; ++run) {
            try {
                m_document.setScanCount(ScansPerRun);
                m_document.runMeasurement();
            } catch (const TrevokLibException& e) {
                FAIL() << "run " << run << ": " << e.getDescription();
            }
            ASSERT_NO_FATAL_FAILURE(expectOwnScans(run));
        }
    }

private:
    // A run that ends on a broken stream part way through.
    void failRun()
    {
        ASSERT_TRUE(m_camera);
        SimCameraConfig::Fault fault;
        fault.kind = SimCameraConfig::Fault::Kind::CorruptByte;
        fault.afterScans = m_camera->scansStreamed() + 10;
        m_camera->armFault(fault);
        m_document.setScanCount(2000);
        try {
            m_document.runMeasurement();
            FAIL() << "the run with a broken stream succeeded";
        } catch (const TrevokLibException& e) {
            EXPECT_EQ(e.getErrorCode(), TrevokLibException::MeasurementFailed) << e.getDescription();
        }
    }

    void cancelRun()
    {
        m_document.setProgressCallback([this](int done, int) {
            if (done >= 10)
                m_document.cancelMeasurement();
        });
        m_document.setScanCount(20000);
        try {
            m_document.runMeasurement();
            ADD_FAILURE() << "the run was not cancelled";
        } catch (const TrevokLibException& e) {
            EXPECT_EQ(e.getErrorCode(), TrevokLibException::MeasurementCancelled) << e.getDescription();
        }
        m_document.setProgressCallback({});
    }

    void expectOwnScans(int run)
    {
        std::vector<std::vector<std::uint16_t>> scans;
        ASSERT_NO_THROW(scans = m_document.getAllScans(0)) << "run " << run;
        ASSERT_EQ(scans.size(), static_cast<size_t>(ScansPerRun)) << "run " << run;
        for (int k = 0; k < ScansPerRun; ++k) {
            ASSERT_FALSE(scans[static_cast<size_t>(k)].empty());
            ASSERT_EQ(scans[static_cast<size_t>(k)][0], Level + Step * k) << "run " << run << ", scan " << k;
        }
        if (m_case.kind != Kind::PhotodiodeUnit)
            return;
        // The unit's samples step by 1 per scan from its start.
        std::vector<double> values;
        ASSERT_NO_THROW(values = m_document.getPDValues(2, 1));
        ASSERT_EQ(values.size(), static_cast<size_t>(ScansPerRun)) << "run " << run;
        if (m_firstUnitValue < 0)
            m_firstUnitValue = values[0];
        const double step = values[1] - values[0];
        EXPECT_GT(step, 0.0);
        for (int k = 0; k < ScansPerRun; ++k)
            ASSERT_DOUBLE_EQ(values[static_cast<size_t>(k)], m_firstUnitValue + step * k)
                << "run " << run << ", sample " << k;
    }

    TrevokLibDocument& m_document;
    const Case m_case;
    const std::shared_ptr<SimCamera> m_camera;
    double m_firstUnitValue = -1.0;
};

} // namespace RunSequenceCase

#endif
