/*
 * Collects camera scans and photodiode values that device threads deliver into per-source queues
 * under one mutex. It hands them, one entry from every source, as scan sets to the calculations on
 * the consumer thread. prepare opens intake for a list of sources and a scan count; run or
 * runStream then waits for complete sets, takes them under the lock and evaluates them without it.
 * A run ends on its count, a cancel, a recorded failure or a time-out. The intake state gates
 * every delivery: anything that arrives while intake is not Open is dropped. Scan storage
 * circulates between device threads, queues, sets and spare lists, so runs reuse their buffers.
 */
#include "TrevokDriverPacketProcessor.h"
#include "StatusCode.h"

#include "StatusCollector.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverStreamQueue.h"
#include "TrevokLock.h"

#include <algorithm>
#include <utility>

TrevokDriverPacketProcessor::TrevokDriverPacketProcessor() = default;

TrevokDriverPacketProcessor::~TrevokDriverPacketProcessor()
{
    // The collector stops calling into this processor before intake is closed under the lock.
    if (m_pStatusCollector)
        m_pStatusCollector->setFailureListener(nullptr);
    TrevokLock lock(m_mutex);
    m_intake = Intake::Closed;
}

void TrevokDriverPacketProcessor::setStatusSink(StatusCollector* statusSink)
{
    // The listener is detached from the previous collector first, so only the current sink wakes
    // this processor.
    if (m_pStatusCollector)
        m_pStatusCollector->setFailureListener(nullptr);
    m_pStatusCollector = statusSink;
    // A failure recorded anywhere ends the wait for the next scan set at once.
    if (m_pStatusCollector)
        m_pStatusCollector->setFailureListener([this] { wakeConsumer(); });
}

void TrevokDriverPacketProcessor::wakeConsumer()
{
    TrevokLock lock(m_mutex);
    m_setsAvailable.notify_all();
}

