// A plain FTDI socket: a single-interface chip (FT232R, FT232H, X series) or
// the command interface "B" of an FT2232H (serial mode). Opening reads the
// serial number from the chip's EEPROM, refuses chips without a valid one and
// configures the chip for its role: the FT232H as a synchronous FIFO, the
// others as a UART with the baud rate asked for and the flow control that the
// serial number's flow letter names.
#ifndef USBFTDISOCKET_H
#define USBFTDISOCKET_H

#include "USBFtdiSocketBase.h"

#include <cstdint>

class USBFtdiSocket : public USBFtdiSocketBase
{
public:
    USBFtdiSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex, bool serialMode);

    std::shared_ptr<USBISocket> clone() const override;
    // One backend read; fewer bytes than `count` within the read time-out
    // throw "Communication timed out".
    void read(char* buffer, int count) override;
    int bytesAvailable() override;
    int waitForData(int minimumBytes, int timeoutMs) override;

    bool serialMode() const { return m_serialMode; }
    std::uint32_t bytesRead() const { return m_bytesRead; }

    static constexpr int ReadTimeoutMs = 1000;
    static constexpr int WriteTimeoutMs = 1000;

protected:
    int acceptChip(unsigned) const override { return USBIFtdiBackend::Ok; }
    int configure(unsigned chipType, const USBSerialNumber& serialNumber, int baudRate) override;
    bool timeCritical(unsigned chipType) const override { return chipType == USBIFtdiBackend::ChipFT232H; }
    int readTimeoutMs() const override { return ReadTimeoutMs; }
    int writeTimeoutMs() const override { return WriteTimeoutMs; }

private:
    bool m_serialMode;
    std::uint32_t m_bytesRead = 0;
};

#endif
