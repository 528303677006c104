// One line-scan camera of the script. It finds and opens its USB device by
// serial number, checks identity and firmware, learns what its model can do,
// sends settings and start and stop commands, and during a measurement
// decodes each scan record where the receive thread read it, runs its
// preprocessors and hands the scan to the run's scan sink. It also averages scans into
// its background data and reads its sensor configuration and calibration.
//
// Commands are queued on the command protocol; their outcomes arrive on the
// protocol's receive thread through requestFinished. Scan records arrive on
// the data protocol's receive thread through packetReceived (on the command
// protocol's, for a chip with a single interface).
//
// The camera decides when a stream starts and stops; its data link
// (USBDataLink) knows how, for either wiring. Nothing the camera sent
// before a run's start (the rest of a failed or abandoned run) reaches the
// run: before the start the link stops reading the interface that carries
// the records, between packets, and purges it.
// On a single interface the stream then opens as the start is posted, so
// records that come before the start's answer count too. A separate data
// interface is read once the start is answered, asking for one block at a
// time from then on; the camera's earlier block requests may still grant
// blocks, and any block it sends after the start is this measurement's.
#ifndef TREVOKDRIVERCAMERA_H
#define TREVOKDRIVERCAMERA_H

#include "BootloaderDeviceSearch.h"
#include "ScanRecord.h"
#include "TrevokDriverCalibration.h"
#include "TrevokDriverCameraIDecoder.h"
#include "TrevokDriverCameraInfo.h"
#include "TrevokDriverCameraStreamState.h"
#include "TrevokDriverFlashDataBlock.h"
#include "TrevokDriverFlashPage.h"
#include "TrevokDriverResult.h"
#include "TrevokDriverSensorConfiguration.h"
#include "TrevokMutex.h"
#include "USBDataLink.h"
#include "USBDriver.h"
#include "USBIProtocol.h"
#include "USBSerialNumber.h"

#include <QByteArray>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <vector>

class StatusCollector;
class TrevokDriverCommRequest;
class TrevokDriverIPreprocessor;
class TrevokDriverIScanSink;
class TrevokDriverISettingsMapper;
class TrevokDriverTestMode;

class TrevokDriverCamera : public USBIProtocol::IDirectPacketHandler
{
public:
    static constexpr int BaudRate = 500000;

    TrevokDriverCamera(bool master, bool reverse, int binning, bool highGain);
    ~TrevokDriverCamera() override;

    TrevokDriverCamera(const TrevokDriverCamera&) = delete;
    TrevokDriverCamera& operator=(const TrevokDriverCamera&) = delete;

    // Identity, from the script.
    void setSerialNumber(const USBSerialNumber& serialNumber) { m_serialNumber = serialNumber; }
    const USBSerialNumber& serialNumber() const { return m_serialNumber; }
    void setCameraNumber(int number) { m_cameraNumber = number; }
    int cameraNumber() const { return m_cameraNumber; }
    bool isMaster() const { return m_master; }
    bool reverse() const { return m_reverse; }
    int binning() const { return m_binning; }
    bool highGain() const { return m_highGain; }

    void setStatusCollector(StatusCollector* statusCollector) { m_pStatusCollector = statusCollector; }
    void addPreprocessor(const std::shared_ptr<TrevokDriverIPreprocessor>& preprocessor);
    const std::vector<std::shared_ptr<TrevokDriverIPreprocessor>>& preprocessors() const { return m_preprocessors; }

    // Finds, opens and identifies the device; success leaves it open.
    USBResult connect();
    // Announces the block size to the camera and gives it to the data socket,
    // for the models that use block transfer.
    void configureBlockSize();
    // For the models that report one; the others keep the defaults.
    void readSensorConfiguration();
    // For the models that keep calibration in flash; marks the camera pending.
    void readCalibration();
    void sendTestMode(const TrevokDriverTestMode& testMode);
    // The receive thread hands every decoded, preprocessed scan to `sink`.
    void startAcquisition(const TrevokDriverISettingsMapper& mapper, TrevokDriverIScanSink* sink);
    void startBackgroundCapture(const TrevokDriverISettingsMapper& mapper, int scanCount);
    // Scans the running background capture still waits for; 0 when none runs.
    int backgroundRemaining() const;
    // Ends a background capture that failed or no longer receives scans:
    // closes the stream, stops the camera and reports it no longer pending;
    // its background stays as it was.
    void stopBackgroundCapture();
    // deviceFailed: the run ended on a device failure; cameras with the
    // alternate stop then use it. The stream is closed at once: whatever
    // the camera still sends is dropped.
    void stopAcquisition(bool deviceFailed);
    // No command in progress.
    bool isIdle() const;
    void waitUntilIdle();
    void close();

    // What the camera is and can do (valid once connected).
    USBModelPair modelPair() const;
    USBFirmwareVersion firmwareVersion() const;
    // The device as opened: the serial number it reported (a wildcard of the
    // script resolved), its firmware and its chip.
    BootloaderDeviceSearch::Found identity() const;
    TrevokDriverCameraInfo info() const;
    TrevokDriverSensorConfiguration sensorConfiguration() const;
    TrevokDriverCalibration calibration() const;
    // Pixels of a scan after the camera's binning.
    int pixelCount() const;
    std::uint64_t transferredBytes() const;
    std::uint64_t uncompressedBytes() const;
    bool hasProcessedScans() const { return m_processedScanCount.load() > 0; }
    std::uint64_t processedScanCount() const { return m_processedScanCount.load(); }

    // The averaged background scans; empty until a capture completed.
    TrevokDriverResult::Values backgroundData() const;
    void clearBackground();

