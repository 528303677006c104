/*
 * Wraps one interface handle, stored in an atomic where 0 means not open, and sends every call to
 * the backend given at construction. open stores a handle only on success. close and
 * resetPortAndClose swap in 0 before calling the backend, so when two callers race only one of
 * them closes the handle. status and purge report a closed handle as a value, while require and
 * the transfer helpers built on it throw. Counts from the backend are clamped to int.
 */
#include "USBFtdiHandle.h"

#include "USBFtdiStatus.h"

#include <algorithm>

#include <utility>

USBFtdiHandle::USBFtdiHandle(std::shared_ptr<USBIFtdiBackend> backend) : m_backend(std::move(backend)) {}

int USBFtdiHandle::open(int listIndex)
{
    USBIFtdiBackend::Handle handle = 0;
    const int status = m_backend->open(listIndex, &handle);
    // An Ok open that returns handle 0 becomes InvalidHandle, because 0 is the not-open value.
    // Nothing is stored, so the handle stays closed.
    if (status == USBIFtdiBackend::Ok && handle == 0)
        return USBIFtdiBackend::InvalidHandle;
    if (status == USBIFtdiBackend::Ok)
        m_value.store(handle);
    return status;
}

int USBFtdiHandle::close()
{
    // exchange(0) makes the close happen only once. A later caller, including one after
    // resetPortAndClose, reads 0 and gets Ok without reaching the backend.
    const USBIFtdiBackend::Handle handle = m_value.exchange(0);
    if (handle == 0)
        return USBIFtdiBackend::Ok;
    return m_backend->close(handle);
}

void USBFtdiHandle::resetPortAndClose()
{
    const USBIFtdiBackend::Handle handle = m_value.exchange(0);
    if (handle == 0)
        return;
    // The statuses of the reset and the close are dropped; the stored value is already 0 whichever
    // of them fails.
    m_backend->resetPort(handle);
    m_backend->close(handle);
}

unsigned USBFtdiHandle::chipType() const
{
    unsigned type = 0;
    std::uint32_t id = 0;
    char serialNumber[USBIFtdiBackend::SerialNumberSize] = {};
    char description[USBIFtdiBackend::DescriptionSize] = {};
    // Only the type is used; the other outputs go into local buffers sized by the backend's
    // constants. Any non-Ok status gives 0.
    if (m_backend->getDeviceInfo(value(), &type, &id, serialNumber, description) != USBIFtdiBackend::Ok)
        return 0;
    return type;
}

QString USBFtdiHandle::readEepromSerialNumber(USBIFtdiBackend::EepromLayout layout) const
{
    char buffer[64] = {};
    unsigned length = 0;
    // A failed read leaves the text empty, which the serial-number check
    // refuses; an EEPROM whose checksum does not match still gives its text,
    // which is used.
    m_backend->readEepromSerialNumber(value(), layout, buffer, sizeof(buffer), &length);
    // A reported length larger than the buffer is cut to 64, so the scan below stays inside it.
    if (length > sizeof(buffer))
        length = sizeof(buffer);
    int end = 0;
    // The scan stops at the first zero byte or at length. For example, bytes A, B, 0, C with
    // length 4 give "AB".
    while (end < static_cast<int>(length) && buffer[end] != 0)
        ++end;
    return QString::fromLatin1(buffer, end);
}

USBQueueStatus USBFtdiHandle::status() const
{
    USBQueueStatus queueStatus;
    const USBIFtdiBackend::Handle handle = value();
    // A closed handle is reported as a code rather than thrown, and the backend is not called.
    if (handle == 0) {
        queueStatus.code = USBQueueStatus::NotOpen;
        queueStatus.description = QStringLiteral("Device not open");
        return queueStatus;
    }
    unsigned receive = 0;
    unsigned transmit = 0;
    unsigned events = 0;
    const int result = m_backend->getStatus(handle, &receive, &transmit, &events);
    // A failing backend gives DriverFailure with the status text, and the byte counts keep their
    // defaults. The event flags are read but not passed on.
    if (result != USBIFtdiBackend::Ok) {
        queueStatus.code = USBQueueStatus::DriverFailure;
        queueStatus.description = USBFtdiStatus::text(result);
        return queueStatus;
    }
    queueStatus.rxBytes = receive;
    queueStatus.txBytes = transmit;
    return queueStatus;
}

int USBFtdiHandle::purge()
{
    const USBIFtdiBackend::Handle handle = value();
    if (handle == 0)
        return USBIFtdiBackend::InvalidHandle;
    return m_backend->purge(handle, USBIFtdiBackend::PurgeReceive | USBIFtdiBackend::PurgeTransmit);
}

USBIFtdiBackend::Handle USBFtdiHandle::require() const
{
    const USBIFtdiBackend::Handle handle = value();
    if (handle == 0)
        throw USBResult::failure(QStringLiteral("Device not open"));
    return handle;
}

int USBFtdiHandle::writeAll(const char* data, int count)
{
    // This is a single backend write. Fewer bytes than count within the write time-out throw, so
    // the call returns only count.
    const USBIFtdiBackend::Handle handle = require();
    unsigned written = 0;
    const int status = m_backend->write(handle, data, static_cast<unsigned>(count), &written);
    if (status != USBIFtdiBackend::Ok)
        throw USBFtdiStatus::toResult(status);
    if (written < static_cast<unsigned>(count))
        throw USBResult::failure(QStringLiteral("Communication timed out"));
    return count;
}

int USBFtdiHandle::readOnce(char* buffer, int count)
{
    const USBIFtdiBackend::Handle handle = require();
    unsigned arrived = 0;
    const int status = m_backend->read(handle, buffer, static_cast<unsigned>(count), &arrived);
    if (status != USBIFtdiBackend::Ok)
        throw USBFtdiStatus::toResult(status);
    // A backend never reports more than was asked; clamp in case one does.
    return arrived > static_cast<unsigned>(count) ? count : static_cast<int>(arrived);
}

int USBFtdiHandle::waitForData(int minimumBytes, int timeoutMs)
{
    const USBIFtdiBackend::Handle handle = require();
    unsigned queued = 0;
    // A negative minimum or time-out becomes 0 here instead of wrapping to a huge unsigned value.
    const int status = m_backend->waitForData(handle, static_cast<unsigned>(std::max(minimumBytes, 0)),
                                              static_cast<unsigned>(std::max(timeoutMs, 0)), &queued);
    if (status != USBIFtdiBackend::Ok)
        throw USBFtdiStatus::toResult(status);
    // Counts above the largest int are clamped to it, so the result never turns negative.
    return queued > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(queued);
}

void USBFtdiHandle::wakeWaiters()
{
    // A closed handle does nothing, so the backend is never woken with handle 0.
    const USBIFtdiBackend::Handle handle = value();
    if (handle != 0)
        m_backend->wakeWaiters(handle);
}

int USBFtdiHandle::queuedBytes()
{
    const USBIFtdiBackend::Handle handle = require();
    unsigned queued = 0;
    const int status = m_backend->getQueueStatus(handle, &queued);
    if (status != USBIFtdiBackend::Ok)
        throw USBFtdiStatus::toResult(status);
    // This uses the same clamp to the largest int as waitForData.
    return queued > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(queued);
}
