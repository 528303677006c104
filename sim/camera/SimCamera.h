// A virtual line-scan camera: firmware for a SimFtdiChip that behaves, byte
// for byte, as one supported model and firmware of the camera family.
//
//   SimCameraConfig config;
//   config.serial = "KWBP018010001"; config.firmwareMajor = 8;
//   auto camera = std::make_shared<SimCamera>(config);
//   SimCamera::attach(bus, camera);   // FT2232H for model type 18, FT232H otherwise
//
// Commands go to the command interface (B of an FT2232H) as request packets;
// bytes of the model's command table for its firmware are answered, any other
// byte with status 1. After StartMeasurement the camera streams the scan count
// it was sent as 0x08 packets holding one scan record each, on the data
// interface (A of an FT2232H, released in blocks) or interleaved with the
// answers on a single-interface chip. Pace: the internal trigger frequency it
// was sent, or 1000 scans per second when its block carries none, unless a
// line rate is set, the first scan the trigger delay it was sent after the
// start; trigger modes 1 and 2 wait for pulses from fireTrigger or the
// configured trigger source (mode 1: one scan per pulse, the delay after it;
// mode 2: the first pulse starts the paced stream). In integration mode 1
// with a sync line, the camera listens to the line and the camera started
// last drives it.
//
// What it streams: the configured signal at the integration time and the
// hardware averaging it was sent (SimCameraSignal), or the test pattern its
// test-mode byte selects (SimCameraTestPattern). On a single-interface chip
// the stream holds back while the chip's transmit buffer is full, so a host
// that stops reading stops the camera rather than filling memory.
//
// The firmware works on the writer's thread (commands) and on one thread of
// its own (pace); every field below is guarded by one mutex.
#ifndef SIMCAMERA_H
#define SIMCAMERA_H

#include "SimCameraConfig.h"
#include "SimCameraFlash.h"
#include "SimCameraModel.h"
#include "SimCameraProcessSettings.h"
#include "SimCameraSignal.h"
#include "SimCameraTestPattern.h"
#include "SimInstrument.h"
#include "SimTriggerSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

class SimFtdiBus;
class SimFtdiChip;
class SimSyncLine;

class SimCamera : public SimInstrument
{
public:
    // What the camera took from the host, for tests to read.
    struct Received
    {
        bool hasProcessSettings = false;
        QByteArray processBlock;
        SimCameraProcessSettings processSettings;
        bool hasDelay = false;
        std::uint32_t delay = 0;
        int testMode = -1;        // -1: never sent
        std::uint32_t blockSize = 0; // 0: never sent
        int selectedFlashPage = 0;
        int starts = 0;
        int stops = 0;
        int alternateStops = 0;
    };

    explicit SimCamera(const SimCameraConfig& config);
    ~SimCamera() override;
    // Also ends the stream's thread: the camera streams no more.
    void quiesce() override;

    // Adds a chip for the camera to the bus (chip type from the configuration),
    // marks it held by another process when the configuration says in use, and
    // lets the unplug fault take it off this bus.
    static std::shared_ptr<SimFtdiChip> attach(const std::shared_ptr<SimFtdiBus>& bus,
                                               const std::shared_ptr<SimCamera>& camera);

    const SimCameraConfig& config() const { return m_config; }
    const SimCameraModel& model() const { return m_model; }
    int chipType() const;
    // Sensor pixels, and the values per scan record for the binning last sent.
    int pixelCount() const { return m_pixelCount; }
    int streamedPixelCount() const;

    // Bench wiring and controls.
    void setSyncLine(const std::shared_ptr<SimSyncLine>& line);
    std::shared_ptr<SimSyncLine> syncLine() const;
    // External trigger pulses; false when the camera is not waiting for one (not
    // started, or not in trigger mode 1 or 2, or in mode 2 already running).
    bool fireTrigger(int count = 1);
    // Waits until the camera is started and waits for trigger pulses (trigger
    // mode 1, or mode 2 before its first pulse); false on time-out.
    bool waitUntilAwaitingTrigger(std::chrono::milliseconds timeout) const;
    void setLineRate(std::optional<double> scansPerSecond);
    void setAux(SimCameraConfig::Aux aux);
    // Fires once when the camera has streamed `fault.afterScans` scans in total.
    void armFault(const SimCameraConfig::Fault& fault);

