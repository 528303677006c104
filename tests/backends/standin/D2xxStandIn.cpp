// A stand-in for the vendor's D2XX library (libftd2xx.so), built by the
// tests: it exports the D2XX functions that USBD2xxBackend calls, with the
// documented signatures, and carries them out on the virtual bus of the
// bench file that TREVOK_D2XX_STANDIN_BENCH names. Loading it through
// TREVOK_FTDI_BACKEND=d2xx and TREVOK_D2XX_LIBRARY runs the library's D2XX
// backend, dlopen and all, against the virtual instruments.
//
// It keeps to D2XX's Linux conventions where the backend relies on them:
// DWORD results are written as 32 bits, FT_ReadEE writes a 16-bit word, and
// FT_SetEventNotification's event (a pthread condition, its mutex and an
// int) is signalled with its mutex held whenever received bytes are queued.
// A thread per open handle (sim-d2xx-events) waits on the bus for them. A
// library whose reader signals under a lock of its own, which its queue
// status takes too, deadlocks a caller that asks for the queue status with
// the event's mutex held: FT_GetQueueStatus here takes that mutex for a
// moment and fails such a caller (FT_IO_ERROR, and a line on standard
// error) instead of hanging.
#include "SimBench.h"
#include "USBIFtdiBackend.h"

#include <QFile>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using FT_STATUS = unsigned long;

// D2XX's FT_DEVICE_NOT_FOUND, FT_INVALID_HANDLE and FT_INVALID_PARAMETER.
const FT_STATUS DeviceNotFound = 2;
const FT_STATUS InvalidHandle = 1;
const FT_STATUS InvalidParameter = 6;
const FT_STATUS IoError = 4;
const DWORD EventReceivedCharacter = 1;

struct EventHandle
{
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

std::shared_ptr<USBIFtdiBackend> bus()
{
    static std::once_flag s_built;
    static std::shared_ptr<USBIFtdiBackend> s_bus;
    std::call_once(s_built, [] {
        const char* benchFile = std::getenv("TREVOK_D2XX_STANDIN_BENCH");
        s_bus = SimBench::backendFromFile(QFile::decodeName(benchFile ? benchFile : ""));
    });
    return s_bus;
}

// One open handle: the bus's handle and, once asked for, the thread that
// signals the caller's event.
struct StandInHandle
{
    USBIFtdiBackend::Handle busHandle = 0;
    EventHandle* event = nullptr;
    std::atomic<bool> stopping{false};
    std::thread notifier;

    void signal() const
    {
        pthread_mutex_lock(&event->eMutex);
        pthread_cond_broadcast(&event->eCondVar);
        pthread_mutex_unlock(&event->eMutex);
    }

    // Signals whenever bytes are queued: after each arrival, and after each
    // read (FT_Read wakes the wait) when bytes are left.
    void notify()
    {
        pthread_setname_np(pthread_self(), "sim-d2xx-events");
        unsigned known = 0;
        while (!stopping) {
            unsigned queued = 0;
            if (bus()->waitForData(busHandle, known + 1, 1000, &queued) != USBIFtdiBackend::Ok)
                return;
            if (queued > 0 && !stopping)
                signal();
            known = queued;
        }
    }
};

StandInHandle* handleOf(void* handle)
{
    return static_cast<StandInHandle*>(handle);
}

void copyText(void* target, const char* source, std::size_t size)
{
    if (target)
        std::memcpy(target, source, size);
}

void store(DWORD* target, unsigned value)
{
    if (target)
        *target = value;
}

} // namespace

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_HANDLE(handle)                                                                                     \
    StandInHandle* open = handleOf(handle);                                                                         \
    if (!open)                                                                                                      \
    return InvalidHandle

