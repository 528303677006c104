#include "SimCamera.h"

#include "SimCameraScanEncoder.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimLittleEndian.h"
#include "SimSyncLine.h"
#include "USBIFtdiBackend.h"

#include <pthread.h>

#include <algorithm>

namespace {

using Fault = SimCameraConfig::Fault;
using Settings = SimCameraProcessSettings;

// Status bytes of the firmware's answers.
const unsigned char StatusNotRecognised = 1;
const unsigned char StatusMalformed = 3;

// Block size that block-transfer firmware uses until the host announces one.
const std::uint32_t DefaultBlockSize = 0xFF00;
const std::uint32_t LargestBlockSize = 0x1000000;
// Scans per second of firmware whose settings carry no trigger frequency.
const double DefaultScanRate = 1000.0;
// How far a paced stream may fall behind its line rate before the firmware
// drops the scans it owes.
const std::chrono::milliseconds MaxPaceLag(20);
// Lines of at least two scans per PaceBatch are produced in batches this long.
const std::chrono::microseconds PaceBatch(500);
// Trigger pulses a camera in trigger mode 1 keeps count of; more are lost.
const size_t MaxPendingTriggers = 1 << 16;
// The integration time of a camera that was never sent one, in microseconds.
const double DefaultIntegrationMicroseconds = 10.0;
const int LargestAveraging = 15;
// A byte that starts no packet.
const char CorruptByte = char(0xA5);
// A long packet's record, whose first four bytes are the scan counter, starts after two length words.
const int ReplayCounterOffset = 8;
// The most pixels whose record fits a long packet (65,535 bytes) even when
// every compressed block needs 17-bit deltas: 16 + 9 * (n - 4) / 4 bytes.
const int LargestPixelCount = 29120;

int sensorPixels(const SimCameraModel& model, const SimCameraConfig& config)
{
    if (model.fixedPixelCount() > 0)
        return model.fixedPixelCount();
    return std::max(1, std::min(config.pixels, LargestPixelCount));
}

} // namespace

SimCamera::SimCamera(const SimCameraConfig& config)
    : SimInstrument(config.serial, QStringLiteral("Trevok camera"), config.firmwareMajor, config.firmwareMinor),
      m_config(config),
      m_model(config.serial.mid(4, 3).toInt(), config.serial.mid(7, 2).toInt(), config.firmwareMajor),
      m_pixelCount(sensorPixels(m_model, config)),
      m_flash(config.calibration ? SimCameraFlash(*config.calibration, m_pixelCount) : SimCameraFlash()),
      m_triggerSource(config.externalTriggerHz, config.triggerTimesMs),
      m_blockSize(DefaultBlockSize),
      m_signal(config.signal, config.lambdaMin, config.lambdaMax, m_pixelCount, m_model.maximumValue()),
      m_aux(config.aux),
      m_lineRate(config.lineRateHz)
{
    setAnswerDelay(std::chrono::milliseconds(config.answerDelayMs));
    for (const Fault& fault : config.faults)
        m_faults.push_back(ArmedFault{fault, false});
    bootloader().setPageFault(config.infoPage);
    // Every byte comes here, so that a pending status fault meets the next command whatever it is.
    for (int command = 0; command < 256; ++command)
        setHandler(static_cast<unsigned char>(command), [this](const Request& request) { return handle(request); });
    m_worker = std::thread([this] { workerLoop(); });
}

SimCamera::~SimCamera()
{
    // Answers still due may start a measurement: none may run from here on.
    quiesce();
    int listener = 0;
    std::shared_ptr<SimSyncLine> listened;
    std::shared_ptr<SimSyncLine> line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_running = false;
        listener = m_listenerId;
        m_listenerId = 0;
        listened.swap(m_listenerLine);
        line = m_syncLine;
    }
    if (listened)
        listened->removeListener(listener);
    if (line)
        line->release(this);
}

