/*
 * Adapts the D2XX driver, loaded at run time, to USBIFtdiBackend. load() resolves the FT_*
 * functions into Functions. Each open interface becomes an OpenHandle holding the D2XX handle, a
 * pthread event that the driver signals on received characters, and a shared_mutex. m_open maps
 * the backend's own handle numbers to these under m_mutex, which also guards the last device list
 * and the unavailable reason. Per-handle calls hold their OpenHandle shared. close() drops it from
 * the map, wakes waiters, then waits alone before closing the D2XX handle.
 */
#include "USBD2xxBackend.h"

#include "USBFtdiEepromImage.h"
#include "USBKernelSerialDriver.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <shared_mutex>

namespace {

// The D2XX types, by their documented meaning (see the header on widths).
using FtHandle = void*;
using FtStatus = unsigned long;
using Dword = unsigned long;      // passed by value
using DwordResult = std::uint64_t; // received through a pointer

// FT_SetEventNotification's event mask bit for received characters.
const Dword EventReceivedCharacter = 1;

// The EVENT_HANDLE that FT_SetEventNotification takes on Linux, laid out as
// D2XX documents it; the driver signals eCondVar with eMutex held.
struct EventHandle
{
    // open() initialises these before the struct's address goes to FT_SetEventNotification, and
    // waitForData, wakeWaiters and close take eMutex themselves, so the driver's signal and the
    // backend's own wakes share one lock.
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// Keeps the low 32 bits of the driver's status, so the D2XX numbers compare directly with the
// Status enum.
int statusOf(FtStatus status)
{
    return static_cast<int>(static_cast<std::uint32_t>(status));
}

// Every count the driver returns through a DwordResult is cut to its low 32 bits here before it
// reaches the interface's unsigned outputs.
unsigned low32(DwordResult value)
{
    return static_cast<unsigned>(value & 0xFFFFFFFFu);
}

// Builds an absolute CLOCK_MONOTONIC time, the clock open() sets on the condition variable.
// Example: tv_nsec 900000000 and 1500 ms give nanoseconds 1400000000, so tv_sec grows by 1 + 1 and
// tv_nsec becomes 400000000.
timespec deadlineAfter(unsigned milliseconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = now.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000;
    now.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000);
    now.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return now;
}

// Whether `time` is at or after `deadline`.
bool isPast(const timespec& time, const timespec& deadline)
{
    return time.tv_sec > deadline.tv_sec || (time.tv_sec == deadline.tv_sec && time.tv_nsec >= deadline.tv_nsec);
}

// Reads the same monotonic clock that deadlineAfter uses, so a deadline it built is judged on that
// clock.
bool isPast(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return isPast(now, deadline);
}

} // namespace

// The library's functions, resolved once.
struct USBD2xxBackend::Functions
{
    // The dlopen handle. load() closes it when a required function is missing, and nothing closes
    // it afterwards.
    void* library = nullptr;
    // Results the driver writes through pointers land in 64-bit DwordResult variables; values
    // passed in go as Dword.
    FtStatus (*createDeviceInfoList)(DwordResult* count) = nullptr;
    FtStatus (*getDeviceInfoDetail)(Dword index, DwordResult* flags, DwordResult* type, DwordResult* id,
                                    DwordResult* locationId, void* serialNumber, void* description,
                                    FtHandle* handle) = nullptr;
    FtStatus (*open)(int index, FtHandle* handle) = nullptr;
    FtStatus (*close)(FtHandle handle) = nullptr;
    FtStatus (*read)(FtHandle handle, void* buffer, Dword toRead, DwordResult* bytesRead) = nullptr;
    FtStatus (*write)(FtHandle handle, void* buffer, Dword toWrite, DwordResult* bytesWritten) = nullptr;
    FtStatus (*setBaudRate)(FtHandle handle, Dword baudRate) = nullptr;
    FtStatus (*setDataCharacteristics)(FtHandle handle, unsigned char wordLength, unsigned char stopBits,
                                       unsigned char parity) = nullptr;
    FtStatus (*setFlowControl)(FtHandle handle, unsigned short flowControl, unsigned char xon,
                               unsigned char xoff) = nullptr;
    FtStatus (*setLatencyTimer)(FtHandle handle, unsigned char milliseconds) = nullptr;
    FtStatus (*setBitMode)(FtHandle handle, unsigned char mask, unsigned char mode) = nullptr;
    FtStatus (*setUSBParameters)(FtHandle handle, Dword inTransferSize, Dword outTransferSize) = nullptr;
    FtStatus (*setTimeouts)(FtHandle handle, Dword readMilliseconds, Dword writeMilliseconds) = nullptr;
    FtStatus (*purge)(FtHandle handle, Dword mask) = nullptr;
    FtStatus (*getQueueStatus)(FtHandle handle, DwordResult* receiveBytes) = nullptr;
    FtStatus (*getStatus)(FtHandle handle, DwordResult* receiveBytes, DwordResult* transmitBytes,
                          DwordResult* eventStatus) = nullptr;
    FtStatus (*getDeviceInfo)(FtHandle handle, DwordResult* type, DwordResult* id, char* serialNumber,
                              char* description, void* reserved) = nullptr;
    FtStatus (*readEE)(FtHandle handle, Dword wordOffset, DwordResult* value) = nullptr;
    FtStatus (*setEventNotification)(FtHandle handle, Dword mask, void* event) = nullptr;
    // Optional: D2XX documents these for Windows.
    FtStatus (*resetPort)(FtHandle handle) = nullptr;
    FtStatus (*cyclePort)(FtHandle handle) = nullptr;
    // These three stay null when the library lacks them; rescan() and resetPort() test for null
    // before calling.
    FtStatus (*rescan)() = nullptr;
};

