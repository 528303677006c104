#include "TrevokDriverPacketProcessor.h"

#include "StatusCollector.h"
#include "TrevokDriverAssert.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// The consumer looks at the status collector at least this often while it
// waits, so that a device error ends the run promptly.
constexpr std::chrono::milliseconds WaitSlice(100);

} // namespace

TrevokDriverPacketProcessor::TrevokDriverPacketProcessor()
{
    m_scanSet.resultSets = &m_resultSets;
}

TrevokDriverPacketProcessor::~TrevokDriverPacketProcessor()
{
    // Release any producer still waiting; it drops its packet.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_slotFree.notify_all();
}

void TrevokDriverPacketProcessor::setStatusSink(StatusCollector* statusSink)
{
    m_pStatusSink = statusSink;
}

void TrevokDriverPacketProcessor::addCalculation(const TrevokDriverCalculation& calculation)
{
    m_calculations.push_back(calculation);
    m_resultSets.emplace_back(calculation.referencedCalculations());
}

void TrevokDriverPacketProcessor::setDumpFile(int calculationIndex, const QString& fileName)
{
    TREVOK_ASSERT(calculationIndex >= 0 && calculationIndex < static_cast<int>(m_calculations.size()));
    m_calculations[static_cast<size_t>(calculationIndex)].setDumpFileName(fileName);
}

void TrevokDriverPacketProcessor::bind(const TrevokDriverIProcessingContext& context)
{
    for (TrevokDriverCalculation& calculation : m_calculations)
        calculation.setUp(context);
}

bool TrevokDriverPacketProcessor::validate(const TrevokDriverIProcessingContext& context, QString& message)
{
    for (TrevokDriverCalculation& calculation : m_calculations) {
        if (!calculation.validate(context, message))
            return false;
    }
    return true;
}

void TrevokDriverPacketProcessor::prepareCalculations(const TrevokDriverIProcessingContext& context)
{
    for (TrevokDriverCalculation& calculation : m_calculations)
        calculation.refresh(context);
}

void TrevokDriverPacketProcessor::prepare(const Sources& sources)
{
    TREVOK_ASSERT(m_pStatusSink);
    m_pStatusSink->clear();

    m_cameraQueues.clear();
    for (int cameraNumber : sources.cameraNumbers)
        m_cameraQueues[cameraNumber];
    m_pdValueQueues.clear();
    m_pdFlagQueues.clear();
    for (int pdKey : sources.pdKeys) {
        m_pdValueQueues[pdKey];
        m_pdFlagQueues[pdKey];
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // A packet left over from an earlier run must not enter this one.
    m_mailboxFull = false;
    m_mailbox = Packet();
    m_running = true;
}

template <class Fill>
void TrevokDriverPacketProcessor::deliver(Fill fill)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running)
        return;
    m_slotFree.wait(lock, [this] { return !m_mailboxFull || !m_running; });
    if (!m_running)
        return;
    fill(m_mailbox);
    m_mailboxFull = true;
    lock.unlock();
    m_slotFilled.notify_one();
}

void TrevokDriverPacketProcessor::deliverScan(int cameraNumber, ScanRecord scan)
{
    deliver([&](Packet& packet) {
        packet.kind = CameraScan;
        packet.cameraNumber = cameraNumber;
        packet.scan = std::move(scan);
    });
}

void TrevokDriverPacketProcessor::deliverPDSample(int pdKey, double value, quint8 flag)
{
    deliver([&](Packet& packet) {
        packet.kind = PDSample;
        packet.pdKey = pdKey;
        packet.pdValue = value;
        packet.pdFlag = flag;
    });
}

bool TrevokDriverPacketProcessor::waitForPacket(Packet& packet)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = m_timeout >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(m_timeout, 0));
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Clock::time_point sliceEnd = Clock::now() + WaitSlice;
        if (limited)
            sliceEnd = std::min(sliceEnd, deadline);
        if (m_slotFilled.wait_until(lock, sliceEnd, [this] { return m_mailboxFull; })) {
            packet = std::move(m_mailbox);
            m_mailboxFull = false;
            lock.unlock();
            m_slotFree.notify_one();
            return true;
        }
        lock.unlock();
        if (m_pStatusSink->hasErrors())
            return false;
        if (limited && Clock::now() >= deadline)
            return false;
    }
}

