// Everything that makes one virtual photodiode unit: identity, the samples it
// measures, the scans whose groups lack a sample or carry an extra ignored
// packet, and armed faults. A plain struct that a bench file fills key by key.
#ifndef SIMPDCONFIG_H
#define SIMPDCONFIG_H

#include "SimBootloaderResponder.h"
#include "SimUsbFault.h"
#include "USBIFtdiBackend.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

struct SimPDConfig
{
    struct Fault
    {
        enum class Kind {
            MalformedPacket, // one sample packet whose length does not match its flags, after the n-th scan
            Unplug           // the chip leaves the bus after the n-th scan
        };
        Kind kind = Kind::MalformedPacket;
        long long afterScans = 0; // n: camera scans (sync ticks) sampled in total since the unit was made
    };

    QString serial = QStringLiteral("KWBP006010001");
    int firmwareMajor = 1;
    int firmwareMinor = 0;
    int chip = USBIFtdiBackend::ChipFT232R; // a single-interface chip
    // The raw 16-bit sample of each channel: channelN, or the entries of
    // channelNCycle in turn (scan k of a run takes entry k modulo its size),
    // plus channelNStep times k; clamped to 0..65535. Every packet of a
    // scan's group carries the same sample.
    int channel1 = 1000;
    int channel2 = 2000;
    std::vector<int> channel1Cycle;
    std::vector<int> channel2Cycle;
    double channel1Step = 0.0;
    double channel2Step = 0.0;
    // Scan indices of a run (0 = the first scan after the start command) whose
    // group lacks the channel's sample in its last packet.
    std::set<long long> unsynced1;
    std::set<long long> unsynced2;
    // Scan indices of a run whose group is preceded by one extra packet with
    // the ignore flag (and samples that must not count).
    std::set<long long> ignored;
    bool inUse = false; // held by another process: listed, but it does not open
    // The chip's EEPROM serial-number text, when it is not the serial number
    // (e.g. one that does not parse).
    std::optional<QString> eepromSerial;
    // A bootloader information page that is not intact.
    SimBootloaderResponder::PageFault infoPage = SimBootloaderResponder::PageFault::None;
    std::vector<Fault> faults;
    // Faults of the chip's bulk IN endpoint when it is emulated as a USB device.
    std::vector<SimUsbFault::Placed> usbFaults;
    int answerDelayMs = 0; // before every command answer, 0 to 100

    // The sample of channel 1 or 2 in scan k of a run.
    int sample(int channel, long long k) const;
};

#endif