// One open interface: the D2XX handle and the event its reader signals.
struct USBD2xxBackend::OpenHandle
{
    // The D2XX handle. close() hands it to FT_Close only after every call holding `calls` has
    // ended.
    FtHandle ft = nullptr;
    // Its address goes to FT_SetEventNotification. OpenHandle lives behind the shared_ptr made in
    // open(), so that address stays the same however m_open changes.
    EventHandle event{};
    // Guarded by event.eMutex.
    bool wakePending = false;
    // Set once by close(); a waitForData that sees it returns InvalidHandle.
    bool closing = false;
    // The chip's latency timer: a signal missed between a queue look and the
    // wait costs a wait of at most this long.
    std::atomic<unsigned> latencyMs{16};
    // Calls on the handle hold it shared; close holds it alone, so the
    // handle is not closed under a call in progress.
    std::shared_mutex calls;
};

namespace {

// Stores the symbol or null in `function`. Only the first missing required name is kept in
// `missing`, and optional names never touch it.
template <typename Pointer>
bool resolve(void* library, const char* name, Pointer* function, bool required, std::string* missing)
{
    *function = reinterpret_cast<Pointer>(dlsym(library, name));
    if (!*function && required && missing->empty())
        *missing = name;
    return *function != nullptr;
}

} // namespace

// Returns null with `error` set when dlopen fails or a required function is missing; otherwise it
// returns a backend that owns the resolved table.
std::shared_ptr<USBD2xxBackend> USBD2xxBackend::load(const std::string& library, std::string* error)
{
    error->clear();
    // RTLD_LOCAL: the D2XX names stay out of the process's global scope.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror may give null, hence the fallback message.
    if (!handle) {
        const char* message = dlerror();
        *error = message ? message : "dlopen failed";
        return nullptr;
    }
    auto functions = std::make_unique<Functions>();
    functions->library = handle;
    std::string missing;
    // Every resolve runs even after a miss; the error names only the first required function not
    // found.
    resolve(handle, "FT_CreateDeviceInfoList", &functions->createDeviceInfoList, true, &missing);
    resolve(handle, "FT_GetDeviceInfoDetail", &functions->getDeviceInfoDetail, true, &missing);
    resolve(handle, "FT_Open", &functions->open, true, &missing);
    resolve(handle, "FT_Close", &functions->close, true, &missing);
    resolve(handle, "FT_Read", &functions->read, true, &missing);
    resolve(handle, "FT_Write", &functions->write, true, &missing);
    resolve(handle, "FT_SetBaudRate", &functions->setBaudRate, true, &missing);
    resolve(handle, "FT_SetDataCharacteristics", &functions->setDataCharacteristics, true, &missing);
    resolve(handle, "FT_SetFlowControl", &functions->setFlowControl, true, &missing);
    resolve(handle, "FT_SetLatencyTimer", &functions->setLatencyTimer, true, &missing);
    resolve(handle, "FT_SetBitMode", &functions->setBitMode, true, &missing);
    resolve(handle, "FT_SetUSBParameters", &functions->setUSBParameters, true, &missing);
    resolve(handle, "FT_SetTimeouts", &functions->setTimeouts, true, &missing);
    resolve(handle, "FT_Purge", &functions->purge, true, &missing);
    resolve(handle, "FT_GetQueueStatus", &functions->getQueueStatus, true, &missing);
    resolve(handle, "FT_GetStatus", &functions->getStatus, true, &missing);
    resolve(handle, "FT_GetDeviceInfo", &functions->getDeviceInfo, true, &missing);
    resolve(handle, "FT_ReadEE", &functions->readEE, true, &missing);
    resolve(handle, "FT_SetEventNotification", &functions->setEventNotification, true, &missing);
    resolve(handle, "FT_ResetPort", &functions->resetPort, false, &missing);
    resolve(handle, "FT_CyclePort", &functions->cyclePort, false, &missing);
    resolve(handle, "FT_Rescan", &functions->rescan, false, &missing);
    // Optional functions left null do not fail the load.
    if (!missing.empty()) {
        *error = library + " has no function " + missing;
        dlclose(handle);
        return nullptr;
    }
    return std::shared_ptr<USBD2xxBackend>(new USBD2xxBackend(std::move(functions)));
}

