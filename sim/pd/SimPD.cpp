/*
 * Implements the photodiode unit. handle() decodes the host's commands into m_received and starts
 * or stops runs; onTick(), called on the line driver's thread, sends one group of sample packets
 * per tick while running, counts the scan and fires the configured faults. Both work under
 * m_mutex, while the line's listener is added and removed without it, because removal waits on the
 * line's own call lock and a tick in progress may be waiting for m_mutex.
 */
#include "SimPD.h"

#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimLittleEndian.h"
#include "SimSyncLine.h"

#include <algorithm>

namespace {

using Fault = SimPDConfig::Fault;

// Status of an answer to a command whose payload has the wrong length.
const unsigned char StatusMalformed = 3;
const int ProcessBlockLength = 11;
const int TriggerBlockLength = 5;
// Caps the packets per tick at 1 << 15 = 32768.
const int LargestAveraging = 15;

} // namespace

SimPD::SimPD(const SimPDConfig& config)
    : SimInstrument(config.serial, QStringLiteral("Trevok-PD"), config.firmwareMajor, config.firmwareMinor),
      m_config(config)
{
    setAnswerDelay(std::chrono::milliseconds(config.answerDelayMs));
    // Every fault starts unfired; faultDueLocked marks it fired, so each fires at most once.
    for (const Fault& fault : config.faults)
        m_faults.emplace_back(fault, false);
    bootloader().setPageFault(config.infoPage);
    // One handler serves all four commands and switches on the command byte.
    for (unsigned char command : {ProcessSettingsCommand, TriggerLevelCommand, StartCommand, StopCommand})
        setHandler(command, [this](const Request& request) { return handle(request); });
}

SimPD::~SimPD()
{
    std::shared_ptr<SimSyncLine> line;
    int listener = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A tick that reaches onTick before the listener is removed sees the unit stopped and
        // returns.
        m_running = false;
        line.swap(m_syncLine);
        listener = m_listenerId;
        m_listenerId = 0;
    }
    // Waits for a tick in progress, which may still use this unit.
    if (line && listener != 0)
        line->removeListener(listener);
}

std::shared_ptr<SimFtdiChip> SimPD::attach(const std::shared_ptr<SimFtdiBus>& bus, const std::shared_ptr<SimPD>& pd)
{
    auto chip = bus->attach(pd->m_config.chip, pd);
    if (pd->m_config.inUse)
        chip->setHeldByOtherProcess(true);
    if (pd->m_config.eepromSerial)
        chip->setEepromSerialNumber(*pd->m_config.eepromSerial);
    // The bus is held weakly, so the unit does not keep it alive; the unplug fault uses it only
    // while it still exists.
    std::lock_guard<std::mutex> lock(pd->m_mutex);
    pd->m_bus = bus;
    return chip;
}

void SimPD::setSyncLine(const std::shared_ptr<SimSyncLine>& line)
{
    std::shared_ptr<SimSyncLine> previous;
    int previousListener = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the same line again keeps the existing listener rather than adding a second one.
        if (m_syncLine == line)
            return;
        previous.swap(m_syncLine);
        previousListener = m_listenerId;
        m_listenerId = 0;
    }
    // The line calls listeners under its own lock, so it is never called with ours held.
    if (previous && previousListener != 0)
        previous->removeListener(previousListener);
    if (!line)
        return;
    // The listener captures this unit directly; the destructor's removal, which waits for a tick
    // in progress, keeps it from being called afterwards.
    const int id = line->addListener([this](std::uint64_t) { onTick(); });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_syncLine = line;
    m_listenerId = id;
}

std::shared_ptr<SimSyncLine> SimPD::syncLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_syncLine;
}

void SimPD::setAveragingSource(AveragingSource source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_averaging = std::move(source);
}

SimPD::Received SimPD::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool SimPD::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

long long SimPD::scansSampled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totalScans;
}

long long SimPD::scansSampledThisRun() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runScans;
}

long long SimPD::packetsSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

bool SimPD::waitForScans(long long total, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts scans over all runs, and onTick notifies at the end of every scan it counts.
    return m_progress.wait_for(lock, timeout, [&] { return m_totalScans >= total; });
}

SimInstrument::Answer SimPD::handle(const Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QByteArray& p = request.payload;
    switch (request.command) {
    case ProcessSettingsCommand: {
        if (p.size() != ProcessBlockLength)
            return Answer::withStatus(StatusMalformed);
        ProcessSettings s;
        s.on = p.at(0) != 0;
        // Bytes 1 and 2, little-endian; the rate is read the same way from bytes 7 to 10.
        s.window = SimLittleEndian::read16(p, 1);
        s.scaling = static_cast<unsigned char>(p.at(3));
        s.highGain1 = (p.at(4) & 0x01) != 0;
        s.highGain2 = (p.at(4) & 0x02) != 0;
        s.enabled1 = (p.at(5) & 0x01) != 0;
        s.enabled2 = (p.at(5) & 0x02) != 0;
        s.option7 = (p.at(6) & 0x01) != 0;
        s.option8 = (p.at(6) & 0x02) != 0;
        s.rate = SimLittleEndian::read32(p, 7);
        m_received.hasProcessSettings = true;
        // The raw block is kept next to its decoding, so tests can compare the exact bytes.
        m_received.processBlock = p;
        m_received.processSettings = s;
        return Answer::ok();
    }
    case TriggerLevelCommand: {
        if (p.size() != TriggerBlockLength)
            return Answer::withStatus(StatusMalformed);
        TriggerLevel t;
        t.threshold1 = SimLittleEndian::read16(p, 0);
        t.threshold2 = SimLittleEndian::read16(p, 2);
        t.flagByte = static_cast<unsigned char>(p.at(4));
        m_received.hasTriggerLevel = true;
        m_received.triggerBlock = p;
        m_received.triggerLevel = t;
        return Answer::ok();
    }
    case StartCommand:
        if (!p.isEmpty())
            return Answer::withStatus(StatusMalformed);
        // The run begins now; its answer leaves before the first sample,
        // or after the answer delay, when samples may come first. A start
        // while running begins a new run.
        answerLater(request, 0);
        ++m_received.starts;
        m_running = true;
        // The run counter restarts so samples begin again at sample(channel, 0) and the time
        // counter at zero; the total count does not, so faults' afterScans counts across runs.
        m_runScans = 0;
        m_runStart = std::chrono::steady_clock::now();
        return Answer::none();
    case StopCommand:
        if (!p.isEmpty())
            return Answer::withStatus(StatusMalformed);
        ++m_received.stops;
        m_running = false;
        return Answer::ok();
    default:
        return Answer::withStatus(1);
    }
}