void SimCamera::quiesce()
{
    SimInstrument::quiesce();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_running = false;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

std::shared_ptr<SimFtdiChip> SimCamera::attach(const std::shared_ptr<SimFtdiBus>& bus,
                                               const std::shared_ptr<SimCamera>& camera)
{
    auto chip = bus->attach(camera->chipType(), camera);
    if (camera->m_config.inUse)
        chip->setHeldByOtherProcess(true);
    if (camera->m_config.eepromSerial)
        chip->setEepromSerialNumber(*camera->m_config.eepromSerial);
    std::lock_guard<std::mutex> lock(camera->m_mutex);
    camera->m_bus = bus;
    camera->configureChipLocked();
    return chip;
}

int SimCamera::heldBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outgoing.size();
}

int SimCamera::chipType() const
{
    if (m_config.chip != 0)
        return m_config.chip;
    return m_model.type() == 18 ? USBIFtdiBackend::ChipFT2232H : USBIFtdiBackend::ChipFT232H;
}

int SimCamera::streamedPixelCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hardwareBinning ? m_pixelCount / 2 : m_pixelCount;
}

void SimCamera::setSyncLine(const std::shared_ptr<SimSyncLine>& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_syncLine = line;
}

std::shared_ptr<SimSyncLine> SimCamera::syncLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_syncLine;
}

bool SimCamera::fireTrigger(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!awaitingTriggerLocked() || count <= 0)
        return false;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < count && awaitingTriggerLocked(); ++i)
        acceptTriggerLocked(now);
    m_wake.notify_all();
    return true;
}

bool SimCamera::waitUntilAwaitingTrigger(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_progress.wait_for(lock, timeout, [&] { return awaitingTriggerLocked(); });
}

bool SimCamera::awaitingTriggerLocked() const
{
    return m_running && (m_triggerMode == 1 || (m_triggerMode == 2 && !m_armed));
}

void SimCamera::acceptTriggerLocked(Clock::time_point at)
{
    // Each scan comes the trigger delay after its pulse.
    if (m_triggerMode == 1) {
        if (m_triggerDue.size() < MaxPendingTriggers)
            m_triggerDue.push_back(at + m_delay);
    } else if (m_triggerMode == 2 && !m_armed) {
        m_armed = true;
        m_paceStart = at + m_delay;
    }
}

void SimCamera::deliverSourcePulsesLocked(Clock::time_point now)
{
    while (awaitingTriggerLocked()) {
        const std::optional<Clock::time_point> next = nextSourcePulseLocked();
        if (!next || *next > now)
            return;
        ++m_sourcePulses;
        acceptTriggerLocked(*next);
    }
}

std::optional<SimCamera::Clock::time_point> SimCamera::nextSourcePulseLocked() const
{
    if (!awaitingTriggerLocked())
        return std::nullopt;
    const std::optional<SimTriggerSource::Duration> offset = m_triggerSource.pulseTime(m_sourcePulses);
    if (!offset)
        return std::nullopt;
    return m_runStart + *offset;
}

void SimCamera::setLineRate(std::optional<double> scansPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lineRate = scansPerSecond;
    m_wake.notify_all();
}

void SimCamera::setAux(SimCameraConfig::Aux aux)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aux = aux;
}

void SimCamera::armFault(const SimCameraConfig::Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(ArmedFault{fault, false});
    m_wake.notify_all();
}

SimCamera::Received SimCamera::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

long long SimCamera::scansStreamed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totalScans;
}

long long SimCamera::scansStreamedThisRun() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runScans;
}

bool SimCamera::isStreaming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running && !m_stalled;
}

bool SimCamera::isStalled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
}

bool SimCamera::waitForScans(long long total, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_progress.wait_for(lock, timeout, [&] { return m_totalScans >= total; });
}

bool SimCamera::isHeldBackByHost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldBack;
}

bool SimCamera::waitUntilHeldBackByHost(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_progress.wait_for(lock, timeout, [&] { return m_heldBack; });
}

void SimCamera::onHostRead(int port)
{
    static_cast<void>(port);
    // The chip calls only when the stream asked it to, while waiting for
    // room; the lock keeps the wake-up from falling between the stream's
    // request and its wait.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_wake.notify_all();
}

void SimCamera::onBlockRequest(int port)
{
    static_cast<void>(port);
    // Held stream bytes leave at once, as the chip would send them, and a
    // stream held back by a full block may go on.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        feedLocked();
    }
    m_wake.notify_all();
}