USBD2xxBackend::USBD2xxBackend(std::unique_ptr<Functions> functions) : m_functions(std::move(functions)) {}

// Closes every handle still open. The numbers are copied under m_mutex and closed after it is
// released, because close() takes m_mutex itself and std::mutex is not recursive.
USBD2xxBackend::~USBD2xxBackend()
{
    std::vector<Handle> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_open)
            open.push_back(entry.first);
    }
    for (Handle handle : open)
        close(handle);
    // The library stays loaded: other backends of the process may use it.
}

// Empty until an open fails; a later failing open overwrites it, and a successful one leaves it as
// it was.
std::string USBD2xxBackend::unavailableReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unavailableReason;
}

int USBD2xxBackend::openHandleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_open.size());
}

// The driver calls run without m_mutex. Only the move into m_list holds it, so a concurrent
// getDeviceInfoList sees either the old list or the new one, whole.
int USBD2xxBackend::createDeviceInfoList(unsigned* count)
{
    *count = 0;
    DwordResult listed = 0;
    const int status = statusOf(m_functions->createDeviceInfoList(&listed));
    if (status != Ok)
        return status;
    std::vector<NodeInfo> nodes;
    for (unsigned index = 0; index < low32(listed); ++index) {
        DwordResult flags = 0;
        DwordResult type = 0;
        DwordResult id = 0;
        DwordResult location = 0;
        FtHandle ignored = nullptr;
        NodeInfo node;
        // The texts are written straight into the node's fixed fields. A failing record stops the
        // listing; the records before it still become the list, and Ok is returned.
        if (statusOf(m_functions->getDeviceInfoDetail(index, &flags, &type, &id, &location, node.serialNumber,
                                                      node.description, &ignored))
            != Ok)
            break;
        node.flags = low32(flags);
        node.type = low32(type);
        node.id = low32(id);
        node.locationId = low32(location);
        nodes.push_back(node);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_list = std::move(nodes);
    *count = static_cast<unsigned>(m_list.size());
    return Ok;
}

int USBD2xxBackend::getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A capacity of 0 copies nothing and sets `count` to 0. Records beyond `capacity` are dropped,
    // not reported.
    const unsigned filled = std::min<unsigned>(capacity, static_cast<unsigned>(m_list.size()));
    std::copy(m_list.begin(), m_list.begin() + filled, nodes);
    *count = filled;
    return Ok;
}

