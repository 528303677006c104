#include "TrevokDriverPD.h"
#include "StatusCode.h"

#include "BootloaderDeviceSearch.h"
#include "StatusCollector.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverIScanSink.h"
#include "TrevokDriverLittleEndian.h"
#include "TrevokLock.h"
#include "TrevokPDDriverCommRequest.h"
#include "TrevokPDDriverProcessSettings.h"
#include "TrevokPDDriverTriggerLevelSettings.h"
#include "USBDevice.h"
#include "USBISocket.h"
#include "USBPacketProtocol.h"

namespace {

const int CommandSocket = 0;
// Sample packets arrive unsolicited, without a packet ID.
const int SamplePacketId = 0;
const int RateDuringRun = 1000000;
const int LargestAveragingExponent = 15;

} // namespace

TrevokDriverPD::TrevokDriverPD(const QSet<int>& enabledChannels, const QSet<int>& highGainChannels)
    : m_enabledChannels(enabledChannels), m_highGainChannels(highGainChannels)
{
    m_driver.setProtocol(std::make_shared<USBPacketProtocol>(), CommandSocket);
    m_driver.setDirectPacketHandler(this, CommandSocket);
}

TrevokDriverPD::~TrevokDriverPD()
{
    close();
}

void TrevokDriverPD::setTriggerLevel(double millivolts)
{
    m_triggerLevel = millivolts;
    m_hasTriggerLevel = true;
}

USBResult TrevokDriverPD::open()
{
    if (!m_serialNumber.isValid())
        return USBResult::failure(QStringLiteral("Invalid serial number specified for PD in script file."));
    const QString name = m_serialNumber.toText();

    m_driver.protocol(CommandSocket)->setThreadName(QStringLiteral("trevok-pd%1").arg(m_pdNumber).toStdString());
    const USBResult opened = BootloaderDeviceSearch::open(
        m_driver, m_serialNumber, QStringLiteral("PD %1").arg(name), BaudRate,
        [](const USBModelPair& model) { return isUnitModel(model); }, nullptr, &m_identity);
    if (!opened.isOk())
        return opened;
    m_link.open();
    m_driver.start();
    return USBResult();
}

void TrevokDriverPD::prepare(const TrevokPDDriverProcessSettings& documentSettings, int hardwareAveraging,
                             int scanCount, TrevokDriverIScanSink* sink)
{
    TrevokPDDriverProcessSettings settings = documentSettings;
    settings.set(TrevokPDDriverProcessSettings::Option1, false);
    settings.set(TrevokPDDriverProcessSettings::Option2, false);
    settings.set(TrevokPDDriverProcessSettings::Active, true);
    settings.set(TrevokPDDriverProcessSettings::Channel1Enabled, m_enabledChannels.contains(0));
    settings.set(TrevokPDDriverProcessSettings::Channel2Enabled, m_enabledChannels.contains(1));
    settings.set(TrevokPDDriverProcessSettings::Channel1HighGain, m_highGainChannels.contains(0));
    settings.set(TrevokPDDriverProcessSettings::Channel2HighGain, m_highGainChannels.contains(1));
    settings.set(TrevokPDDriverProcessSettings::Rate, RateDuringRun);
    settings.set(TrevokPDDriverProcessSettings::Window, m_window);

    // The unit averages in groups as the cameras do; an exponent outside
    // 0..15 is held to that range rather than shifting out of an int.
    const int exponent = std::max(0, std::min(LargestAveragingExponent, hardwareAveraging));
    const int groupSize = 1 << exponent;

    {
        TrevokLock lock(m_mutex);
        m_pSink = sink;
        // A stream (scan count 0) leaves the last run's values, reference
        // and time stamps as they were: it hands its samples to the sink alone.
        const bool bounded = scanCount > 0;
        if (bounded)
            m_timeStamps.clear();
        m_sampleActive[0] = settings.readBool(TrevokPDDriverProcessSettings::Channel1Enabled);
        m_sampleActive[1] = settings.readBool(TrevokPDDriverProcessSettings::Channel2Enabled);
        m_groupSize = groupSize;
        m_scaling = settings.scalingPrefactor() / groupSize;
        m_groupCounter = 0;
        m_runScanCount = std::max(0, scanCount);
        m_groupsTaken = 0;
        for (int channel = 0; channel < 2; ++channel) {
            m_sum[channel] = 0.0;
            m_synchronised[channel] = true;
            if (bounded) {
                m_referencePending[channel] = true;
                m_reference[channel] = 0.0;
                m_values[channel].clear();
            }
        }
        m_running = false;
    }

    // Nothing of an earlier run's stream is left, not even a broken packet;
    // the next request posted starts the reader again.
    m_link.stop(USBDataLink::Leftovers::Purge);
    if (m_hasTriggerLevel) {
        TrevokPDDriverTriggerLevelSettings trigger;
        trigger.set(TrevokPDDriverTriggerLevelSettings::FirstThreshold, m_triggerLevel);
        trigger.set(TrevokPDDriverTriggerLevelSettings::SecondThreshold, m_triggerLevel);
        trigger.set(TrevokPDDriverTriggerLevelSettings::TriggerFlag, false);
        post(std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::SetTriggerLevel,
                                                         trigger.toPayload()));
    }
    post(std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::SetProcessSettings,
                                                     settings.toPayload()));
    auto start = std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::Start);
    {
        // Samples count from here: the unit may send some before it answers
        // the start, and the purge above left nothing of an earlier run.
        TrevokLock lock(m_mutex);
        m_startRequestId = start->id();
        m_running = true;
    }
    post(start);
}

