// What the physics of the virtual bench shows through the exported facade:
// a spectrum that rises with the integration time the host sets and clips at
// the converter's top, and a host whose reading pauses while the camera keeps
// scanning, which the chip's bounded buffer holds back without loss.
#include "E2eSupport.h"

#include "SimBench.h"
#include "SimCamera.h"
#include "SimFtdiChip.h"

#include <cmath>
#include <future>

namespace {

const char* const Serial = "KWBP012010001"; // 2048 pixels, one FT232H interface, plain records

std::string script1()
{
    return script(std::string("<camera serial=\"") + Serial +
                  "\" number=\"1\" master=\"1\"/>\n"
                  "<calculation name=\"c\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n");
}

class Exposure : public BenchFixture
{
protected:
    TrevokLibDocument m_document;
};

TEST_F(Exposure, TheSpectrumRisesWithTheIntegrationTimeAndClips)
{
    // Ramp 1000 + p at 50 counts per microsecond of its level, over a dark level of 100.
    useBench(bench({benchCamera(Serial, "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 1000, \"slope\": 1, "
                                "\"countsPerMicrosecond\": 50, \"dark\": 100}")}));
    const std::string file = writeScript(script1());
    ASSERT_TRUE(succeeds([&] { m_document.initialiseScript(file); }));
    const auto expected = [](int microseconds, int pixel) {
        return std::min(65535.0, std::round(100 + 50.0 * microseconds * (1000 + pixel) / 1000));
    };
    double previous = 0.0;
    for (int microseconds : {10, 100, 1000, 2000}) {
        SCOPED_TRACE(testing::Message() << microseconds << " us");
        std::vector<double> spectrum;
        ASSERT_TRUE(succeeds([&] {
            m_document.setIntegrationTime(microseconds);
            m_document.setScanCount(2);
            m_document.runMeasurement();
            spectrum = m_document.getResult(0);
        }));
        ASSERT_EQ(spectrum.size(), 2048u);
        for (int p : {0, 300, 308, 309, 1000, 2047})
            EXPECT_EQ(spectrum[static_cast<size_t>(p)], expected(microseconds, p)) << "pixel " << p;
        EXPECT_GT(spectrum[0], previous);
        previous = spectrum[0];
    }
    // At 1000 us the ramp reaches the top at pixel 309; at 2000 us every pixel is clipped.
    EXPECT_EQ(previous, 65535.0);
}

TEST_F(Exposure, AHostThatPausesReadingHoldsTheCameraBackWithinTheChipsBuffer)
{
    useBench(bench({benchCamera(Serial, "1.0",
                                "\"lineRateHz\": 0, \"signal\": {\"shape\": \"ramp\", \"level\": 100, \"slope\": 1, "
                                "\"scanStep\": 3}")}));
    const std::string file = writeScript(script1());
    ASSERT_TRUE(succeeds([&] { m_document.initialiseScript(file); }));
    const std::shared_ptr<SimBench> simulated = SimBench::current();
    ASSERT_TRUE(simulated);
    const std::shared_ptr<SimCamera> camera = simulated->camera(QLatin1String(Serial));
    ASSERT_TRUE(camera);
    const std::shared_ptr<SimFtdiChip> chip = camera->chip();
    const int port = chip->dataPort();
    // The host's reading stops for 300 ms as the camera starts.
    const std::weak_ptr<SimCamera> weak = camera;
    camera->setRequestObserver([weak](const SimInstrument::Request& request) {
        const std::shared_ptr<SimCamera> device = weak.lock();
        if (!device || device->model().actionOf(request.command) != SimCameraModel::StartMeasurement)
            return;
        if (const std::shared_ptr<SimFtdiChip> held = device->chip())
            held->holdHostReads(held->dataPort(), std::chrono::milliseconds(300));
    });
    const int record = 8 + 4 + 2 * 2048;
    // What the camera had made when the full buffer stopped it.
    std::future<long long> heldAt = std::async(std::launch::async, [camera] {
        return camera->waitUntilHeldBackByHost(std::chrono::seconds(10)) ? camera->scansStreamed() : -1;
    });
    const int scans = 100;
    ASSERT_TRUE(succeeds([&] {
        m_document.setTimeout(3000);
        m_document.setScanCount(scans);
        m_document.runMeasurement();
    }));
    const long long made = heldAt.get();
    ASSERT_GE(made, 0) << "the camera never waited for the host";
    EXPECT_LE(made, chip->transmitCapacity(port) / record + 1);
    EXPECT_LT(chip->peakQueuedBytes(port), chip->transmitCapacity(port) + record);
    // Every scan arrived, in order.
    ASSERT_EQ(m_document.getAllScans(0).size(), static_cast<size_t>(scans));
    for (int k : {0, 1, 16, 17, 50, scans - 1}) {
        std::vector<double> scan;
        ASSERT_TRUE(succeeds([&] { scan = m_document.getScan(0, k); }));
        EXPECT_EQ(scan[5], 100 + 5 + 3 * k) << "scan " << k;
    }
}

} // namespace
