// The process-wide FTDI tuning values that every socket applies when it
// opens: the latency timer (ms) and the USB IN transfer size (bytes).
#ifndef USBPARAMETERS_H
#define USBPARAMETERS_H

#include <atomic>

class USBParameters
{
public:
    static USBParameters& instance();

    int latency() const { return m_latency.load(); }
    int transferSize() const { return m_transferSize.load(); }
    void setLatency(int milliseconds) { m_latency.store(milliseconds); }
    void setTransferSize(int bytes) { m_transferSize.store(bytes); }

    static constexpr int DefaultLatency = 2;
    static constexpr int DefaultTransferSize = 0x10000;

private:
    USBParameters() = default;

    std::atomic<int> m_latency{DefaultLatency};
    std::atomic<int> m_transferSize{DefaultTransferSize};
};

#endif
