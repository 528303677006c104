// What the two FTDI sockets share: the open handle, opening with the
// serial-number check, closing, purging, writing and the time-outs. A socket
// kind says which chips it serves, how it configures one and how it reads.
#ifndef USBFTDISOCKETBASE_H
#define USBFTDISOCKETBASE_H

#include "USBIFtdiBackend.h"
#include "USBISocket.h"

#include <memory>

class USBFtdiHandle;
class USBSerialNumber;

class USBFtdiSocketBase : public USBISocket
{
public:
    USBResult open(int baudRate) override;
    USBResult close() override;
    void resetPortAndClose() override;
    void setThreadPriority(int priority) override { m_threadPriority = priority; }
    int threadPriority() const override { return m_threadPriority; }
    int deviceIndex() const override { return m_deviceIndex; }
    bool isOpen() const override;
    USBQueueStatus status() const override;
    int purge() override;

    void writeByte(int value) override;
    int write(const QByteArray& bytes) override;
    int applyTimeouts() override;
    void wake() override;

protected:
    USBFtdiSocketBase(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex);

    // Runs configuration calls in order; the first failure is kept and the
    // remaining calls are skipped.
    class Sequence
    {
    public:
        template <typename Call>
        Sequence& then(Call call)
        {
            if (m_status == USBIFtdiBackend::Ok)
                m_status = call();
            return *this;
        }
        int status() const { return m_status; }

    private:
        int m_status = USBIFtdiBackend::Ok;
    };

    // NotSupported for a chip the socket cannot serve, else Ok.
    virtual int acceptChip(unsigned chipType) const = 0;
    // The configuration calls after the serial number has been checked; the
    // first failing status.
    virtual int configure(unsigned chipType, const USBSerialNumber& serialNumber, int baudRate) = 0;
    // Whether the interface's reader runs at time-critical priority.
    virtual bool timeCritical(unsigned chipType) const = 0;
    virtual int readTimeoutMs() const = 0;
    virtual int writeTimeoutMs() const = 0;
    // Called once the interface is open and configured.
    virtual void opened() {}

    // Bit-mode changes need the chip to settle for 10 ms before the next
    // call. The chip reports nothing to wait on: this is its real time.
    static void settle();

    std::shared_ptr<USBFtdiHandle> m_handle;

private:
    int m_deviceIndex;
    int m_threadPriority = InheritPriority;
};

#endif
