/*
 * Describes one bootloader command for the generic request machinery. A per-kind table gives its
 * command byte and whether it goes raw. Answer bytes arrive through setReceivedData, either from
 * checkResponse or from readRawResponse. receivedData, pageIntact, setResult, isFinished and
 * result all share that state under one mutex, so it can be filled and read from different
 * threads.
 */
#include "BootloaderCommRequest.h"

#include "TrevokDriverAssert.h"
#include "USBISocket.h"

namespace {

// One entry per kind, indexed by kind. Raw kinds go out without a request packet.
struct KindEntry
{
    unsigned char command;
    bool raw;
};

// Command byte and framing per kind.
const KindEntry s_kinds[BootloaderCommRequest::KindCount] = {
    {2, true},   // 0  reset the device
    {9, true},   // 1
    {3, true},   // 2
    {7, true},   // 3
    {4, true},   // 4
    {8, true},   // 5
    {16, false}, // 6
    {17, false}, // 7
    {18, false}, // 8  read a page
    {19, false}, // 9
    {20, false}, // 10 bootloader information
    {21, false}, // 11
    {22, false}, // 12
    {23, false}, // 13
    {24, false}, // 14
    {6, true},   // 15 unlock for write
    {10, true},  // 16
    {25, false}, // 17
    {26, false}, // 18
    {27, false}, // 19
    {28, false}, // 20
};

bool validKind(int kind)
{
    // An out-of-range kind gives command 0 and not raw, instead of indexing past the table.
    return kind >= 0 && kind < BootloaderCommRequest::KindCount;
}

} // namespace

const char BootloaderCommRequest::UnlockText[] = "5c1f0e2a-7b3d-4a9e-9f62-d08b3c47e1a5";

BootloaderCommRequest::BootloaderCommRequest(int kind, int pageSize)
    : m_kind(kind), m_pageSize(kind == ReadPage ? pageSize : 0), m_id(takeNextId())
{
    TREVOK_ASSERT(validKind(kind));
}

bool BootloaderCommRequest::isRaw() const
{
    return validKind(m_kind) && s_kinds[m_kind].raw;
}

unsigned char BootloaderCommRequest::command() const
{
    return validKind(m_kind) ? s_kinds[m_kind].command : 0;
}

int BootloaderCommRequest::expectedLength() const
{
    TREVOK_ASSERT(m_kind != 1 && validKind(m_kind));
    switch (m_kind) {
    case ReadPage:
        // The page plus the two FF end bytes that pageIntact checks, so a 256-byte page expects
        // 258.
        return m_pageSize + 2;
    case 17:
        return 2;
    default:
        return 0;
    }
}

USBResult BootloaderCommRequest::checkStatus(unsigned char status) const
{
    switch (status) {
    // 0, 91 and 92 all count as success. Every other value fails, and an unknown value is put into
    // the failure text.
    case 0:
    case 91:
    case 92:
        return USBResult();
    case 1:
        return USBResult::failure(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return USBResult::failure(QStringLiteral("Target device is busy"));
    case 3:
        return USBResult::failure(QStringLiteral("Device was not unlocked for write"));
    default:
        return USBResult::failure(
            QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])").arg(int(status)));
    }
}

USBResult BootloaderCommRequest::checkResponse(const QByteArray& payload)
{
    // Nothing is checked here: the payload is stored as it is, and BootloaderInfo decodes it later
    // for kind 10.
    setReceivedData(payload);
    return USBResult();
}

void BootloaderCommRequest::setReceivedData(const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receivedData = data;
}

QByteArray BootloaderCommRequest::receivedData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pageSize == 0)
        return m_receivedData;
    // A partial or overlong page answer gives an empty array, never wrong bytes; for example, 257
    // bytes for a 256-byte page.
    if (m_receivedData.size() != m_pageSize + 2)
        return QByteArray();
    return m_receivedData.left(m_pageSize);
}

bool BootloaderCommRequest::pageIntact() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pageSize != 0 && m_receivedData.size() == m_pageSize + 2
        && static_cast<unsigned char>(m_receivedData.at(m_pageSize)) == 0xFF
        && static_cast<unsigned char>(m_receivedData.at(m_pageSize + 1)) == 0xFF;
}

USBResult BootloaderCommRequest::readRawResponse(const std::shared_ptr<USBISocket>& socket)
{
    // Only the info request reads anything here. Any other kind returns success at once.
    if (m_kind != ReadInfo)
        return USBResult();
    try {
        char bytes[4] = {};
        socket->read(bytes, 2);
        int length = 2;
        // The answer is 2 bytes, or 4 when the first byte is FF, matching the two forms
        // BootloaderInfo decodes.
        if (static_cast<unsigned char>(bytes[0]) == 0xFF) {
            socket->read(bytes + 2, 2);
            length = 4;
        }
        setReceivedData(QByteArray(bytes, length));
    } catch (const USBResult& result) {
        return result;
    }
    return USBResult();
}

void BootloaderCommRequest::setResult(const USBResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    // The finished flag is set under the same lock as the result, so a caller that sees isFinished
    // true then reads the stored result.
    m_finished = true;
}

bool BootloaderCommRequest::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

USBResult BootloaderCommRequest::result() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}
