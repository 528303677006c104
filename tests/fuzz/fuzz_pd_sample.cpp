// Photodiode sample packets as the unit's packet handler receives them during
// a run: flags, time counter and the samples present, group averaging and
// scaling, synchronisation and references. The unit is prepared without a
// device, so its commands fail to post and only the packets matter; a run
// that a bad packet ended is prepared anew and the rest of the input goes on.
//
// Input: a channel byte (bit 0 channel 1 enabled, bit 1 channel 2, bit 2
// channel 1 high gain, bit 3 channel 2 high gain), the hardware averaging
// value (signed), the scaling selector, then packets, each a length byte and
// the packet bytes.
#include "FuzzInput.h"
#include "StatusCollector.h"
#include "TrevokDriverPD.h"
#include "TrevokPDDriverCommRequest.h"
#include "TrevokPDDriverProcessSettings.h"
#include "USBSerialNumber.h"

#include <cmath>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QSet<int> channels(int bits)
{
    QSet<int> set;
    if (bits & 1)
        set.insert(0);
    if (bits & 2)
        set.insert(1);
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const int channelBits = input.byte();
    const int averaging = static_cast<std::int8_t>(input.byte());
    const int scaling = input.byte();

    StatusCollector collector;
    TrevokDriverPD pd(channels(channelBits), channels(channelBits >> 2));
    pd.setSerialNumber(USBSerialNumber::parse(QStringLiteral("KWAP006010001")));
    pd.setPDNumber(1);
    pd.setStatusCollector(&collector);

    TrevokPDDriverProcessSettings pdSettings;
    pdSettings.set(TrevokPDDriverProcessSettings::Scaling, scaling);
    // Preparing posts the unit's commands, which fail without a device; the
    // run opens with the unit's answer to its start.
    const auto startRun = [&] {
        pd.prepare(pdSettings, averaging, 1 << 20, nullptr);
        USBIProtocol::QueueEntry start;
        start.request = std::make_shared<TrevokPDDriverCommRequest>(TrevokPDDriverCommRequest::Start);
        start.requestId = pd.pendingStartRequestId();
        pd.requestFinished(start, USBResult());
        collector.clear();
    };
    startRun();
    while (!input.atEnd()) {
        const QByteArray packet = input.chunk();
        check(pd.acceptsPacket(0));
        pd.packetReceived(0, packet.constData(), packet.size());
        // A packet that ends the run leaves a failure behind; the next run
        // starts afresh.
        if (collector.hasErrors())
            startRun();
    }
    for (int channel = 0; channel < 2; ++channel) {
        for (double value : pd.values(channel))
            check(std::isfinite(value) && value >= 0.0);
        check(std::isfinite(pd.reference(channel)));
    }
    for (double stamp : pd.timeStamps())
        check(std::isfinite(stamp) && stamp >= 0.0);
    return 0;
}
