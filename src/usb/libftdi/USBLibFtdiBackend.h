// The hardware backend on Linux: FTDI chips reached through libftdi1 (and
// libusb beneath it). Install it for a process or a test with
//   USBFtdiBackendRegistry::install(std::make_shared<USBLibFtdiBackend>());
//
// The device list. createDeviceInfoList enumerates the chips of vendor 0x0403
// with product 0x6001 (FT232R), 0x6010 (FT2232H), 0x6014 (FT232H) and 0x6015
// (X series) and keeps the list until the next call; open() takes an index
// into it and finds the chip again by bus number and device address, so a
// chip that went since the listing gives DeviceNotFound. Each entry carries:
// - serial number and description: the USB string descriptors. An FT2232H
//   gives two entries, interface A then B; as with the D2XX driver their
//   serial numbers are the chip's followed by "A" and "B", their
//   descriptions the product string followed by " A" and " B".
// - location ID: bus number in bits 24..31, the hub port path in one nibble
//   per level in bits 4..23 (bus number and device address there when the
//   path does not fit), and in bits 0..3 the interface of an FT2232H (1 for
//   A, 2 for B; 0 on single-interface chips), so that the two entries of one
//   FT2232H differ in the low four bits only.
// - flag bit 0 (opened): held by this backend, or the interface is claimed
//   through usbfs by any process, which the kernel reports for the
//   interface (USBDEVFS_GETDRIVER gives "usbfs").
//
// Opening: libftdi claims the interface, detaching the kernel's serial
// driver when it holds it. A claimed interface gives DeviceNotOpened. When
// the operating system refuses access, open gives PermissionDenied and
// unavailableReason() names the device and udev/60-trevok.rules; the listing
// notices the same when it cannot open a device to look at it.
//
// Each open interface is a USBLibFtdiInterface (see there for the receive
// buffer, queue status, time-outs and purge). Calls on different handles
// never wait for each other; a device that is lost makes its handle's calls
// give IoError until it is closed.
#ifndef USBLIBFTDIBACKEND_H
#define USBLIBFTDIBACKEND_H

#include "USBIFtdiBackend.h"
#include "USBLibFtdiInterface.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class USBLibFtdiBackend : public USBIFtdiBackend
{
public:
    USBLibFtdiBackend() = default;
    ~USBLibFtdiBackend() override;
    USBLibFtdiBackend(const USBLibFtdiBackend&) = delete;
    USBLibFtdiBackend& operator=(const USBLibFtdiBackend&) = delete;

    std::string unavailableReason() const override;
    // Handles open now.
    int openHandleCount() const;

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
        NodeInfo info;
        USBLibFtdiInterface::Address address;
    };
    struct OpenInterface
    {
        std::shared_ptr<USBLibFtdiInterface> interface;
        Node node;
    };

    std::shared_ptr<USBLibFtdiInterface> find(Handle handle) const;
    std::vector<Node> enumerate(std::string* permissionProblem) const;

    mutable std::mutex m_mutex;
    std::vector<Node> m_list;
    std::map<Handle, OpenInterface> m_open;
    Handle m_nextHandle = 1;
    std::string m_reason;
};

#endif
