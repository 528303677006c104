// The open handle of one FTDI interface together with the backend it came
// from. Clones of a socket share one USBFtdiHandle, so closing through any of
// them is seen by all and the handle is never closed twice.
//
// The transfer helpers throw a USBResult: "Device not open" without a
// handle, the status text when the backend fails.
#ifndef USBFTDIHANDLE_H
#define USBFTDIHANDLE_H

#include "USBIFtdiBackend.h"
#include "USBQueueStatus.h"
#include "USBResult.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class USBFtdiHandle
{
public:
    explicit USBFtdiHandle(std::shared_ptr<USBIFtdiBackend> backend);

    USBIFtdiBackend& backend() const { return *m_backend; }
    USBIFtdiBackend::Handle value() const { return m_value.load(); }
    bool isOpen() const { return value() != 0; }

    // Opens list entry `listIndex`; the D2XX status.
    int open(int listIndex);
    // Closes the handle if one is held; the D2XX status of the close.
    int close();
    // Resets the port and closes, if a handle is held.
    void resetPortAndClose();

    // The chip type of the open interface, or 0 when it cannot be read.
    unsigned chipType() const;
    // The EEPROM serial-number text (Latin-1, up to the first zero byte).
    QString readEepromSerialNumber(USBIFtdiBackend::EepromLayout layout) const;

    USBQueueStatus status() const;
    int purge();

    // Throwing transfer helpers.
    USBIFtdiBackend::Handle require() const;
    int writeAll(const char* data, int count);
    // One backend read; the count that arrived.
    int readOnce(char* buffer, int count);
    int queuedBytes();
    // Waits as the backend's waitForData does; the bytes queued then.
    int waitForData(int minimumBytes, int timeoutMs);
    // Ends a wait in progress (or the next one); nothing when closed.
    void wakeWaiters();

private:
    std::shared_ptr<USBIFtdiBackend> m_backend;
    std::atomic<USBIFtdiBackend::Handle> m_value{0};
};

#endif
