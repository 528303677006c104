// The meeting point of a measurement run. Camera threads hand in decoded
// scans and photodiode receive threads samples, each into a queue of its
// source with room for the run's scan count (what a source hands in beyond
// it is surplus, dropped); the thread that runs the measurement takes every scan set that
// is complete at once (one wake-up per burst, not per scan) and passes each
// to every calculation in script order. It counts scan sets down to the
// requested number, ends the run on a time-out, on any error in the status
// collector, or when a camera's queue passes the opt-in limit
// (queueLimit()), and finishes the
// calculations; stopping the devices is left to whoever started them.
//
// Spent scans go back to their camera through deliverScan, so that a run
// decodes into the same storage scan after scan.
//
// Another thread may cancel a run: the wait for the next scan set ends at
// once and no further set is processed.
//
// A stream (runStream) collects without a count, on the document's stream
// thread, and hands each set with every calculation's per-scan result to
// the stream queue instead of summing it; its camera queues are bounded. After each batch the run reports its
// progress to a listener, on the measuring thread and without a lock held.
//
// The processor also owns the document's calculations; a calculation's
// position in it is its calculation index.
#ifndef TREVOKDRIVERPACKETPROCESSOR_H
#define TREVOKDRIVERPACKETPROCESSOR_H

#include "MeasurementStatus.h"
#include "ScanSet.h"
#include "TrevokDriverCalculation.h"
#include "TrevokDriverIScanSink.h"
#include "TrevokDriverReferencedResultSet.h"
#include "TrevokMutex.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <vector>

class StatusCollector;
class TrevokDriverIProcessingContext;
class TrevokDriverStreamQueue;
class TrevokLock;

class TrevokDriverPacketProcessor : public TrevokDriverIScanSink
{
public:
    // The sources whose data make up a scan set.
    struct Sources
    {
        QList<int> cameraNumbers;
        // Unit number × 10 + channel index, for every enabled channel.
        QList<int> pdKeys;
    };

    static constexpr int DefaultTimeout = 4000;
    // The scan count of prepare() for a stream, which accepts packets until it ends.
    static constexpr int UntilStopped = std::numeric_limits<int>::max();
    // How many scans of one camera a stream lets wait for the processor
    // (unless queueLimit() is set): a bound on its memory, well above what
    // a processor that keeps pace ever holds.
    static constexpr int StreamQueueLimit = 4096;
    // Status codes of the failures the processor records.

    TrevokDriverPacketProcessor();
    ~TrevokDriverPacketProcessor() override;

    TrevokDriverPacketProcessor(const TrevokDriverPacketProcessor&) = delete;
    TrevokDriverPacketProcessor& operator=(const TrevokDriverPacketProcessor&) = delete;

    // The collector that receives the run's failures; set once by the document.
    void setStatusSink(StatusCollector* statusSink);

    void addCalculation(const TrevokDriverCalculation& calculation);
    const std::vector<TrevokDriverCalculation>& getCalculations() const { return m_calculations; }
    void setDumpFile(int calculationIndex, const QString& fileName);

    // Once the devices are open: sets up every calculation.
    void bind(const TrevokDriverIProcessingContext& context);
    // Checks every calculation's camera data; the first failure wins.
    bool validate(const TrevokDriverIProcessingContext& context, QString& message);
    // Before every run: refreshes every calculation.
    void prepareCalculations(const TrevokDriverIProcessingContext& context);

    // Before any device of a run is started: clears the status collector,
    // makes one empty queue per source and starts accepting packets, up to
    // `scanCount` from each source.
    void prepare(const Sources& sources, int scanCount);

    // Producers: called from the cameras' and photodiode units' receive threads;
    // they never wait for the consumer. What comes while no run accepts
    // packets, or from a source that is not part of the run, is dropped.
    void deliverScan(int cameraNumber, ScanRecord& scan) override;
    void deliverScans(int cameraNumber, ScanRecord* scans, size_t count) override;
    void deliverPDSample(int pdKey, double value, quint8 flag) override;
    void deliverPDMeasurement(int pdKey, double value, quint8 flag, double measured) override;

    // Collects scanCount scan sets on the calling thread, stops accepting
    // packets and finishes the calculations.
    void run(int scanCount);

