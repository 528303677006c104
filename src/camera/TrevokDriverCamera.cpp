#include "TrevokDriverCamera.h"
#include "StatusCode.h"

#include "BootloaderDeviceSearch.h"
#include "ScanRecord.h"
#include "StatusCollector.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverCameraCommand.h"
#include "TrevokDriverCameraDecompressDecoder.h"
#include "TrevokDriverCameraStraightDecoder.h"
#include "TrevokDriverCommRequest.h"
#include "TrevokDriverDelaySettings.h"
#include "TrevokDriverException.h"
#include "TrevokDriverLittleEndian.h"
#include "TrevokDriverIPreprocessor.h"
#include "TrevokDriverIScanSink.h"
#include "TrevokDriverISettingsMapper.h"
#include "TrevokDriverProcessSettings.h"
#include "TrevokDriverTestMode.h"
#include "TrevokDriverThreadName.h"
#include "TrevokLock.h"
#include "USBDevice.h"
#include "USBISocket.h"
#include "USBPacketProtocol.h"

#include <cstring>

namespace {

const int CommandSocket = USBDataLink::CommandSocket;
// Stream records carry no packet ID.
const int StreamPacketId = 0;
// Records are handed to the sink in batches of at most this many, each with
// one lock and one wake-up: at the end of every read, and part way through a
// long one so that processing overlaps it.
const size_t RecordsPerBatch = 32;

} // namespace

TrevokDriverCamera::TrevokDriverCamera(bool master, bool reverse, int binning, bool highGain)
    : m_master(master), m_reverse(reverse), m_binning(binning), m_highGain(highGain), m_link(m_driver, this)
{
    m_driver.setProtocol(std::make_shared<USBPacketProtocol>(), CommandSocket);
    m_driver.setDirectPacketHandler(this, CommandSocket);
}

TrevokDriverCamera::~TrevokDriverCamera()
{
    close();
}

void TrevokDriverCamera::addPreprocessor(const std::shared_ptr<TrevokDriverIPreprocessor>& preprocessor)
{
    m_preprocessors.push_back(preprocessor);
}

USBResult TrevokDriverCamera::connect()
{
    if (!m_serialNumber.isValid())
        return USBResult::failure(QStringLiteral("Invalid serial number specified for camera in script file."));
    const QString name = m_serialNumber.toText();
    if (!TrevokDriverCameraInfo::isCameraModel(m_serialNumber.modelPair()))
        return USBResult::failure(QStringLiteral("Camera %1 has an unsupported serial number.").arg(name));
    // The decoders and the calibration know binning 0, 1 and 2 only; refuse
    // any other value here, before a device is opened or a scan decoded.
    const USBResult binning = TrevokDriverCameraInfo::checkBinning(m_binning);
    if (!binning.isOk())
        return USBResult::failure(QStringLiteral("Camera %1: %2").arg(name, binning.text()));

    m_driver.protocol(CommandSocket)->setThreadName(QStringLiteral("trevok-c%1-cmd").arg(m_cameraNumber).toStdString());
    m_link.setThreadName(QStringLiteral("trevok-c%1-data").arg(m_cameraNumber).toStdString());
    BootloaderDeviceSearch::Found found;
    const USBResult opened = BootloaderDeviceSearch::open(
        m_driver, m_serialNumber, QStringLiteral("Camera %1").arg(name), BaudRate,
        [](const USBModelPair& model) { return TrevokDriverCameraInfo::isCameraModel(model); },
        [](const USBSerialNumber& reported, const USBFirmwareVersion& firmware) {
            if (TrevokDriverCameraInfo::isSupportedFirmware(reported.modelPair(), firmware.major))
                return QString();
            return QStringLiteral("Unsupported firmware version \"%1.%2\".").arg(firmware.major).arg(firmware.minor);
        },
        &found);
    if (!opened.isOk())
        return opened;
    // Device data: a block-transfer model needs a block interface for its
    // scans, and any other model must not sit behind one.
    const USBModelPair reportedModel = found.reported.modelPair();
    const bool readsInBlocks = m_link.readsInBlocks();
    if (readsInBlocks != TrevokDriverCameraInfo::usesBlockTransfer(reportedModel)) {
        m_driver.close();
        return USBResult::failure(
            readsInBlocks ? QStringLiteral("Camera %1: Its USB chip reads data in blocks, which this camera model "
                                           "does not send.")
                                .arg(name)
                          : QStringLiteral("Camera %1: The camera sends its data in blocks, but its USB chip has "
                                           "no interface for them.")
                                .arg(name));
    }

    m_link.open();
    TrevokLock lock(m_mutex);
    m_model = found.reported.modelPair();
    m_firmware = found.firmware;
    m_identity = found;
    m_sensorConfiguration = TrevokDriverSensorConfiguration();
    m_info = TrevokDriverCameraInfo(m_model, m_firmware, m_sensorConfiguration);
    m_calibration = TrevokDriverCalibration(m_info);
    if (m_info.compressed())
        m_decoder = std::make_shared<TrevokDriverCameraDecompressDecoder>(found.reported.numericId());
    else
        m_decoder = std::make_shared<TrevokDriverCameraStraightDecoder>();
    return USBResult();
}

