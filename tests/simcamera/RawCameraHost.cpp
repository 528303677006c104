/*
 * Opens a simulated camera's FTDI interfaces by serial number and exchanges hand-framed packets
 * with it. command() writes a request on the command handle and reads packets until the answer
 * arrives. Any 0x08 scan packets met on the way are queued in m_scans, and scanRecord() hands
 * those out before reading the data handle. readExact() polls the queue against a deadline; on a
 * dual-interface chip, reads from the data handle release blocks by writing a zero byte whenever
 * the credit in m_credit runs out. m_lastStatus keeps the most recent bus status for the tests.
 */
#include "RawCameraHost.h"

#include <thread>
#include <vector>

RawCameraHost::RawCameraHost(const std::shared_ptr<SimFtdiBus>& bus, const QString& serial) : m_bus(bus)
{
    unsigned count = 0;
    // Two-step enumeration: first the node count, then the list itself, which may report fewer
    // nodes than first counted.
    bus->createDeviceInfoList(&count);
    std::vector<USBIFtdiBackend::NodeInfo> nodes(count);
    bus->getDeviceInfoList(nodes.data(), count, &count);
    for (unsigned i = 0; i < count; ++i) {
        // The serial field may lack a terminator, so at most 16 characters are taken.
        const QString listed = QString::fromLatin1(nodes[i].serialNumber, static_cast<int>(qstrnlen(nodes[i].serialNumber, 16)));
        USBIFtdiBackend::Handle handle = 0;
        // The bare serial or the serial with "B" is the command interface; the serial with "A" is
        // the data interface.
        if (listed == serial || listed == serial + QLatin1Char('B')) {
            if (bus->open(static_cast<int>(i), &handle) == USBIFtdiBackend::Ok)
                m_command = handle;
        } else if (listed == serial + QLatin1Char('A')) {
            if (bus->open(static_cast<int>(i), &handle) == USBIFtdiBackend::Ok)
                m_data = handle;
        }
    }
    // On a single-interface chip both roles share one handle, which makes dualInterface() false.
    if (m_data == 0)
        m_data = m_command;
}

RawCameraHost::~RawCameraHost()
{
    // A shared handle is closed only once, through the command handle.
    if (m_data != 0 && m_data != m_command)
        m_bus->close(m_data);
    if (m_command != 0)
        m_bus->close(m_command);
}

// The request layout is 0x05, the four-byte little-endian id, the command byte and a two-byte
// little-endian payload length. For example, id 100 with command 0x2A and no payload gives 05 64
// 00 00 00 2A 00 00.
QByteArray RawCameraHost::request(std::uint32_t id, unsigned char command, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.append(char(0x05));
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((id >> shift) & 0xFF));
    bytes.append(char(command));
    bytes.append(char(payload.size() & 0xFF));
    bytes.append(char((payload.size() >> 8) & 0xFF));
    return bytes + payload;
}

