// The vendor's backend: FTDI chips reached through FTDI's D2XX driver
// library, libftd2xx.so, for users who run that driver instead of libftdi.
// The library is neither shipped nor needed to build: load() opens it at run
// time with dlopen and resolves the few functions this backend calls, which
// are declared here from their documented signatures (no vendor header is
// used). The process keeps the library loaded for its whole life.
//
// The operations map one to one onto D2XX calls, whose status numbers are
// the ones of USBIFtdiBackend::Status:
//   createDeviceInfoList   FT_CreateDeviceInfoList, then FT_GetDeviceInfoDetail
//                          per entry into a snapshot that open() indexes
//   open, close            FT_Open (+ FT_SetEventNotification), FT_Close
//   read, write            FT_Read, FT_Write (blocking, with FT_SetTimeouts)
//   the settings           FT_SetBaudRate, FT_SetDataCharacteristics,
//                          FT_SetFlowControl, FT_SetLatencyTimer, FT_SetBitMode,
//                          FT_SetUSBParameters, FT_SetTimeouts, FT_Purge
//   queue and status       FT_GetQueueStatus, FT_GetStatus, FT_GetDeviceInfo
//   EEPROM serial number   FT_ReadEE for every word of the chip's EEPROM,
//                          parsed by USBFtdiEepromImage
//   resetPort, rescan      FT_ResetPort (else FT_CyclePort), FT_Rescan; both
//                          optional, as D2XX documents them for Windows
//
// Waiting for data (waitForData, wakeWaiters). D2XX's documented way to wait
// on Linux is FT_SetEventNotification with FT_EVENT_RXCHAR and an
// EVENT_HANDLE (a pthread condition, its mutex and an int): the driver's own
// reader signals the condition, under the mutex, whenever characters arrive.
// Each open handle registers one. waitForData checks the receive queue and
// waits on the condition with the mutex held throughout, the monitor pattern
// the event handle is made for: a signal cannot fall between the check and
// the wait, and the thread sleeps until data comes, the time-out passes or
// wakeWaiters signals the same condition. No thread polls the queue.
//
// Integer widths. D2XX documents DWORD (and ULONG, FT_STATUS) by their
// Windows names; their width on Linux has changed between releases. Every
// such value is passed as an unsigned long and every such result is received
// into a zeroed 64-bit variable whose low 32 bits are read, which is right
// for either width on a little-endian machine.
#ifndef USBD2XXBACKEND_H
#define USBD2XXBACKEND_H

#include "USBIFtdiBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class USBD2xxBackend : public USBIFtdiBackend
{
public:
    // The library file that load() opens by default (found on the dynamic
    // linker's search path).
    static constexpr const char* DefaultLibrary = "libftd2xx.so";

    // Opens the D2XX library (a file name or a path, as dlopen takes it) and
    // resolves its functions. On failure gives nothing and says why in
    // `error`: dlopen's message, or the function the library lacks.
    static std::shared_ptr<USBD2xxBackend> load(const std::string& library, std::string* error);

    ~USBD2xxBackend() override;
    USBD2xxBackend(const USBD2xxBackend&) = delete;
    USBD2xxBackend& operator=(const USBD2xxBackend&) = delete;

    // Handles open now.
    int openHandleCount() const;

    int createDeviceInfoList(unsigned* count) override;
    int getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count) override;
    int open(int listIndex, Handle* handle) override;
    // After an open that failed: the kernel's serial driver holding FTDI
    // interfaces, which the vendor's library cannot open.
    std::string unavailableReason() const override;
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

    struct Functions;
    struct OpenHandle;

private:
    explicit USBD2xxBackend(std::unique_ptr<Functions> functions);

    std::shared_ptr<OpenHandle> find(Handle handle) const;
    int chipTypeOf(OpenHandle& open, unsigned* type);

    const std::unique_ptr<Functions> m_functions;
    mutable std::mutex m_mutex;
    std::vector<NodeInfo> m_list;
    std::map<Handle, std::shared_ptr<OpenHandle>> m_open;
    std::string m_unavailableReason;
    Handle m_nextHandle = 1;
};

#endif
