/*
 * Opens an FTDI interface in a fixed order: open the handle, check the chip kind, read and check
 * the EEPROM serial number, run the subclass configuration, purge both buffers, then call
 * opened(). Any failure after the handle is open closes it again and returns a failed result
 * instead of throwing. Because the handle is a shared pointer, copies made by clone() open, close,
 * purge and write through the same interface.
 */
#include "USBFtdiSocketBase.h"

#include "USBFtdiHandle.h"
#include "USBFtdiStatus.h"
#include "USBSerialNumber.h"

#include <chrono>
#include <thread>

USBFtdiSocketBase::USBFtdiSocketBase(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex)
    : m_handle(std::make_shared<USBFtdiHandle>(std::move(backend))), m_deviceIndex(deviceIndex)
{
}

void USBFtdiSocketBase::settle()
{
    // A real-time delay the chip needs, not a poll: there is no event to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

USBResult USBFtdiSocketBase::open(int baudRate)
{
    // A handle that is already open is refused, including one opened through a clone.
    if (m_handle->isOpen())
        return USBResult::failure(QStringLiteral("Device already open"));

    const int openStatus = m_handle->open(m_deviceIndex);
    if (openStatus != USBIFtdiBackend::Ok)
        return USBFtdiStatus::toResult(openStatus);

    // Device data decides the chip type, so a chip this socket cannot serve
    // is refused rather than asserted.
    const unsigned chipType = m_handle->chipType();
    const int accepted = acceptChip(chipType);
    if (accepted != USBIFtdiBackend::Ok) {
        m_handle->close();
        return USBFtdiStatus::toResult(accepted);
    }

    // A chip without an EEPROM layout has no serial number.
    const int layout = USBIFtdiBackend::eepromLayoutOf(chipType);
    const USBSerialNumber serialNumber =
        layout >= 0 ? USBSerialNumber::parse(
                          m_handle->readEepromSerialNumber(static_cast<USBIFtdiBackend::EepromLayout>(layout)))
                    : USBSerialNumber();
    // The priority is raised only for time-critical chips; otherwise it is left as it was set.
    if (timeCritical(chipType))
        m_threadPriority = TimeCriticalPriority;
    if (!serialNumber.isValid()) {
        m_handle->close();
        return USBResult::failure(QStringLiteral("Unknown USB serial number"));
    }

    Sequence sequence;
    // The purge after configuration drops whatever arrived while the chip was being set up. A
    // failing configure skips the purge.
    sequence.then([&] { return configure(chipType, serialNumber, baudRate); }).then([&] {
        return m_handle->backend().purge(m_handle->value(),
                                         USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit);
    });
    // Sequence does not change after its calls, so both reads of status() give the same first
    // failure.
    if (sequence.status() != USBIFtdiBackend::Ok) {
        m_handle->close();
        return USBFtdiStatus::toResult(sequence.status());
    }
    opened();
    return USBResult();
}

USBResult USBFtdiSocketBase::close()
{
    // The close status is dropped, so closing a socket that is already closed still succeeds.
    m_handle->close();
    return USBResult();
}

void USBFtdiSocketBase::resetPortAndClose()
{
    m_handle->resetPortAndClose();
}

bool USBFtdiSocketBase::isOpen() const
{
    return m_handle->isOpen();
}

USBQueueStatus USBFtdiSocketBase::status() const
{
    return m_handle->status();
}

int USBFtdiSocketBase::purge()
{
    return m_handle->purge();
}

void USBFtdiSocketBase::writeByte(int value)
{
    // Only the low 8 bits are sent, so 0x1FF writes 0xFF.
    const char byte = static_cast<char>(value & 0xFF);
    m_handle->writeAll(&byte, 1);
}

int USBFtdiSocketBase::write(const QByteArray& bytes)
{
    // An empty array returns 0 without checking whether the socket is open.
    if (bytes.isEmpty())
        return 0;
    return m_handle->writeAll(bytes.constData(), bytes.size());
}

void USBFtdiSocketBase::wake()
{
    m_handle->wakeWaiters();
}

int USBFtdiSocketBase::applyTimeouts()
{
    const USBIFtdiBackend::Handle handle = m_handle->value();
    // A closed socket gets InvalidHandle instead of a throw. The subclass chooses the time-outs,
    // for example 200 ms both ways for the buffered socket.
    if (handle == 0)
        return USBIFtdiBackend::InvalidHandle;
    return m_handle->backend().setTimeouts(handle, static_cast<unsigned>(readTimeoutMs()),
                                           static_cast<unsigned>(writeTimeoutMs()));
}