void TrevokDriverCamera::configureBlockSize()
{
    const USBModelPair model = modelPair();
    const USBFirmwareVersion firmware = firmwareVersion();
    if (!TrevokDriverCameraInfo::usesBlockTransfer(model) || !m_driver.device())
        return;
    const int blockSize = TrevokDriverCameraInfo::blockSize(model, firmware);
    if (TrevokDriverCameraInfo::announcesBlockSize(model, firmware))
        post(std::make_shared<TrevokDriverCommRequest>(
            TrevokDriverCameraCommand::setBlockSize(model, firmware, static_cast<quint32>(blockSize))));
    // Connecting made sure that the data socket reads in blocks.
    m_link.setBlockSize(blockSize);
}

void TrevokDriverCamera::readSensorConfiguration()
{
    if (TrevokDriverCameraInfo::readsSensorConfiguration(modelPair()))
        postCommand(TrevokDriverCameraCommand::ReadSensorConfiguration);
}

void TrevokDriverCamera::readCalibration()
{
    if (!TrevokDriverCameraInfo::storesCalibrationInFlash(modelPair()))
        return;
    TREVOK_ASSERT(m_pStatusCollector);
    m_pStatusCollector->markPending(m_cameraNumber);
    {
        TrevokLock lock(m_mutex);
        m_flashBlock.start(TrevokDriverCalibration::StartPage,
                           TrevokDriverCalibration::blockSize(m_info.isValid() ? m_info.pixelCount() : 0));
        m_firstFlashPage = true;
        m_flashRequestIds.clear();
        m_flashPages.clear();
    }
    const USBModelPair model = modelPair();
    const USBFirmwareVersion firmware = firmwareVersion();
    post(std::make_shared<TrevokDriverCommRequest>(
        TrevokDriverCameraCommand::selectFlashPage(model, firmware, TrevokDriverCalibration::StartPage)));
    postCommand(TrevokDriverCameraCommand::ReadFlashPage);
}

void TrevokDriverCamera::sendTestMode(const TrevokDriverTestMode& testMode)
{
    const USBModelPair model = modelPair();
    if (!TrevokDriverCameraInfo::hasTestMode(model))
        return;
    post(std::make_shared<TrevokDriverCommRequest>(
        TrevokDriverCameraCommand::setTestMode(model, firmwareVersion(), testMode)));
}

void TrevokDriverCamera::startAcquisition(const TrevokDriverISettingsMapper& mapper, TrevokDriverIScanSink* sink)
{
    closeStream(true);
    {
        TrevokLock lock(m_mutex);
        m_backgroundRemaining = 0;
        m_runInfo = m_info;
        m_pSink = sink;
        m_runScanCount = std::max(0, mapper.scanCount());
        m_runRecords = 0;
        m_batchCount = 0;
        if (m_decoder)
            m_decoder->resetCounters();
    }
    startStream(mapper, StreamKind::Run);
}

