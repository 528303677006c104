/*
 * Implements RawPDHost. The constructor opens the bus interface whose listed serial matches, and
 * command writes one request and then reads packets until its answer arrives. readPacket frames
 * each read by its first byte, and readExact polls the bus until the bytes arrive or time runs
 * out. Sample packets that arrive while command waits are kept in m_packets, and shortPacket
 * returns those before it reads the wire.
 */
#include "RawPDHost.h"

#include <algorithm>
#include <thread>
#include <vector>

RawPDHost::RawPDHost(const std::shared_ptr<SimFtdiBus>& bus, const QString& serial) : m_bus(bus)
{
    unsigned count = 0;
    bus->createDeviceInfoList(&count);
    std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
    bus->getDeviceInfoList(nodes.data(), count, &count);
    for (unsigned i = 0; i < count; ++i) {
        const QString listed =
            QString::fromLatin1(nodes[i].serialNumber, static_cast<int>(qstrnlen(nodes[i].serialNumber, 16)));
        USBIFtdiBackend::Handle handle = 0;
        // Matches the plain serial or its B interface; a later match replaces m_handle.
        if ((listed == serial || listed == serial + QLatin1Char('B')) &&
            bus->open(static_cast<int>(i), &handle) == USBIFtdiBackend::Ok)
            m_handle = handle;
    }
}

RawPDHost::~RawPDHost()
{
    if (m_handle != 0)
        m_bus->close(m_handle);
}

QByteArray RawPDHost::request(std::uint32_t id, unsigned char command, const QByteArray& payload)
{
    // The layout is 0x05, a 4-byte id (least significant first), the command byte and a 2-byte
    // payload length, giving 8 header bytes, then the payload. A length above 65535 keeps only its
    // low 16 bits.
    QByteArray bytes;
    bytes.append(char(0x05));
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((id >> shift) & 0xFF));
    bytes.append(char(command));
    bytes.append(char(payload.size() & 0xFF));
    bytes.append(char((payload.size() >> 8) & 0xFF));
    return bytes + payload;
}

bool RawPDHost::readExact(char* buffer, int count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int done = 0;
    // The deadline is checked only when nothing is waiting, so data that keeps arriving is read
    // past it. Any backend error ends the read with false.
    while (done < count) {
        unsigned available = 0;
        if (m_bus->getQueueStatus(m_handle, &available) != USBIFtdiBackend::Ok)
            return false;
        if (available > 0) {
            unsigned arrived = 0;
            // Never reads more than asked, so the next packet's bytes stay on the bus.
            const unsigned wanted = std::min<unsigned>(available, static_cast<unsigned>(count - done));
            if (m_bus->read(m_handle, buffer + done, wanted, &arrived) != USBIFtdiBackend::Ok)
                return false;
            done += static_cast<int>(arrived);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool RawPDHost::readPacket(std::chrono::milliseconds timeout, unsigned char* type, QByteArray* header,
                           QByteArray* body)
{
    char first = 0;
    if (!readExact(&first, 1, timeout))
        return false;
    *type = static_cast<unsigned char>(first);
    // An answer (0x05) has an 8-byte header with the length in bytes 6 and 7. A sample packet
    // (0x07) has a 2-byte header with a one-byte length, so at most 255 bytes.
    const int headerLength = *type == 0x07 ? 2 : 8;
    // Any other first byte is returned alone, with the body left as the caller passed it.
    if (*type != 0x05 && *type != 0x07) {
        *header = QByteArray(1, first);
        return true;
    }
    header->fill(char(0), headerLength);
    (*header)[0] = first;
    // Each readExact gets the full timeout, so one packet can take up to three timeouts.
    if (!readExact(header->data() + 1, headerLength - 1, timeout))
        return false;
    const int length = *type == 0x07 ? static_cast<unsigned char>(header->at(1))
                                     : (static_cast<unsigned char>(header->at(6)) |
                                        static_cast<unsigned char>(header->at(7)) << 8);
    body->fill(char(0), length);
    return readExact(body->data(), length, timeout);
}

RawPDHost::Answer RawPDHost::command(unsigned char command, const QByteArray& payload,
                                     std::chrono::milliseconds timeout)
{
    Answer answer;
    // Ids count up from 100, one per command.
    const QByteArray bytes = request(m_nextId++, command, payload);
    unsigned written = 0;
    if (m_bus->write(m_handle, bytes.constData(), static_cast<unsigned>(bytes.size()), &written) !=
        USBIFtdiBackend::Ok)
        return answer;
    for (;;) {
        unsigned char type = 0;
        QByteArray header;
        QByteArray body;
        if (!readPacket(timeout, &type, &header, &body))
            return answer;
        // Sample packets that come before the answer are queued for shortPacket instead of being
        // lost.
        if (type == 0x07) {
            m_packets.append(body);
            continue;
        }
        if (type != 0x05)
            return answer; // out of step
        answer.arrived = true;
        // The answer id is in header bytes 1 to 4, least significant first, and the status is in
        // byte 5.
        for (int i = 3; i >= 0; --i)
            answer.id = answer.id << 8 | static_cast<unsigned char>(header.at(1 + i));
        answer.status = static_cast<unsigned char>(header.at(5));
        answer.payload = body;
        return answer;
    }
}

QByteArray RawPDHost::shortPacket(std::chrono::milliseconds timeout)
{
    if (!m_packets.isEmpty())
        return m_packets.takeFirst();
    unsigned char type = 0;
    QByteArray header;
    QByteArray body;
    if (!readPacket(timeout, &type, &header, &body))
        return QByteArray();
    // An answer packet read here is consumed and reported as "out of step".
    if (type != 0x07)
        return QByteArray("out of step");
    return body;
}

int RawPDHost::pending()
{
    unsigned available = 0;
    // A failed status query counts as nothing waiting.
    m_bus->getQueueStatus(m_handle, &available);
    return static_cast<int>(available) + m_packets.size();
}
