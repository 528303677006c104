// Faults of a chip's bulk IN endpoint in the middle of a stream, read
// through the libftdi backend: the host sees a clear error (a failing
// status) where bytes were lost, and a stream that recovers with every byte
// where none were; never a silent hole. The stream is a pattern in which a
// missing packet shows.
#include "UsbEmulationFixture.h"

#include <pthread.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class Outcome {
    ClearError,    // bytes were lost: a read fails
    Recovers,      // nothing was lost: every byte arrives
    EitherButWhole // nothing was lost; the host may report the error
};

struct InFaultCase
{
    const char* name;
    SimUsbFault fault;
    Outcome outcome;
};

std::ostream& operator<<(std::ostream& stream, const InFaultCase& c)
{
    return stream << c.name;
}

SimUsbFault fault(SimUsbFault::Kind kind, int muteMs = 0, unsigned lineStatus = 0)
{
    SimUsbFault made;
    made.kind = kind;
    made.muteMs = muteMs;
    made.lineStatus = lineStatus;
    // In the middle of the stream.
    made.afterBytes = 20000;
    return made;
}

const InFaultCase s_faults[] = {
    {"protocol error", fault(SimUsbFault::Kind::ProtocolError), Outcome::ClearError},
    {"stall", fault(SimUsbFault::Kind::Stall), Outcome::Recovers},
    // Longer than a transfer time-out the host may have.
    {"mute for 1.2 s", fault(SimUsbFault::Kind::Mute, 1200), Outcome::Recovers},
    {"overrun", fault(SimUsbFault::Kind::LineStatus, 0, SimUsbFault::Overrun), Outcome::ClearError},
    {"framing error", fault(SimUsbFault::Kind::LineStatus, 0, SimUsbFault::Framing), Outcome::EitherButWhole},
};

std::string stream(int count)
{
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251 + 1);
    return bytes;
}

class UsbEmulationInFaultsTest : public UsbEmulationFixture, public ::testing::WithParamInterface<InFaultCase>
{
};

TEST_P(UsbEmulationInFaultsTest, TheHostSeesAnErrorOrEveryByte)
{
    const InFaultCase& c = GetParam();
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    startEmulation();
    const Handle handle = openSerial("KWBP012010001");
    ASSERT_NE(0u, handle);
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setLatencyTimer(handle, 2));
    // Reads wait out a mute, and end a stream with a hole soon after the device is done.
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(handle, 1500, 1000));
    ASSERT_TRUE(m_testbed->injectInFault(chip, 0, c.fault));

    // 256 bytes a millisecond, as a device that never waits for room.
    const int total = 120000;
    const std::string sent = stream(total);
    std::atomic<bool> deviceDone{false};
    std::thread device([&] {
        pthread_setname_np(pthread_self(), "sim-stream");
        const auto start = Clock::now();
        const int chunk = 256;
        for (int at = 0; at < total; at += chunk) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(at / chunk));
            chip->sendToHost(0, QByteArray(sent.data() + at, std::min(chunk, total - at)));
        }
        deviceDone = true;
    });

    std::string received;
    int failure = USBIFtdiBackend::Ok;
    std::string buffer(4096, '\0');
    while (received.size() < sent.size()) {
        const bool sentAll = deviceDone;
        const unsigned wanted = static_cast<unsigned>(std::min(buffer.size(), sent.size() - received.size()));
        unsigned arrived = 0;
        const int status = m_backend->read(handle, &buffer[0], wanted, &arrived);
        received.append(buffer, 0, arrived);
        if (status != USBIFtdiBackend::Ok) {
            failure = status;
            break;
        }
        // Nothing more comes once a read times out after the device sent all.
        if (arrived < wanted && sentAll)
            break;
    }
    device.join();

    // Whatever came before an error is the stream without a hole.
    ASSERT_LE(received.size(), sent.size());
    const size_t differs = static_cast<size_t>(
        std::mismatch(received.begin(), received.end(), sent.begin()).first - received.begin());
    EXPECT_EQ(received.size(), differs) << "byte " << differs << " of the stream is not the one sent there";
    const auto counters = m_testbed->inCounters(chip);
    ASSERT_EQ(1u, counters.size());
    switch (c.outcome) {
    case Outcome::ClearError:
        ASSERT_GT(counters[0].lostBytes, 0) << "the fault did not fire";
        EXPECT_NE(USBIFtdiBackend::Ok, failure) << "bytes were lost, and no read failed";
        break;
    case Outcome::Recovers:
        EXPECT_EQ(0, counters[0].lostBytes);
        EXPECT_EQ(USBIFtdiBackend::Ok, failure);
        EXPECT_EQ(sent.size(), received.size());
        break;
    case Outcome::EitherButWhole:
        EXPECT_EQ(0, counters[0].lostBytes);
        if (failure == USBIFtdiBackend::Ok) {
            EXPECT_EQ(sent.size(), received.size());
        }
        break;
    }
    if (c.fault.kind == SimUsbFault::Kind::Mute) {
        // The FIFO filled and held the device back for about as long.
        EXPECT_GE(chip->longestHoldBackMs(0), c.fault.muteMs - 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbEmulationInFaultsTest, ::testing::ValuesIn(s_faults));

} // namespace
