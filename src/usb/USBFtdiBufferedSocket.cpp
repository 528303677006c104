/*
 * Reads the FT2232H data interface in blocks that the host releases one at a time. Before reading,
 * waiting or reporting availability, the socket writes a zero byte to request a block whenever the
 * remaining count is zero, and then takes bytes only within that block. The block size and
 * remaining count live in one Blocks object shared by every clone, so a purge through any copy
 * drops the block for all of them; m_totalRead belongs to each copy. Opening configures the
 * interface, and opened() then clears the counters.
 */
#include "USBFtdiBufferedSocket.h"

#include "USBFtdiHandle.h"
#include "USBParameters.h"

#include <algorithm>

USBFtdiBufferedSocket::USBFtdiBufferedSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex)
    : USBFtdiSocketBase(std::move(backend), deviceIndex), m_blocks(std::make_shared<Blocks>())
{
}

// The copy shares m_handle and m_blocks with this socket, since both are shared pointers, but
// m_totalRead is copied as a value and counts on its own from here.
std::shared_ptr<USBISocket> USBFtdiBufferedSocket::clone() const
{
    return std::make_shared<USBFtdiBufferedSocket>(*this);
}

int USBFtdiBufferedSocket::acceptChip(unsigned chipType) const
{
    // Only the FT2232H has a block-releasing data interface.
    return chipType == USBIFtdiBackend::ChipFT2232H ? USBIFtdiBackend::Ok : USBIFtdiBackend::NotSupported;
}

// The data interface uses neither the serial number nor the baud rate. The bit mode is set first
// and the chip settles before the latency timer is set. Latency and transfer size come from the
// process-wide USBParameters, cast to unsigned without checks. The lambdas capture by reference,
// which works because Sequence runs them inside this call.
int USBFtdiBufferedSocket::configure(unsigned, const USBSerialNumber&, int)
{
    USBIFtdiBackend& backend = m_handle->backend();
    const USBIFtdiBackend::Handle handle = m_handle->value();
    const USBParameters& parameters = USBParameters::instance();
    Sequence sequence;
    sequence.then([&] { return backend.setBitMode(handle, 0xFF, 0x00); })
        .then([&] { settle(); return backend.setLatencyTimer(handle, static_cast<unsigned>(parameters.latency())); })
        .then([&] { return backend.setUSBParameters(handle, static_cast<unsigned>(parameters.transferSize()), 0); })
        .then([&] { return backend.setFlowControl(handle, 0x0100, 0, 0); });
    return sequence.status();
}

// This runs after configuration and the purge in open(). A fresh handle has no block outstanding,
// so the next read requests one.
void USBFtdiBufferedSocket::opened()
{
    m_totalRead = 0;
    m_blocks->remaining.store(0);
}

int USBFtdiBufferedSocket::purge()
{
    // The outstanding block is cleared before the chip buffers are purged, so the next read
    // requests a new block instead of waiting for bytes the purge dropped.
    m_blocks->remaining.store(0);
    return USBFtdiSocketBase::purge();
}

void USBFtdiBufferedSocket::requestBlock()
{
    // The block size can come from the host's USB settings, which store 0
    // and negative values unchanged: refuse it instead of asking for nothing.
    const int blockSize = m_blocks->size.load();
    if (blockSize <= 0)
        throw USBResult::failure(QStringLiteral("Invalid block size (%1)").arg(blockSize));
    // The release byte is written before the block is recorded. If the write throws, remaining
    // stays 0 and the next call asks again.
    writeByte(0);
    m_blocks->remaining.store(blockSize);
}

void USBFtdiBufferedSocket::read(char* buffer, int count)
{
    m_handle->require();
    int position = 0;
    // Example with block size 512, count 700 and no block outstanding: the loop requests a block
    // and reads 512, requests again and reads 188, leaving 324 bytes due.
    while (position < count) {
        if (m_blocks->remaining.load() == 0)
            requestBlock();
        const int chunk = std::min(count - position, m_blocks->remaining.load());
        const int arrived = m_handle->readOnce(buffer + position, chunk);
        // A short chunk throws before remaining and position change, so the block count still
        // treats that whole chunk as due.
        if (arrived < chunk)
            throw USBResult::failure(QStringLiteral("Reading data from device timed out"));
        m_blocks->remaining.fetch_sub(chunk);
        position += chunk;
    }
    // With count 0 or less the loop never runs, no block is requested and the total stays
    // unchanged.
    if (count > 0)
        m_totalRead += count;
}

int USBFtdiBufferedSocket::waitForData(int minimumBytes, int timeoutMs)
{
    m_handle->require();
    // One block at a time: an instrument need not honour a request made
    // while it still sends the block before.
    if (m_blocks->remaining.load() == 0)
        requestBlock();
    const int requested = m_blocks->remaining.load();
    // The wait never exceeds the rest of the block. With 100 bytes due and minimumBytes 500 it
    // waits for 100, and a queue of 300 is reported as 100.
    const int queued = m_handle->waitForData(std::min(minimumBytes, requested), timeoutMs);
    return std::min(queued, requested);
}

int USBFtdiBufferedSocket::bytesAvailable()
{
    m_handle->require();
    if (m_blocks->remaining.load() == 0)
        requestBlock();
    // This reports the whole backend queue, without the clamp to the block that waitForData
    // applies.
    return m_handle->queuedBytes();
}
