// The rules the emulated chips keep on the bus, seen by a raw usbdevfs
// client where a host-level test could not tell them: whole packets, short
// packets only when the latency timer ran, requests that overflow, the rate
// each interface carries, the bulk IN faults, and a USB reset taking the
// claims of another client.
#include "RawUsbClient.h"
#include "UsbEmulationFixture.h"

#include <QString>

#include <functional>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string pattern(int count, int offset = 0)
{
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((offset + i) * 7 + (offset + i) / 251 + 1);
    return bytes;
}

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// The packets a chip sends for `data`: status bytes before every packet of `packetSize`.
std::string packets(const std::string& data, int packetSize, char lineStatus = 0x60)
{
    std::string wire;
    const size_t payload = static_cast<size_t>(packetSize - 2);
    for (size_t at = 0; at < data.size() || at == 0; at += payload) {
        wire += '\x31';
        wire += lineStatus;
        wire += data.substr(at, payload);
        if (data.empty())
            break;
    }
    return wire;
}

// The data of a request's bytes: its packets without their status bytes.
std::string dataOf(const std::string& wire, int packetSize)
{
    std::string data;
    for (size_t at = 0; at < wire.size(); at += static_cast<size_t>(packetSize))
        data += wire.substr(at + 2, static_cast<size_t>(packetSize - 2));
    return data;
}

class UsbEmulationChipRulesTest : public UsbEmulationFixture
{
protected:
    // One chip, and a raw client that claimed the interface.
    std::unique_ptr<RawUsbClient> start(int chipType, unsigned interfaceIndex = 0)
    {
        m_chip = m_bus->addChip(chipType, QStringLiteral("KWBP018010001"));
        startEmulation();
        auto client = std::make_unique<RawUsbClient>(m_testbed->deviceNode(m_chip));
        EXPECT_TRUE(client->isOpen());
        EXPECT_EQ(0, client->claim(interfaceIndex));
        if (chipType == USBIFtdiBackend::ChipFT2232H && interfaceIndex == 0)
            m_chip->setBlockRelease(SimFtdiChip::PortA, false, 0);
        return client;
    }

    std::shared_ptr<SimFtdiChip> m_chip;
};

struct PacketCase
{
    const char* name;
    int chipType;
    int requestLength;
    int sent;
    int latencyMs;
    int status;
    // What the request holds when it completes: the packets of these data bytes...
    int deliveredBytes;
    // ...and a status-only packet after them.
    bool statusPacket;
    // Whether it waits for the latency timer.
    bool waitsForLatency;
};

const PacketCase s_packetCases[] = {
    {"a request of whole packets completes once full", USBIFtdiBackend::ChipFT232H, 1024, 1020, 200, 0, 1020, false,
     false},
    {"full packets wait in the request; a status-only packet ends it when the latency timer ran",
     USBIFtdiBackend::ChipFT232H, 2048, 1020, 60, 0, 1020, true, true},
    {"what is left after a full packet goes as a short packet when the latency timer ran",
     USBIFtdiBackend::ChipFT232R, 640, 72, 40, 0, 72, false, true},
    {"a full packet beyond the end of the request overflows it; the packets before stay",
     USBIFtdiBackend::ChipFT232H, 600, 1020, 200, -EOVERFLOW, 510, false, false},
    {"a short packet that fits the end of the request ends it", USBIFtdiBackend::ChipFT232H, 600, 520, 60, 0, 520,
     false, true},
    {"full speed: 62 data bytes a packet", USBIFtdiBackend::ChipXSeries, 256, 248, 200, 0, 248, false, false},
};

TEST_F(UsbEmulationChipRulesTest, PacketsAndTheLatencyTimer)
{
    for (const PacketCase& c : s_packetCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_bus = std::make_shared<SimFtdiBus>();
        auto client = start(c.chipType);
        const int packetSize = c.chipType == USBIFtdiBackend::ChipFT232H ? 512 : 64;
        ASSERT_EQ(0, client->setLatencyTimer(0, c.latencyMs));
        // 3 Mbaud on the UARTs, so that the bytes are in the chip at once.
        ASSERT_EQ(0, client->vendorOut(0x03, 0, 0));
        // The timer runs from the last packet: let the status-only packet of
        // an idle chip go first. Every case's data starts with a full
        // packet, so the timer runs from a packet sent after the data.
        ASSERT_EQ(0, client->submitIn(0x81, packetSize));
        ASSERT_TRUE(client->reap(milliseconds(2000)));

        ASSERT_EQ(0, client->submitIn(0x81, c.requestLength));
        const std::string data = pattern(c.sent);
        const auto sent = Clock::now();
        m_chip->sendToHost(0, toBytes(data));
        const auto done = client->reap(milliseconds(3000));
        ASSERT_TRUE(done);
        EXPECT_EQ(c.status, done->status);
        std::string expected = packets(data.substr(0, static_cast<size_t>(c.deliveredBytes)), packetSize);
        if (c.statusPacket)
            expected += "\x31\x60";
        EXPECT_EQ(expected, done->bytes);
        const auto waited = done->at - sent;
        if (c.waitsForLatency) {
            EXPECT_GE(waited, milliseconds(c.latencyMs));
        } else {
            EXPECT_LT(waited, milliseconds(c.latencyMs)) << "waited for the latency timer";
        }
        const auto counters = m_testbed->inCounters(m_chip);
        ASSERT_EQ(1u, counters.size());
        EXPECT_EQ(c.status == -EOVERFLOW ? 1 : 0, counters[0].overflows);
        EXPECT_EQ(c.status == -EOVERFLOW ? packetSize - 2 : 0, counters[0].lostBytes);
    }
}

