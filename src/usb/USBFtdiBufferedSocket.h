// The data interface "A" of an FT2232H. The instrument sends its stream in
// blocks of `blockSize` bytes and releases each block when the host writes
// one zero byte; reads request each new block when the previous one is used
// up, so the host never asks for more than it will read. A purge drops the
// block in progress with the bytes: the next read asks for a new one.
#ifndef USBFTDIBUFFEREDSOCKET_H
#define USBFTDIBUFFEREDSOCKET_H

#include "USBFtdiSocketBase.h"

#include <atomic>

class USBFtdiBufferedSocket : public USBFtdiSocketBase
{
public:
    USBFtdiBufferedSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex);

    std::shared_ptr<USBISocket> clone() const override;
    int purge() override;
    // Exact read in requested blocks; a chunk that has not fully arrived
    // within the read time-out throws "Reading data from device timed out".
    void read(char* buffer, int count) override;
    // Requests a block first when none is outstanding.
    int bytesAvailable() override;
    // Requests a block first when none is outstanding; waits for no more
    // than the rest of the block requested last.
    int waitForData(int minimumBytes, int timeoutMs) override;

    // Shared by all clones, like the handle: the block size and the block in
    // progress belong to the open interface, whichever copy sets or purges it.
    void setBlockSize(int bytes) { m_blocks->size.store(bytes); }
    int blockSize() const { return m_blocks->size.load(); }
    int blockRemaining() const { return m_blocks->remaining.load(); }
    int totalRead() const { return m_totalRead; }

    static constexpr int TimeoutMs = 200;

protected:
    int acceptChip(unsigned chipType) const override;
    int configure(unsigned chipType, const USBSerialNumber& serialNumber, int baudRate) override;
    bool timeCritical(unsigned) const override { return true; }
    int readTimeoutMs() const override { return TimeoutMs; }
    int writeTimeoutMs() const override { return TimeoutMs; }
    void opened() override;

private:
    void requestBlock();

    struct Blocks
    {
        std::atomic<int> size{0};
        std::atomic<int> remaining{0}; // bytes still due in the block last requested
    };
    std::shared_ptr<Blocks> m_blocks;
    int m_totalRead = 0;
};

#endif