// Commands --------------------------------------------------------------------

SimInstrument::Answer SimCamera::handle(const Request& request)
{
    // The bootloader answers beside the camera firmware, as the framework's own responder does.
    switch (request.command) {
    case ReadInfoCommand:
        return Answer::ok(bootloader().infoAnswer());
    case SelectPageCommand:
        return Answer::ok();
    case ReadPageCommand:
        return Answer::ok(bootloader().pageAnswer());
    default:
        break;
    }

    // The streaming thread steps aside while a command waits for the lock.
    ++m_commandsWaiting;
    std::unique_lock<std::mutex> lock(m_mutex);
    --m_commandsWaiting;
    configureChipLocked();
    const int action = m_model.actionOf(request.command);
    for (ArmedFault& armed : m_faults) {
        if (!armed.fired && armed.fault.kind == Fault::Kind::Status && m_totalScans >= armed.fault.afterScans &&
            (armed.fault.command < 0 || armed.fault.command == action)) {
            // A busy or confused firmware does not carry the command out.
            armed.fired = true;
            return Answer::withStatus(static_cast<unsigned char>(armed.fault.status));
        }
    }
    if (action < 0)
        return Answer::withStatus(StatusNotRecognised);
    return handleCameraCommand(action, request, lock);
}

SimInstrument::Answer SimCamera::handleCameraCommand(int action, const Request& request,
                                                     std::unique_lock<std::mutex>& lock)
{
    const QByteArray& payload = request.payload;
    switch (action) {
    case SimCameraModel::SetProcessSettings: {
        SimCameraProcessSettings settings;
        if (!m_model.decodeProcessBlock(payload, &settings))
            return Answer::withStatus(StatusMalformed);
        m_received.hasProcessSettings = true;
        m_received.processBlock = payload;
        m_received.processSettings = settings;
        return Answer::ok();
    }
    case SimCameraModel::SetDelaySettings:
        if (payload.size() != 4)
            return Answer::withStatus(StatusMalformed);
        m_received.hasDelay = true;
        m_received.delay = SimLittleEndian::read32(payload);
        return Answer::ok();
    case SimCameraModel::SelectFlashPage:
        if (payload.size() != 2)
            return Answer::withStatus(StatusMalformed);
        m_received.selectedFlashPage = SimLittleEndian::read16(payload);
        return Answer::ok();
    case SimCameraModel::ReadFlashPage:
        return Answer::ok(SimLittleEndian::bytes(static_cast<std::uint64_t>(m_received.selectedFlashPage), 2) + m_flash.page(m_received.selectedFlashPage));
    case SimCameraModel::SetTestMode:
        if (payload.size() != 1)
            return Answer::withStatus(StatusMalformed);
        m_received.testMode = static_cast<unsigned char>(payload.at(0));
        return Answer::ok();
    case SimCameraModel::SetBlockSize: {
        if (payload.size() != 4)
            return Answer::withStatus(StatusMalformed);
        const std::uint32_t size = SimLittleEndian::read32(payload);
        if (size == 0 || size > LargestBlockSize)
            return Answer::withStatus(StatusMalformed);
        m_received.blockSize = size;
        m_blockSize = size;
        m_chipConfigured = false;
        configureChipLocked();
        return Answer::ok();
    }
    case SimCameraModel::StartMeasurement:
        return startMeasurement(request, lock);
    case SimCameraModel::StopMeasurement:
        stop(false, lock);
        return Answer::ok();
    case SimCameraModel::StopMeasurementAlternate:
        stop(true, lock);
        return Answer::ok();
    case SimCameraModel::ReadProcessSettings: {
        QByteArray block = m_received.processBlock;
        block.resize(m_model.processReadBackLength());
        if (!m_received.hasProcessSettings)
            block.fill(char(0));
        return Answer::ok(block);
    }
    case SimCameraModel::ReadSensorConfiguration:
        return Answer::ok(m_model.sensorBlock(m_config.sensorType, m_pixelCount, m_config.sensorFlags));
    default:
        // Commands the library never sends: acknowledged, with answer data of their length.
        return Answer::ok(QByteArray(m_model.answerLength(action), char(0)));
    }
}