// Opens through the driver, then attaches the event. A failure in either step leaves `handle` at 0
// and nothing in m_open.
int USBD2xxBackend::open(int listIndex, Handle* handle)
{
    *handle = 0;
    auto opened = std::make_shared<OpenHandle>();
    int status = statusOf(m_functions->open(listIndex, &opened->ft));
    if (status != Ok) {
        // A failed open stores the kernel serial driver's note on held interfaces as the text
        // unavailableReason() then gives.
        const std::string reason = USBKernelSerialDriver::note(USBKernelSerialDriver::heldInterfaces());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unavailableReason = reason;
        return status;
    }
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // The condition variable waits on CLOCK_MONOTONIC, matching the deadlines deadlineAfter
    // builds.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&opened->event.eCondVar, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&opened->event.eMutex, nullptr);
    // Asks the driver to signal this event when characters arrive; waitForData's sleeps rely on
    // that signal.
    status = statusOf(m_functions->setEventNotification(opened->ft, EventReceivedCharacter, &opened->event));
    // Undoes the open and the pthread objects so the failed handle leaves nothing behind; the
    // unavailable reason is not updated on this path.
    if (status != Ok) {
        m_functions->close(opened->ft);
        pthread_cond_destroy(&opened->event.eCondVar);
        pthread_mutex_destroy(&opened->event.eMutex);
        return status;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Handle numbers come from a counter and are not reused within this backend's life.
    const Handle value = m_nextHandle++;
    m_open[value] = opened;
    *handle = value;
    return Ok;
}

// Returns a shared_ptr, so the OpenHandle outlives a close() that erases it while a caller is
// still using it.
std::shared_ptr<USBD2xxBackend::OpenHandle> USBD2xxBackend::find(Handle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_open.find(handle);
    return found == m_open.end() ? nullptr : found->second;
}

// An unknown or already closed handle gives InvalidHandle.
int USBD2xxBackend::close(Handle handle)
{
    std::shared_ptr<OpenHandle> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_open.find(handle);
        if (found == m_open.end())
            return InvalidHandle;
        open = found->second;
        // Erasing first makes every later find() fail, so no new call can start on the handle.
        m_open.erase(found);
    }
    // A waiter returns at once; a read or write in progress ends within its
    // time-out.
    pthread_mutex_lock(&open->event.eMutex);
    open->closing = true;
    pthread_cond_broadcast(&open->event.eCondVar);
    pthread_mutex_unlock(&open->event.eMutex);
    // Waits until every call holding the handle shared has returned, then closes it; the event
    // objects are destroyed last.
    std::unique_lock<std::shared_mutex> alone(open->calls);
    const int status = statusOf(m_functions->close(open->ft));
    // The driver signals the event no more once the handle is closed.
    pthread_cond_destroy(&open->event.eCondVar);
    pthread_mutex_destroy(&open->event.eMutex);
    return status;
}

// Looks the handle up and holds it for the call.
#define USBD2XX_HANDLE(handle)                                                                                     \
    const std::shared_ptr<OpenHandle> open = find(handle);                                                          \
    if (!open)                                                                                                      \
        return InvalidHandle;                                                                                       \
    std::shared_lock<std::shared_mutex> inCall(open->calls)

// Reports at most `toRead` bytes even if the driver claims more; a zero-length read returns Ok
// without calling the driver.
int USBD2xxBackend::read(Handle handle, void* buffer, unsigned toRead, unsigned* bytesRead)
{
    *bytesRead = 0;
    USBD2XX_HANDLE(handle);
    if (toRead == 0)
        return Ok;
    DwordResult arrived = 0;
    const int status = statusOf(m_functions->read(open->ft, buffer, toRead, &arrived));
    *bytesRead = std::min(low32(arrived), toRead);
    return status;
}

int USBD2xxBackend::write(Handle handle, const void* buffer, unsigned toWrite, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    USBD2XX_HANDLE(handle);
    // As in read(), zero bytes returns Ok without a driver call, and the count is clamped to
    // `toWrite`.
    if (toWrite == 0)
        return Ok;
    DwordResult written = 0;
    // FT_Write takes a non-const buffer, which it only reads.
    const int status = statusOf(m_functions->write(open->ft, const_cast<void*>(buffer), toWrite, &written));
    *bytesWritten = std::min(low32(written), toWrite);
    return status;
}

int USBD2xxBackend::setBaudRate(Handle handle, unsigned baudRate)
{
    USBD2XX_HANDLE(handle);
    return statusOf(m_functions->setBaudRate(open->ft, baudRate));
}

int USBD2xxBackend::setDataCharacteristics(Handle handle, unsigned wordLength, unsigned stopBits, unsigned parity)
{
    USBD2XX_HANDLE(handle);
    // The interface passes unsigned values while the driver takes bytes, so values above 255 are
    // cut to their low byte.
    return statusOf(m_functions->setDataCharacteristics(open->ft, static_cast<unsigned char>(wordLength),
                                                        static_cast<unsigned char>(stopBits),
                                                        static_cast<unsigned char>(parity)));
}

int USBD2xxBackend::setFlowControl(Handle handle, unsigned flowControl, unsigned xon, unsigned xoff)
{
    USBD2XX_HANDLE(handle);
    // flowControl narrows to 16 bits, and xon and xoff to 8.
    return statusOf(m_functions->setFlowControl(open->ft, static_cast<unsigned short>(flowControl),
                                                static_cast<unsigned char>(xon), static_cast<unsigned char>(xoff)));
}

