// One interface of an FTDI chip: opened and configured for its role, then
// moving bytes with blocking exact-length transfers. Reads and writes throw a
// USBResult on failure; open and close return one.
//
// Clones share the open handle, so a protocol can work on its own copy while
// the device keeps the original; closing through any copy closes it for all.
// A socket has no lock: one thread reads it at a time (the protocol sees to
// that), and any thread may write.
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
    // Opens and configures the interface; fails with "Device already open",
    // "Unknown USB serial number" or the backend's status text.
    virtual USBResult open(int baudRate) = 0;
    virtual USBResult close() = 0;
    virtual void resetPortAndClose() = 0;
    virtual void setThreadPriority(int priority) = 0;
    virtual int threadPriority() const = 0;
    virtual int deviceIndex() const = 0;
    virtual bool isOpen() const = 0;
    virtual USBQueueStatus status() const = 0;
    // Purges both directions; the backend's status.
    virtual int purge() = 0;

    virtual void writeByte(int value) = 0;
    virtual int write(const QByteArray& bytes) = 0;
    // Exact read of `count` bytes into `buffer`; blocks up to the read time-out.
    virtual void read(char* buffer, int count) = 0;
    // Bytes that a read would find at once.
    virtual int bytesAvailable() = 0;
    // Blocks until at least `minimumBytes` can be read at once, `timeoutMs`
    // has passed, or wake() is called; returns the bytes that can be read at
    // once (possibly fewer than asked). Throws as the transfers do.
    virtual int waitForData(int minimumBytes, int timeoutMs) = 0;
    // Ends the waitForData in progress (or the next one) at once; any thread.
    virtual void wake() = 0;

    // Sets the interface's read and write time-outs; the backend's status.
    virtual int applyTimeouts() = 0;
};

#endif
