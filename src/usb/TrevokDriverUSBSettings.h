// The driver's USB settings: the FTDI latency timer and transfer size, and
// the block size in which a block-transfer camera is asked for its data.
//
// The record is created on first use. Creating it reads TREVOK_USB_LATENCY,
// TREVOK_USB_TRANSFER_SIZE and TREVOK_USB_BLOCK_SIZE once and stores the first
// two into USBParameters.
#ifndef TREVOKDRIVERUSBSETTINGS_H
#define TREVOKDRIVERUSBSETTINGS_H

#include <QString>

#include <atomic>

class QProcessEnvironment;

class TrevokDriverUSBSettings
{
public:
    static TrevokDriverUSBSettings& instance();

    int blockSize() const { return m_blockSize.load(); }
    void setBlockSize(int bytes) { m_blockSize.store(bytes); }

    // Reads the three values as the host sees them (environment read first).
    static void getParameters(int* latency, int* transferSize, int* blockSize);
    // Stores the three values unchanged, after the environment has been read.
    static void setParameters(int latency, int transferSize, int blockSize);

    // The three values as the environment gives them, after the replacement
    // of zeros; unset variables take their default text.
    struct EnvironmentValues
    {
        int latency;
        int transferSize;
        int blockSize;
    };
    static EnvironmentValues readEnvironment(const QProcessEnvironment& environment);

    // An integer in C notation (0x/0X hexadecimal, leading 0 octal, optional
    // sign), the whole text or nothing: text that does not parse yields 0.
    static int parseInteger(const QString& text);

    static constexpr int DefaultBlockSize = 0x1F000;
    // Replaces a block size that parsed as 0.
    static constexpr int FallbackBlockSize = 0xF800;

private:
    explicit TrevokDriverUSBSettings(const QProcessEnvironment& environment);

    std::atomic<int> m_blockSize{DefaultBlockSize};
};

#endif