QByteArray SimPD::samplePacketLocked(unsigned char flags, bool withChannel1, bool withChannel2) const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_runStart;
    // Example: 1.003 s after the start gives 1003000 us / 250 = 4012.
    const auto quarterMs = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 250;
    QByteArray packet;
    packet.append(char(flags));
    SimLittleEndian::append(packet, static_cast<std::uint32_t>(quarterMs), 4);
    // Every packet of a group carries the same samples, since m_runScans increases only after the
    // group is sent.
    if (withChannel1)
        SimLittleEndian::append(packet, static_cast<std::uint64_t>(m_config.sample(1, m_runScans)), 2);
    if (withChannel2)
        SimLittleEndian::append(packet, static_cast<std::uint64_t>(m_config.sample(2, m_runScans)), 2);
    return packet;
}

bool SimPD::faultDueLocked(Fault::Kind kind)
{
    for (auto& armed : m_faults) {
        // Checked after the scan is counted: an afterScans of 3 fires on the third tick, and one
        // of 0 fires on the first. Each call fires at most one fault of that kind.
        if (!armed.second && armed.first.kind == kind && m_totalScans >= armed.first.afterScans) {
            armed.second = true;
            return true;
        }
    }
    return false;
}

void SimPD::onTick()
{
    AveragingSource source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked first so an idle unit does not ask the source at all.
        if (!m_running || m_unplugged)
            return;
        source = m_averaging;
    }
    // The source may lock the driving camera; it is asked without our lock.
    const int averaging = source ? std::max(0, std::min(LargestAveraging, source())) : 0;
    const int exposures = 1 << averaging;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again, because a stop or the unplug fault may have come while the lock was released.
    if (!m_running || m_unplugged)
        return;
    const ProcessSettings& settings = m_received.processSettings;
    const long long scan = m_runScans;
    if (m_config.ignored.count(scan) != 0) {
        // Wild samples under the ignore flag: a host that counts them gets wrong values.
        const unsigned char flags = IgnoreFlag | (settings.enabled1 ? Channel1Flag : 0) | (settings.enabled2 ? Channel2Flag : 0);
        QByteArray packet = samplePacketLocked(flags, settings.enabled1, settings.enabled2);
        // Overwrites every sample byte after the flag and the 4-byte time counter; this packet
        // comes in addition to the group and does not count as a scan.
        for (int i = 5; i < packet.size(); ++i)
            packet[i] = char(0xFF);
        sendShortPacket(packet);
        ++m_packets;
    }
    const bool unsynced1 = m_config.unsynced1.count(scan) != 0;
    const bool unsynced2 = m_config.unsynced2.count(scan) != 0;
    // Example: with 4 exposures and scan k unsynchronised on channel 1, packets 0 to 2 carry
    // channel 1 and packet 3 lacks it.
    for (int exposure = 0; exposure < exposures; ++exposure) {
        // An unsynchronised channel lacks its sample in the group's last packet only.
        const bool last = exposure == exposures - 1;
        const bool with1 = settings.enabled1 && !(last && unsynced1);
        const bool with2 = settings.enabled2 && !(last && unsynced2);
        const unsigned char flags = (with1 ? Channel1Flag : 0) | (with2 ? Channel2Flag : 0);
        sendShortPacket(samplePacketLocked(flags, with1, with2));
        ++m_packets;
    }
    ++m_runScans;
    ++m_totalScans;

    if (faultDueLocked(Fault::Kind::MalformedPacket)) {
        // Flags that promise the enabled channels' samples, and one byte too many.
        const unsigned char flags = (settings.enabled1 ? Channel1Flag : 0) | (settings.enabled2 ? Channel2Flag : 0);
        QByteArray packet = samplePacketLocked(flags, settings.enabled1, settings.enabled2);
        // The extra byte makes the packet one longer than its flags allow.
        packet.append(char(0x5A));
        sendShortPacket(packet);
        ++m_packets;
    }
    if (faultDueLocked(Fault::Kind::Unplug)) {
        // Both flags are set, so every later tick returns before sending anything.
        m_unplugged = true;
        m_running = false;
        if (const auto attached = chip()) {
            attached->unplug();
            if (const auto bus = m_bus.lock())
                bus->removeChip(attached);
        }
    }
    // Wakes waitForScans, which compares against the total that has just increased.
    m_progress.notify_all();
}
