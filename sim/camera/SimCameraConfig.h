// Everything that makes one virtual camera: identity, sensor, signal, wiring
// and armed faults. A plain struct so that a bench file loader can fill it
// key by key (the keys carry the names of the fields).
#ifndef SIMCAMERACONFIG_H
#define SIMCAMERACONFIG_H

#include "SimBootloaderResponder.h"
#include "SimUsbFault.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct SimCameraConfig
{
    enum class Shape { Constant, Ramp, Fringes };
    enum class Aux { Low, High, Alternate };
    // Behaviours the camera's byte layouts leave open; the bench offers each.
    // When the answer to a start leaves: before the measurement's first
    // record, or once that record is made.
    enum class StartAnswer { BeforeData, AfterFirstRecord };
    // Whether block requests that came before a start grant blocks after it.
    enum class EarlyBlockRequests { Kept, Forgotten };
    // Counted: every zero byte grants one block, and they add up. WhenUsedUp:
    // a zero byte while a granted block is not yet fully sent is ignored.
    enum class BlockRequests { Counted, WhenUsedUp };

    struct Signal
    {
        Shape shape = Shape::Ramp;
        double level = 1000.0;
        double slope = 0.0;    // per sensor pixel (ramp)
        double scanStep = 0.0; // per scan since the start (ramp)
        double amplitude = 0.0; // of each fringe (fringes)
        std::vector<int> depths; // inverse-transform bins of the fringes
        double noise = 0.0;     // standard deviation of added Gaussian noise per exposure; 0: none
        std::uint32_t seed = 1;
        // Counts per microsecond of integration at the shape's level: the light
        // (the whole shape) scales with the integration time the camera was
        // sent. None: the shape's values whatever the integration time.
        std::optional<double> countsPerMicrosecond;
        double dark = 0.0; // the converter's offset, added to the light; it does not scale
    };

    // A shutter that stays closed for the camera's first measurements since
    // the bench was built, as an operator closes one while a background is
    // captured, and opens for good after them. It sits in front of the light
    // source (the sensor sees its dark level) or in the sample arm of an
    // interferometer (the reference light stays, the fringes go).
    struct Shutter
    {
        enum class Blocks { Light, SampleArm };
        Blocks blocks = Blocks::Light;
        int closedRuns = 0; // 0: always open
    };

    // Constant calibration curves stored in flash from page 0.
    struct Calibration
    {
        double gainLow = 1.0;
        double offsetLow = 0.0;
        double gainHigh = 1.0;
        double offsetHigh = 0.0;
        std::int64_t timestampMs = 1700000000000; // of the flash data block
        bool corruptChecksum = false;             // the block's CRC-16 does not match its data
    };

    struct Fault
    {
        enum class Kind {
            Stall,       // no scan after the n-th, for good
            CorruptByte, // one byte that starts no packet, after the n-th scan
            BadPreamble, // the next compressed record carries a block with preamble 15
            Status,      // the next command after the n-th scan answers `status`
            Unplug       // the chip leaves the bus after the n-th scan
        };
        Kind kind = Kind::Stall;
        long long afterScans = 0; // n: scans streamed in total since the camera was made
        int status = 2;           // for Kind::Status
        int command = -1;         // for Kind::Status: the action (SimCameraModel::Action) it answers; -1: any
    };

    QString serial = QStringLiteral("KWBP018010001");
    int firmwareMajor = 8;
    int firmwareMinor = 0;
    // FTDI chip type (USBIFtdiBackend::ChipType); 0: FT2232H for model type 18, FT232H otherwise.
    int chip = 0;
    // Sensor pixels of models that report them in their sensor block; models with a fixed sensor ignore it.
    int pixels = 2048;
    int sensorType = 3;
    int sensorFlags = 1;
    Signal signal;
    Shutter shutter;
    double lambdaMin = 1.0;
    double lambdaMax = 2.0;
    Aux aux = Aux::Low;
    // Scans per second that override the camera's own pace; 0: as fast as the host reads.
    std::optional<double> lineRateHz;
    // Replay: the camera encodes its first N scans of a run once and then
    // streams scan k as the stored scan k mod N under counter k, so that a
    // benchmark measures the host rather than the signal model. 0: every
    // scan is computed.
    int replayScans = 0;
    // A pulse generator on the trigger input: pulses per second, the first one
    // period after each start, or pulse times in milliseconds after each start
    // (ascending). Neither: pulses come only from SimCamera::fireTrigger.
    std::optional<double> externalTriggerHz;
    std::vector<double> triggerTimesMs;
    std::optional<Calibration> calibration;
    bool inUse = false; // held by another process: listed, but it does not open
    // The chip's EEPROM serial-number text, when it is not the serial number
    // (e.g. one that does not parse).
    std::optional<QString> eepromSerial;
    // A bootloader information page that is not intact.
    SimBootloaderResponder::PageFault infoPage = SimBootloaderResponder::PageFault::None;
    std::vector<Fault> faults;
    // Faults of the chip's bulk IN endpoints when it is emulated as a USB device.
    std::vector<SimUsbFault::Placed> usbFaults;
    StartAnswer startAnswer = StartAnswer::BeforeData;
    EarlyBlockRequests earlyBlockRequests = EarlyBlockRequests::Kept;
    BlockRequests blockRequests = BlockRequests::WhenUsedUp;
    int answerDelayMs = 0; // before every command answer, 0 to 100

    // Keyword forms for bench files; false for an unknown word.
    static bool shapeFromText(const QString& text, Shape* shape);
    static bool auxFromText(const QString& text, Aux* aux);
};

#endif
