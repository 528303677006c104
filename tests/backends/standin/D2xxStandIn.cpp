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
//
// FT_ReadEE reads the same EEPROM image that the chip shows as an emulated
// USB device (sim/usbemu/SimUsbEeprom), so the D2XX and libftdi backends can
// be held to the same answers. The bench is built anew when the variable
// names another file; open handles keep the bench they were opened on.
//
// Two functions that are no part of D2XX let a test reach the bench behind
// the library: TrevokD2xxStandIn_fault injects a fault of the simulated
// chip, TrevokD2xxStandIn_setEepromImage gives a chip another EEPROM image.
#include "SimBench.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimUsbEeprom.h"
#include "USBIFtdiBackend.h"

#include <QFile>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// The bus of the bench file TREVOK_D2XX_STANDIN_BENCH names, built anew
// when the variable names another file.
std::shared_ptr<SimFtdiBus> bus()
{
    static std::mutex s_mutex;
    static std::string s_builtFrom;
    static std::shared_ptr<SimFtdiBus> s_bus;
    std::lock_guard<std::mutex> lock(s_mutex);
    const char* variable = std::getenv("TREVOK_D2XX_STANDIN_BENCH");
    const std::string benchFile = variable ? variable : "";
    if (!s_bus || benchFile != s_builtFrom) {
        // Both a bench and an unreadable file give a SimFtdiBus.
        const std::shared_ptr<USBIFtdiBackend> backend = SimBench::backendFromFile(QFile::decodeName(benchFile.c_str()));
        s_bus = std::shared_ptr<SimFtdiBus>(backend, dynamic_cast<SimFtdiBus*>(backend.get()));
        s_builtFrom = benchFile;
    }
    return s_bus;
}

// EEPROM images that tests gave chips, by the chip's serial number.
std::mutex s_imagesMutex;
std::map<QString, QByteArray> s_images;

// One open handle: the bus's handle and, once asked for, the thread that
// signals the caller's event.
struct StandInHandle
{
    std::shared_ptr<SimFtdiBus> bus;
    std::shared_ptr<SimFtdiChip> chip;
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
            if (bus->waitForData(busHandle, known + 1, 1000, &queued) != USBIFtdiBackend::Ok)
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

// The chip of a list entry: an FT2232H's interfaces are listed at its
// location plus 1 and 2.
std::shared_ptr<SimFtdiChip> chipOf(SimFtdiBus& bus, int index)
{
    std::vector<USBIFtdiBackend::NodeInfo> nodes(static_cast<size_t>(index) + 1);
    unsigned listed = 0;
    bus.getDeviceInfoList(nodes.data(), static_cast<unsigned>(nodes.size()), &listed);
    if (static_cast<unsigned>(index) >= listed)
        return nullptr;
    for (const auto& chip : bus.chips()) {
        const std::uint32_t location = nodes.back().locationId;
        if (chip->portCount() == 2 ? (location == chip->locationId() + 1 || location == chip->locationId() + 2)
                                   : location == chip->locationId())
            return chip;
    }
    return nullptr;
}

STANDIN_EXPORT FT_STATUS FT_Open(int index, void** handle)
{
    auto open = std::make_unique<StandInHandle>();
    open->bus = bus();
    if (index < 0)
        return DeviceNotFound;
    const int status = open->bus->open(index, &open->busHandle);
    if (status != USBIFtdiBackend::Ok)
        return static_cast<FT_STATUS>(status);
    open->chip = chipOf(*open->bus, index);
    *handle = open.release();
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_Close(void* handle)
{
    STANDIN_HANDLE(handle);
    open->stopping = true;
    open->bus->wakeWaiters(open->busHandle);
    if (open->notifier.joinable())
        open->notifier.join();
    const int status = open->bus->close(open->busHandle);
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
    const int status = open->bus->read(open->busHandle, buffer, toRead, &arrived);
    store(bytesRead, arrived);
    // The notifier counts from what is left now.
    open->bus->wakeWaiters(open->busHandle);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_Write(void* handle, void* buffer, DWORD toWrite, DWORD* bytesWritten)
{
    STANDIN_HANDLE(handle);
    unsigned written = 0;
    const int status = open->bus->write(open->busHandle, buffer, toWrite, &written);
    store(bytesWritten, written);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_SetBaudRate(void* handle, DWORD baudRate)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setBaudRate(open->busHandle, baudRate));
}

STANDIN_EXPORT FT_STATUS FT_SetDataCharacteristics(void* handle, unsigned char wordLength, unsigned char stopBits,
                                                   unsigned char parity)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setDataCharacteristics(open->busHandle, wordLength, stopBits, parity));
}

STANDIN_EXPORT FT_STATUS FT_SetFlowControl(void* handle, unsigned short flowControl, unsigned char xon,
                                           unsigned char xoff)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setFlowControl(open->busHandle, flowControl, xon, xoff));
}

STANDIN_EXPORT FT_STATUS FT_SetLatencyTimer(void* handle, unsigned char milliseconds)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setLatencyTimer(open->busHandle, milliseconds));
}

STANDIN_EXPORT FT_STATUS FT_SetBitMode(void* handle, unsigned char mask, unsigned char mode)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setBitMode(open->busHandle, mask, mode));
}