void TrevokDriverCamera::startBackgroundCapture(const TrevokDriverISettingsMapper& mapper, int scanCount)
{
    TREVOK_ASSERT(m_pStatusCollector);
    closeStream(true);
    m_pStatusCollector->markPending(m_cameraNumber);
    {
        TrevokLock lock(m_mutex);
        m_runInfo = m_info;
        m_backgroundRemaining = scanCount;
        m_backgroundTarget = scanCount;
    }
    startStream(mapper, StreamKind::Background);
}

void TrevokDriverCamera::startStream(const TrevokDriverISettingsMapper& mapper, StreamKind kind)
{
    auto start = std::make_shared<TrevokDriverCommRequest>(modelPair(), firmwareVersion(),
                                                           TrevokDriverCameraCommand::StartMeasurement);
    // On a single interface the stream is open from here: the camera may
    // send records before it answers the start, and nothing of an earlier
    // stream is left (closeStream purged it). A data interface is read once
    // the camera has taken the start: the first block it asks for is then
    // this measurement's.
    if (m_link.sharesCommandInterface()) {
        {
            TrevokLock lock(m_mutex);
            openStream(kind);
        }
        startReader();
    } else {
        TrevokLock lock(m_mutex);
        m_pendingStart = PendingStart{start->id(), kind};
    }
    sendSettings(mapper);
    post(start);
}

bool TrevokDriverCamera::takeStartAnswer(int requestId, bool ok)
{
    TrevokLock lock(m_mutex);
    // Only the answer to the latest start opens the stream; an earlier start
    // still on its way (of an operation that failed meanwhile) opens nothing.
    if (requestId == 0 || requestId != m_pendingStart.requestId)
        return false;
    const StreamKind kind = m_pendingStart.kind;
    m_pendingStart = PendingStart();
    if (!ok)
        return false;
    // In the same hold as the pending start is taken: a closeStream either
    // cleared it before, or finds the stream opening and waits.
    openStream(kind);
    return true;
}

void TrevokDriverCamera::openStream(StreamKind kind)
{
    m_streamKind = kind;
    m_streamState.apply(StreamEvent::Open);
}

void TrevokDriverCamera::startReader()
{
    m_link.start();
    TrevokLock lock(m_mutex);
    // Records may have ended the stream meanwhile (a short background
    // complete, a failure); it stays closed then.
    if (m_streamState.is(StreamPhase::Opening))
        m_streamState.apply(StreamEvent::Started);
    m_streamChanged.notify_all();
}

void TrevokDriverCamera::closeStream(bool beforeStart)
{
    {
        TrevokLock lock(m_mutex);
        m_streamChanged.wait(lock.native(),
                             [this]() REQUIRES(m_mutex) { return !m_streamState.is(StreamPhase::Opening); });
        m_pendingStart = PendingStart();
        m_streamState.apply(StreamEvent::Stop);
    }
    // Without the camera mutex: the reader may be handing a record to the camera.
    m_link.stop(beforeStart ? USBDataLink::Leftovers::Purge : USBDataLink::Leftovers::Keep);
    TrevokLock lock(m_mutex);
    m_streamState.apply(StreamEvent::Stopped);
}

int TrevokDriverCamera::backgroundRemaining() const
{
    TrevokLock lock(m_mutex);
    return m_backgroundRemaining;
}

void TrevokDriverCamera::stopBackgroundCapture()
{
    {
        TrevokLock lock(m_mutex);
        m_backgroundRemaining = 0;
    }
    closeStream(false);
    if (m_driver.device()) {
        postCommand(TrevokDriverCameraCommand::StopMeasurement);
        m_driver.waitUntilIdle();
    }
    if (m_pStatusCollector)
        m_pStatusCollector->markDone(m_cameraNumber);
}