    // Protocol handlers (receive threads).
    void requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result) override;
    void communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver) override;
    void packetReceived(int packetId, const char* payload, int size) override;
    void packetsHandedOver() override;
    bool acceptsPacket(int packetId) override;

private:
    using StreamPhase = TrevokDriverCameraStreamState::Phase;
    using StreamEvent = TrevokDriverCameraStreamState::Event;

    // Where the scan records of an open stream go.
    enum class StreamKind
    {
        Run,       // decoded and handed to the run's sink
        Background // averaged into the background data
    };

    // Decodes and preprocesses one record; raises TrevokDriverException.
    void decodeRecord(const QByteArray& record, TrevokDriverResult& scan) REQUIRES(m_mutex);
    void post(const std::shared_ptr<TrevokDriverCommRequest>& request);
    void postCommand(int action);
    void sendSettings(const TrevokDriverISettingsMapper& mapper);
    void reportFailure(const QString& message, int code);
    // Closes the stream and stops reading it; before a start, also purges
    // the interface so that its next packet begins on a packet boundary.
    void closeStream(bool beforeStart) EXCLUDES(m_mutex);
    // Settings and start; the stream opens as `kind` once this start (and
    // no earlier one still on its way) is acknowledged, or at once on a
    // single interface.
    void startStream(const TrevokDriverISettingsMapper& mapper, StreamKind kind) EXCLUDES(m_mutex);
    // Whether `requestId` answers the pending start and opens the stream;
    // an answer that failed forgets the start.
    bool takeStartAnswer(int requestId, bool ok) EXCLUDES(m_mutex);
    // The stream opens as `kind`: its records are taken from here.
    void openStream(StreamKind kind) REQUIRES(m_mutex);
    // Starts the reader of an opening stream without the camera mutex: a
    // closeStream meanwhile waits until it runs, so that no stop of the
    // reader comes before its start.
    void startReader() EXCLUDES(m_mutex);
    void addBackgroundRecord(const QByteArray& record) REQUIRES(m_mutex);
    void addRunRecord(const QByteArray& record) REQUIRES(m_mutex);
    // Hands the decoded records to the sink while the stream takes records.
    void handOverBatch() REQUIRES(m_mutex);
    void handleFlashPage(const TrevokDriverCommRequest& request, int requestId) REQUIRES(m_mutex);
    void rebuildInfo() REQUIRES(m_mutex);

    // Identity.
    USBSerialNumber m_serialNumber;
    int m_cameraNumber = 0;
    const bool m_master;
    const bool m_reverse;
    const int m_binning;
    const bool m_highGain;

    USBDriver m_driver;
    USBDataLink m_link; // over m_driver's data interface (or its command interface)
    StatusCollector* m_pStatusCollector = nullptr;
    std::vector<std::shared_ptr<TrevokDriverIPreprocessor>> m_preprocessors;
    // Set by connect(), before any of the camera's threads use it. Its byte
    // counters are the receive thread's: read them once the stream has closed.
    std::shared_ptr<TrevokDriverCameraIDecoder> m_decoder;

    // The camera mutex: device knowledge, the stream, the run's records,
    // background and flash state. The status collector, the run's sink and
    // the command protocol's queue may be called with it held.
    mutable TrevokMutex m_mutex;
    USBModelPair m_model GUARDED_BY(m_mutex);
    USBFirmwareVersion m_firmware GUARDED_BY(m_mutex);
    BootloaderDeviceSearch::Found m_identity GUARDED_BY(m_mutex);
    TrevokDriverSensorConfiguration m_sensorConfiguration GUARDED_BY(m_mutex);
    TrevokDriverCameraInfo m_info GUARDED_BY(m_mutex);
    TrevokDriverCalibration m_calibration GUARDED_BY(m_mutex);
    TrevokDriverCameraStreamState m_streamState GUARDED_BY(m_mutex);
    StreamKind m_streamKind GUARDED_BY(m_mutex) = StreamKind::Run; // of an open stream
    // The stream left Opening.
    std::condition_variable m_streamChanged;
    // The start whose acknowledgement opens the stream (request ID 0: none).
    struct PendingStart
    {
        int requestId = 0;
        StreamKind kind = StreamKind::Run;
    } m_pendingStart GUARDED_BY(m_mutex);
    int m_backgroundRemaining GUARDED_BY(m_mutex) = 0;
    int m_backgroundTarget GUARDED_BY(m_mutex) = 0;
    TrevokDriverResult m_backgroundSum GUARDED_BY(m_mutex);
    TrevokDriverResult m_backgroundScan GUARDED_BY(m_mutex);
    TrevokDriverResult::Values m_backgroundData GUARDED_BY(m_mutex);
    TrevokDriverFlashDataBlock m_flashBlock GUARDED_BY(m_mutex);
    bool m_firstFlashPage GUARDED_BY(m_mutex) = false;
    QSet<int> m_flashRequestIds GUARDED_BY(m_mutex);
    QList<TrevokDriverFlashPage> m_flashPages GUARDED_BY(m_mutex);

    // The run's records: how many it can use (0: until stopped), how many
    // came, and the batch they are decoded into until it is handed to the
    // sink, which swaps each scan's storage for that of a spent one.
    int m_runScanCount GUARDED_BY(m_mutex) = 0;
    int m_runRecords GUARDED_BY(m_mutex) = 0;
    std::vector<ScanRecord> m_batch GUARDED_BY(m_mutex);
    size_t m_batchCount GUARDED_BY(m_mutex) = 0;
    // Set before a stream opens and used by the receive thread while it
    // takes records (m_pSink and m_runInfo; m_runInfo also for a background).
    TrevokDriverIScanSink* m_pSink = nullptr;
    TrevokDriverCameraInfo m_runInfo;
    std::atomic<std::uint64_t> m_processedScanCount{0};
};

#endif
