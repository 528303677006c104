// The meeting point of a measurement run. Camera threads hand in decoded
// scans and photodiode receive threads samples, one packet at a time through
// a one-packet mailbox; the thread that runs the measurement queues them per
// source and, whenever every source has an item queued, forms a scan set and
// passes it to every calculation in script order. It counts scan sets down
// to the requested number, ends the run on a time-out or on any error in the
// status collector, and finishes the calculations; stopping the devices is
// left to whoever started them.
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

#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class StatusCollector;
class TrevokDriverIProcessingContext;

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
    // Status codes of the failures the processor records.
    static constexpr int CalculationFailedCode = 3;
    static constexpr int TimeoutCode = 6;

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
    // makes one empty queue per source and starts accepting packets.
    void prepare(const Sources& sources);

    // Producers: called from camera threads and photodiode receive threads.
    // Blocks while the mailbox holds an earlier packet; a packet that comes
    // while no run is accepting packets is dropped at once.
    void deliverScan(int cameraNumber, ScanRecord scan) override;
    void deliverPDSample(int pdKey, double value, quint8 flag) override;

    // Collects scanCount scan sets on the calling thread, stops accepting
    // packets and finishes the calculations.
    void run(int scanCount);

    MeasurementStatus status() const;
    bool isRunning() const;

    // Longest wait for the next packet in milliseconds; -1 waits without limit.
    void setTimeout(int milliseconds);
    int timeout() const { return m_timeout; }

private:
    enum PacketKind { CameraScan = 0, PDSample = 1 };

    struct Packet
    {
        PacketKind kind = CameraScan;
        int cameraNumber = 0;
        ScanRecord scan;
        int pdKey = 0;
        double pdValue = 0.0;
        quint8 pdFlag = 0;
    };

    // Hands the next packet over to the consumer; false when the run was
    // ended or stopped accepting meanwhile.
    template <class Fill>
    void deliver(Fill fill);
    // Takes the packet from the mailbox; false on time-out or on an error in
    // the status collector.
    bool waitForPacket(Packet& packet);
    void queuePacket(Packet& packet);
    bool scanSetComplete() const;
    void processScanSet();
    void endRun();

    // The mailbox and the running flag, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_slotFree;
    std::condition_variable m_slotFilled;
    bool m_mailboxFull = false;
    bool m_running = false;
    Packet m_mailbox;

    // Consumer side, used only by the thread that runs the measurement.
    std::map<int, std::deque<ScanRecord>> m_cameraQueues;
    std::map<int, std::deque<double>> m_pdValueQueues;
    std::map<int, std::deque<quint8>> m_pdFlagQueues;
    std::vector<TrevokDriverCalculation> m_calculations;
    std::vector<TrevokDriverReferencedResultSet> m_resultSets;
    ScanSet m_scanSet;
    int m_scanCount = 0;
    int m_remaining = 0;
    QString m_message;

    StatusCollector* m_pStatusSink = nullptr;
    int m_timeout = DefaultTimeout;
};

#endif
