// The way an instrument's stream records reach its owner: a data interface
// of their own, read by a protocol of its own, or, on a chip with a single
// interface (or from an instrument that sends on one interface only), the
// command interface, whose reader takes answers and records alike. The owner says when a stream starts and stops; the link knows how:
// which reader starts or stops, what is purged, and the block size of an
// interface that reads in blocks. Records go to the sink given at
// construction (the owner's packet handler), on the reader's thread.
//
// Used from the owner's threads one at a time: open, close, stop, purge and
// the block size from the host's, start from whichever decides that a
// stream opens (the command thread, when a start is answered).
#ifndef USBDATALINK_H
#define USBDATALINK_H

#include "USBIProtocol.h"

#include <memory>
#include <string>

class USBDriver;

class USBDataLink
{
public:
    static constexpr int CommandSocket = 0;
    static constexpr int DataSocket = 1;

    // What stopping leaves on the interface.
    enum class Leftovers
    {
        Keep,  // whatever the instrument still sends is read and dropped later
        Purge, // emptied, so that the next stream begins on a packet boundary
        // After a stop whose answer may have been lost in a broken stream, the
        // instrument may still be sending: what arrives is dropped until the
        // interface has been quiet for QuietMs (DrainLimitMs at most), then
        // it is emptied.
        DrainThenPurge
    };

    // Where the records come.
    enum class Wiring
    {
        AsTheChipHas,    // a data interface of their own if the chip has one, else the command interface
        CommandInterface // the command interface always (an instrument that sends on one interface only)
    };

    // Installs a protocol for the data interface in `driver` (unless the
    // records come on the command interface always), handing what it reads
    // to `sink`. The driver must outlive the link.
    USBDataLink(USBDriver& driver, USBIProtocol::IDirectPacketHandler* sink, Wiring wiring = Wiring::AsTheChipHas);
    USBDataLink(const USBDataLink&) = delete;
    USBDataLink& operator=(const USBDataLink&) = delete;

    // The name of the data reader's thread, e.g. "trevok-c1-data".
    void setThreadName(const std::string& name);

    // After the driver opened a device: learns how it is wired.
    void open();
    void close();
    // Records share the command interface (a chip with a single interface).
    bool sharesCommandInterface() const { return m_shared; }
    // The data interface reads in blocks that the host asks for.
    bool readsInBlocks() const;
    // For an interface that reads in blocks; nothing for any other.
    void setBlockSize(int bytes);

    // Records flow: the reader of the interface they come on runs.
    void start();
    // Records stop between packets: a data interface's reader ends; a shared
    // interface reads on for its commands unless it is purged. To purge it,
    // the answers of the commands already sent are awaited first: the purge
    // would take them away.
    void stop(Leftovers leftovers);
    // Empties the data interface (after a stop that left the instrument sending).
    void purge();

    static constexpr int QuietMs = 100;
    static constexpr int DrainLimitMs = 2000;

private:
    std::shared_ptr<USBIProtocol> readerProtocol() const;
    // Reads and drops what arrives until the socket has been quiet.
    static void drain(USBISocket& socket);

    USBDriver& m_driver;
    const Wiring m_wiring;
    std::shared_ptr<USBIProtocol> m_dataProtocol; // none for Wiring::CommandInterface
    // Set by open() and close() on the host's thread, before and after any stream.
    bool m_shared = false;
};

#endif