    // Collects scan sets on the calling thread until cancel(), an error or a
    // time-out ends the stream, and hands each to `queue` with every
    // calculation's per-scan result; the every-set policy's full queue ends
    // it too. The calculations' sums, kept scans and dump files are not
    // touched. Stops accepting packets before it returns.
    void runStream(TrevokDriverStreamQueue& queue);

    MeasurementStatus status() const;
    bool isRunning() const;

    // Any thread: ends the run in progress as soon as its thread sees it;
    // does nothing while no run is in progress.
    void cancel();
    // Scan sets the last run did not reach: 0 when it completed.
    int remaining() const { return m_remaining; }

    // Called with (scan sets done, scan sets asked) when a run starts and
    // after each batch; an empty listener costs nothing.
    using ProgressListener = std::function<void(int done, int asked)>;
    void setProgressListener(ProgressListener listener) { m_progressListener = std::move(listener); }

    // How many scans of one camera may wait before the run fails as unable to
    // keep up; 0: room for the whole run (queueLimit() unless set).
    void setQueueLimit(int limit) { m_queueLimit = limit; }

    // Longest wait for the next packet in milliseconds; -1 waits without limit.
    void setTimeout(int milliseconds);
    int timeout() const { return m_timeout; }

private:
    using Clock = std::chrono::steady_clock;

    struct CameraQueue
    {
        std::deque<ScanRecord> scans;
        std::vector<ScanRecord> spares; // storage of spent scans, for the camera's next ones
        int accepted = 0;               // scans taken in this run
    };
    struct PDQueue
    {
        std::deque<double> values;
        std::deque<quint8> flags;
        std::deque<double> measured;
        int accepted = 0; // samples taken in this run
    };

    enum class Wait
    {
        SetsAvailable,
        Ended,   // cancelled, or an error is recorded
        TimedOut // no packet for the time-out: the caller reports it
    };

    bool setAvailableLocked() const REQUIRES(m_mutex);
    // Moves every complete scan set out of the queues, in order.
    void takeSetsLocked(std::vector<ScanSet>& sets) REQUIRES(m_mutex);
    // Waits until a scan set is complete, an error is recorded or the
    // time-out passes.
    Wait waitForSets(TrevokLock& lock) REQUIRES(m_mutex);
    // False when a calculation failed on the set.
    bool processScanSet(ScanSet& scanSet) EXCLUDES(m_mutex);
    void wakeConsumer() EXCLUDES(m_mutex);
    void reportProgress() EXCLUDES(m_mutex);
    void endRun() EXCLUDES(m_mutex);

    // Guards the queues, the running flag and the consumer's waiting flag.
    // Held while the status collector is asked for errors; the collector
    // calls back (wakeConsumer) without its own lock.
    mutable TrevokMutex m_mutex;
    std::condition_variable m_setsAvailable;
    // What the processor takes in: nothing between runs (Closed), the
    // packets of its sources during a run (Open), nothing more once a cancel
    // came (Cancelled) or a camera's queue passed its bound (Overflowed);
    // the last two end the run at its next wait. Changed under m_mutex; read
    // without it between the scan sets of a batch.
    enum class Intake
    {
        Closed,
        Open,
        Cancelled,
        Overflowed
    };
    std::atomic<Intake> m_intake{Intake::Closed};
    bool m_consumerWaiting GUARDED_BY(m_mutex) = false;
    Clock::time_point m_lastArrival GUARDED_BY(m_mutex);
    int m_acceptedPerSource GUARDED_BY(m_mutex) = 0; // the run's scan count
    int m_runQueueLimit GUARDED_BY(m_mutex) = 0;     // this run's bound of a camera queue; 0: none
    std::map<int, CameraQueue> m_cameraQueues GUARDED_BY(m_mutex);
    std::map<int, PDQueue> m_pdQueues GUARDED_BY(m_mutex);

    // Consumer side, used only by the thread that runs the measurement.
    std::vector<TrevokDriverCalculation> m_calculations;
    std::vector<TrevokDriverReferencedResultSet> m_resultSets;
    std::vector<ScanSet> m_sets; // taken from the queues, being processed
    size_t m_setCount = 0;       // how many of m_sets the last take filled
    Sources m_sources;           // of the sets' entries
    int m_scanCount = 0;
    int m_remaining = 0;
    QString m_message;
    ProgressListener m_progressListener;

    // Set between runs, on the thread that runs them.
    StatusCollector* m_pStatusCollector = nullptr;
    int m_timeout = DefaultTimeout;
    int m_queueLimit = queueLimit();
};

#endif
