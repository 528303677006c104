/*
 * Implements each backend call as a fixed failure or an empty success, and keeps no device state.
 * Enumeration and rescan report Ok with zero devices, open reports DeviceNotFound, and every call
 * that takes a handle reports InvalidHandle. Count, length and handle out-parameters are set to
 * zero when non-null. getQueueStatus, getStatus and getDeviceInfo leave theirs untouched.
 */
#include "USBNullFtdiBackend.h"

int USBNullFtdiBackend::createDeviceInfoList(unsigned* count)
{
    if (count)
        *count = 0;
    return Ok;
}

// The nodes array is never written, which matches the zero count reported by createDeviceInfoList.
int USBNullFtdiBackend::getDeviceInfoList(NodeInfo*, unsigned, unsigned* count)
{
    if (count)
        *count = 0;
    return Ok;
}

// listIndex is ignored, and the handle out-parameter is set to 0 alongside the failure.
int USBNullFtdiBackend::open(int, Handle* handle)
{
    if (handle)
        *handle = 0;
    return DeviceNotFound;
}

int USBNullFtdiBackend::close(Handle) { return InvalidHandle; }

// Reports zero bytes transferred along with the failure, so a caller that looks at the count also
// sees nothing read.
int USBNullFtdiBackend::read(Handle, void*, unsigned, unsigned* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    return InvalidHandle;
}

int USBNullFtdiBackend::write(Handle, const void*, unsigned, unsigned* bytesWritten)
{
    if (bytesWritten)
        *bytesWritten = 0;
    return InvalidHandle;
}

int USBNullFtdiBackend::setBaudRate(Handle, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setDataCharacteristics(Handle, unsigned, unsigned, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setFlowControl(Handle, unsigned, unsigned, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setLatencyTimer(Handle, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setBitMode(Handle, unsigned, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setUSBParameters(Handle, unsigned, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::setTimeouts(Handle, unsigned, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::purge(Handle, unsigned) { return InvalidHandle; }
int USBNullFtdiBackend::getQueueStatus(Handle, unsigned*) { return InvalidHandle; }
// Returns at once with zero queued rather than blocking for timeoutMs.
int USBNullFtdiBackend::waitForData(Handle, unsigned, unsigned, unsigned* queued)
{
    if (queued)
        *queued = 0;
    return InvalidHandle;
}
int USBNullFtdiBackend::wakeWaiters(Handle) { return InvalidHandle; }
int USBNullFtdiBackend::getStatus(Handle, unsigned*, unsigned*, unsigned*) { return InvalidHandle; }
int USBNullFtdiBackend::getDeviceInfo(Handle, unsigned*, std::uint32_t*, char*, char*) { return InvalidHandle; }

int USBNullFtdiBackend::readEepromSerialNumber(Handle, EepromLayout, char*, unsigned, unsigned* length)
{
    if (length)
        *length = 0;
    return InvalidHandle;
}

// Succeeds without effect; a later createDeviceInfoList still finds zero devices.
int USBNullFtdiBackend::rescan() { return Ok; }
int USBNullFtdiBackend::resetPort(Handle) { return InvalidHandle; }
