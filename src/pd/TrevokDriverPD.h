// One photodiode unit of the script. It finds and opens its USB device by
// serial number, downloads its settings and starts it before a run, turns
// the unit's sample packets into group-averaged channel values with a
// synchronisation flag, and hands one sample per group and enabled channel
// to the run's scan sink.
//
// Commands are queued on the unit's protocol; their outcomes and the sample
// packets arrive on the protocol's receive thread.
#ifndef TREVOKDRIVERPD_H
#define TREVOKDRIVERPD_H

#include "BootloaderDeviceSearch.h"
#include "TrevokMutex.h"
#include "USBDataLink.h"
#include "USBDriver.h"
#include "USBIProtocol.h"
#include "USBSerialNumber.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <memory>

class StatusCollector;
class TrevokDriverIScanSink;
class TrevokPDDriverCommRequest;
class TrevokPDDriverProcessSettings;

class TrevokDriverPD : public USBIProtocol::IDirectPacketHandler
{
public:
    static constexpr int BaudRate = 500000;
    // The model pair of the photodiode unit, (6, 1): the only one the unit look-up accepts.
    static bool isUnitModel(const USBModelPair& model) { return model == USBModelPair{6, 1}; }
    static constexpr int DefaultWindow = 10;
    static constexpr double TimeFactor = 0.25;
    // Status codes of the failures the unit reports.
    // Flag bits of a sample packet.
    static constexpr quint8 IgnoreFlag = 0x80;
    static constexpr quint8 Channel1Flag = 0x02;
    static constexpr quint8 Channel2Flag = 0x01;

    // Channel indices: 0 for channel 1, 1 for channel 2.
    TrevokDriverPD(const QSet<int>& enabledChannels, const QSet<int>& highGainChannels);
    ~TrevokDriverPD() override;

    TrevokDriverPD(const TrevokDriverPD&) = delete;
    TrevokDriverPD& operator=(const TrevokDriverPD&) = delete;

    // Identity and options, from the script.
    void setSerialNumber(const USBSerialNumber& serialNumber) { m_serialNumber = serialNumber; }
    const USBSerialNumber& serialNumber() const { return m_serialNumber; }
    void setPDNumber(int number) { m_pdNumber = number; }
    int pdNumber() const { return m_pdNumber; }
    void setTriggerLevel(double millivolts);
    bool hasTriggerLevel() const { return m_hasTriggerLevel; }
    double triggerLevel() const { return m_triggerLevel; }
    void setWindow(int window) { m_window = window; }
    int window() const { return m_window; }
    const QSet<int>& enabledChannels() const { return m_enabledChannels; }
    const QSet<int>& highGainChannels() const { return m_highGainChannels; }

    void setStatusCollector(StatusCollector* statusCollector) { m_pStatusCollector = statusCollector; }

    // Finds, opens and identifies the device; success leaves it open with
    // its receive thread running.
    USBResult open();
    // The device as opened: the serial number it reported (a wildcard of the
    // script resolved), its firmware and its chip. Host thread only.
    const BootloaderDeviceSearch::Found& identity() const { return m_identity; }
    // Queues the unit's settings and its start for a run of `scanCount`
    // scans; `sink` receives the samples, in groups of 2^hardwareAveraging
    // packets (0 to 15) to match the cameras' scans. The run's values end
    // with its scan count. Call once the sink accepts a run's data.
    void prepare(const TrevokPDDriverProcessSettings& documentSettings, int hardwareAveraging, int scanCount,
                 TrevokDriverIScanSink* sink);
    // The request ID of the run's start while its answer is awaited; 0 when none is.
    int pendingStartRequestId() const;
    // Queues the stop; packets that still come are dropped.
    void stop();
    // No command in progress.
    bool isIdle() const;
    void waitUntilIdle();
    void close();

    // The run's results per channel index (0 or 1).
    double reference(int channelIndex) const;
    QList<double> values(int channelIndex) const;
    QList<double> timeStamps() const;

    // The photodiode key of a channel index of this unit.
    int key(int channelIndex) const { return m_pdNumber * 10 + channelIndex; }

    // Protocol handlers (receive thread).
    void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override;
    void communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver) override;
    void packetReceived(int packetId, const char* payload, int size) override;
    bool acceptsPacket(int packetId) override;

private:
    struct Delivery
    {
        int key;
        quint8 flag;
        double measured; // the group's value (0 when not synchronised)
    };

    void post(const std::shared_ptr<TrevokPDDriverCommRequest>& request);
    void reportFailure(const QString& message, int code);
    // Mutex held. Accumulates one decoded packet; fills the deliveries of a
    // completed group.
    void accumulate(const QByteArray& payload, QList<Delivery>& deliveries) REQUIRES(m_mutex);
    // A finished group's value of a channel: 0 when it was not synchronised.
    double groupValue(int channel) const REQUIRES(m_mutex);
    // Appends a finished group's value to the run's list and takes the first
    // synchronised one as reference.
    void recordValue(int channel, double value) REQUIRES(m_mutex);

    // Identity and options.
    USBSerialNumber m_serialNumber;
    int m_pdNumber = 0;
    double m_triggerLevel = 0.0;
    bool m_hasTriggerLevel = false;
    int m_window = DefaultWindow;
    const QSet<int> m_enabledChannels;
    const QSet<int> m_highGainChannels;
    // Set by open(), on the host's thread.
    BootloaderDeviceSearch::Found m_identity;

    // Guards the run state below: the receive thread writes it while the
    // host's thread prepares runs and reads results. The status collector
    // may be called with it held; the sink and the protocol never are.
    mutable TrevokMutex m_mutex;
    bool m_running GUARDED_BY(m_mutex) = false;
    // The run's start while its answer is awaited (0: none).
    int m_startRequestId GUARDED_BY(m_mutex) = 0;
    double m_reference[2] GUARDED_BY(m_mutex) = {0.0, 0.0};
    QList<double> m_timeStamps GUARDED_BY(m_mutex);
    QList<double> m_values[2] GUARDED_BY(m_mutex);
    bool m_sampleActive[2] GUARDED_BY(m_mutex) = {false, false};
    int m_groupSize GUARDED_BY(m_mutex) = 1;
    int m_groupCounter GUARDED_BY(m_mutex) = 0;
    int m_runScanCount GUARDED_BY(m_mutex) = 0; // groups the run takes
    int m_groupsTaken GUARDED_BY(m_mutex) = 0;
    double m_scaling GUARDED_BY(m_mutex) = 1.0;
    double m_sum[2] GUARDED_BY(m_mutex) = {0.0, 0.0};
    bool m_synchronised[2] GUARDED_BY(m_mutex) = {true, true};
    bool m_referencePending[2] GUARDED_BY(m_mutex) = {true, true};
    TrevokDriverIScanSink* m_pSink GUARDED_BY(m_mutex) = nullptr;

    StatusCollector* m_pStatusCollector = nullptr;
    // Declared last: closing it ends the receive thread before the state goes.
    USBDriver m_driver;
    // The unit sends its samples on its command interface; the link stops
    // and purges that interface before a start.
    USBDataLink m_link{m_driver, this, USBDataLink::Wiring::CommandInterface};
};

#endif