void TrevokDriverCamera::stopAcquisition(bool deviceFailed)
{
    const bool alternate = deviceFailed && info().alternateStop();
    closeStream(false);
    if (m_driver.device()) {
        postCommand(alternate ? TrevokDriverCameraCommand::StopMeasurementAlternate
                              : TrevokDriverCameraCommand::StopMeasurement);
        m_driver.waitUntilIdle();
        // After a failure the stop's answer may have been lost in the broken
        // stream, so nothing says the camera has stopped sending.
        if (deviceFailed && m_link.sharesCommandInterface())
            m_link.stop(USBDataLink::Leftovers::DrainThenPurge);
        else if (alternate)
            m_link.purge();
    }
}

bool TrevokDriverCamera::isIdle() const
{
    const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket);
    return !commands || commands->isIdle();
}

void TrevokDriverCamera::waitUntilIdle()
{
    if (const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket))
        commands->waitUntilIdle();
}

void TrevokDriverCamera::close()
{
    {
        // Whatever the readers still hand over until they stop goes nowhere.
        TrevokLock lock(m_mutex);
        m_streamState.end();
    }
    m_driver.close();
    m_link.close();
}

USBModelPair TrevokDriverCamera::modelPair() const
{
    TrevokLock lock(m_mutex);
    return m_model;
}

USBFirmwareVersion TrevokDriverCamera::firmwareVersion() const
{
    TrevokLock lock(m_mutex);
    return m_firmware;
}

BootloaderDeviceSearch::Found TrevokDriverCamera::identity() const
{
    TrevokLock lock(m_mutex);
    return m_identity;
}

TrevokDriverCameraInfo TrevokDriverCamera::info() const
{
    TrevokLock lock(m_mutex);
    return m_info;
}

TrevokDriverSensorConfiguration TrevokDriverCamera::sensorConfiguration() const
{
    TrevokLock lock(m_mutex);
    return m_sensorConfiguration;
}

TrevokDriverCalibration TrevokDriverCamera::calibration() const
{
    TrevokLock lock(m_mutex);
    return m_calibration;
}

int TrevokDriverCamera::pixelCount() const
{
    TrevokLock lock(m_mutex);
    return m_info.isValid() && TrevokDriverCameraInfo::isSupportedBinning(m_binning) ? m_info.pixelCount(m_binning)
                                                                                     : 0;
}

std::uint64_t TrevokDriverCamera::transferredBytes() const
{
    TrevokLock lock(m_mutex);
    return m_decoder ? m_decoder->transferredBytes() : 0;
}

std::uint64_t TrevokDriverCamera::uncompressedBytes() const
{
    TrevokLock lock(m_mutex);
    return m_decoder ? m_decoder->uncompressedBytes() : 0;
}

TrevokDriverResult::Values TrevokDriverCamera::backgroundData() const
{
    TrevokLock lock(m_mutex);
    return m_backgroundData;
}

void TrevokDriverCamera::clearBackground()
{
    TrevokLock lock(m_mutex);
    m_backgroundData.clear();
}

void TrevokDriverCamera::requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result)
{
    if (takeStartAnswer(entry.requestId, result.isOk()))
        startReader();
    TrevokLock lock(m_mutex);
    if (!result.isOk()) {
        reportFailure(result.text(), StatusCode::CommandFailed);
        if (m_pStatusCollector)
            m_pStatusCollector->markDone(m_cameraNumber);
        return;
    }
    const auto* request = dynamic_cast<const TrevokDriverCommRequest*>(entry.request.get());
    if (!request)
        return;
    if (request->isCommand(TrevokDriverCameraCommand::ReadSensorConfiguration)) {
        TrevokDriverSensorConfiguration configuration = m_sensorConfiguration;
        const USBResult parsed =
            TrevokDriverSensorConfiguration::fromBlock(request->receivedData(), m_model, m_firmware, &configuration);
        if (!parsed.isOk()) {
            reportFailure(parsed.text(), StatusCode::CommandFailed);
            return;
        }
        m_sensorConfiguration = configuration;
        rebuildInfo();
    } else if (request->isCommand(TrevokDriverCameraCommand::ReadFlashPage)) {
        handleFlashPage(*request, entry.requestId);
    }
}