STANDIN_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    unsigned listed = 0;
    const int status = bus()->createDeviceInfoList(&listed);
    store(count, listed);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locationId,
                                                void* serialNumber, void* description, void** handle)
{
    unsigned listed = 0;
    std::vector<USBIFtdiBackend::NodeInfo> nodes(index + 1);
    bus()->getDeviceInfoList(nodes.data(), static_cast<unsigned>(nodes.size()), &listed);
    if (index >= listed)
        return DeviceNotFound;
    const USBIFtdiBackend::NodeInfo& node = nodes[index];
    store(flags, node.flags);
    store(type, node.type);
    store(id, node.id);
    store(locationId, node.locationId);
    copyText(serialNumber, node.serialNumber, sizeof node.serialNumber);
    copyText(description, node.description, sizeof node.description);
    if (handle)
        *handle = nullptr;
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_Open(int index, void** handle)
{
    auto open = std::make_unique<StandInHandle>();
    const int status = bus()->open(index, &open->busHandle);
    if (status != USBIFtdiBackend::Ok)
        return static_cast<FT_STATUS>(status);
    *handle = open.release();
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_Close(void* handle)
{
    STANDIN_HANDLE(handle);
    open->stopping = true;
    bus()->wakeWaiters(open->busHandle);
    if (open->notifier.joinable())
        open->notifier.join();
    const int status = bus()->close(open->busHandle);
    delete open;
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_SetEventNotification(void* handle, DWORD mask, void* event)
{
    STANDIN_HANDLE(handle);
    if (mask != EventReceivedCharacter || !event || open->event)
        return InvalidParameter;
    open->event = static_cast<EventHandle*>(event);
    open->notifier = std::thread(&StandInHandle::notify, open);
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_Read(void* handle, void* buffer, DWORD toRead, DWORD* bytesRead)
{
    STANDIN_HANDLE(handle);
    unsigned arrived = 0;
    const int status = bus()->read(open->busHandle, buffer, toRead, &arrived);
    store(bytesRead, arrived);
    // The notifier counts from what is left now.
    bus()->wakeWaiters(open->busHandle);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_Write(void* handle, void* buffer, DWORD toWrite, DWORD* bytesWritten)
{
    STANDIN_HANDLE(handle);
    unsigned written = 0;
    const int status = bus()->write(open->busHandle, buffer, toWrite, &written);
    store(bytesWritten, written);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_SetBaudRate(void* handle, DWORD baudRate)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setBaudRate(open->busHandle, baudRate));
}

STANDIN_EXPORT FT_STATUS FT_SetDataCharacteristics(void* handle, unsigned char wordLength, unsigned char stopBits,
                                                   unsigned char parity)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setDataCharacteristics(open->busHandle, wordLength, stopBits, parity));
}

STANDIN_EXPORT FT_STATUS FT_SetFlowControl(void* handle, unsigned short flowControl, unsigned char xon,
                                           unsigned char xoff)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setFlowControl(open->busHandle, flowControl, xon, xoff));
}

STANDIN_EXPORT FT_STATUS FT_SetLatencyTimer(void* handle, unsigned char milliseconds)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setLatencyTimer(open->busHandle, milliseconds));
}

STANDIN_EXPORT FT_STATUS FT_SetBitMode(void* handle, unsigned char mask, unsigned char mode)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setBitMode(open->busHandle, mask, mode));
}

STANDIN_EXPORT FT_STATUS FT_SetUSBParameters(void* handle, DWORD inTransferSize, DWORD outTransferSize)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setUSBParameters(open->busHandle, inTransferSize, outTransferSize));
}

STANDIN_EXPORT FT_STATUS FT_SetTimeouts(void* handle, DWORD readMilliseconds, DWORD writeMilliseconds)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->setTimeouts(open->busHandle, readMilliseconds, writeMilliseconds));
}

STANDIN_EXPORT FT_STATUS FT_Purge(void* handle, DWORD mask)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->purge(open->busHandle, mask));
}

