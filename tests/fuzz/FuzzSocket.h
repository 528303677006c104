// A socket over bytes in memory, for the packet parser and the raw
// bootloader answers. Reads behave as the FTDI socket's exact reads: a read
// of more bytes than are queued throws "Communication timed out".
//
// Every packet the host writes queues the fuzzer's bytes followed by an
// answer that completes the request, so that no exchange waits for its
// time-out. When the queue runs dry while a request still waits, the answer
// is queued again a few times, then the socket reports a dead device.
#ifndef FUZZSOCKET_H
#define FUZZSOCKET_H

#include "USBISocket.h"

#include <algorithm>
#include <cstring>
#include <memory>

class FuzzSocket : public USBISocket
{
public:
    // incoming: what the instrument sends after the host's first packet;
    // closing: the packet queued after it and whenever the queue runs dry.
    FuzzSocket(const QByteArray& incoming, const QByteArray& closing)
        : m_state(std::make_shared<State>())
    {
        m_state->pending = incoming;
        m_state->closing = closing;
    }

    std::shared_ptr<USBISocket> clone() const override { return std::make_shared<FuzzSocket>(*this); }
    USBResult open(int) override { return USBResult(); }
    USBResult close() override
    {
        m_state->open = false;
        return USBResult();
    }
    void resetPortAndClose() override { m_state->open = false; }
    void setThreadPriority(int) override {}
    int threadPriority() const override { return InheritPriority; }
    int deviceIndex() const override { return 0; }
    bool isOpen() const override { return m_state->open; }
    USBQueueStatus status() const override
    {
        USBQueueStatus status;
        status.rxBytes = static_cast<unsigned>(m_state->queue.size());
        return status;
    }
    int purge() override
    {
        m_state->queue.clear();
        return 0;
    }

    void writeByte(int value) override { m_state->written.append(static_cast<char>(value)); }
    int write(const QByteArray& bytes) override
    {
        m_state->written.append(bytes);
        // The instrument answers the host's packet.
        m_state->queue.append(m_state->pending);
        m_state->pending.clear();
        m_state->queue.append(m_state->closing);
        return bytes.size();
    }
    void read(char* buffer, int count) override
    {
        if (count <= 0)
            return;
        const int arrived = std::min(count, m_state->queue.size());
        std::memcpy(buffer, m_state->queue.constData(), static_cast<size_t>(arrived));
        m_state->queue.remove(0, arrived);
        if (arrived < count)
            throw USBResult::failure(QStringLiteral("Communication timed out"));
    }
    int bytesAvailable() override
    {
        if (m_state->queue.isEmpty() && !m_state->written.isEmpty()) {
            if (m_state->refills >= MaxRefills)
                throw USBResult::failure(QStringLiteral("Device is gone"));
            ++m_state->refills;
            m_state->queue.append(m_state->closing);
        }
        return m_state->queue.size();
    }

    int waitForData(int, int) override { return bytesAvailable(); }
    void wake() override {}
    int applyTimeouts() override { return 0; }

    const QByteArray& written() const { return m_state->written; }

private:
    static constexpr int MaxRefills = 3;

    // Shared by clones, as the clones of a real socket share its handle.
    struct State
    {
        QByteArray pending;
        QByteArray closing;
        QByteArray queue;
        QByteArray written;
        int refills = 0;
        bool open = true;
    };
    std::shared_ptr<State> m_state;
};

#endif