int TrevokDriverPD::pendingStartRequestId() const
{
    TrevokLock lock(m_mutex);
    return m_startRequestId;
}

void TrevokDriverPD::stop()
{
    {
        TrevokLock lock(m_mutex);
        m_running = false;
        m_startRequestId = 0;
    }
    post(std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::Stop));
}

bool TrevokDriverPD::isIdle() const
{
    const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket);
    return !commands || commands->isIdle();
}

void TrevokDriverPD::waitUntilIdle()
{
    if (const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket))
        commands->waitUntilIdle();
}

void TrevokDriverPD::close()
{
    {
        TrevokLock lock(m_mutex);
        m_running = false;
        m_startRequestId = 0;
    }
    // The receive thread ends first, so that no handler runs on a closed unit.
    const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket);
    if (commands)
        commands->stop();
    m_driver.close();
    m_link.close();
}

double TrevokDriverPD::reference(int channelIndex) const
{
    TREVOK_ASSERT(channelIndex == 0 || channelIndex == 1);
    if (channelIndex != 0 && channelIndex != 1)
        return 0.0;
    TrevokLock lock(m_mutex);
    return m_reference[channelIndex];
}

QList<double> TrevokDriverPD::values(int channelIndex) const
{
    TREVOK_ASSERT(channelIndex == 0 || channelIndex == 1);
    if (channelIndex != 0 && channelIndex != 1)
        return {};
    TrevokLock lock(m_mutex);
    return m_values[channelIndex];
}

QList<double> TrevokDriverPD::timeStamps() const
{
    TrevokLock lock(m_mutex);
    return m_timeStamps;
}

void TrevokDriverPD::requestFinished(const USBIProtocol::QueueEntry& entry, const USBResult& result)
{
    {
        // A refused start ends the run's samples.
        TrevokLock lock(m_mutex);
        if (entry.requestId != 0 && entry.requestId == m_startRequestId) {
            m_running = m_running && result.isOk();
            m_startRequestId = 0;
        }
    }
    if (!result.isOk())
        reportFailure(result.text(), StatusCode::CommandFailed);
}

void TrevokDriverPD::communicationError(const USBResult& result, const QPointer<QObject>& errorReceiver)
{
    Q_UNUSED(errorReceiver);
    reportFailure(result.text(), StatusCode::CommunicationError);
}

bool TrevokDriverPD::acceptsPacket(int packetId)
{
    return packetId == SamplePacketId;
}

void TrevokDriverPD::packetReceived(int packetId, const char* data, int size)
{
    // Parsed at once: the bytes are the receive buffer's.
    const QByteArray payload = QByteArray::fromRawData(data, size);
    Q_UNUSED(packetId);
    QList<Delivery> deliveries;
    TrevokDriverIScanSink* sink = nullptr;
    {
        TrevokLock lock(m_mutex);
        if (!m_running)
            return;
        accumulate(payload, deliveries);
        sink = m_pSink;
    }
    // Handing over may wait for the measuring thread; never with the mutex held.
    if (!sink)
        return;
    for (const Delivery& delivery : deliveries)
        sink->deliverPDMeasurement(delivery.key, 1.0, delivery.flag, delivery.measured);
}