STANDIN_EXPORT FT_STATUS FT_GetQueueStatus(void* handle, DWORD* receiveBytes)
{
    STANDIN_HANDLE(handle);
    if (open->event) {
        // Other holders let it go at once; only a caller that holds it itself waits out the time.
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 2;
        if (pthread_mutex_timedlock(&open->event->eMutex, &until) != 0) {
            std::fprintf(stderr, "D2XX stand-in: FT_GetQueueStatus was called with the event's mutex held\n");
            return IoError;
        }
        pthread_mutex_unlock(&open->event->eMutex);
    }
    unsigned queued = 0;
    const int status = bus()->getQueueStatus(open->busHandle, &queued);
    store(receiveBytes, queued);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_GetStatus(void* handle, DWORD* receiveBytes, DWORD* transmitBytes, DWORD* eventStatus)
{
    STANDIN_HANDLE(handle);
    unsigned receive = 0;
    unsigned transmit = 0;
    unsigned events = 0;
    const int status = bus()->getStatus(open->busHandle, &receive, &transmit, &events);
    store(receiveBytes, receive);
    store(transmitBytes, transmit);
    store(eventStatus, events);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_GetDeviceInfo(void* handle, DWORD* type, DWORD* id, char* serialNumber, char* description,
                                          void* /*reserved*/)
{
    STANDIN_HANDLE(handle);
    unsigned chipType = 0;
    std::uint32_t chipId = 0;
    char serial[USBIFtdiBackend::SerialNumberSize] = {};
    char text[USBIFtdiBackend::DescriptionSize] = {};
    const int status = bus()->getDeviceInfo(open->busHandle, &chipType, &chipId, serial, text);
    store(type, chipType);
    store(id, chipId);
    copyText(serialNumber, serial, sizeof serial);
    copyText(description, text, sizeof text);
    return static_cast<FT_STATUS>(status);
}

// The EEPROM as D2XX reads it, one 16-bit word at a time: word 9 points at
// the serial number's string descriptor (bit 7 set, as the vendor's tool
// writes it), which holds the EEPROM serial number of the bus's chip.
STANDIN_EXPORT FT_STATUS FT_ReadEE(void* handle, DWORD wordOffset, WORD* value)
{
    STANDIN_HANDLE(handle);
    unsigned chipType = 0;
    std::uint32_t chipId = 0;
    char serial[USBIFtdiBackend::SerialNumberSize] = {};
    char text[USBIFtdiBackend::DescriptionSize] = {};
    int status = bus()->getDeviceInfo(open->busHandle, &chipType, &chipId, serial, text);
    if (status != USBIFtdiBackend::Ok)
        return static_cast<FT_STATUS>(status);
    const bool small = chipType == USBIFtdiBackend::ChipFT232R;
    const USBIFtdiBackend::EepromLayout layout =
        small ? USBIFtdiBackend::ProgramDataVersion2
              : chipType == USBIFtdiBackend::ChipFT2232H ? USBIFtdiBackend::ProgramDataVersion3
              : chipType == USBIFtdiBackend::ChipFT232H  ? USBIFtdiBackend::ProgramDataVersion5
                                                         : USBIFtdiBackend::XSeriesEeprom;
    char eepromSerial[32] = {};
    unsigned length = 0;
    status = bus()->readEepromSerialNumber(open->busHandle, layout, eepromSerial, sizeof eepromSerial, &length);
    if (status != USBIFtdiBackend::Ok)
        return static_cast<FT_STATUS>(status);
    std::vector<unsigned char> image(small ? 0x80 : 0x100, 0xFF);
    const unsigned offset = small ? 0x60 : 0xA0;
    const unsigned bytes = 2 + 2 * length;
    image[offset] = static_cast<unsigned char>(bytes);
    image[offset + 1] = 0x03;
    for (unsigned at = 0; at < length; ++at) {
        image[offset + 2 + 2 * at] = static_cast<unsigned char>(eepromSerial[at]);
        image[offset + 3 + 2 * at] = 0;
    }
    image[0x12] = static_cast<unsigned char>(offset | 0x80);
    image[0x13] = static_cast<unsigned char>(bytes);
    if (2 * wordOffset + 1 >= image.size())
        return InvalidParameter;
    *value = static_cast<WORD>(image[2 * wordOffset] | image[2 * wordOffset + 1] << 8);
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_ResetPort(void* handle)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(bus()->resetPort(open->busHandle));
}

STANDIN_EXPORT FT_STATUS FT_Rescan()
{
    return static_cast<FT_STATUS>(bus()->rescan());
}