void TrevokDriverCamera::handleFlashPage(const TrevokDriverCommRequest& request, int requestId)
{
    TrevokDriverFlashPage page;
    const USBResult parsed = TrevokDriverFlashPage::fromAnswer(request.receivedData(), &page);
    if (!parsed.isOk()) {
        reportFailure(parsed.text(), StatusCode::CommandFailed);
        m_firstFlashPage = false;
        m_flashRequestIds.clear();
        if (m_pStatusCollector)
            m_pStatusCollector->markDone(m_cameraNumber);
        return;
    }

    if (m_firstFlashPage) {
        m_firstFlashPage = false;
        const QList<quint16> further = m_flashBlock.readFirstPage(page);
        if (further.isEmpty()) {
            // No block, or one whose data fit its first page: no calibration
            // is that small, so the camera keeps the one it has.
            if (m_pStatusCollector)
                m_pStatusCollector->markDone(m_cameraNumber);
            return;
        }
        // Queued from the command protocol's own thread: the requests run
        // after this handler returns, in order.
        const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket);
        for (quint16 number : further) {
            commands->postRequest(std::make_shared<TrevokDriverCommRequest>(
                                      TrevokDriverCameraCommand::selectFlashPage(m_model, m_firmware, number)),
                                  nullptr);
            auto read = std::make_shared<TrevokDriverCommRequest>(m_model, m_firmware,
                                                                  TrevokDriverCameraCommand::ReadFlashPage);
            m_flashRequestIds.insert(read->id());
            commands->postRequest(read, nullptr);
        }
        return;
    }

    // An answer nobody asked for cannot come from this camera's own requests.
    TREVOK_ASSERT(m_flashRequestIds.contains(requestId));
    if (!m_flashRequestIds.remove(requestId))
        return;
    m_flashPages.append(page);
    if (!m_flashRequestIds.isEmpty())
        return;
    m_flashBlock.readFurtherPages(m_flashPages);
    m_flashPages.clear();
    if (m_flashBlock.isValid())
        m_calibration.load(m_flashBlock);
    if (m_pStatusCollector)
        m_pStatusCollector->markDone(m_cameraNumber);
}

void TrevokDriverCamera::rebuildInfo()
{
    m_info = TrevokDriverCameraInfo(m_model, m_firmware, m_sensorConfiguration);
    m_calibration = TrevokDriverCalibration(m_info);
}

void TrevokDriverCamera::communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver)
{
    Q_UNUSED(errorReceiver);
    TrevokLock lock(m_mutex);
    // The scans that came before the failure still make their sets.
    handOverBatch();
    m_streamState.end();
    if (m_pStatusCollector) {
        // The stream is out of step: the end of the run stops the camera
        // with the alternate stop where it has one.
        m_pStatusCollector->addDeviceFailure(result.text(), StatusCode::CommunicationError);
        m_pStatusCollector->markDone(m_cameraNumber);
    }
}

bool TrevokDriverCamera::acceptsPacket(int packetId)
{
    return packetId == StreamPacketId;
}

void TrevokDriverCamera::packetReceived(int packetId, const char* payload, int size)
{
    Q_UNUSED(packetId);
    TrevokLock lock(m_mutex);
    if (!m_streamState.takesRecords())
        return;
    // The payload is the receive buffer's, valid during this call: it is
    // decoded where it lies.
    const QByteArray record = QByteArray::fromRawData(payload, size);
    if (m_streamKind == StreamKind::Background)
        addBackgroundRecord(record);
    else
        addRunRecord(record);
}

void TrevokDriverCamera::packetsHandedOver()
{
    TrevokLock lock(m_mutex);
    handOverBatch();
}

void TrevokDriverCamera::handOverBatch()
{
    const size_t count = m_batchCount;
    m_batchCount = 0;
    // Once the stream has left Opening and Streaming no scan reaches the sink.
    if (count == 0 || !m_pSink || !m_streamState.takesRecords())
        return;
    m_pSink->deliverScans(m_cameraNumber, m_batch.data(), count);
}