void TrevokDriverPD::accumulate(const QByteArray& payload, QList<Delivery>& deliveries)
{
    if (payload.isEmpty()) {
        m_running = false;
        reportFailure(QStringLiteral("PD %1: Received an empty sample packet.").arg(m_serialNumber.toText()),
                      StatusCode::CommunicationError);
        return;
    }
    const quint8 flags = static_cast<quint8>(payload.at(0));
    if (flags & IgnoreFlag)
        return;

    const bool present[2] = {m_sampleActive[0] && (flags & Channel1Flag) != 0,
                             m_sampleActive[1] && (flags & Channel2Flag) != 0};
    const int expected = 5 + (present[0] ? 2 : 0) + (present[1] ? 2 : 0);
    if (payload.size() != expected) {
        // A packet that does not match its own flags cannot be read safely;
        // the unit's stream is no longer trusted for this run.
        m_running = false;
        reportFailure(QStringLiteral("PD %1: Received a sample packet of %2 bytes where %3 bytes were expected.")
                          .arg(m_serialNumber.toText())
                          .arg(payload.size())
                          .arg(expected),
                      StatusCode::CommunicationError);
        return;
    }

    if ((flags & Channel1Flag) == 0)
        m_synchronised[0] = false;
    if ((flags & Channel2Flag) == 0)
        m_synchronised[1] = false;

    ++m_groupCounter;
    const bool groupDone = m_groupCounter >= m_groupSize;
    // Groups past the run's scan count (while the cameras stop) belong to no scan.
    // A scan count of 0 streams until stopped: the groups then go to the
    // stream alone, and the unit's value lists stay as the last run left them:
    // a stream's memory does not grow with its length.
    const bool streaming = m_runScanCount == 0;
    const bool surplus = groupDone && !streaming && m_groupsTaken >= m_runScanCount;
    if (groupDone && !surplus && !streaming) {
        const quint64 counter = TrevokDriverLittleEndian::read(payload, 1, 4);
        m_timeStamps.append(static_cast<double>(counter) * TimeFactor);
    }
    int offset = 5;
    for (int channel = 0; channel < 2; ++channel) {
        if (!present[channel])
            continue;
        m_sum[channel] += static_cast<double>(TrevokDriverLittleEndian::read(payload, offset, 2));
        offset += 2;
    }

    if (!groupDone)
        return;
    if (!surplus)
        ++m_groupsTaken;
    for (int channel = 0; channel < 2 && !surplus; ++channel) {
        if (!m_sampleActive[channel])
            continue;
        const double value = groupValue(channel);
        if (!streaming)
            recordValue(channel, value);
        deliveries.append(Delivery{key(channel), static_cast<quint8>(m_synchronised[channel] ? 1 : 0), value});
    }
    for (int channel = 0; channel < 2; ++channel) {
        m_sum[channel] = 0.0;
        m_synchronised[channel] = true;
    }
    m_groupCounter = 0;
}

double TrevokDriverPD::groupValue(int channel) const
{
    return m_synchronised[channel] ? m_sum[channel] * m_scaling : 0.0;
}

void TrevokDriverPD::recordValue(int channel, double value)
{
    m_values[channel].append(value);
    if (m_synchronised[channel] && m_referencePending[channel]) {
        m_reference[channel] = value;
        m_referencePending[channel] = false;
    }
}

void TrevokDriverPD::post(const std::shared_ptr<TrevokPDDriverCommRequest>& request)
{
    const USBResult posted = m_driver.postRequest(request, nullptr, CommandSocket);
    if (!posted.isOk())
        reportFailure(QStringLiteral("PD %1: %2").arg(m_serialNumber.toText(), posted.text()), StatusCode::CommandFailed);
}

void TrevokDriverPD::reportFailure(const QString& message, int code)
{
    if (m_pStatusCollector)
        m_pStatusCollector->add(message, code);
}