SimInstrument::Answer SimCamera::startMeasurement(const Request& request, std::unique_lock<std::mutex>& lock)
{
    const long long command = ++m_startStopCommands;
    if (m_config.startAnswer == SimCameraConfig::StartAnswer::AfterFirstRecord) {
        beginStreamLocked();
        // Held before the start: the first record may come while start() lets the lock go.
        m_heldStartAnswer = request;
        start(lock);
        // A triggered camera makes no record until a pulse comes; it answers
        // before it waits, so that a host arming it is not left without one.
        if (m_triggerMode != 0)
            releaseStartAnswerLocked();
        return Answer::none();
    }
    // The answer leaves before the measurement's first record: the
    // measurement begins as it leaves.
    const auto begin = [this, request](std::unique_lock<std::mutex>& locked) {
        beginStreamLocked();
        sendAnswer(request.id, 0, QByteArray(), request.port);
        start(locked);
    };
    if (answerDelay().count() == 0) {
        begin(lock);
        return Answer::none();
    }
    afterAnswerDelay([this, begin, command] {
        std::unique_lock<std::mutex> later(m_mutex);
        if (m_startStopCommands == command && !m_quit)
            begin(later);
    });
    return Answer::none();
}

void SimCamera::releaseStartAnswerLocked()
{
    if (!m_heldStartAnswer)
        return;
    const Request request = *m_heldStartAnswer;
    m_heldStartAnswer.reset();
    answerLater(request, 0);
}

void SimCamera::configureChipLocked()
{
    if (m_chipConfigured)
        return;
    const auto attached = chip();
    if (!attached)
        return;
    if (attached->chipType() == USBIFtdiBackend::ChipFT2232H) {
        // Requests that came in under the old block size count with it.
        feedLocked();
        attached->setBlockRelease(attached->dataPort(), true, static_cast<int>(m_blockSize));
        m_blockMode = true;
    }
    m_chipConfigured = true;
}

void SimCamera::feedLocked()
{
    if (!m_blockMode)
        return;
    const auto attached = chip();
    if (!attached)
        return;
    const int port = attached->dataPort();
    // Each zero byte the chip passed on is a block request.
    const long long requests = attached->blockRequests(port);
    const long long fresh = requests - m_requestsSeen;
    m_requestsSeen = requests;
    if (fresh > 0) {
        if (m_config.blockRequests == SimCameraConfig::BlockRequests::Counted)
            m_blocksGranted += fresh;
        else if (m_blockLeft == 0 && m_blocksGranted == 0)
            m_blocksGranted = 1; // the others came while that block was still to be sent
    }
    // Hands over exactly what was granted and keeps the rest itself.
    QByteArray bytes;
    while (bytes.size() < m_outgoing.size()) {
        if (m_blockLeft == 0) {
            if (m_blocksGranted == 0)
                break;
            --m_blocksGranted;
            m_blockLeft = m_blockSize;
        }
        const int count = static_cast<int>(std::min<long long>(m_blockLeft, m_outgoing.size() - bytes.size()));
        bytes.append(m_outgoing.constData() + bytes.size(), count);
        m_blockLeft -= count;
    }
    if (bytes.isEmpty())
        return;
    m_outgoing.remove(0, bytes.size());
    attached->sendToHost(port, bytes);
}

void SimCamera::streamLocked(const QByteArray& bytes)
{
    if (!m_blockMode) {
        sendRaw(bytes, dataPort());
        return;
    }
    m_outgoing.append(bytes);
    feedLocked();
}

void SimCamera::waitLocked(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* until)
{
    // Held stream bytes leave when the host asks for a block (onBlockRequest).
    if (until) {
        m_wake.wait_until(lock, *until);
    } else {
        m_wake.wait(lock);
    }
}

void SimCamera::beginStreamLocked()
{
    // Each measurement starts a fresh stream: the camera drops what it still
    // held of an earlier one, and a block never carries two measurements.
    // Block requests that came before the start and whose block has not
    // begun grant blocks of this measurement, or are forgotten.
    feedLocked();
    m_outgoing.clear();
    m_blockLeft = 0;
    if (m_config.earlyBlockRequests == SimCameraConfig::EarlyBlockRequests::Forgotten)
        m_blocksGranted = 0;
}