struct RateCase
{
    const char* name;
    int chipType;
    unsigned interfaceIndex;
    std::function<void(RawUsbClient&, unsigned)> setUp;
    int bytes;
    double bytesPerSecond; // what the interface carries
    int fifoBytes;
    bool slowLine; // slow enough that the emulation keeps up on any machine
};

const RateCase s_rateCases[] = {
    {"FT2232H A, asynchronous 245 FIFO", USBIFtdiBackend::ChipFT2232H, 0, [](RawUsbClient&, unsigned) {}, 400000,
     8e6, 4096, false},
    {"FT232H, synchronous FIFO", USBIFtdiBackend::ChipFT232H, 0,
     [](RawUsbClient& client, unsigned) { client.vendorOut(0x0B, 0x40FF, 1); }, 400000, 40e6, 1024, false},
    {"FT232R at 115200 baud 8N1", USBIFtdiBackend::ChipFT232R, 0,
     // 3 MHz / 26.0 = 115384 baud: divisor 26, no fraction.
     [](RawUsbClient& client, unsigned) { client.vendorOut(0x03, 26, 0); }, 2000, 3e6 / 26 / 10, 256, true},
    {"FT2232H B at 1 Mbaud 8E1", USBIFtdiBackend::ChipFT2232H, 1,
     [](RawUsbClient& client, unsigned) {
         client.vendorOut(0x03, 3, 2);           // 3 MHz / 3
         client.vendorOut(0x04, 8 | 2 << 8, 2); // 8 bits, even parity, 1 stop bit
     },
     16000, 1e6 / 11, 4096, true},
};

TEST_F(UsbEmulationChipRulesTest, EachInterfaceCarriesWhatItsModeAndTheBusCarry)
{
    for (const RateCase& c : s_rateCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_bus = std::make_shared<SimFtdiBus>();
        auto client = start(c.chipType, c.interfaceIndex);
        c.setUp(*client, c.interfaceIndex);
        const unsigned endpoint = 0x81 + 2 * c.interfaceIndex;
        const int packetSize = c.chipType == USBIFtdiBackend::ChipFT232R ? 64 : 512;
        const std::string data = pattern(c.bytes);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(0, client->submitIn(endpoint, 32 * packetSize));
        const auto sent = Clock::now();
        m_chip->sendToHost(static_cast<int>(c.interfaceIndex), toBytes(data));
        std::string received;
        auto last = sent;
        const auto deadline = sent + milliseconds(10000);
        while (received.size() < data.size() && Clock::now() < deadline) {
            const auto done = client->reap(milliseconds(100));
            if (!done)
                continue;
            ASSERT_EQ(0, done->status);
            received += dataOf(done->bytes, packetSize);
            last = done->at;
            ASSERT_EQ(0, client->submitIn(endpoint, 32 * packetSize));
        }
        ASSERT_EQ(data, received);
        // The FIFO's worth can go at once; the rest no faster than the rate.
        const double seconds = std::chrono::duration<double>(last - sent).count();
        const double least = (c.bytes - c.fifoBytes) / c.bytesPerSecond;
        EXPECT_GE(seconds, least);
        if (c.slowLine) {
            EXPECT_LT(seconds, 1.5 * least + 0.1) << "a line this slow is not the emulation's limit";
        }
    }
}

// Each fault as the host's requests meet it: 1020 bytes (two packets of an
// FT232H) sent after the fault was injected; the requests one packet long.
struct FaultCase
{
    const char* name;
    SimUsbFault fault;
    // The requests' statuses in order, then the data that reached the host
    // and the bytes the chip counts as lost.
    std::vector<int> statuses;
    int firstDelivered;
    int lostBytes;
    char lineStatus; // of the first packet that arrives
};

SimUsbFault faultOf(SimUsbFault::Kind kind, int muteMs = 0, unsigned lineStatus = 0)
{
    SimUsbFault fault;
    fault.kind = kind;
    fault.muteMs = muteMs;
    fault.lineStatus = lineStatus;
    return fault;
}

