// A minimal host for the virtual photodiode unit tests: it talks to one
// interface of the bus through the FTDI backend interface only, writes request
// packets by hand and reads answers (0x05) and sample packets (0x07) byte by
// byte, so that the firmware is checked against the wire layout alone.
#ifndef RAWPDHOST_H
#define RAWPDHOST_H

#include "SimFtdiBus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class RawPDHost
{
public:
    struct Answer
    {
        bool arrived = false;
        std::uint32_t id = 0;
        int status = -1;
        QByteArray payload;
    };

    // Opens the interface listed as `serial` (or `serial` + "B" on a dual-interface chip).
    RawPDHost(const std::shared_ptr<SimFtdiBus>& bus, const QString& serial);
    ~RawPDHost();

    bool isOpen() const { return m_handle != 0; }
    static QByteArray request(std::uint32_t id, unsigned char command, const QByteArray& payload);
    Answer command(unsigned char command, const QByteArray& payload = QByteArray(),
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // The payload of the next short packet; empty after the time-out. A byte
    // that starts no packet gives "out of step".
    QByteArray shortPacket(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Bytes waiting on the interface and packets already read, for "nothing more came".
    int pending();

private:
    bool readExact(char* buffer, int count, std::chrono::milliseconds timeout);
    bool readPacket(std::chrono::milliseconds timeout, unsigned char* type, QByteArray* header, QByteArray* body);

    std::shared_ptr<SimFtdiBus> m_bus;
    USBIFtdiBackend::Handle m_handle = 0;
    std::uint32_t m_nextId = 100;
    QList<QByteArray> m_packets; // short packets met while waiting for an answer
};

#endif