void TrevokDriverPacketProcessor::queuePacket(Packet& packet)
{
    // Packets of sources that are not part of the run are dropped: a queue
    // that never fills would hold back every scan set.
    if (packet.kind == CameraScan) {
        const auto queue = m_cameraQueues.find(packet.cameraNumber);
        if (queue != m_cameraQueues.end())
            queue->second.push_back(std::move(packet.scan));
    } else {
        const auto values = m_pdValueQueues.find(packet.pdKey);
        if (values != m_pdValueQueues.end()) {
            values->second.push_back(packet.pdValue);
            m_pdFlagQueues[packet.pdKey].push_back(packet.pdFlag);
        }
    }
}

bool TrevokDriverPacketProcessor::scanSetComplete() const
{
    for (const auto& queue : m_cameraQueues) {
        if (queue.second.empty())
            return false;
    }
    for (const auto& queue : m_pdValueQueues) {
        if (queue.second.empty())
            return false;
    }
    return true;
}

void TrevokDriverPacketProcessor::processScanSet()
{
    for (auto& queue : m_cameraQueues) {
        ScanRecord& record = m_scanSet.scans[queue.first];
        record = std::move(queue.second.front());
        queue.second.pop_front();
        m_scanSet.gateFlags[queue.first] = record.gateFlag;
    }
    for (auto& queue : m_pdValueQueues) {
        std::deque<quint8>& flags = m_pdFlagQueues[queue.first];
        m_scanSet.pdValues[queue.first] = queue.second.front();
        m_scanSet.pdFlags[queue.first] = flags.front();
        queue.second.pop_front();
        flags.pop_front();
    }
    for (size_t index = 0; index < m_calculations.size(); ++index) {
        if (!m_calculations[index].processScanSet(m_scanSet, m_message, static_cast<int>(index)))
            m_pStatusSink->add(m_message, CalculationFailedCode);
    }
}

void TrevokDriverPacketProcessor::run(int scanCount)
{
    TREVOK_ASSERT(m_pStatusSink);
    m_scanCount = scanCount;
    m_remaining = scanCount;
    for (TrevokDriverCalculation& calculation : m_calculations)
        calculation.start(scanCount);
    // Results still queued from an earlier run belong to other scans.
    for (TrevokDriverReferencedResultSet& set : m_resultSets)
        set.clear();
    m_scanSet.scans.clear();
    m_scanSet.gateFlags.clear();
    m_scanSet.pdValues.clear();
    m_scanSet.pdFlags.clear();
    m_scanSet.currentReferencedResultSet = nullptr;

    Packet packet;
    while (m_remaining > 0) {
        const bool arrived = waitForPacket(packet);
        if (!arrived && !m_pStatusSink->hasErrors()) {
            m_pStatusSink->add(
                QStringLiteral("Measurement encountered a time-out (waited longer than %1 ms).").arg(m_timeout),
                TimeoutCode);
        }
        if (m_pStatusSink->hasErrors())
            break;
        queuePacket(packet);
        if (scanSetComplete()) {
            processScanSet();
            --m_remaining;
        }
    }
    endRun();
}

void TrevokDriverPacketProcessor::endRun()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    // Every producer still waiting for the slot wakes up and drops its packet.
    m_slotFree.notify_all();

    const bool failed = m_pStatusSink->hasErrors();
    for (TrevokDriverCalculation& calculation : m_calculations) {
        if (!calculation.finish(failed, m_message))
            m_pStatusSink->add(m_message, CalculationFailedCode);
    }
}

MeasurementStatus TrevokDriverPacketProcessor::status() const
{
    TREVOK_ASSERT(m_pStatusSink);
    return m_pStatusSink->merged();
}

bool TrevokDriverPacketProcessor::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void TrevokDriverPacketProcessor::setTimeout(int milliseconds)
{
    m_timeout = milliseconds;
}
