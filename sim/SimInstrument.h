// The instrument side of a virtual chip: the framework on which virtual
// firmware is written. It parses what the host writes on each port:
//   05 | ID (u32 LE) | command | length (u16 LE) | payload   a request
//   02                                                        bootloader reset
//   06 + 36-character unlock text                             bootloader unlock
// and answers requests through a handler per command byte. The bootloader
// commands (20, 21, 18) are answered by the shared SimBootloaderResponder
// unless a firmware installs its own handler for them.
//
// Writing a firmware: derive (or use directly), register handlers with
// setHandler(command, handler) returning an Answer, keep the firmware's own
// state behind its own mutex for tests to read, and send unsolicited data
// with sendShortPacket / sendLongPacket / sendRaw, from a handler or from a
// firmware thread started with startFirmwareThread. Attach it to a bus with
// SimFtdiBus::attach(chipType, instrument).
//
// Handlers run on the thread that wrote to the chip (the host's), one at a
// time per instrument; they must not wait for the host. A command takes
// effect when its handler runs; with an answer delay its answer leaves that
// much later, from a thread of the instrument's own, in command order.
#ifndef SIMINSTRUMENT_H
#define SIMINSTRUMENT_H

#include "SimBootloaderResponder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class SimFtdiChip;

class SimInstrument
{
public:
    struct Request
    {
        std::uint32_t id = 0;
        unsigned char command = 0;
        QByteArray payload;
        int port = 0;
    };

    struct Answer
    {
        unsigned char status = 0;
        QByteArray payload;
        bool send = true; // false: the firmware answers later, or never

        static Answer ok(const QByteArray& payload = QByteArray()) { return Answer{0, payload, true}; }
        static Answer withStatus(unsigned char status, const QByteArray& payload = QByteArray())
        {
            return Answer{status, payload, true};
        }
        static Answer none() { return Answer{0, QByteArray(), false}; }
    };

    using Handler = std::function<Answer(const Request&)>;
    // Sees each request after its handler ran (and before its answer leaves,
    // unless the handler sent it itself).
    using RequestObserver = std::function<void(const Request&)>;
    // Runs on its own thread until `stop` turns true.
    using FirmwareLoop = std::function<void(const std::atomic<bool>& stop)>;

    enum BootloaderCommand : unsigned char { ReadPageCommand = 18, ReadInfoCommand = 20, SelectPageCommand = 21 };

    SimInstrument(const QString& serialNumber, const QString& description, int firmwareMajor, int firmwareMinor);
    virtual ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    QString serialNumber() const { return m_serialNumber; }
    QString description() const { return m_description; }
    SimBootloaderResponder& bootloader() { return m_bootloader; }

    void setHandler(unsigned char command, Handler handler);
    // The status of the answer to a command without a handler (1: not recognised).
    void setUnknownCommandStatus(unsigned char status);

    // How long after its command each answer leaves (0: at once).
    void setAnswerDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds answerDelay() const;
    // Answers `request` once the answer delay has passed.
    void answerLater(const Request& request, unsigned char status, const QByteArray& payload = QByteArray());
    // Runs `task` once the answer delay has passed, in order with the
    // answers (on the answering thread, with no lock of the instrument
    // held); at once, on the calling thread, without a delay.
    void afterAnswerDelay(std::function<void()> task);

    // Sending to the host (on the command port unless a port is given).
    void sendAnswer(std::uint32_t id, unsigned char status, const QByteArray& payload, int port = -1);
    // 07 | length (u8) | payload; at most 255 bytes.
    void sendShortPacket(const QByteArray& payload, int port = -1);
    // 08 | x | length (u16) | the same four bytes | payload; at most 65,535 bytes.
    void sendLongPacket(const QByteArray& payload, int port = -1, unsigned char headerByte = 0);
    void sendRaw(const QByteArray& bytes, int port = -1);
    int commandPort() const;
    int dataPort() const;

    void startFirmwareThread(FirmwareLoop loop);
    void stopFirmwareThread();
    // Ends the instrument's own threads (answers still due are dropped), so
    // that none of them holds the instrument while its owner lets it go: a
    // thread that dropped the last reference could not wait for itself.
    virtual void quiesce();

    // For tests: act at the moment a command takes effect, e.g. hold the
    // host's reads when a stop arrives. Runs on the writer's thread, with no
    // lock of the instrument held.
    void setRequestObserver(RequestObserver observer);

    // Faults: answer every request of `command` with `status` and no payload.
    void forceStatus(unsigned char command, unsigned char status);
    void clearForcedStatus(unsigned char command);

    // For tests: the latest requests, oldest first (at most MaxRecordedRequests).
    static constexpr int MaxRecordedRequests = 1024;
    QList<Request> requests() const;
    int unexpectedByteCount() const;
    std::shared_ptr<SimFtdiChip> chip() const;

    // Called by the chip.
    void attachTo(const std::shared_ptr<SimFtdiChip>& chip);
    void receiveFromHost(int port, const QByteArray& bytes);
    // The host took bytes off the port (read or purged them, or closed it),
    // on the host's thread without the chip's lock.
    void hostRead(int port) { onHostRead(port); }
    // The host asked the port for another block of the stream (block release
    // only), on the host's thread without the chip's lock.
    void blockRequested(int port) { onBlockRequest(port); }

protected:
    // Ends the answering thread, dropping answers still due; a firmware
    // whose answers run code of its own calls it first in its destructor.
    void stopAnswering();

    // Hooks for firmware: a bootloader reset, and bytes that are no packet.
    virtual void onReset(bool unlocked) { static_cast<void>(unlocked); }
    virtual void onUnexpectedByte(int port, unsigned char byte)
    {
        static_cast<void>(port);
        static_cast<void>(byte);
    }
    // Room in the port's transmit buffer may have come free; must not wait for the host.
    virtual void onHostRead(int port) { static_cast<void>(port); }
    // The chip grants another block: held stream bytes may go; must not wait for the host.
    virtual void onBlockRequest(int port) { static_cast<void>(port); }

private:
    struct ParserState
    {
        QByteArray buffer;
    };

    void parse(int port, ParserState& state);
    void dispatch(const Request& request);
    int resolvePort(int port) const;

    const QString m_serialNumber;
    const QString m_description;
    SimBootloaderResponder m_bootloader;

    std::mutex m_inputMutex; // one host write parsed at a time
    std::map<int, ParserState> m_parsers;

    mutable std::mutex m_mutex;
    std::map<unsigned char, Handler> m_handlers;
    RequestObserver m_observer;
    std::map<unsigned char, unsigned char> m_forcedStatus;
    unsigned char m_unknownStatus = 1;
    QList<Request> m_requests;
    int m_unexpectedBytes = 0;
    std::weak_ptr<SimFtdiChip> m_chip;

    std::thread m_firmwareThread;
    std::atomic<bool> m_stopFirmware{false};

    // Answers (and what goes with them) waiting for their time, oldest first.
    struct DueAnswer
    {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };
    void answerLoop();
    mutable std::mutex m_answerMutex;
    std::condition_variable m_answerQueued;
    std::chrono::milliseconds m_answerDelay{0};
    std::deque<DueAnswer> m_dueAnswers;
    bool m_stopAnswering = false;
    std::thread m_answerThread;
};

#endif