void TrevokDriverCamera::addRunRecord(const QByteArray& record)
{
    // Records beyond the run's scan count are of no scan set; a count of
    // 0 streams until stopped.
    if (m_runScanCount > 0 && m_runRecords >= m_runScanCount)
        return;
    ++m_runRecords;
    ++m_processedScanCount;
    try {
        // The counter and status byte are header fields: a record too
        // short to hold its header is malformed.
        if (record.size() < m_runInfo.headerLength())
            throw TrevokDriverException(
                QStringLiteral("Scan record of %1 bytes is shorter than its header.").arg(record.size()),
                StatusCode::StreamDecodingFailed);
        if (m_batch.size() < RecordsPerBatch)
            m_batch.resize(RecordsPerBatch);
        ScanRecord& scan = m_batch[m_batchCount];
        scan.counter = static_cast<int>(TrevokDriverLittleEndian::read(record, 0, 4));
        scan.gateFlag = m_runInfo.longHeader() ? static_cast<quint8>(record.at(4)) : 0;
        if (m_preprocessors.empty()) {
            m_decoder->decodeCounts(record, m_runInfo, m_binning, m_reverse, scan.counts);
            scan.holds = ScanRecord::Holds::Counts;
        } else {
            decodeRecord(record, scan.scan);
            scan.holds = ScanRecord::Holds::Scan;
        }
    } catch (const TrevokDriverException& e) {
        // The scans before the malformed record still make their sets.
        handOverBatch();
        if (m_pStatusCollector)
            m_pStatusCollector->addDeviceFailure(e);
        m_streamState.end();
        return;
    }
    if (++m_batchCount == RecordsPerBatch)
        handOverBatch();
}

void TrevokDriverCamera::addBackgroundRecord(const QByteArray& record)
{
    try {
        decodeRecord(record, m_backgroundScan);
    } catch (const TrevokDriverException& e) {
        if (m_pStatusCollector) {
            m_pStatusCollector->addDeviceFailure(e);
            m_pStatusCollector->markDone(m_cameraNumber);
        }
        m_backgroundRemaining = 0;
        m_streamState.end();
        return;
    }
    if (m_backgroundRemaining == m_backgroundTarget)
        m_backgroundSum.assignZeros(m_backgroundScan.count());
    m_backgroundSum.add(m_backgroundScan);
    if (--m_backgroundRemaining > 0) {
        if (m_pStatusCollector)
            m_pStatusCollector->noteProgress();
        return;
    }
    m_streamState.end();
    m_backgroundSum.divide(static_cast<double>(m_backgroundTarget));
    m_backgroundData = m_backgroundSum.values();
    if (m_pStatusCollector)
        m_pStatusCollector->markDone(m_cameraNumber);
}

void TrevokDriverCamera::decodeRecord(const QByteArray& record, TrevokDriverResult& scan)
{
    m_decoder->decode(record, m_runInfo, m_binning, m_reverse, scan);
    for (const std::shared_ptr<TrevokDriverIPreprocessor>& preprocessor : m_preprocessors)
        preprocessor->process(scan);
}

void TrevokDriverCamera::post(const std::shared_ptr<TrevokDriverCommRequest>& request)
{
    m_driver.postRequest(request, nullptr, CommandSocket);
}

void TrevokDriverCamera::postCommand(int action)
{
    post(std::make_shared<TrevokDriverCommRequest>(modelPair(), firmwareVersion(), action));
}

void TrevokDriverCamera::sendSettings(const TrevokDriverISettingsMapper& mapper)
{
    const USBModelPair model = modelPair();
    const USBFirmwareVersion firmware = firmwareVersion();
    std::unique_ptr<TrevokDriverProcessSettings> processSettings = mapper.processSettings(*this);
    post(std::make_shared<TrevokDriverCommRequest>(
        TrevokDriverCameraCommand::setProcessSettings(model, firmware, *processSettings)));
    std::unique_ptr<TrevokDriverDelaySettings> delaySettings = mapper.delaySettings();
    post(std::make_shared<TrevokDriverCommRequest>(
        TrevokDriverCameraCommand::setDelaySettings(model, firmware, *delaySettings)));
}

void TrevokDriverCamera::reportFailure(const QString& message, int code)
{
    if (m_pStatusCollector)
        m_pStatusCollector->add(message, code);
}