bool RawCameraHost::readExact(USBIFtdiBackend::Handle handle, char* buffer, int count,
                              std::chrono::milliseconds timeout)
{
    // The deadline covers the whole call, and it is checked only while nothing is queued.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool blocks = dualInterface() && handle == m_data;
    int done = 0;
    while (done < count) {
        // Credit starts at zero, so the first read on the data interface asks for a block. Each
        // zero byte written is counted as m_blockSize more bytes to come.
        if (blocks && m_credit <= 0) {
            const char zero = 0;
            unsigned written = 0;
            m_bus->write(handle, &zero, 1, &written);
            m_credit += m_blockSize;
        }
        unsigned available = 0;
        m_lastStatus = m_bus->getQueueStatus(handle, &available);
        if (m_lastStatus != USBIFtdiBackend::Ok)
            return false;
        if (available > 0) {
            unsigned arrived = 0;
            // Reading no more than is queued and no more than is still missing keeps read() from
            // waiting.
            const unsigned wanted = std::min<unsigned>(available, static_cast<unsigned>(count - done));
            m_lastStatus = m_bus->read(handle, buffer + done, wanted, &arrived);
            if (m_lastStatus != USBIFtdiBackend::Ok)
                return false;
            done += static_cast<int>(arrived);
            if (blocks)
                m_credit -= arrived;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

RawCameraHost::Answer RawCameraHost::command(unsigned char command, const QByteArray& payload,
                                             std::chrono::milliseconds timeout)
{
    Answer answer;
    // Ids start at 100 and rise by one per command, and answers echo them.
    const std::uint32_t id = m_nextId++;
    const QByteArray bytes = request(id, command, payload);
    unsigned written = 0;
    m_bus->write(m_command, bytes.constData(), static_cast<unsigned>(bytes.size()), &written);
    for (;;) {
        char header[8];
        if (!readExact(m_command, header, 1, timeout))
            return answer;
        const unsigned char type = static_cast<unsigned char>(header[0]);
        // Any other leading byte means the reader has lost packet boundaries, so the answer is
        // returned with arrived false.
        if (type != 0x05 && type != 0x08)
            return answer; // out of step
        if (!readExact(m_command, header + 1, 7, timeout))
            return answer;
        // Answer headers carry the length at bytes 6 and 7, after the id and the status byte; scan
        // headers carry it at bytes 2 and 3.
        const int length = static_cast<unsigned char>(header[type == 0x05 ? 6 : 2]) |
                           static_cast<unsigned char>(header[type == 0x05 ? 7 : 3]) << 8;
        QByteArray body(length, char(0));
        if (!readExact(m_command, body.data(), length, timeout))
            return answer;
        // On a single-interface chip, scans share the command stream, so they are kept for
        // scanRecord() instead of being dropped.
        if (type == 0x08) {
            m_scans.append(body);
            continue;
        }
        answer.arrived = true;
        for (int i = 3; i >= 0; --i)
            answer.id = answer.id << 8 | static_cast<unsigned char>(header[1 + i]);
        answer.status = static_cast<unsigned char>(header[5]);
        answer.payload = body;
        return answer;
    }
}

QByteArray RawCameraHost::scanRecord(std::chrono::milliseconds timeout)
{
    if (!m_scans.isEmpty())
        return m_scans.takeFirst();
    char header[8];
    // Scan packets on the data interface are read whole here, header first, then a body of the
    // stated length.
    if (!readExact(m_data, header, 8, timeout))
        return QByteArray();
    // A scan header must start with 0x08 and repeat its first four bytes. A mismatch returns the
    // text "out of step" as the record, so it differs from the empty result of a time-out.
    if (header[0] != 0x08 || QByteArray(header, 4) != QByteArray(header + 4, 4))
        return QByteArray("out of step");
    const int length = static_cast<unsigned char>(header[2]) | static_cast<unsigned char>(header[3]) << 8;
    QByteArray body(length, char(0));
    if (!readExact(m_data, body.data(), length, timeout))
        return QByteArray();
    return body;
}

QByteArray RawCameraHost::readData(int count, std::chrono::milliseconds timeout)
{
    QByteArray bytes(count, char(0));
    // Reads through readExact, so on a dual-interface chip these bytes also use up block credit.
    if (!readExact(m_data, bytes.data(), count, timeout))
        return QByteArray();
    return bytes;
}

void RawCameraHost::requestBlocks(int count)
{
    const QByteArray zeros(count, char(0));
    unsigned written = 0;
    // This leaves m_credit unchanged, so readExact does not know about these requests.
    m_lastStatus = m_bus->write(m_data, zeros.constData(), static_cast<unsigned>(zeros.size()), &written);
}

int RawCameraHost::dataQueued()
{
    unsigned available = 0;
    m_lastStatus = m_bus->getQueueStatus(m_data, &available);
    return static_cast<int>(available);
}
