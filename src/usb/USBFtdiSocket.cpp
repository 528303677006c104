/*
 * Configures and reads a plain FTDI interface. The FT232H is set up as a synchronous FIFO with
 * RTS/CTS flow control. Every other chip becomes an 8-bit, even-parity, one-stop-bit UART at the
 * requested baud rate. A read is one backend read with no block protocol, and waits and
 * availability checks go straight to the shared handle. A clone shares the handle but keeps its
 * own byte counter.
 */
#include "USBFtdiSocket.h"

#include "USBFtdiHandle.h"
#include "USBSerialNumber.h"

namespace {

const unsigned FlowNone = 0x0000;
const unsigned FlowRtsCts = 0x0100;
const unsigned Bits8 = 8;
const unsigned StopBits1 = 0;
const unsigned ParityEven = 2;
const unsigned ModeReset = 0x00;
const unsigned ModeSyncFifo = 0x40;
const unsigned Latency = 2;

} // namespace

USBFtdiSocket::USBFtdiSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex, bool serialMode)
    : USBFtdiSocketBase(std::move(backend), deviceIndex), m_serialMode(serialMode)
{
}

std::shared_ptr<USBISocket> USBFtdiSocket::clone() const
{
    return std::make_shared<USBFtdiSocket>(*this);
}

// open() has already accepted the chip type and checked the serial number before this runs.
int USBFtdiSocket::configure(unsigned chipType, const USBSerialNumber& serialNumber, int baudRate)
{
    USBIFtdiBackend& backend = m_handle->backend();
    const USBIFtdiBackend::Handle handle = m_handle->value();
    Sequence sequence;
    if (chipType == USBIFtdiBackend::ChipFT232H) {
        // Synchronous FIFO: reset the bit mode, then enter FIFO mode.
        sequence.then([&] { return backend.setBitMode(handle, 0xFF, ModeReset); })
            .then([&] { settle(); return backend.setBitMode(handle, 0xFF, ModeSyncFifo); })
            .then([&] { settle(); return backend.setLatencyTimer(handle, Latency); })
            .then([&] { return backend.setUSBParameters(handle, 0x10000, 0x10000); })
            .then([&] { return backend.setFlowControl(handle, FlowRtsCts, 0, 0); });
        return sequence.status();
    }
    // A UART: the FT2232H command interface, FT232R or X series.
    if (chipType == USBIFtdiBackend::ChipFT2232H)
        sequence.then([&] { return backend.setBitMode(handle, 0xFF, ModeReset); }).then([&] {
            settle();
            return USBIFtdiBackend::Ok;
        });
    // A flow letter of 0 means no flow control; any other letter selects RTS/CTS, whichever letter
    // it is.
    const unsigned flowControl = serialNumber.flowLetter() == 0 ? FlowNone : FlowRtsCts;
    sequence.then([&] { return backend.setBaudRate(handle, static_cast<unsigned>(baudRate)); })
        .then([&] { return backend.setFlowControl(handle, flowControl, 0, 0); })
        .then([&] { return backend.setDataCharacteristics(handle, Bits8, StopBits1, ParityEven); })
        .then([&] { return backend.setLatencyTimer(handle, Latency); })
        .then([&] { return backend.setUSBParameters(handle, 8192, 256); });
    return sequence.status();
}

void USBFtdiSocket::read(char* buffer, int count)
{
    m_handle->require();
    // The open check runs first; after it, a count of 0 or less reads and counts nothing.
    if (count <= 0)
        return;
    const int arrived = m_handle->readOnce(buffer, count);
    // Bytes are counted even when the read comes up short and throws, so bytesRead includes
    // partial reads.
    m_bytesRead += static_cast<std::uint32_t>(arrived);
    if (arrived < count)
        throw USBResult::failure(QStringLiteral("Communication timed out"));
}

int USBFtdiSocket::bytesAvailable()
{
    // Unlike the buffered socket, this only reports the queue and writes nothing to the device.
    return m_handle->queuedBytes();
}

int USBFtdiSocket::waitForData(int minimumBytes, int timeoutMs)
{
    return m_handle->waitForData(minimumBytes, timeoutMs);
}
