// A plain FTDI socket: a single-interface chip (FT232R, FT232H, X series) or
// the command interface "B" of an FT2232H (serial mode). Opening reads the
// serial number from the chip's EEPROM, refuses chips without a valid one and
// configures the chip for its role.
#ifndef USBFTDISOCKET_H
#define USBFTDISOCKET_H

#include "USBISocket.h"

#include <cstdint>
#include <memory>

class USBFtdiHandle;
class USBIFtdiBackend;

class USBFtdiSocket : public USBISocket
{
public:
    USBFtdiSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex, bool serialMode);

    std::shared_ptr<USBISocket> clone() const override;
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
    QByteArray read(int count) override;
    void read(char* buffer, int count) override;
    int readAvailable(QByteArray& bytes, int wanted) override;
    int bytesAvailable() override;

    int applyTimeouts() override;
    int applyTimeouts2() override;
    void setBlockSize(int bytes) override;

    bool serialMode() const { return m_serialMode; }
    std::uint32_t bytesRead() const { return m_bytesRead; }

    static constexpr int ReadTimeoutMs = 1000;
    static constexpr int WriteTimeoutMs = 1000;
    static constexpr int MaxSingleRead = 4096;
    static constexpr int MaxAvailableChunk = 10000;

private:
    std::shared_ptr<USBFtdiHandle> m_handle;
    bool m_serialMode;
    int m_deviceIndex;
    int m_threadPriority = InheritPriority;
    std::uint32_t m_bytesRead = 0;
};

#endif
