// One interface of an FTDI chip: opened and configured for its role, then
// moving bytes with blocking exact-length transfers. Reads and writes throw a
// USBResult on failure; open and close return one.
//
// Clones share the open handle, so a protocol can work on its own copy while
// the device keeps the original; closing through any copy closes it for all.
#ifndef USBISOCKET_H
#define USBISOCKET_H

#include "USBQueueStatus.h"
#include "USBResult.h"

#include <QByteArray>

#include <memory>

class USBISocket
{
public:
    // Qt's thread-priority scale, as the receive thread of a protocol uses it.
    enum { InheritPriority = 7, TimeCriticalPriority = 6 };

    virtual ~USBISocket() = default;

    virtual std::shared_ptr<USBISocket> clone() const = 0;
    virtual USBResult open(int baudRate) = 0;
    virtual USBResult close() = 0;
    virtual void resetPortAndClose() = 0;
    virtual void setThreadPriority(int priority) = 0;
    virtual int threadPriority() const = 0;
    virtual int deviceIndex() const = 0;
    virtual bool isOpen() const = 0;
    virtual USBQueueStatus status() const = 0;
    // Purges both directions; the raw D2XX status.
    virtual int purge() = 0;

    virtual void writeByte(int value) = 0;
    virtual int write(const QByteArray& bytes) = 0;
    // Exact read of fewer than 4096 bytes (plain sockets only).
    virtual QByteArray read(int count) = 0;
    // Exact read of `count` bytes into `buffer`.
    virtual void read(char* buffer, int count) = 0;
    // Appends what is queued, up to `wanted` bytes in all (plain sockets only).
    virtual int readAvailable(QByteArray& bytes, int wanted) = 0;
    virtual int bytesAvailable() = 0;

    virtual int applyTimeouts() = 0;
    virtual int applyTimeouts2() = 0;
    // Block size of the buffered socket (buffered sockets only).
    virtual void setBlockSize(int bytes) = 0;
};

#endif
