// The data interface "A" of an FT2232H. The instrument sends its stream in
// blocks of `blockSize` bytes and releases each block when the host writes
// one zero byte; reads request each new block when the previous one is used
// up, so the host never asks for more than it will read. A purge drops the
// block in progress with the bytes: the next read asks for a new one.
#ifndef USBFTDIBUFFEREDSOCKET_H
#define USBFTDIBUFFEREDSOCKET_H

#include "USBISocket.h"

#include <atomic>
#include <memory>

class USBFtdiHandle;
class USBIFtdiBackend;

class USBFtdiBufferedSocket : public USBISocket
{
public:
    USBFtdiBufferedSocket(std::shared_ptr<USBIFtdiBackend> backend, int deviceIndex);

    std::shared_ptr<USBISocket> clone() const override;
    USBResult open(int baudRate) override;
    USBResult close() override;
    void resetPortAndClose() override;
    void setThreadPriority(int priority) override { m_threadPriority = priority; }
    int threadPriority() const override { return m_threadPriority; }
    int deviceIndex() const override { return m_deviceIndex; }
    bool isOpen() const override;
    USBQueueStatus status() const override;
    int purge() override;

    void writeByte(int value) override;
    int write(const QByteArray& bytes) override;
    QByteArray read(int count) override;
    void read(char* buffer, int count) override;
    int readAvailable(QByteArray& bytes, int wanted) override;
    int bytesAvailable() override;

    int applyTimeouts() override;
    int applyTimeouts2() override;
    // Shared by all clones, like the handle: the block size and the block in
    // progress belong to the open interface, whichever copy sets or purges it.
    void setBlockSize(int bytes) override { m_blocks->size.store(bytes); }

    int blockSize() const { return m_blocks->size.load(); }
    int blockRemaining() const { return m_blocks->remaining.load(); }
    int totalRead() const { return m_totalRead; }

    static constexpr int TimeoutMs = 200;

private:
    void requestBlock();

    std::shared_ptr<USBFtdiHandle> m_handle;
    int m_deviceIndex;
    int m_threadPriority = InheritPriority;
    struct Blocks
    {
        std::atomic<int> size{0};
        std::atomic<int> remaining{0}; // bytes still due in the block last requested
    };
    std::shared_ptr<Blocks> m_blocks;
    int m_totalRead = 0;
};

#endif
