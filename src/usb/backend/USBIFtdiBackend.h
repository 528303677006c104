// The FTDI bridge-chip access that sockets, devices and the driver use: the
// operations of the vendor's D2XX driver that this library needs, as a small
// flat interface. Every call returns a D2XX-style status (0 = success, the
// numbering of USBFtdiStatus), so one status table serves every backend:
// the hardware backend, the simulated bench and the empty default.
//
// A backend must be safe to call from several threads at once; a read that
// blocks on one handle must not block calls on other handles.
#ifndef USBIFTDIBACKEND_H
#define USBIFTDIBACKEND_H

#include <cstdint>
#include <string>

class USBIFtdiBackend
{
public:
    // Raised whenever this interface changes, so that a backend built as a
    // shared library of its own (libtrevok-sim.so) for another version of
    // it is refused rather than called (USBFtdiBackendLibrary.h).
    static constexpr int InterfaceVersion = 1;

    // An open interface; 0 is never a valid handle.
    using Handle = std::uint64_t;

    // D2XX status numbers that the library and backends name.
    enum Status {
        Ok = 0,
        InvalidHandle = 1,
        DeviceNotFound = 2,
        DeviceNotOpened = 3,
        IoError = 4,
        InsufficientResources = 5,
        InvalidParameter = 6,
        InvalidBaudRate = 7,
        EepromReadFailed = 11,
        EepromNotProgrammed = 15,
        InvalidArguments = 16,
        NotSupported = 17,
        // Not a D2XX number: the operating system refused access to the
        // device (on Linux, missing udev rules); unavailableReason() names
        // the device and the rules file.
        PermissionDenied = 32,
        // Not a D2XX number: the EEPROM's checksum word does not match its
        // contents. readEepromSerialNumber still gives the serial number it read.
        EepromChecksumMismatch = 33,
        // Not a D2XX number: bytes the device sent were lost on the way (a
        // USB transfer error, or the chip's line status reporting an
        // overrun); what came before was delivered, reads fail until the
        // receive buffer is purged.
        DataLost = 34
    };

    // Chip types as the device list and getDeviceInfo report them.
    enum ChipType { ChipFT232R = 5, ChipFT2232H = 6, ChipFT232H = 8, ChipXSeries = 9 };

    // How the EEPROM is read, one layout per chip family: the program-data
    // structure of the older chips (version 2, 3 or 5) or the X series
    // structure. A chip answers only the read that fits it.
    enum EepromLayout {
        ProgramDataVersion2 = 2, // FT232R
        ProgramDataVersion3 = 3, // FT2232H
        ProgramDataVersion5 = 5, // FT232H
        XSeriesEeprom = 9        // X series
    };

    // The name of a chip type as users know it; empty for a type this
    // library does not use.
    static constexpr const char* chipName(unsigned chipType)
    {
        switch (chipType) {
        case ChipFT232R:
            return "FT232R";
        case ChipFT2232H:
            return "FT2232H";
        case ChipFT232H:
            return "FT232H";
        case ChipXSeries:
            return "FT-X";
        default:
            return "";
        }
    }

    // The EEPROM layout a chip type answers; -1 for a type that has none.
    static constexpr int eepromLayoutOf(unsigned chipType)
    {
        switch (chipType) {
        case ChipFT232R:
            return ProgramDataVersion2;
        case ChipFT2232H:
            return ProgramDataVersion3;
        case ChipFT232H:
            return ProgramDataVersion5;
        case ChipXSeries:
            return XSeriesEeprom;
        default:
            return -1;
        }
    }

    // Purge mask bits.
    enum PurgeMask { PurgeReceive = 1, PurgeTransmit = 2 };

    // The latency timers every backend takes, in milliseconds (what D2XX
    // documents); others give InvalidParameter.
    static constexpr unsigned ShortestLatency = 2;
    static constexpr unsigned LongestLatency = 255;
    static constexpr bool isLatency(unsigned milliseconds)
    {
        return milliseconds >= ShortestLatency && milliseconds <= LongestLatency;
    }
    static constexpr unsigned SerialNumberSize = 16;
    static constexpr unsigned DescriptionSize = 64;

