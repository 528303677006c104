#include "USBDataLink.h"

#include "USBDevice.h"
#include "USBDriver.h"
#include "USBPacketProtocol.h"
#include "USBResult.h"

#include <chrono>
#include <vector>

USBDataLink::USBDataLink(USBDriver& driver, USBIProtocol::IDirectPacketHandler* sink, Wiring wiring)
    : m_driver(driver), m_wiring(wiring)
{
    if (m_wiring == Wiring::CommandInterface)
        return;
    m_dataProtocol = std::make_shared<USBPacketProtocol>();
    m_driver.setProtocol(m_dataProtocol, DataSocket);
    m_dataProtocol->setDirectPacketHandler(sink);
}

void USBDataLink::setThreadName(const std::string& name)
{
    if (m_dataProtocol)
        m_dataProtocol->setThreadName(name);
}

void USBDataLink::open()
{
    const std::shared_ptr<USBDevice> device = m_driver.device();
    m_shared = device && (m_wiring == Wiring::CommandInterface || device->dataSockets().isEmpty());
}

void USBDataLink::close()
{
    m_shared = false;
}

bool USBDataLink::readsInBlocks() const
{
    const std::shared_ptr<USBDevice> device = m_driver.device();
    return m_dataProtocol && device && device->readsInBlocks(DataSocket);
}

void USBDataLink::setBlockSize(int bytes)
{
    const std::shared_ptr<USBDevice> device = m_driver.device();
    if (m_dataProtocol && device)
        device->setBlockSize(DataSocket, bytes);
}

std::shared_ptr<USBIProtocol> USBDataLink::readerProtocol() const
{
    return m_shared ? m_driver.protocol(CommandSocket) : m_dataProtocol;
}

void USBDataLink::start()
{
    if (const std::shared_ptr<USBIProtocol> reader = readerProtocol())
        reader->start();
}

void USBDataLink::stop(Leftovers leftovers)
{
    if (!m_driver.device())
        return;
    if (!m_shared) {
        // The reader ends between packets. A purge empties the interface and
        // begins its block accounting afresh, so that the next stream begins
        // with the first block asked for after it.
        m_dataProtocol->stop();
        if (leftovers != Leftovers::Keep)
            m_driver.purgeData();
        return;
    }
    if (leftovers == Leftovers::Keep)
        return;
    // With the reader stopped between packets, a purge leaves nothing of an
    // earlier stream behind, not even a broken packet.
    const std::shared_ptr<USBIProtocol> commands = m_driver.protocol(CommandSocket);
    if (!commands)
        return;
    commands->waitUntilIdle();
    if (!commands->stop())
        return;
    const std::shared_ptr<USBISocket> socket = commands->socket();
    if (leftovers == Leftovers::DrainThenPurge && socket && socket->isOpen())
        drain(*socket);
    m_driver.purge();
}

void USBDataLink::purge()
{
    if (m_dataProtocol)
        m_driver.purgeData();
}

void USBDataLink::drain(USBISocket& socket)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(DrainLimitMs);
    std::vector<char> dropped;
    try {
        // Each wait blocks until bytes come or the interface was quiet.
        for (int queued = socket.waitForData(1, QuietMs); queued > 0 && Clock::now() < limit;
             queued = socket.waitForData(1, QuietMs)) {
            dropped.resize(static_cast<size_t>(queued));
            socket.read(dropped.data(), queued);
        }
    } catch (const USBResult&) {
        // A device that fails now is reported by the next request; the purge
        // after the drain is all that is left to do.
    }
}