int USBD2xxBackend::setLatencyTimer(Handle handle, unsigned milliseconds)
{
    USBD2XX_HANDLE(handle);
    // The range is checked before the narrowing to unsigned char, so 256 gives InvalidParameter
    // rather than becoming 0.
    if (!isLatency(milliseconds))
        return InvalidParameter;
    const int status = statusOf(m_functions->setLatencyTimer(open->ft, static_cast<unsigned char>(milliseconds)));
    // latencyMs changes only when the driver accepted the value, so waitForData's slice follows
    // the timer actually set.
    if (status == Ok)
        open->latencyMs.store(milliseconds);
    return status;
}

int USBD2xxBackend::setBitMode(Handle handle, unsigned mask, unsigned mode)
{
    USBD2XX_HANDLE(handle);
    return statusOf(
        m_functions->setBitMode(open->ft, static_cast<unsigned char>(mask), static_cast<unsigned char>(mode)));
}

int USBD2xxBackend::setUSBParameters(Handle handle, unsigned inTransferSize, unsigned outTransferSize)
{
    USBD2XX_HANDLE(handle);
    return statusOf(m_functions->setUSBParameters(open->ft, inTransferSize, outTransferSize));
}

int USBD2xxBackend::setTimeouts(Handle handle, unsigned readMilliseconds, unsigned writeMilliseconds)
{
    USBD2XX_HANDLE(handle);
    return statusOf(m_functions->setTimeouts(open->ft, readMilliseconds, writeMilliseconds));
}

int USBD2xxBackend::purge(Handle handle, unsigned mask)
{
    USBD2XX_HANDLE(handle);
    return statusOf(m_functions->purge(open->ft, mask));
}

// `receiveBytes` is 0 on an unknown handle; otherwise it holds the driver's count, whatever status
// came with it.
int USBD2xxBackend::getQueueStatus(Handle handle, unsigned* receiveBytes)
{
    *receiveBytes = 0;
    USBD2XX_HANDLE(handle);
    DwordResult queued = 0;
    const int status = statusOf(m_functions->getQueueStatus(open->ft, &queued));
    *receiveBytes = low32(queued);
    return status;
}

// Alternates a queue look with a sleep on the event until there are enough bytes, a wake, a close,
// a driver failure or the deadline. The deadline is fixed once, so repeated slices never extend
// the total wait.
int USBD2xxBackend::waitForData(Handle handle, unsigned minimumBytes, unsigned timeoutMs, unsigned* queued)
{
    *queued = 0;
    USBD2XX_HANDLE(handle);
    const timespec deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // Never with the event's mutex held: the library's reader takes it to
        // signal, possibly under a lock of its own that the queue status needs.
        DwordResult arrived = 0;
        // A failing queue status ends the wait with that status; `queued` keeps the count reported
        // with it.
        int status = statusOf(m_functions->getQueueStatus(open->ft, &arrived));
        *queued = low32(arrived);
        pthread_mutex_lock(&open->event.eMutex);
        // close() may set this while the call holds the handle shared; InvalidHandle then
        // overrides the queue status.
        if (open->closing)
            status = InvalidHandle;
        // Example: minimumBytes 0 returns after the first look, since any count meets it.
        if (status != Ok || open->wakePending || *queued >= minimumBytes || isPast(deadline)) {
            // Any return consumes a pending wake, even a return caused by arriving data.
            open->wakePending = false;
            pthread_mutex_unlock(&open->event.eMutex);
            return status;
        }
        // A signal that came between the look and this wait is missed: wait
        // no longer than the chip's latency timer at a time.
        timespec slice = deadlineAfter(open->latencyMs.load());
        // Example: with latency 16 ms and about 40 ms left, the slices run roughly 16, 16 and a
        // final 8 ms. The driver's signal or a broadcast can end any of them early.
        if (isPast(slice, deadline))
            slice = deadline;
        // Its return value is not examined: the loop's next look decides, which covers time-outs
        // and spurious wake-ups alike.
        pthread_cond_timedwait(&open->event.eCondVar, &open->event.eMutex, &slice);
        pthread_mutex_unlock(&open->event.eMutex);
    }
}

// Takes only the event's mutex, not `calls`, so it does not wait behind a read or write in
// progress.
int USBD2xxBackend::wakeWaiters(Handle handle)
{
    const std::shared_ptr<OpenHandle> open = find(handle);
    if (!open)
        return InvalidHandle;
    pthread_mutex_lock(&open->event.eMutex);
    // The flag keeps the wake when no thread is waiting yet; the broadcast ends a wait in
    // progress.
    open->wakePending = true;
    pthread_cond_broadcast(&open->event.eCondVar);
    pthread_mutex_unlock(&open->event.eMutex);
    return Ok;
}