void SimCamera::start(std::unique_lock<std::mutex>& lock)
{
    const SimCameraProcessSettings& settings = m_received.processSettings;
    const bool sent = m_received.hasProcessSettings;
    const auto field = [&](Settings::Id id, long long otherwise) {
        return sent && settings.has(id) ? settings.value(id) : otherwise;
    };
    ++m_received.starts;
    m_exposure.light = SimCameraSignal::Light::All;
    if (m_received.starts <= m_config.shutter.closedRuns)
        m_exposure.light = m_config.shutter.blocks == SimCameraConfig::Shutter::Blocks::Light
                               ? SimCameraSignal::Light::None
                               : SimCameraSignal::Light::WithoutFringes;
    m_runScanCount = field(Settings::ScanCount, 1);
    m_exposure.integrationMicroseconds =
        static_cast<double>(field(Settings::IntegrationTime, static_cast<long long>(DefaultIntegrationMicroseconds)));
    m_exposure.averaging = static_cast<int>(std::min<long long>(LargestAveraging, field(Settings::HardwareAveraging, 0)));
    m_delay = std::chrono::microseconds(m_received.hasDelay ? m_received.delay : 0);
    m_triggerMode = static_cast<int>(field(Settings::TriggerMode, 0));
    int integrationMode = m_model.fixedIntegrationMode();
    if (integrationMode < 0)
        integrationMode = (field(Settings::IntegrationMode, 0) == 1 || field(Settings::IntegrationControl, 1) == 3) ? 1 : 0;
    m_hardwareBinning = m_model.halfBinning() && field(Settings::Binning, 0) != 0;
    m_rate = m_model.hasTriggerFrequency() && settings.triggerFrequency() > 0.0 ? settings.triggerFrequency()
                                                                                : DefaultScanRate;
    m_syncMode = integrationMode == 1 && m_syncLine != nullptr;
    m_running = true;
    m_armed = m_triggerMode != 2;
    m_triggerDue.clear();
    m_sourcePulses = 0;
    m_heldBack = false;
    m_runEvents = 0;
    m_runScans = 0;
    m_replayPackets.assign(static_cast<size_t>(m_config.replayScans), QByteArray());
    m_runStart = Clock::now();
    m_paceStart = m_runStart + m_delay;
    m_progress.notify_all();

    const std::shared_ptr<SimSyncLine> line = m_syncMode ? m_syncLine : nullptr;
    std::shared_ptr<SimSyncLine> listened;
    int listener = 0;
    if (m_listenerLine != line) {
        listened.swap(m_listenerLine);
        listener = m_listenerId;
        m_listenerId = 0;
    }
    const bool listening = m_listenerLine != nullptr;
    lock.unlock();
    // The line runs listeners under its own lock, so it is never called with ours held.
    if (listened)
        listened->removeListener(listener);
    int id = 0;
    if (line) {
        if (!listening)
            id = line->addListener([this](std::uint64_t) { onTick(); });
        line->claim(this);
    }
    lock.lock();
    if (id != 0) {
        m_listenerLine = line;
        m_listenerId = id;
    }
    m_wake.notify_all();
}

void SimCamera::stop(bool alternate, std::unique_lock<std::mutex>& lock)
{
    if (alternate)
        ++m_received.alternateStops;
    else
        ++m_received.stops;
    ++m_startStopCommands;
    // A start still owing its answer answers before the stop does.
    releaseStartAnswerLocked();
    // Firmware with the alternate stop ends at once and drops the stream it
    // still holds, as the host purges what is in flight; firmware without it
    // takes the byte as an ordinary stop, which leaves the scans made so far
    // for the host to read.
    m_running = false;
    if (alternate && m_model.alternateStop())
        m_outgoing.clear();
    const int listener = m_listenerId;
    m_listenerId = 0;
    std::shared_ptr<SimSyncLine> listened;
    listened.swap(m_listenerLine);
    const std::shared_ptr<SimSyncLine> line = m_syncLine;
    lock.unlock();
    if (listened)
        listened->removeListener(listener);
    if (line)
        line->release(this);
    lock.lock();
    m_wake.notify_all();
}

