// The backend a process has when nothing else is chosen, or when the chosen
// one cannot be had: no FTDI chip is attached, so the device list is empty
// and every handle is invalid. Made with a reason (a backend that could not
// be loaded, an unknown backend name), it gives that reason to device
// look-ups.
#ifndef USBNULLFTDIBACKEND_H
#define USBNULLFTDIBACKEND_H

#include "USBIFtdiBackend.h"

#include <string>
#include <utility>

class USBNullFtdiBackend : public USBIFtdiBackend
{
public:
    explicit USBNullFtdiBackend(std::string reason = std::string()) : m_reason(std::move(reason)) {}

    std::string unavailableReason() const override { return m_reason; }
    int createDeviceInfoList(unsigned* count) override;
    int getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count) override;
    int open(int listIndex, Handle* handle) override;
    int close(Handle handle) override;
    int read(Handle handle, void* buffer, unsigned toRead, unsigned* bytesRead) override;
    int write(Handle handle, const void* buffer, unsigned toWrite, unsigned* bytesWritten) override;
    int setBaudRate(Handle handle, unsigned baudRate) override;
    int setDataCharacteristics(Handle handle, unsigned wordLength, unsigned stopBits, unsigned parity) override;
    int setFlowControl(Handle handle, unsigned flowControl, unsigned xon, unsigned xoff) override;
    int setLatencyTimer(Handle handle, unsigned milliseconds) override;
    int setBitMode(Handle handle, unsigned mask, unsigned mode) override;
    int setUSBParameters(Handle handle, unsigned inTransferSize, unsigned outTransferSize) override;
    int setTimeouts(Handle handle, unsigned readMilliseconds, unsigned writeMilliseconds) override;
    int purge(Handle handle, unsigned mask) override;
    int getQueueStatus(Handle handle, unsigned* receiveBytes) override;
    int waitForData(Handle handle, unsigned minimumBytes, unsigned timeoutMs, unsigned* queued) override;
    int wakeWaiters(Handle handle) override;
    int getStatus(Handle handle, unsigned* receiveBytes, unsigned* transmitBytes, unsigned* eventStatus) override;
    int getDeviceInfo(Handle handle, unsigned* type, std::uint32_t* id, char serialNumber[SerialNumberSize],
                      char description[DescriptionSize]) override;
    int readEepromSerialNumber(Handle handle, EepromLayout layout, char* serialNumber, unsigned capacity,
                               unsigned* length) override;
    int rescan() override;
    int resetPort(Handle handle) override;

private:
    const std::string m_reason;
};

#endif