    // One interface of the device list. The texts are zero-terminated when
    // shorter than their field; a full field carries no terminator.
    struct NodeInfo
    {
        std::uint32_t flags = 0; // bit 0: opened (by this or another process)
        std::uint32_t type = 0;
        std::uint32_t id = 0; // vendor ID << 16 | product ID
        std::uint32_t locationId = 0;
        char serialNumber[SerialNumberSize] = {};
        char description[DescriptionSize] = {};
        Handle handle = 0;
    };

    virtual ~USBIFtdiBackend() = default;

    // Why this backend can reach no device (for example a simulated bench
    // that could not be read); empty when it works. Device look-ups that find
    // nothing report it.
    virtual std::string unavailableReason() const { return std::string(); }

    // Builds the list of attached interfaces and gives its length.
    virtual int createDeviceInfoList(unsigned* count) = 0;
    // Fills at most `capacity` records of the list built last; `count` gets
    // the number filled.
    virtual int getDeviceInfoList(NodeInfo* nodes, unsigned capacity, unsigned* count) = 0;
    virtual int open(int listIndex, Handle* handle) = 0;
    virtual int close(Handle handle) = 0;

    // Blocking transfers: a read returns when `toRead` bytes have arrived or
    // when the read time-out expires, with what has arrived.
    virtual int read(Handle handle, void* buffer, unsigned toRead, unsigned* bytesRead) = 0;
    virtual int write(Handle handle, const void* buffer, unsigned toWrite, unsigned* bytesWritten) = 0;

    virtual int setBaudRate(Handle handle, unsigned baudRate) = 0;
    virtual int setDataCharacteristics(Handle handle, unsigned wordLength, unsigned stopBits, unsigned parity) = 0;
    virtual int setFlowControl(Handle handle, unsigned flowControl, unsigned xon, unsigned xoff) = 0;
    virtual int setLatencyTimer(Handle handle, unsigned milliseconds) = 0;
    virtual int setBitMode(Handle handle, unsigned mask, unsigned mode) = 0;
    virtual int setUSBParameters(Handle handle, unsigned inTransferSize, unsigned outTransferSize) = 0;
    virtual int setTimeouts(Handle handle, unsigned readMilliseconds, unsigned writeMilliseconds) = 0;
    virtual int purge(Handle handle, unsigned mask) = 0;

    virtual int getQueueStatus(Handle handle, unsigned* receiveBytes) = 0;
    // Blocks until at least `minimumBytes` are queued for reading on the
    // handle, `timeoutMs` has passed, or wakeWaiters is called for it;
    // `queued` gets the bytes queued then. Ok whichever ended the wait; the
    // handle's failures as the other calls give them. A receive thread waits
    // here for data and for work at once.
    virtual int waitForData(Handle handle, unsigned minimumBytes, unsigned timeoutMs, unsigned* queued) = 0;
    // Ends the waitForData in progress on the handle at once or, when none
    // is, makes the next one return at once. Any thread may call it.
    virtual int wakeWaiters(Handle handle) = 0;
    virtual int getStatus(Handle handle, unsigned* receiveBytes, unsigned* transmitBytes, unsigned* eventStatus) = 0;
    // Chip type, ID word and texts of an open interface (texts as in NodeInfo).
    virtual int getDeviceInfo(Handle handle, unsigned* type, std::uint32_t* id,
                              char serialNumber[SerialNumberSize], char description[DescriptionSize]) = 0;
    // The serial-number text stored in the EEPROM: at most `capacity` bytes
    // into `serialNumber`, `length` gets the count written (no terminator).
    // The hardware backends parse the image with USBFtdiEepromImage; with
    // EepromChecksumMismatch the text is given too.
    virtual int readEepromSerialNumber(Handle handle, EepromLayout layout, char* serialNumber, unsigned capacity,
                                       unsigned* length) = 0;

    virtual int rescan() = 0;
    // Resets the USB port of an open interface; the handle stays open.
    virtual int resetPort(Handle handle) = 0;
};

#endif