const FaultCase s_faultCases[] = {
    {"a protocol error loses the packet on the wire", faultOf(SimUsbFault::Kind::ProtocolError), {-EPROTO, 0}, 510,
     510, 0x60},
    {"a stall fails every request until the halt is cleared, and loses nothing",
     faultOf(SimUsbFault::Kind::Stall), {-EPIPE, -EPIPE, 0, 0}, 0, 0, 0x60},
    {"a mute holds every packet back", faultOf(SimUsbFault::Kind::Mute, 150), {0, 0}, 0, 0, 0x60},
    {"a framing error is told in the next packet", faultOf(SimUsbFault::Kind::LineStatus, 0, SimUsbFault::Framing),
     {0, 0}, 0, 0, 0x68},
    {"an overrun drops a packet's worth before the packet that tells",
     faultOf(SimUsbFault::Kind::LineStatus, 0, SimUsbFault::Overrun | SimUsbFault::Parity), {0}, 510, 510, 0x66},
};

TEST_F(UsbEmulationChipRulesTest, BulkInFaults)
{
    for (const FaultCase& c : s_faultCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_bus = std::make_shared<SimFtdiBus>();
        auto client = start(USBIFtdiBackend::ChipFT232H);
        ASSERT_EQ(0, client->setLatencyTimer(0, 200));
        const auto injected = Clock::now();
        ASSERT_TRUE(m_testbed->injectInFault(m_chip, 0, c.fault));
        const std::string data = pattern(1020);
        m_chip->sendToHost(0, toBytes(data));
        std::string delivered;
        bool firstPacket = true;
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(0, client->submitIn(0x81, 512));
            const auto done = client->reap(milliseconds(3000));
            ASSERT_TRUE(done);
            EXPECT_EQ(c.statuses[i], done->status);
            if (done->status == -EPIPE) {
                EXPECT_EQ("", done->bytes);
                if (i + 1 < c.statuses.size() && c.statuses[i + 1] == 0) {
                    ASSERT_EQ(0, client->clearHalt(0x81));
                }
                continue;
            }
            if (c.fault.kind == SimUsbFault::Kind::Mute) {
                EXPECT_GE(done->at - injected, milliseconds(c.fault.muteMs));
            }
            if (done->status != 0) {
                EXPECT_EQ("", done->bytes);
                continue;
            }
            ASSERT_EQ(512u, done->bytes.size());
            EXPECT_EQ(firstPacket ? c.lineStatus : '\x60', done->bytes[1]);
            firstPacket = false;
            delivered += done->bytes.substr(2);
        }
        EXPECT_EQ(data.substr(static_cast<size_t>(c.firstDelivered)), delivered);
        const auto counters = m_testbed->inCounters(m_chip);
        ASSERT_EQ(1u, counters.size());
        EXPECT_EQ(c.lostBytes, counters[0].lostBytes);
        EXPECT_EQ(static_cast<long long>(delivered.size()), counters[0].bytesToHost);
    }
}

// usbfs has no reset hooks: a reset from one client unbinds it from the
// interfaces of every other client, flushing their requests, and probes the
// drivers again.
TEST_F(UsbEmulationChipRulesTest, AResetTakesTheInterfacesOfOtherClients)
{
    for (const bool serialDriver : {true, false}) {
        SCOPED_TRACE(serialDriver ? "the kernel's serial driver is there" : "no serial driver");
        TearDown();
        m_bus = std::make_shared<SimFtdiBus>();
        m_chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
        startEmulation();
        if (serialDriver) {
            // The driver held the interfaces once and was unloaded; it binds again to what a reset frees.
            m_testbed->setKernelDriverBound(m_chip, true);
            m_testbed->setKernelDriverBound(m_chip, false);
        }
        RawUsbClient first(m_testbed->deviceNode(m_chip));
        RawUsbClient second(m_testbed->deviceNode(m_chip));
        ASSERT_EQ(0, first.claim(0));
        ASSERT_EQ(0, second.claim(1));
        ASSERT_EQ(0, second.submitIn(0x83, 512));
        ASSERT_EQ(0, first.submitIn(0x81, 512));
        ASSERT_EQ(0, second.setLatencyTimer(1, 255));
        ASSERT_EQ(0, first.setLatencyTimer(0, 255));
        m_chip->sendToHost(SimFtdiChip::PortB, QByteArray("partial"));

        ASSERT_EQ(0, first.reset());
        const auto flushed = second.reap(milliseconds(2000));
        ASSERT_TRUE(flushed);
        EXPECT_EQ(-ESHUTDOWN, flushed->status);
        EXPECT_FALSE(m_chip->isOpen(SimFtdiChip::PortB));
        EXPECT_EQ(serialDriver ? "ftdi_sio" : "", second.driverOf(1));
        // A later transfer claims the interface again, as the kernel does,
        // unless the serial driver took it.
        EXPECT_EQ(serialDriver ? -EBUSY : 0, second.submitIn(0x83, 512));
        EXPECT_EQ(!serialDriver, m_chip->isOpen(SimFtdiChip::PortB));
        // The resetting client's own claim stands.
        EXPECT_EQ("usbfs", first.driverOf(0));
        EXPECT_TRUE(m_chip->isOpen(SimFtdiChip::PortA));
        EXPECT_EQ(1, m_chip->settings(SimFtdiChip::PortA).portResetCount);
    }
}

} // namespace