int USBD2xxBackend::getStatus(Handle handle, unsigned* receiveBytes, unsigned* transmitBytes, unsigned* eventStatus)
{
    *receiveBytes = 0;
    *transmitBytes = 0;
    *eventStatus = 0;
    // All three outputs stay 0 on an unknown handle.
    USBD2XX_HANDLE(handle);
    DwordResult receive = 0;
    DwordResult transmit = 0;
    DwordResult events = 0;
    const int status = statusOf(m_functions->getStatus(open->ft, &receive, &transmit, &events));
    *receiveBytes = low32(receive);
    *transmitBytes = low32(transmit);
    *eventStatus = low32(events);
    return status;
}

int USBD2xxBackend::getDeviceInfo(Handle handle, unsigned* type, std::uint32_t* id,
                                  char serialNumber[SerialNumberSize], char description[DescriptionSize])
{
    // `type` and `id` stay untouched on an unknown handle. The driver writes the texts into the
    // caller's arrays of the declared sizes.
    USBD2XX_HANDLE(handle);
    DwordResult chipType = 0;
    DwordResult chipId = 0;
    const int status =
        statusOf(m_functions->getDeviceInfo(open->ft, &chipType, &chipId, serialNumber, description, nullptr));
    *type = low32(chipType);
    *id = low32(chipId);
    return status;
}

// Only the chip type is wanted, so the texts FT_GetDeviceInfo writes go into scratch buffers. The
// caller already holds the handle shared.
int USBD2xxBackend::chipTypeOf(OpenHandle& open, unsigned* type)
{
    DwordResult chipType = 0;
    DwordResult chipId = 0;
    char serial[SerialNumberSize] = {};
    char description[DescriptionSize] = {};
    const int status =
        statusOf(m_functions->getDeviceInfo(open.ft, &chipType, &chipId, serial, description, nullptr));
    *type = low32(chipType);
    return status;
}

int USBD2xxBackend::readEepromSerialNumber(Handle handle, EepromLayout layout, char* serialNumber, unsigned capacity,
                                           unsigned* length)
{
    *length = 0;
    USBD2XX_HANDLE(handle);
    unsigned type = 0;
    const int status = chipTypeOf(*open, &type);
    if (status != Ok)
        return status;
    // A chip answers only the read of its own layout.
    if (static_cast<int>(layout) != eepromLayoutOf(type))
        return EepromReadFailed;
    // The contents are replaced by USBFtdiEepromImage::read, which resets the image first.
    USBFtdiEepromImage image(type, nullptr, 0);
    const int read = USBFtdiEepromImage::read(
        type,
        [&](unsigned address, std::uint16_t* value) {
            DwordResult word = 0;
            // Word addresses go to FT_ReadEE unchanged, and only the low 16 bits of each result
            // are kept.
            const int result = statusOf(m_functions->readEE(open->ft, address, &word));
            *value = static_cast<std::uint16_t>(low32(word) & 0xFFFF);
            return result;
        },
        &image);
    // A failed word read returns the driver's status with nothing copied.
    if (read != Ok)
        return read;
    const USBFtdiEepromImage::SerialNumber found = image.serialNumber();
    // The text is cut to `capacity` bytes, and no terminator is written.
    const unsigned count = std::min<unsigned>(capacity, static_cast<unsigned>(found.text.size()));
    std::copy(found.text.begin(), found.text.begin() + count, serialNumber);
    *length = count;
    // EepromChecksumMismatch still comes with the copied text; EepromNotProgrammed and
    // EepromReadFailed come with length 0.
    return found.status;
}

int USBD2xxBackend::rescan()
{
    // Without FT_Rescan (Linux), every listing enumerates the bus afresh.
    return m_functions->rescan ? statusOf(m_functions->rescan()) : Ok;
}

// Tries FT_ResetPort, then FT_CyclePort, and gives NotSupported when the library exports neither.
int USBD2xxBackend::resetPort(Handle handle)
{
    USBD2XX_HANDLE(handle);
    if (m_functions->resetPort)
        return statusOf(m_functions->resetPort(open->ft));
    if (m_functions->cyclePort)
        return statusOf(m_functions->cyclePort(open->ft));
    return NotSupported;
}

#undef USBD2XX_HANDLE
