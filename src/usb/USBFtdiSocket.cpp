#include "USBFtdiSocket.h"

#include "TrevokDriverAssert.h"
#include "USBFtdiHandle.h"
#include "USBFtdiStatus.h"
#include "USBIFtdiBackend.h"
#include "USBSerialNumber.h"

#include <chrono>
#include <thread>

namespace {

// Bit-mode changes need the chip to settle before the next call.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

const unsigned FlowNone = 0x0000;
const unsigned FlowRtsCts = 0x0100;
const unsigned Bits8 = 8;
const unsigned StopBits1 = 0;
const unsigned ParityEven = 2;
const unsigned ModeReset = 0x00;
const unsigned ModeSyncFifo = 0x40;

// Runs configuration calls in order; the first failure is kept and the
// remaining calls are skipped.
class ConfigurationSequence
{
public:
    template <typename Call>
    ConfigurationSequence& then(Call call)
    {
        if (m_status == USBIFtdiBackend::Ok)
            m_status = call();
        return *this;
    }
    int status() const { return m_status; }

private:
    int m_status = USBIFtdiBackend::Ok;
};

} // namespace

USBFtdiSocket::USBFtdiSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex, bool serialMode)
    : m_handle(std::make_shared<USBFtdiHandle>(std::move(backend))),
      m_serialMode(serialMode),
      m_deviceIndex(deviceIndex)
{
}

std::shared_ptr<USBISocket> USBFtdiSocket::clone() const
{
    return std::make_shared<USBFtdiSocket>(*this);
}

USBResult USBFtdiSocket::open(int baudRate)
{
    if (m_handle->isOpen())
        return USBResult::failure(QStringLiteral("Device already open"));

    const int openStatus = m_handle->open(m_deviceIndex);
    if (openStatus != USBIFtdiBackend::Ok)
        return USBFtdiStatus::toResult(openStatus);

    const unsigned chipType = m_handle->chipType();
    QString serialText;
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        serialText = m_handle->readEepromSerialNumber(USBIFtdiBackend::ProgramDataVersion2);
        break;
    case USBIFtdiBackend::ChipFT2232H:
        serialText = m_handle->readEepromSerialNumber(USBIFtdiBackend::ProgramDataVersion3);
        break;
    case USBIFtdiBackend::ChipFT232H:
        serialText = m_handle->readEepromSerialNumber(USBIFtdiBackend::ProgramDataVersion5);
        m_threadPriority = TimeCriticalPriority;
        break;
    case USBIFtdiBackend::ChipXSeries:
        serialText = m_handle->readEepromSerialNumber(USBIFtdiBackend::XSeriesEeprom);
        break;
    default:
        break;
    }

    const USBSerialNumber serialNumber = USBSerialNumber::parse(serialText);
    if (!serialNumber.isValid()) {
        m_handle->close();
        return USBResult::failure(QStringLiteral("Unknown USB serial number"));
    }

    USBIFtdiBackend& backend = m_handle->backend();
    const USBIFtdiBackend::Handle handle = m_handle->value();
    const unsigned flowControl = serialNumber.flowLetter() == 0 ? FlowNone : FlowRtsCts;
    ConfigurationSequence sequence;
    if (chipType == USBIFtdiBackend::ChipFT232H) {
        // Synchronous FIFO: reset the bit mode, then enter FIFO mode.
        sequence.then([&] { return backend.setBitMode(handle, 0xFF, ModeReset); })
            .then([&] { settle(); return backend.setBitMode(handle, 0xFF, ModeSyncFifo); })
            .then([&] { settle(); return backend.setLatencyTimer(handle, 2); })
            .then([&] { return backend.setUSBParameters(handle, 0x10000, 0x10000); })
            .then([&] { return backend.setFlowControl(handle, FlowRtsCts, 0, 0); });
    } else {
        // A UART: the FT2232H command interface, FT232R or X series.
        if (chipType == USBIFtdiBackend::ChipFT2232H)
            sequence.then([&] { return backend.setBitMode(handle, 0xFF, ModeReset); }).then([&] {
                settle();
                return USBIFtdiBackend::Ok;
            });
        sequence.then([&] { return backend.setBaudRate(handle, static_cast<unsigned>(baudRate)); })
            .then([&] { return backend.setFlowControl(handle, flowControl, 0, 0); })
            .then([&] { return backend.setDataCharacteristics(handle, Bits8, StopBits1, ParityEven); })
            .then([&] { return backend.setLatencyTimer(handle, 2); })
            .then([&] { return backend.setUSBParameters(handle, 8192, 256); });
    }
    sequence.then([&] {
        return backend.purge(handle, USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit);
    });

    if (sequence.status() != USBIFtdiBackend::Ok) {
        m_handle->close();
        return USBFtdiStatus::toResult(sequence.status());
    }
    return USBResult();
}

