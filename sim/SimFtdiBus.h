// A virtual FTDI bus: an FTDI backend whose chips are SimFtdiChip objects
// with virtual instrument firmware (SimInstrument) behind them. Install it
// for a process or a test with
//   auto bus = std::make_shared<SimFtdiBus>();
//   bus->attach(USBIFtdiBackend::ChipFT2232H, std::make_shared<MyFirmware>(...));
//   USBFtdiBackendRegistry::install(bus);
//
// Like the real driver, the device list is a snapshot taken by
// createDeviceInfoList and open() takes an index into it. An FT2232H shows
// as two list entries, "A" then "B", whose location IDs differ in the low
// four bits and whose serial numbers end in "A" and "B".
#ifndef SIMFTDIBUS_H
#define SIMFTDIBUS_H

#include "SimFtdiChip.h"
#include "USBIFtdiBackend.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimInstrument;

class SimFtdiBus : public USBIFtdiBackend
{
public:
    SimFtdiBus() = default;

    // Adds a chip (at the next free location unless one is given); the serial number is the one of the whole chip (an
    // FT2232H's list entries add "A" and "B"), and it is also what the
    // chip's EEPROM holds.
    std::shared_ptr<SimFtdiChip> addChip(int chipType, const QString& serialNumber,
                                         const QString& description = QStringLiteral("Trevok instrument"),
                                         std::uint32_t locationId = 0);
    // Adds a chip named after the instrument and attaches the instrument.
    std::shared_ptr<SimFtdiChip> attach(int chipType, const std::shared_ptr<SimInstrument>& instrument);
    void removeChip(const std::shared_ptr<SimFtdiChip>& chip);
    std::vector<std::shared_ptr<SimFtdiChip>> chips() const;
    int rescanCount() const;
    // Handles the host holds open (one per opened chip interface).
    int openHandleCount() const;
    // A bus that stands for a bench that could not be built says why.
    void setUnavailableReason(const std::string& reason);
    std::string unavailableReason() const override;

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
    struct Node
    {
        std::shared_ptr<SimFtdiChip> chip;
        int port = 0;
    };

    NodeInfo nodeInfo(const Node& node) const;
    bool find(Handle handle, Node* node) const;

    mutable std::mutex m_mutex;
    std::string m_unavailableReason;
    std::vector<std::shared_ptr<SimFtdiChip>> m_chips;
    std::vector<Node> m_snapshot;
    std::map<Handle, Node> m_handles;
    Handle m_nextHandle = 0x1000;
    std::uint32_t m_nextLocation = 0x1010;
    int m_rescans = 0;
};

#endif