void TrevokDriverPacketProcessor::addCalculation(const TrevokDriverCalculation& calculation)
{
    m_calculations.push_back(calculation);
    // Each calculation gets a result set built from the calculations it references, so index i of
    // m_resultSets belongs to calculation i.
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

void TrevokDriverPacketProcessor::prepare(const Sources& sources, int scanCount)
{
    TREVOK_ASSERT(m_pStatusCollector);
    // Failures recorded by an earlier run would otherwise end this run's first wait at once.
    m_pStatusCollector->clear();

    TrevokLock lock(m_mutex);
    // Scans left from an earlier run belong to other scans; their storage stays.
    std::map<int, CameraQueue> cameraQueues;
    // Each camera in the new sources gets a fresh queue whose spares take the old queue's spares
    // and leftover scans. Cameras that are no longer sources lose their storage with the map that
    // is swapped out.
    for (int cameraNumber : sources.cameraNumbers) {
        CameraQueue& queue = cameraQueues[cameraNumber];
        const auto earlier = m_cameraQueues.find(cameraNumber);
        if (earlier != m_cameraQueues.end()) {
            queue.spares = std::move(earlier->second.spares);
            for (ScanRecord& scan : earlier->second.scans)
                queue.spares.push_back(std::move(scan));
        }
    }
    m_cameraQueues.swap(cameraQueues);
    m_pdQueues.clear();
    for (int pdKey : sources.pdKeys)
        m_pdQueues[pdKey];
    // The sets keep their entries (and the scans' storage) from run to run
    // of the same sources.
    if (sources.cameraNumbers != m_sources.cameraNumbers || sources.pdKeys != m_sources.pdKeys)
        m_sets.clear();
    m_sources = sources;
    m_acceptedPerSource = std::max(0, scanCount);
    // An explicit queue limit wins; otherwise only an until-stopped run gets StreamQueueLimit.
    // Zero means deliverScans never overflows.
    m_runQueueLimit = m_queueLimit > 0 ? m_queueLimit : (scanCount == UntilStopped ? StreamQueueLimit : 0);
    // Until the first packet arrives, the time-out counts from here.
    m_lastArrival = Clock::now();
    m_intake = Intake::Open;
}

void TrevokDriverPacketProcessor::cancel()
{
    {
        TrevokLock lock(m_mutex);
        // Only an open intake can be cancelled, so a cancel before prepare or after the run has
        // ended is ignored. The notify happens after the lock is released.
        if (m_intake != Intake::Open)
            return;
        m_intake = Intake::Cancelled;
    }
    m_setsAvailable.notify_all();
}

bool TrevokDriverPacketProcessor::setAvailableLocked() const
{
    // True only when every camera queue and every unit queue holds an entry; with no sources at
    // all it is true.
    for (const auto& queue : m_cameraQueues) {
        if (queue.second.scans.empty())
            return false;
    }
    for (const auto& queue : m_pdQueues) {
        if (queue.second.values.empty())
            return false;
    }
    return true;
}

void TrevokDriverPacketProcessor::deliverScan(int cameraNumber, ScanRecord& scan)
{
    deliverScans(cameraNumber, &scan, 1);
}

void TrevokDriverPacketProcessor::deliverScans(int cameraNumber, ScanRecord* scans, size_t count)
{
    QString overflow;
    bool wake = false;
    {
        TrevokLock lock(m_mutex);
        if (m_intake != Intake::Open)
            return;
        // Scans of cameras that are not part of the run are dropped: a queue
        // that never fills would hold back every scan set.
        const auto found = m_cameraQueues.find(cameraNumber);
        if (found == m_cameraQueues.end())
            return;
        CameraQueue& queue = found->second;
        // Beyond the run's scan count no set can use a scan.
        const size_t usable =
            std::min(count, static_cast<size_t>(std::max(0, m_acceptedPerSource - queue.accepted)));
        for (size_t i = 0; i < usable; ++i) {
            // A queue that already holds m_runQueueLimit scans overflows intake, which drops the
            // rest of this batch and all later deliveries. The message is added after the lock is
            // released, because the collector's failure listener takes this mutex.
            if (m_runQueueLimit > 0 && static_cast<int>(queue.scans.size()) >= m_runQueueLimit) {
                overflow = QStringLiteral("Processing fell behind camera %1: %2 scans were waiting to be processed.")
                               .arg(cameraNumber)
                               .arg(queue.scans.size());
                m_intake = Intake::Overflowed;
                break;
            }
            ++queue.accepted;
            queue.scans.push_back(std::move(scans[i]));
            if (!queue.spares.empty()) {
                // The caller's record is refilled from a spare when one exists, so the device
                // thread gets storage back to fill.
                scans[i] = std::move(queue.spares.back());
                queue.spares.pop_back();
            }
        }
        if (usable > 0)
            m_lastArrival = Clock::now();
        // The consumer is woken only if it is waiting and a complete set now exists, never for a
        // partial set.
        wake = m_intake == Intake::Open && m_consumerWaiting && setAvailableLocked();
    }
    if (!overflow.isEmpty())
        m_pStatusCollector->add(overflow, StatusCode::TimedOut);
    if (wake)
        m_setsAvailable.notify_one();
}

void TrevokDriverPacketProcessor::deliverPDSample(int pdKey, double value, quint8 flag)
{
    // For a plain sample, the delivered value also serves as the measured value.
    deliverPDMeasurement(pdKey, value, flag, value);
}

void TrevokDriverPacketProcessor::deliverPDMeasurement(int pdKey, double value, quint8 flag, double measured)
{
    bool wake = false;
    {
        TrevokLock lock(m_mutex);
        if (m_intake != Intake::Open)
            return;
        const auto found = m_pdQueues.find(pdKey);
        if (found == m_pdQueues.end())
            return;
        PDQueue& queue = found->second;
        // A unit may sample more often than the cameras scan: its surplus
        // beyond the run's scan count is never used, and ends nothing.
        if (queue.accepted >= m_acceptedPerSource)
            return;
        ++queue.accepted;
        queue.values.push_back(value);
        queue.flags.push_back(flag);
        queue.measured.push_back(measured);
        m_lastArrival = Clock::now();
        wake = m_consumerWaiting && setAvailableLocked();
    }
    if (wake)
        m_setsAvailable.notify_one();
}

TrevokDriverPacketProcessor::Wait TrevokDriverPacketProcessor::waitForSets(TrevokLock& lock)
{
    // A negative time-out waits without limit.
    const bool limited = m_timeout >= 0;
    for (;;) {
        // A cancel ends the wait even while complete sets are queued, unlike a recorded failure.
        if (m_intake == Intake::Cancelled)
            return Wait::Ended;
        // Sets completed before a device failed are still evaluated.
        if (setAvailableLocked())
            return Wait::SetsAvailable;
        if (m_pStatusCollector->hasErrors())
            return Wait::Ended;
        // The flag tells deliverers to notify, and it is cleared after every wake, so the loop
        // checks the state again with the lock held.
        m_consumerWaiting = true;
        if (!limited) {
            m_setsAvailable.wait(lock.native());
            m_consumerWaiting = false;
            continue;
        }
        // The time-out counts from the last packet of any source.
        const Clock::time_point deadline = m_lastArrival + std::chrono::milliseconds(m_timeout);
        if (Clock::now() < deadline) {
            m_setsAvailable.wait_until(lock.native(), deadline);
            m_consumerWaiting = false;
            continue;
        }
        m_consumerWaiting = false;
        return Wait::TimedOut;
    }
}

void TrevokDriverPacketProcessor::takeSetsLocked(std::vector<ScanSet>& sets)
{
    // Example: with 10 scans remaining, camera queues of 4 and 6 and a unit queue of 5, four sets
    // are taken.
    size_t available = static_cast<size_t>(m_remaining);
    for (const auto& queue : m_cameraQueues)
        available = std::min(available, queue.second.scans.size());
    for (const auto& queue : m_pdQueues)
        available = std::min(available, queue.second.values.size());

    // The sets are reused run after run: their maps keep their entries, and
    // a scan taken in swaps with the spent one, which goes back to its camera.
    if (sets.size() < available)
        sets.resize(available);
    for (size_t i = 0; i < available; ++i) {
        ScanSet& set = sets[i];
        set.resultSets = &m_resultSets;
        set.currentReferencedResultSet = nullptr;
        for (auto& entry : m_cameraQueues) {
            CameraQueue& queue = entry.second;
            ScanRecord& slot = set.scans[entry.first];
            // The slot receives the queued scan and the queue's front receives the set's earlier
            // scan. If that scan has storage it goes back to the spares; otherwise pop_front
            // discards it.
            std::swap(slot, queue.scans.front());
            if (queue.scans.front().hasStorage())
                queue.spares.push_back(std::move(queue.scans.front()));
            queue.scans.pop_front();
            set.gateFlags[entry.first] = slot.gateFlag;
        }
        for (auto& entry : m_pdQueues) {
            PDQueue& queue = entry.second;
            set.pdValues[entry.first] = queue.values.front();
            set.pdFlags[entry.first] = queue.flags.front();
            set.pdMeasured[entry.first] = queue.measured.front();
            queue.values.pop_front();
            queue.flags.pop_front();
            queue.measured.pop_front();
        }
    }
    m_setCount = available;
}

bool TrevokDriverPacketProcessor::processScanSet(ScanSet& scanSet)
{
    bool passed = true;
    // Every calculation runs on the set even after one fails, and each failure's message is added
    // to the collector.
    for (size_t index = 0; index < m_calculations.size(); ++index) {
        if (!m_calculations[index].processScanSet(scanSet, m_message, static_cast<int>(index))) {
            m_pStatusCollector->add(m_message, StatusCode::CalculationFailed);
            passed = false;
        }
    }
    return passed;
}

void TrevokDriverPacketProcessor::run(int scanCount)
{
    TREVOK_ASSERT(m_pStatusCollector);
    // Progress is reported as m_scanCount minus m_remaining, out of m_scanCount.
    m_scanCount = scanCount;
    m_remaining = scanCount;
    for (TrevokDriverCalculation& calculation : m_calculations)
        calculation.start(scanCount);
    // Results still queued from an earlier run belong to other scans.
    for (TrevokDriverReferencedResultSet& set : m_resultSets)
        set.clear();
    // Reports 0 of the scan count before the first wait.
    reportProgress();

    TrevokLock lock(m_mutex);
    bool timedOut = false;
    while (m_remaining > 0) {
        const Wait waited = waitForSets(lock);
        timedOut = waited == Wait::TimedOut;
        if (waited != Wait::SetsAvailable)
            break;
        takeSetsLocked(m_sets);
        const size_t count = m_setCount;
        // The lock is released while the calculations run, so device threads can keep delivering.
        lock.unlock();
        // A calculation that fails, or a cancel, ends the run at once.
        bool failed = false;
        // Sets after a failing one in the same batch are left unprocessed; m_remaining also drops
        // for the set that failed.
        for (size_t i = 0; i < count && !failed && m_intake != Intake::Cancelled; ++i) {
            failed = !processScanSet(m_sets[i]);
            --m_remaining;
        }
        reportProgress();
        lock.lock();
        if (failed)
            break;
    }
    lock.unlock();
    // Reported without the lock: the collector wakes the consumer through it.
    if (timedOut && !m_pStatusCollector->hasErrors()) {
        m_pStatusCollector->add(
            QStringLiteral("Measurement encountered a time-out (waited longer than %1 ms).").arg(m_timeout),
            StatusCode::TimedOut);
    }
    // Closes intake and finishes every calculation, whether the run succeeded or not.
    endRun();
}

void TrevokDriverPacketProcessor::runStream(TrevokDriverStreamQueue& queue)
{
    TREVOK_ASSERT(m_pStatusCollector);
    m_scanCount = 0;
    // A stream has no count: m_remaining stays UntilStopped and the loop ends only through the
    // wait or the `ended` flag. Progress is never reported.
    m_remaining = UntilStopped;
    for (TrevokDriverReferencedResultSet& set : m_resultSets)
        set.clear();

    const Clock::time_point start = Clock::now();
    const bool latest = queue.policy() == TrevokDriverStreamQueue::Policy::LatestSet;
    const size_t capacity = static_cast<size_t>(queue.capacity());
    const bool realParts = queue.values() == TrevokDriverStreamQueue::Values::RealParts;
    const size_t calculations = m_calculations.size();
    TrevokDriverStreamSet out;
    std::int64_t index = 0;
    std::int64_t skipped = 0;
    QString behind;
    bool timedOut = false;

    TrevokLock lock(m_mutex);
    for (;;) {
        const Wait waited = waitForSets(lock);
        timedOut = waited == Wait::TimedOut;
        if (waited != Wait::SetsAvailable)
            break;
        takeSetsLocked(m_sets);
        const size_t count = m_setCount;
        lock.unlock();
        const double hostTime = std::chrono::duration<double>(Clock::now() - start).count();
        // Only the newest sets can reach a host that wants the latest: the
        // older ones of the batch are skipped before any work is done on them.
        size_t first = 0;
        // Example: with the latest policy, a capacity of 2 and a batch of 5, sets 0 to 2 are
        // skipped and sets 3 and 4 are evaluated, and skipped grows by 3.
        if (latest && count > capacity) {
            first = count - capacity;
            skipped += static_cast<std::int64_t>(first);
        }
        bool ended = false;
        for (size_t i = first; i < count && !ended && m_intake != Intake::Cancelled; ++i) {
            ScanSet& set = m_sets[i];
            // Indices count every set that was taken, including skipped ones, so a host sees the
            // gaps.
            out.index = index + static_cast<std::int64_t>(i);
            out.skippedBefore = skipped;
            // The counter comes from the lowest-numbered camera's scan, or is 0 when there are no
            // cameras.
            out.scanCounter = set.scans.empty() ? 0u : static_cast<std::uint32_t>(set.scans.begin()->second.counter);
            out.hostTime = hostTime;
            // Only the form the host asked for holds values.
            out.results.resize(realParts ? 0 : calculations);
            out.realResults.resize(realParts ? calculations : 0);
            out.counted.resize(calculations);
            // Every calculation is evaluated even after one fails; the set is then not pushed and
            // the stream ends.
            for (size_t c = 0; c < calculations; ++c) {
                bool counted = false;
                const bool evaluated =
                    realParts
                        ? m_calculations[c].evaluateScanSet(set, m_message, static_cast<int>(c), out.realResults[c], counted)
                        : m_calculations[c].evaluateScanSet(set, m_message, static_cast<int>(c), out.results[c], counted);
                if (!evaluated) {
                    m_pStatusCollector->add(m_message, StatusCode::CalculationFailed);
                    ended = true;
                }
                out.counted[c] = counted ? 1 : 0;
            }
            out.pdFlags.clear();
            for (const auto& flag : set.pdFlags)
                out.pdFlags.push_back(flag.second);
            out.pdValues.clear();
            for (const auto& measured : set.pdMeasured)
                out.pdValues.push_back(measured.second);
            if (ended)
                break;
            // A push that fails ends the stream with a message giving the capacity and the age of
            // the oldest waiting set.
            if (!queue.push(out)) {
                behind = QStringLiteral("The host fell behind the stream: %1 scan sets (%2 s of scans) were waiting "
                                        "to be taken.")
                             .arg(capacity)
                             .arg(hostTime - queue.oldestHostTime(), 0, 'f', 3);
                ended = true;
            }
            // The skip count is attached only to the first set pushed after the skip.
            skipped = 0;
        }
        // Called once per batch, even when the stream ends during it.
        queue.handedOver();
        // The index advances by the whole batch, including sets that were skipped or not reached.
        index += static_cast<std::int64_t>(count);
        lock.lock();
        if (ended)
            break;
    }
    lock.unlock();
    if (!behind.isEmpty())
        m_pStatusCollector->add(behind, StatusCode::TimedOut);
    if (timedOut && !m_pStatusCollector->hasErrors()) {
        m_pStatusCollector->add(
            QStringLiteral("Measurement encountered a time-out (waited longer than %1 ms).").arg(m_timeout),
            StatusCode::TimedOut);
    }
    // Unlike run, the stream closes intake itself and does not call endRun, so no calculation is
    // finished here.
    TrevokLock endLock(m_mutex);
    m_intake = Intake::Closed;
}

void TrevokDriverPacketProcessor::endRun()
{
    bool cancelled = false;
    {
        TrevokLock lock(m_mutex);
        cancelled = m_intake == Intake::Cancelled;
        m_intake = Intake::Closed;
    }
    // A cancel that came after the last scan set is too late to matter.
    const bool failed = m_pStatusCollector->hasErrors() || (cancelled && m_remaining > 0);
    // Every calculation is finished, even after another one has reported a failure.
    for (TrevokDriverCalculation& calculation : m_calculations) {
        if (!calculation.finish(failed, m_message))
            m_pStatusCollector->add(m_message, StatusCode::CalculationFailed);
    }
}

void TrevokDriverPacketProcessor::reportProgress()
{
    // An empty listener is never called.
    if (m_progressListener)
        m_progressListener(m_scanCount - m_remaining, m_scanCount);
}

MeasurementStatus TrevokDriverPacketProcessor::status() const
{
    TREVOK_ASSERT(m_pStatusCollector);
    return m_pStatusCollector->merged();
}

bool TrevokDriverPacketProcessor::isRunning() const
{
    TrevokLock lock(m_mutex);
    // Intake is open only from prepare until the run ends, is cancelled or overflows.
    return m_intake == Intake::Open;
}

void TrevokDriverPacketProcessor::setTimeout(int milliseconds)
{
    m_timeout = milliseconds;
}