// Streaming -------------------------------------------------------------------

bool SimCamera::heldBackLocked(bool paced) const
{
    if (m_blockMode) {
        // Unpaced firmware keeps at most about one block ahead of the host's block requests.
        return !paced && m_outgoing.size() >= static_cast<int>(m_blockSize);
    }
    const auto attached = chip();
    return attached && !attached->hasTransmitRoom(attached->dataPort());
}

void SimCamera::waitForRoomLocked(std::unique_lock<std::mutex>& lock, const std::optional<Clock::time_point>& until)
{
    if (m_blockMode) {
        // onBlockRequest wakes the stream once the host asks for more.
        waitLocked(lock, until ? &*until : nullptr);
        return;
    }
    const auto attached = chip();
    if (!attached || attached->requestRoomNotice(attached->dataPort()))
        return;
    if (!m_heldBack) {
        m_heldBack = true;
        m_progress.notify_all();
    }
    if (until)
        m_wake.wait_until(lock, *until);
    else
        m_wake.wait(lock);
}

void SimCamera::workerLoop()
{
    pthread_setname_np(pthread_self(), "sim-camera");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_commandsWaiting > 0) {
            // A thread that relocks at once would keep a late stream's
            // lock from the host's commands.
            m_wake.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        feedLocked();
        const bool done = m_runScanCount > 0 && m_runEvents >= m_runScanCount;
        if (!m_running || m_stalled || done) {
            m_heldBack = false;
            waitLocked(lock, nullptr);
            continue;
        }
        deliverSourcePulsesLocked(Clock::now());
        const std::optional<Clock::time_point> nextPulse = nextSourcePulseLocked();
        Clock::time_point paceStart = m_paceStart;
        std::shared_ptr<SimSyncLine> line;
        if (m_syncMode) {
            line = m_syncLine;
            if (!line || !line->isDriver(this)) {
                // Listening only: the driver's ticks make the scans.
                const auto later = Clock::now() + std::chrono::milliseconds(5);
                waitLocked(lock, &later);
                continue;
            }
            paceStart = std::max(paceStart, line->driveFrom());
        }
        bool paced = true;
        if (m_triggerMode == 1) {
            if (m_triggerDue.empty() || Clock::now() < m_triggerDue.front()) {
                std::optional<Clock::time_point> until = nextPulse;
                if (!m_triggerDue.empty() && (!until || m_triggerDue.front() < *until))
                    until = m_triggerDue.front();
                waitLocked(lock, until ? &*until : nullptr);
                continue;
            }
        } else if (!m_armed) {
            waitLocked(lock, nextPulse ? &*nextPulse : nullptr);
            continue;
        } else {
            const double rate = m_lineRate ? *m_lineRate : m_rate;
            paced = rate > 0.0;
            if (paced) {
                const auto sinceStart =
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_runEvents / rate));
                const auto due = paceStart + sinceStart;
                // Read the clock after the calls to the line: a claim on another
                // thread moves the drive time meanwhile, and a time read before
                // them mixes two starts (runs of a restarted driver timed out).
                const Clock::time_point now = Clock::now();
                if (now < due) {
                    // Fast lines wake once for the scans of a short while, as
                    // the chip's packets would bring them, not once per scan.
                    const Clock::time_point wakeAt = rate * PaceBatch.count() >= 2e6 ? due + PaceBatch : due;
                    waitLocked(lock, &wakeAt);
                    continue;
                }
                // A camera never runs late; this thread can, on a loaded or
                // instrumented host. Drop the scans owed beyond a short lag
                // rather than produce them in one burst under the lock, which
                // would shut the host's commands out until it caught up.
                if (now - due > MaxPaceLag)
                    m_paceStart = now - sinceStart;
            }
        }
        if (heldBackLocked(paced)) {
            // Triggered streams keep counting pulses while they wait.
            waitForRoomLocked(lock, m_triggerMode == 1 ? nextPulse : std::nullopt);
            continue;
        }
        m_heldBack = false;
        if (m_triggerMode == 1)
            m_triggerDue.pop_front();
        ++m_runEvents;
        if (line) {
            lock.unlock();
            line->tick();
            lock.lock();
        } else {
            produceScanLocked();
        }
    }
}