STANDIN_EXPORT FT_STATUS FT_SetUSBParameters(void* handle, DWORD inTransferSize, DWORD outTransferSize)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setUSBParameters(open->busHandle, inTransferSize, outTransferSize));
}

STANDIN_EXPORT FT_STATUS FT_SetTimeouts(void* handle, DWORD readMilliseconds, DWORD writeMilliseconds)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->setTimeouts(open->busHandle, readMilliseconds, writeMilliseconds));
}

STANDIN_EXPORT FT_STATUS FT_Purge(void* handle, DWORD mask)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->purge(open->busHandle, mask));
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
    const int status = open->bus->getQueueStatus(open->busHandle, &queued);
    store(receiveBytes, queued);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS FT_GetStatus(void* handle, DWORD* receiveBytes, DWORD* transmitBytes, DWORD* eventStatus)
{
    STANDIN_HANDLE(handle);
    unsigned receive = 0;
    unsigned transmit = 0;
    unsigned events = 0;
    const int status = open->bus->getStatus(open->busHandle, &receive, &transmit, &events);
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
    const int status = open->bus->getDeviceInfo(open->busHandle, &chipType, &chipId, serial, text);
    store(type, chipType);
    store(id, chipId);
    copyText(serialNumber, serial, sizeof serial);
    copyText(description, text, sizeof text);
    return static_cast<FT_STATUS>(status);
}

// The EEPROM as D2XX reads it, one 16-bit word at a time: the image the
// chip carries as an emulated USB device (the vendor tool's layout, strings
// "FTDI", the chip's description and its EEPROM serial number), or the one
// a test gave it. A read past the end wraps, as on the FT232R.
STANDIN_EXPORT FT_STATUS FT_ReadEE(void* handle, DWORD wordOffset, WORD* value)
{
    STANDIN_HANDLE(handle);
    unsigned chipType = 0;
    std::uint32_t chipId = 0;
    char serial[USBIFtdiBackend::SerialNumberSize] = {};
    char text[USBIFtdiBackend::DescriptionSize] = {};
    const int status = open->bus->getDeviceInfo(open->busHandle, &chipType, &chipId, serial, text);
    if (status != USBIFtdiBackend::Ok)
        return static_cast<FT_STATUS>(status);
    if (!open->chip)
        return IoError;
    QByteArray image;
    {
        std::lock_guard<std::mutex> lock(s_imagesMutex);
        const auto given = s_images.find(open->chip->serialNumber());
        if (given != s_images.end())
            image = given->second;
    }
    if (image.isEmpty())
        image = SimUsbEeprom(open->chip->chipType(), QStringLiteral("FTDI"), open->chip->description(),
                             open->chip->eepromSerialNumber())
                    .image();
    const unsigned words = static_cast<unsigned>(image.size()) / 2;
    if (words == 0)
        return IoError;
    const unsigned at = 2 * (wordOffset % words);
    *value = static_cast<WORD>(static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8);
    return 0;
}

STANDIN_EXPORT FT_STATUS FT_ResetPort(void* handle)
{
    STANDIN_HANDLE(handle);
    return static_cast<FT_STATUS>(open->bus->resetPort(open->busHandle));
}

STANDIN_EXPORT FT_STATUS FT_Rescan()
{
    return static_cast<FT_STATUS>(bus()->rescan());
}

namespace {

std::shared_ptr<SimFtdiChip> chipNamed(const char* serial)
{
    for (const auto& chip : bus()->chips()) {
        if (serial && chip->serialNumber() == QLatin1String(serial))
            return chip;
    }
    return nullptr;
}

} // namespace

// Test control, no D2XX function: a fault of the chip with that serial
// number on the current bench. "unplug"; "stall" (value 1) and its end
// (0); "inUse", held by another process (1) or not (0); "holdReads", the
// host's reads on every port of the chip wait `value` milliseconds. Gives
// 0, or FT_DEVICE_NOT_FOUND for no such chip, FT_INVALID_PARAMETER for no
// such fault.
STANDIN_EXPORT FT_STATUS TrevokD2xxStandIn_fault(const char* serial, const char* fault, unsigned value)
{
    const std::shared_ptr<SimFtdiChip> chip = chipNamed(serial);
    if (!chip)
        return DeviceNotFound;
    const std::string kind = fault ? fault : "";
    if (kind == "unplug")
        chip->unplug();
    else if (kind == "stall")
        chip->setStalled(value != 0);
    else if (kind == "inUse")
        chip->setHeldByOtherProcess(value != 0);
    else if (kind == "holdReads") {
        for (int port = 0; port < chip->portCount(); ++port)
            chip->holdHostReads(port, std::chrono::milliseconds(value));
    } else {
        return InvalidParameter;
    }
    return 0;
}

// Test control, no D2XX function: the EEPROM image FT_ReadEE reads for the
// chip with that serial number (any bench); no bytes give it back its own.
STANDIN_EXPORT FT_STATUS TrevokD2xxStandIn_setEepromImage(const char* serial, const unsigned char* bytes,
                                                          unsigned count)
{
    if (!serial)
        return InvalidParameter;
    std::lock_guard<std::mutex> lock(s_imagesMutex);
    if (count == 0)
        s_images.erase(QString::fromLatin1(serial));
    else
        s_images[QString::fromLatin1(serial)] = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(count));
    return 0;
}