    // Inspection.
    Received received() const;
    long long scansStreamed() const;
    long long scansStreamedThisRun() const;
    bool isStreaming() const;
    bool isStalled() const;
    bool waitForScans(long long total, std::chrono::milliseconds timeout) const;
    SimCameraFlash flash() const { return m_flash; }
    // Stream bytes the firmware still holds for lack of block requests.
    int heldBytes() const;
    // The stream waits for room in the chip's transmit buffer: the host has stopped reading.
    bool isHeldBackByHost() const;
    bool waitUntilHeldBackByHost(std::chrono::milliseconds timeout) const;

protected:
    void onHostRead(int port) override;
    void onBlockRequest(int port) override;

private:
    struct ArmedFault
    {
        SimCameraConfig::Fault fault;
        bool fired = false;
    };
    using Clock = std::chrono::steady_clock;

    Answer handle(const Request& request);
    Answer handleCameraCommand(int action, const Request& request, std::unique_lock<std::mutex>& lock);
    Answer startMeasurement(const Request& request, std::unique_lock<std::mutex>& lock);
    // The start takes effect on the stream: before its answer can leave, so
    // that a block request the host sends on the answer counts after it.
    void beginStreamLocked();
    void start(std::unique_lock<std::mutex>& lock);
    void releaseStartAnswerLocked();
    void stop(bool alternate, std::unique_lock<std::mutex>& lock);
    void configureChipLocked();
    // Stream bytes for the data interface; on a block-releasing interface the
    // firmware holds them until the host's block requests make room.
    void streamLocked(const QByteArray& bytes);
    void feedLocked();
    void waitLocked(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* until);
    void workerLoop();
    void onTick();
    void produceScanLocked();
    QByteArray encodeScanLocked(long long k, bool badPreamble);
    bool faultDueLocked(SimCameraConfig::Fault::Kind kind);
    void unplugLocked();
    // The stream may not produce its next scan for lack of room towards the host.
    bool heldBackLocked(bool paced) const;
    // Waits until the host makes room (or `until`); block mode looks again after a millisecond.
    void waitForRoomLocked(std::unique_lock<std::mutex>& lock, const std::optional<Clock::time_point>& until);
    // Trigger pulses: from fireTrigger or the bench's source.
    void acceptTriggerLocked(Clock::time_point at);
    void deliverSourcePulsesLocked(Clock::time_point now);
    std::optional<Clock::time_point> nextSourcePulseLocked() const;
    bool awaitingTriggerLocked() const;

    const SimCameraConfig m_config;
    const SimCameraModel m_model;
    const int m_pixelCount;
    const SimCameraFlash m_flash;
    const SimTriggerSource m_triggerSource;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    mutable std::condition_variable m_progress;
    std::thread m_worker;
    bool m_quit = false;
    std::atomic<int> m_commandsWaiting{0}; // host commands waiting for m_mutex

    std::weak_ptr<SimFtdiBus> m_bus;
    std::shared_ptr<SimSyncLine> m_syncLine;
    std::shared_ptr<SimSyncLine> m_listenerLine; // the line m_listenerId is registered with
    int m_listenerId = 0;
    bool m_chipConfigured = false;
    std::uint32_t m_blockSize;
    bool m_blockMode = false;
    QByteArray m_outgoing;         // held until the host asks for it (block mode)
    long long m_requestsSeen = 0;  // block requests accounted so far
    long long m_blocksGranted = 0; // granted blocks not yet begun
    long long m_blockLeft = 0;     // bytes still to send of the block begun last
    // A start answered after its first record: the request, until that record is made.
    std::optional<Request> m_heldStartAnswer;
    long long m_startStopCommands = 0; // a start that waits for its answer is dropped by a later command

    Received m_received;
    SimCameraSignal m_signal;
    SimCameraConfig::Aux m_aux;
    std::optional<double> m_lineRate;
    std::vector<ArmedFault> m_faults;

    // The run.
    bool m_running = false;
    bool m_syncMode = false;
    bool m_hardwareBinning = false;
    int m_triggerMode = 0;
    bool m_armed = false;
    std::deque<Clock::time_point> m_triggerDue; // mode 1: when each pending pulse's scan is due
    long long m_sourcePulses = 0;               // pulses of the trigger source this run
    Clock::duration m_delay{};                  // trigger delay
    SimCameraSignal::Exposure m_exposure;
    bool m_heldBack = false;
    long long m_runScanCount = 0; // 0: until stopped
    long long m_runEvents = 0;    // own pace: scans, or ticks when driving the sync line
    long long m_runScans = 0;
    double m_rate = 0.0;
    Clock::time_point m_runStart;
    Clock::time_point m_paceStart;
    long long m_totalScans = 0;
    std::vector<QByteArray> m_replayPackets; // replay mode: packet of scan k mod N, encoded this run
    bool m_stalled = false;
};

#endif
