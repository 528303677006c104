#include "USBFtdiBufferedSocket.h"

#include "TrevokDriverAssert.h"
#include "USBFtdiHandle.h"
#include "USBFtdiStatus.h"
#include "USBIFtdiBackend.h"
#include "USBParameters.h"
#include "USBSerialNumber.h"

#include <algorithm>
#include <chrono>
#include <thread>

USBFtdiBufferedSocket::USBFtdiBufferedSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex)
    : m_handle(std::make_shared<USBFtdiHandle>(std::move(backend))),
      m_deviceIndex(deviceIndex),
      m_blocks(std::make_shared<Blocks>())
{
}

std::shared_ptr<USBISocket> USBFtdiBufferedSocket::clone() const
{
    return std::make_shared<USBFtdiBufferedSocket>(*this);
}

USBResult USBFtdiBufferedSocket::open(int)
{
    if (m_handle->isOpen())
        return USBResult::failure(QStringLiteral("Device already open"));

    const int openStatus = m_handle->open(m_deviceIndex);
    if (openStatus != USBIFtdiBackend::Ok)
        return USBFtdiStatus::toResult(openStatus);
    m_totalRead = 0;
    m_blocks->remaining.store(0);

    // Only the FT2232H has a block-releasing data interface. Device data
    // decides the chip type, so a mismatch is refused rather than asserted.
    if (m_handle->chipType() != USBIFtdiBackend::ChipFT2232H) {
        m_handle->close();
        return USBFtdiStatus::toResult(USBIFtdiBackend::NotSupported);
    }
    const USBSerialNumber serialNumber =
        USBSerialNumber::parse(m_handle->readEepromSerialNumber(USBIFtdiBackend::ProgramDataVersion3));
    m_threadPriority = TimeCriticalPriority;
    if (!serialNumber.isValid()) {
        m_handle->close();
        return USBResult::failure(QStringLiteral("Unknown USB serial number"));
    }

    USBIFtdiBackend& backend = m_handle->backend();
    const USBIFtdiBackend::Handle handle = m_handle->value();
    const USBParameters& parameters = USBParameters::instance();
    int status = backend.setBitMode(handle, 0xFF, 0x00);
    if (status == USBIFtdiBackend::Ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = backend.setLatencyTimer(handle, static_cast<unsigned>(parameters.latency()));
    }
    if (status == USBIFtdiBackend::Ok)
        status = backend.setUSBParameters(handle, static_cast<unsigned>(parameters.transferSize()), 0);
    if (status == USBIFtdiBackend::Ok)
        status = backend.setFlowControl(handle, 0x0100, 0, 0);
    if (status == USBIFtdiBackend::Ok)
        status = backend.purge(handle, USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit);
    if (status != USBIFtdiBackend::Ok) {
        m_handle->close();
        return USBFtdiStatus::toResult(status);
    }
    return USBResult();
}

USBResult USBFtdiBufferedSocket::close()
{
    m_handle->close();
    return USBResult();
}

void USBFtdiBufferedSocket::resetPortAndClose()
{
    m_handle->resetPortAndClose();
}

bool USBFtdiBufferedSocket::isOpen() const
{
    return m_handle->isOpen();
}

USBQueueStatus USBFtdiBufferedSocket::status() const
{
    return m_handle->status();
}

int USBFtdiBufferedSocket::purge()
{
    m_blocks->remaining.store(0);
    return m_handle->purge();
}

void USBFtdiBufferedSocket::writeByte(int value)
{
    const char byte = static_cast<char>(value & 0xFF);
    m_handle->writeAll(&byte, 1);
}

int USBFtdiBufferedSocket::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return 0;
    return m_handle->writeAll(bytes.constData(), bytes.size());
}

QByteArray USBFtdiBufferedSocket::read(int)
{
    TREVOK_ASSERT(!"read(count) on a buffered socket");
    return QByteArray();
}

void USBFtdiBufferedSocket::requestBlock()
{
    // The block size can come from the host's USB settings, which store 0
    // and negative values unchanged: refuse it instead of asking for nothing.
    const int blockSize = m_blocks->size.load();
    if (blockSize <= 0)
        throw USBResult::failure(QStringLiteral("Invalid block size (%1)").arg(blockSize));
    writeByte(0);
    m_blocks->remaining.store(blockSize);
}

void USBFtdiBufferedSocket::read(char* buffer, int count)
{
    m_handle->require();
    int position = 0;
    while (position < count) {
        if (m_blocks->remaining.load() == 0)
            requestBlock();
        const int chunk = std::min(count - position, m_blocks->remaining.load());
        const int arrived = m_handle->readOnce(buffer + position, chunk);
        if (arrived < chunk)
            throw USBResult::failure(QStringLiteral("Reading data from device timed out"));
        m_blocks->remaining.fetch_sub(chunk);
        position += chunk;
    }
    if (count > 0)
        m_totalRead += count;
}

int USBFtdiBufferedSocket::readAvailable(QByteArray&, int)
{
    TREVOK_ASSERT(!"readAvailable on a buffered socket");
    return 0;
}

int USBFtdiBufferedSocket::bytesAvailable()
{
    m_handle->require();
    if (m_blocks->remaining.load() == 0)
        requestBlock();
    return m_handle->queuedBytes();
}

int USBFtdiBufferedSocket::applyTimeouts()
{
    const USBIFtdiBackend::Handle handle = m_handle->value();
    if (handle == 0)
        return USBIFtdiBackend::InvalidHandle;
    return m_handle->backend().setTimeouts(handle, TimeoutMs, TimeoutMs);
}

int USBFtdiBufferedSocket::applyTimeouts2()
{
    return applyTimeouts();
}
