// A virtual photodiode unit, model (6, 1), on a single-interface chip.
//
//   auto pd = std::make_shared<SimPD>(SimPDConfig{});
//   SimPD::attach(bus, pd);
//   pd->setSyncLine(line);                 // samples in step with the line's driver
//   pd->setAveragingSource([] { return 2; }); // 2^2 packets per tick
//
// Commands (request packets on the only interface): 32 process settings (11
// bytes), 34 trigger level (5 bytes), 36 start, 37 stop; a wrong payload length
// answers status 3, any other command status 1 (the bootloader's commands are
// the shared responder's). Started, the unit sends one 0x07 sample packet per
// exposure: 2^n packets for every tick of the sync line, n being the hardware
// averaging of the camera that drives the line, so that its groups match that
// camera's scans.
//
// Sample packet: flags (bit 7 ignore, bit 1 channel 1 sample, bit 0 channel 2
// sample) | time counter (u32 LE, quarter milliseconds since the start) |
// channel 1 sample (u16 LE) if flagged | channel 2 sample (u16 LE) if flagged.
// A channel carries samples only when the process settings enabled it; the
// samples of scan k of a run are SimPDConfig::sample(channel, k). The unit
// follows the camera's line and cannot wait for its host: it sends every
// group whatever the chip holds (a few bytes per exposure).
//
// Ticks arrive on the line driver's thread, commands on the host's writing
// thread; every field below is guarded by one mutex.
#ifndef SIMPD_H
#define SIMPD_H

#include "SimInstrument.h"
#include "SimPDConfig.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>

class SimFtdiBus;
class SimFtdiChip;
class SimSyncLine;

class SimPD : public SimInstrument
{
public:
    enum Command : unsigned char { ProcessSettingsCommand = 32, TriggerLevelCommand = 34, StartCommand = 36, StopCommand = 37 };
    enum Flag : unsigned char { Channel2Flag = 0x01, Channel1Flag = 0x02, IgnoreFlag = 0x80 };

    // The process settings block, decoded.
    struct ProcessSettings
    {
        bool on = false;        // byte 0
        int window = 0;         // bytes 1-2
        int scaling = 0;        // byte 3
        bool highGain1 = false; // byte 4 bit 0
        bool highGain2 = false; // byte 4 bit 1
        bool enabled1 = true;   // byte 5 bit 0 (the unit's own default: channel 1 only)
        bool enabled2 = false;  // byte 5 bit 1
        bool option7 = false;   // byte 6 bit 0
        bool option8 = false;   // byte 6 bit 1
        std::uint32_t rate = 0; // bytes 7-10
    };

    // The trigger level block, decoded.
    struct TriggerLevel
    {
        int threshold1 = 0; // in the unit's steps of 5 mV
        int threshold2 = 0;
        int flagByte = 0;   // byte 4 (4: trigger flag set)
        int millivolts1() const { return threshold1 * 5; }
        int millivolts2() const { return threshold2 * 5; }
    };

    // What the unit took from the host, for tests to read.
    struct Received
    {
        bool hasProcessSettings = false;
        QByteArray processBlock;
        ProcessSettings processSettings;
        bool hasTriggerLevel = false;
        QByteArray triggerBlock;
        TriggerLevel triggerLevel;
        int starts = 0;
        int stops = 0;
    };

    // The hardware averaging n (0 to 15) that applies to the current tick.
    using AveragingSource = std::function<int()>;

    explicit SimPD(const SimPDConfig& config);
    ~SimPD() override;

    // Adds a chip for the unit to the bus, marks it held by another process
    // when the configuration says in use, and lets the unplug fault take it
    // off this bus.
    static std::shared_ptr<SimFtdiChip> attach(const std::shared_ptr<SimFtdiBus>& bus, const std::shared_ptr<SimPD>& pd);

    const SimPDConfig& config() const { return m_config; }

    // Bench wiring: the unit listens to the line for as long as it is set.
    void setSyncLine(const std::shared_ptr<SimSyncLine>& line);
    std::shared_ptr<SimSyncLine> syncLine() const;
    // Called once per tick, without the unit's lock; none: one packet per tick.
    void setAveragingSource(AveragingSource source);

    // Inspection.
    Received received() const;
    bool isRunning() const;
    long long scansSampled() const;        // ticks sampled in total
    long long scansSampledThisRun() const;
    long long packetsSent() const;         // sample packets in total, ignored and malformed ones included
    bool waitForScans(long long total, std::chrono::milliseconds timeout) const;

private:
    Answer handle(const Request& request);
    void onTick();
    QByteArray samplePacketLocked(unsigned char flags, bool withChannel1, bool withChannel2) const;
    bool faultDueLocked(SimPDConfig::Fault::Kind kind);

    const SimPDConfig m_config;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_progress;
    std::weak_ptr<SimFtdiBus> m_bus;
    std::shared_ptr<SimSyncLine> m_syncLine;
    int m_listenerId = 0;
    AveragingSource m_averaging;
    std::vector<std::pair<SimPDConfig::Fault, bool>> m_faults; // fault, fired

    Received m_received;
    bool m_running = false;
    bool m_unplugged = false;
    std::chrono::steady_clock::time_point m_runStart;
    long long m_runScans = 0;
    long long m_totalScans = 0;
    long long m_packets = 0;
};

#endif
