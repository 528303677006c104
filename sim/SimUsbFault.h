// A fault of a chip's bulk IN endpoint, as the USB emulation (sim/usbemu)
// plays it: injected from a test (SimUsbTestbed::injectInFault) or named in
// a bench file ("usbFaults", docs/simulation.md). A plain struct, so that the
// bench file can carry it without the emulation being built.
#ifndef SIMUSBFAULT_H
#define SIMUSBFAULT_H

struct SimUsbFault
{
    enum class Kind {
        // The next packet that carries data is lost on the wire: its
        // request completes with -EPROTO and no data.
        ProtocolError,
        // The next request completes with -EPIPE, and every later one at
        // once, until the host clears the halt; nothing is lost.
        Stall,
        // The chip sends nothing for `muteMs`, not even status bytes; its
        // FIFO fills and holds the instrument back; nothing is lost.
        Mute,
        // The next packet's line-status byte carries `lineStatus`; with
        // Overrun the chip lost a packet's worth of data before it.
        LineStatus
    };
    // Bits of the line-status byte (the second status byte of a packet).
    static constexpr unsigned Overrun = 0x02;
    static constexpr unsigned Parity = 0x04;
    static constexpr unsigned Framing = 0x08;
    static constexpr unsigned Break = 0x10;
    static constexpr unsigned FifoError = 0x80;
    static constexpr unsigned ErrorBits = Overrun | Parity | Framing | Break | FifoError;
    static constexpr int MaximumMuteMs = 600000;

    Kind kind = Kind::ProtocolError;
    int muteMs = 0;
    unsigned lineStatus = 0;
    // Takes effect once this many more data bytes went to the host on the
    // interface (0: at once).
    long long afterBytes = 0;

    // A fault of a bench file, with the chip interface it hits (0: A, 1: B).
    struct Placed;
};

struct SimUsbFault::Placed
{
    int interfaceIndex = 0;
    SimUsbFault fault;
};

#endif