USBResult USBFtdiSocket::close()
{
    m_handle->close();
    return USBResult();
}

void USBFtdiSocket::resetPortAndClose()
{
    m_handle->resetPortAndClose();
}

bool USBFtdiSocket::isOpen() const
{
    return m_handle->isOpen();
}

USBQueueStatus USBFtdiSocket::status() const
{
    return m_handle->status();
}

int USBFtdiSocket::purge()
{
    return m_handle->purge();
}

void USBFtdiSocket::writeByte(int value)
{
    const char byte = static_cast<char>(value & 0xFF);
    m_handle->writeAll(&byte, 1);
}

int USBFtdiSocket::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return 0;
    return m_handle->writeAll(bytes.constData(), bytes.size());
}

QByteArray USBFtdiSocket::read(int count)
{
    TREVOK_ASSERT(count < MaxSingleRead);
    if (count < 0 || count >= MaxSingleRead)
        return QByteArray();
    QByteArray bytes(count, '\0');
    read(bytes.data(), count);
    return bytes;
}

void USBFtdiSocket::read(char* buffer, int count)
{
    m_handle->require();
    if (count <= 0)
        return;
    const int arrived = m_handle->readOnce(buffer, count);
    m_bytesRead += static_cast<std::uint32_t>(arrived);
    if (arrived < count)
        throw USBResult::failure(QStringLiteral("Communication timed out"));
}

int USBFtdiSocket::readAvailable(QByteArray& bytes, int wanted)
{
    const USBIFtdiBackend::Handle handle = m_handle->require();
    unsigned queued = 0;
    // The queue status is only a hint here: the read below reports failures.
    m_handle->backend().getQueueStatus(handle, &queued);
    long long count = queued;
    if (count > static_cast<long long>(wanted) - bytes.size())
        count = static_cast<long long>(wanted) - bytes.size();
    if (count > MaxAvailableChunk)
        count = MaxAvailableChunk;
    if (count <= 0)
        return 0;
    const int start = bytes.size();
    bytes.resize(start + static_cast<int>(count));
    const int arrived = m_handle->readOnce(bytes.data() + start, static_cast<int>(count));
    m_bytesRead += static_cast<std::uint32_t>(arrived);
    if (arrived < count) {
        bytes.resize(start + arrived);
        throw USBResult::failure(QStringLiteral("Communication timed out"));
    }
    return static_cast<int>(count);
}

int USBFtdiSocket::bytesAvailable()
{
    return m_handle->queuedBytes();
}

int USBFtdiSocket::applyTimeouts()
{
    const USBIFtdiBackend::Handle handle = m_handle->value();
    if (handle == 0)
        return USBIFtdiBackend::InvalidHandle;
    return m_handle->backend().setTimeouts(handle, ReadTimeoutMs, WriteTimeoutMs);
}

int USBFtdiSocket::applyTimeouts2()
{
    return applyTimeouts();
}

void USBFtdiSocket::setBlockSize(int)
{
    // Only the buffered socket reads in blocks.
    TREVOK_ASSERT(!"setBlockSize on a plain socket");
}