void SimCamera::onTick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A listener takes every tick: the line stops when its driver's host
    // stops reading, and a scan lost here would leave a gap the host cannot
    // tell from a fault.
    if (m_syncMode)
        produceScanLocked();
}

bool SimCamera::faultDueLocked(Fault::Kind kind)
{
    for (ArmedFault& armed : m_faults) {
        if (!armed.fired && armed.fault.kind == kind && m_totalScans >= armed.fault.afterScans) {
            armed.fired = true;
            return true;
        }
    }
    return false;
}

void SimCamera::unplugLocked()
{
    m_running = false;
    m_stalled = true;
    const auto attached = chip();
    if (!attached)
        return;
    attached->unplug();
    if (const auto bus = m_bus.lock())
        bus->removeChip(attached);
}

void SimCamera::produceScanLocked()
{
    if (!m_running || m_stalled || (m_runScanCount > 0 && m_runScans >= m_runScanCount))
        return;
    if (faultDueLocked(Fault::Kind::Stall)) {
        m_stalled = true;
        return;
    }
    if (faultDueLocked(Fault::Kind::Unplug)) {
        unplugLocked();
        return;
    }
    if (faultDueLocked(Fault::Kind::CorruptByte))
        streamLocked(QByteArray(1, CorruptByte));
    const bool badPreamble = faultDueLocked(Fault::Kind::BadPreamble);

    const long long k = m_runScans;
    if (!m_replayPackets.empty() && !badPreamble) {
        QByteArray& packet = m_replayPackets[static_cast<size_t>(k % static_cast<long long>(m_replayPackets.size()))];
        if (packet.isEmpty())
            packet = encodeScanLocked(k, false);
        else
            SimLittleEndian::write(packet, ReplayCounterOffset, static_cast<std::uint32_t>(k), 4);
        streamLocked(packet);
    } else {
        streamLocked(encodeScanLocked(k, badPreamble));
    }
    ++m_runScans;
    ++m_totalScans;
    m_progress.notify_all();
    releaseStartAnswerLocked();

    // Faults due right after this scan.
    if (faultDueLocked(Fault::Kind::CorruptByte))
        streamLocked(QByteArray(1, CorruptByte));
    if (faultDueLocked(Fault::Kind::Stall))
        m_stalled = true;
    if (faultDueLocked(Fault::Kind::Unplug))
        unplugLocked();
}

QByteArray SimCamera::encodeScanLocked(long long k, bool badPreamble)
{
    std::vector<std::uint16_t> values = m_signal.scan(k, m_exposure);
    if (m_hardwareBinning) {
        // The firmware streams the mean of each pixel pair.
        std::vector<std::uint16_t> binned(values.size() / 2);
        for (size_t i = 0; i < binned.size(); ++i)
            binned[i] = static_cast<std::uint16_t>((values[2 * i] + values[2 * i + 1]) / 2);
        values.swap(binned);
    }
    const auto pattern =
        SimCameraTestPattern::fromSelection(m_model.testPatternSelection(m_received.testMode));
    if (pattern != SimCameraTestPattern::None)
        values = SimCameraTestPattern::values(pattern, static_cast<int>(values.size()), k, m_model.maximumValue());
    bool auxHigh = false;
    switch (m_aux) {
    case SimCameraConfig::Aux::Low:
        break;
    case SimCameraConfig::Aux::High:
        auxHigh = true;
        break;
    case SimCameraConfig::Aux::Alternate:
        auxHigh = k % 2 == 1;
        break;
    }
    const QByteArray header =
        SimCameraScanEncoder::header(static_cast<std::uint32_t>(k), m_model.longHeader(), auxHigh ? 0x01 : 0x00);
    const QByteArray record = m_model.compressed() ? SimCameraScanEncoder::compressedRecord(header, values, badPreamble)
                                                   : SimCameraScanEncoder::plainRecord(header, values);
    return SimCameraScanEncoder::longPacket(record);
}
