// A minimal host for the virtual camera tests: it talks to a camera's chip
// through the FTDI backend interface of the bus only, writing request packets
// by hand and reading answers and scan packets byte by byte, so that the
// firmware is checked against the wire layout and nothing of the library.
#ifndef RAWCAMERAHOST_H
#define RAWCAMERAHOST_H

#include "SimFtdiBus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class RawCameraHost
{
public:
    struct Answer
    {
        bool arrived = false;
        std::uint32_t id = 0;
        int status = -1;
        QByteArray payload;
    };

    // Opens the command and data interfaces of the camera with this serial number.
    RawCameraHost(const std::shared_ptr<SimFtdiBus>& bus, const QString& serial);
    ~RawCameraHost();

    bool isOpen() const { return m_command != 0; }
    bool dualInterface() const { return m_data != m_command; }
    // The block size the host asks for on a block-releasing data interface.
    void setBlockSize(int bytes) { m_blockSize = bytes; }

    static QByteArray request(std::uint32_t id, unsigned char command, const QByteArray& payload);
    Answer command(unsigned char command, const QByteArray& payload = QByteArray(),
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // The payload of the next 0x08 packet on the data interface; empty after the time-out.
    QByteArray scanRecord(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Raw bytes from the data interface (block requests included).
    QByteArray readData(int count, std::chrono::milliseconds timeout);
    int lastStatus() const { return m_lastStatus; }
    // Scan packets met while waiting for answers, not taken yet.
    int scansWaiting() const { return m_scans.size(); }
    // Writes zero bytes to the data interface as block requests of the
    // host's own, outside the reads' accounting.
    void requestBlocks(int count);
    // Bytes the data interface holds for the host.
    int dataQueued();

private:
    bool readExact(USBIFtdiBackend::Handle handle, char* buffer, int count, std::chrono::milliseconds timeout);

    std::shared_ptr<SimFtdiBus> m_bus;
    USBIFtdiBackend::Handle m_command = 0;
    USBIFtdiBackend::Handle m_data = 0;
    std::uint32_t m_nextId = 100;
    int m_blockSize = 0xFF00;
    long long m_credit = 0; // bytes requested on the data interface and not read yet
    QList<QByteArray> m_scans; // scan packets met while waiting for an answer
    int m_lastStatus = 0;
};

#endif
