// The virtual cameras' test patterns through the library's camera layer: the
// library encodes the selection into the model's test-mode byte, the firmware
// replaces its light with the pattern, and the library's decoders must hand
// every value back exactly. (The exported facade selects no pattern.)
#include "CameraDeviceFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace CameraDevice;

namespace {

using Pattern = std::function<int(int i, int k)>;

struct PatternCase
{
    const char* serial;
    int firmware;
    int select;
    bool flagA;
    const char* name;
    Pattern value; // of output value i in scan k
};

} // namespace

class CameraTestPatternTest : public CameraDeviceFixture
{
};

TEST_F(CameraTestPatternTest, EveryPatternArrivesExactlyThroughTheDecoders)
{
    const Pattern index = [](int i, int) { return i; };
    const Pattern complement = [](int i, int) { return 65535 - i; };
    const Pattern checkerboard = [](int i, int k) { return (i + k) % 2 == 0 ? 0 : 65535; };
    const Pattern walkingOne = [](int i, int k) { return 1 << ((i + k) % 16); };
    const Pattern light = [](int i, int k) { return ramp(i, k); };
    const PatternCase cases[] = {
        {"KWBP018010001", 8, 1, false, "compressed: pixel index", index},
        {"KWBP018010001", 8, 2, true, "compressed: complement, with a flag", complement},
        {"KWBP018010001", 8, 3, false, "compressed: checkerboard", checkerboard},
        {"KWBP018010001", 8, 4, false, "compressed: walking one", walkingOne},
        {"KWBP018010001", 4, 3, true, "plain, two-bit selection: checkerboard", checkerboard},
        // Firmware before 5 knows three patterns: the library sends no selection for a fourth.
        {"KWBP018010001", 4, 4, false, "plain: no fourth pattern", light},
        {"KWBP033010001", 1, 2, false, "type 33: complement", complement},
        {"KWBP018020001", 9, 0, false, "no pattern selected", light},
    };
    int running = 0;
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One bus for all cases: each camera gets a running number of its own.
        SimCameraConfig config = rampConfig(c.serial, c.firmware, 512);
        config.serial = config.serial.left(9) + QStringLiteral("%1").arg(++running, 4, 10, QLatin1Char('0'));
        addSimCamera(config);
        TrevokDriverCamera& camera = makeCamera(config.serial);
        ASSERT_NO_FATAL_FAILURE(open(camera));
        m_testMode.set(TrevokDriverTestMode::TestModeSelect, c.select);
        m_testMode.set(TrevokDriverTestMode::TestModeFlagA, c.flagA);
        const Run run = runScans(camera, 3);
        ASSERT_TRUE(run.status.isOk()) << run.status.message().toStdString();
        ASSERT_EQ(run.scans.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const std::vector<double>& values = run.scans[static_cast<size_t>(k)].values;
            ASSERT_EQ(values.size(), 512u);
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(values[static_cast<size_t>(i)], c.value(i, k)) << "value " << i << " scan " << k;
        }
        camera.close();
    }
}
