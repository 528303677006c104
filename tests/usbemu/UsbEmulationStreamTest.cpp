// Streams through the libftdi backend from emulated chips, read with the
// D2XX-style calls: chip, rate and record size. A device thread sends
// numbered records at the rate; the host reads them one by one. Every byte
// must arrive in order, and records within two latency periods of being
// sent (a chip sends what is less than a packet when its latency timer
// runs out), plus a slack for scheduling on a loaded machine. The delay is
// judged at its 90th percentile: a host that holds data back does so for
// most records, a pause of the machine for a few.
#include "UsbEmulationFixture.h"

#include <pthread.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the host and the device threads may lose to scheduling.
const std::chrono::milliseconds Slack(8);
// How long each stream runs.
const std::chrono::milliseconds RunTime(300);

struct StreamCase
{
    const char* name;
    int chipType;
    int recordBytes;
    double periodMs; // one record every
    unsigned latencyMs;
    // Near what the mode carries, a pause of the host of t takes about 9 t
    // to catch up: only completeness and order are judged.
    bool nearTheLimit = false;
};

std::ostream& operator<<(std::ostream& stream, const StreamCase& c)
{
    return stream << c.name;
}

const StreamCase s_streams[] = {
    // A 256-pixel camera at 1,000 scans/s: a full packet about every
    // millisecond, closer than the latency period, so the chip never sends
    // a short packet while the stream runs.
    {"FT2232H A, 520 B every 1 ms, latency 2 ms", USBIFtdiBackend::ChipFT2232H, 520, 1.0, 2},
    {"FT2232H A, 520 B every 1 ms, latency 16 ms", USBIFtdiBackend::ChipFT2232H, 520, 1.0, 16},
    {"FT232H, 520 B every 1 ms, latency 2 ms", USBIFtdiBackend::ChipFT232H, 520, 1.0, 2},
    {"FT232R at 3 Mbaud, 64 B every 1 ms, latency 2 ms", USBIFtdiBackend::ChipFT232R, 64, 1.0, 2},
    // Slow streams: every record ends in a short packet.
    {"FT2232H A, 520 B every 40 ms, latency 16 ms", USBIFtdiBackend::ChipFT2232H, 520, 40.0, 16},
    {"FT-X at 3 Mbaud, 520 B every 40 ms, latency 16 ms", USBIFtdiBackend::ChipXSeries, 520, 40.0, 16},
    // Near what the mode carries: 90 % of the asynchronous FIFO's 8 MB/s in
    // 2,048-pixel records, and of a 3 Mbaud UART's 300,000 B/s.
    {"FT2232H A, 4104 B every 0.57 ms (7.2 MB/s), latency 2 ms", USBIFtdiBackend::ChipFT2232H, 4104, 0.57, 2, true},
    {"FT232R at 3 Mbaud, 270 B every 1 ms (90 %), latency 2 ms", USBIFtdiBackend::ChipFT232R, 270, 1.0, 2, true},
};

std::string record(int index, int size)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i < 4 ? index >> (8 * i) : index * 31 + i * 7);
    return bytes;
}

class UsbEmulationStreamTest : public UsbEmulationFixture, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(UsbEmulationStreamTest, EveryRecordArrivesInOrderWithinTwoLatencyPeriods)
{
    const StreamCase& c = GetParam();
    auto chip = m_bus->addChip(c.chipType, QStringLiteral("KWBP018010001"));
    startEmulation();
    const int port = chip->dataPort();
    const Handle handle = openSerial(chip->portCount() == 2 ? "KWBP018010001A" : "KWBP018010001");
    ASSERT_NE(0u, handle);
    if (chip->portCount() == 2)
        chip->setBlockRelease(port, false, 0);
    if (c.chipType == USBIFtdiBackend::ChipFT232R || c.chipType == USBIFtdiBackend::ChipXSeries) {
        ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setBaudRate(handle, 3000000));
        ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setDataCharacteristics(handle, 8, 0, 0));
    }
    // The transfer size the library asks for by default.
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setUSBParameters(handle, 65536, 65536));
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setLatencyTimer(handle, c.latencyMs));
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(handle, 2000, 1000));

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(c.periodMs));
    const int count = static_cast<int>(RunTime / period) + 1;
    std::vector<std::atomic<Clock::rep>> sentAt(static_cast<size_t>(count));
    std::thread device([&] {
        pthread_setname_np(pthread_self(), "sim-records");
        const auto start = Clock::now();
        for (int k = 0; k < count; ++k) {
            std::this_thread::sleep_until(start + k * period);
            const std::string bytes = record(k, c.recordBytes);
            sentAt[static_cast<size_t>(k)].store(Clock::now().time_since_epoch().count());
            chip->sendToHost(port, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        }
    });

    std::vector<Clock::duration> delays;
    int arrivedRecords = 0;
    std::string buffer(static_cast<size_t>(c.recordBytes), '\0');
    for (int k = 0; k < count; ++k) {
        unsigned arrived = 0;
        const int status = m_backend->read(handle, &buffer[0], static_cast<unsigned>(buffer.size()), &arrived);
        const auto at = Clock::now();
        if (status != USBIFtdiBackend::Ok || arrived != buffer.size()) {
            ADD_FAILURE() << "record " << k << ": status " << status << ", " << arrived << " of " << buffer.size()
                          << " bytes";
            break;
        }
        if (buffer != record(k, c.recordBytes)) {
            ADD_FAILURE() << "record " << k << " is not the one sent next";
            break;
        }
        ++arrivedRecords;
        delays.push_back(at - Clock::time_point(Clock::duration(sentAt[static_cast<size_t>(k)].load())));
    }
    device.join();
    EXPECT_EQ(count, arrivedRecords);
    if (c.nearTheLimit || delays.empty())
        return;
    std::sort(delays.begin(), delays.end());
    const Clock::duration typical = delays[delays.size() * 9 / 10];
    const auto bound = 2 * std::chrono::milliseconds(c.latencyMs) + Slack;
    EXPECT_LE(typical, bound) << "9 in 10 records arrived within "
                              << std::chrono::duration<double, std::milli>(typical).count()
                              << " ms of being sent; the longest took "
                              << std::chrono::duration<double, std::milli>(delays.back()).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Streams, UsbEmulationStreamTest, ::testing::ValuesIn(s_streams));

} // namespace
