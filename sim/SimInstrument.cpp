/*
 * Turns the bytes the host writes on each port into requests, bootloader unlocks and resets, and
 * answers each request through the attached chip. A request's answer comes from a forced status, a
 * registered handler, the built-in bootloader responder or the unknown-command status, in that
 * order. With a nonzero answer delay, tasks queue with a due time and a thread started on first
 * use runs them in order. m_inputMutex keeps parsing to one write at a time, m_mutex guards the
 * handler tables and records, and m_answerMutex guards the queue. Once stopAnswering has run, no
 * answer is queued or sent again.
 */
#include "SimInstrument.h"

#include "SimFtdiChip.h"
#include "SimLittleEndian.h"

#include <pthread.h>

#include <algorithm>

namespace {

// An unlock packet is the 0x06 byte plus this many text bytes; parse waits until all 37 are
// buffered.
const int UnlockTextLength = 36;

} // namespace

SimInstrument::SimInstrument(const QString& serialNumber, const QString& description, int firmwareMajor,
                             int firmwareMinor)
    : m_serialNumber(serialNumber),
      m_description(description),
      m_bootloader(serialNumber, description, firmwareMajor, firmwareMinor)
{
}

SimInstrument::~SimInstrument()
{
    // Both threads capture this, so they are joined here before any member is destroyed.
    stopAnswering();
    stopFirmwareThread();
}

void SimInstrument::setAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_answerMutex);
    // A negative delay becomes zero, which sends answers at once on the caller's thread.
    m_answerDelay = std::max(std::chrono::milliseconds(0), delay);
}

std::chrono::milliseconds SimInstrument::answerDelay() const
{
    std::lock_guard<std::mutex> lock(m_answerMutex);
    return m_answerDelay;
}

void SimInstrument::answerLater(const Request& request, unsigned char status, const QByteArray& payload)
{
    // The request is captured by value, because the task may run after the caller's request is
    // gone.
    afterAnswerDelay([this, request, status, payload] { sendAnswer(request.id, status, payload, request.port); });
}

void SimInstrument::afterAnswerDelay(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        // A quiesced instrument answers no more.
        if (m_stopAnswering)
            return;
        // With no delay the lock is let go before task() runs, so the task may queue further
        // answers without deadlock.
        if (m_answerDelay.count() > 0) {
            m_dueAnswers.push_back(DueAnswer{std::chrono::steady_clock::now() + m_answerDelay, std::move(task)});
            // The thread starts on the first delayed answer; after stopAnswering the early return
            // keeps it from starting again.
            if (!m_answerThread.joinable())
                m_answerThread = std::thread([this] { answerLoop(); });
            m_answerQueued.notify_one();
            return;
        }
    }
    task();
}

void SimInstrument::answerLoop()
{
    pthread_setname_np(pthread_self(), "sim-answers");
    std::unique_lock<std::mutex> lock(m_answerMutex);
    while (!m_stopAnswering) {
        if (m_dueAnswers.empty()) {
            m_answerQueued.wait(lock);
            continue;
        }
        // Every answer waits the same delay, so the oldest is due first.
        if (std::chrono::steady_clock::now() < m_dueAnswers.front().due) {
            // A notify can wake this early, so the loop checks the front entry again.
            m_answerQueued.wait_until(lock, m_dueAnswers.front().due);
            continue;
        }
        const std::function<void()> task = std::move(m_dueAnswers.front().task);
        m_dueAnswers.pop_front();
        // The task runs unlocked so it can call afterAnswerDelay, and so stopAnswering can set the
        // flag meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
}

void SimInstrument::quiesce()
{
    stopAnswering();
    stopFirmwareThread();
}

void SimInstrument::stopAnswering()
{
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_stopAnswering = true;
        // Cleared tasks never run, including start tasks a firmware queued.
        m_dueAnswers.clear();
    }
    m_answerQueued.notify_all();
    // join waits for a task that is running now to finish.
    if (m_answerThread.joinable())
        m_answerThread.join();
}

void SimInstrument::setHandler(unsigned char command, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[command] = std::move(handler);
}

void SimInstrument::setUnknownCommandStatus(unsigned char status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unknownStatus = status;
}

std::shared_ptr<SimFtdiChip> SimInstrument::chip() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chip.lock();
}

void SimInstrument::attachTo(const std::shared_ptr<SimFtdiChip>& chip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip = chip;
}

int SimInstrument::commandPort() const
{
    const auto attached = chip();
    // Returns 0 while no chip is attached; sendRaw then sends nothing.
    return attached ? attached->commandPort() : 0;
}

int SimInstrument::dataPort() const
{
    const auto attached = chip();
    return attached ? attached->dataPort() : 0;
}

int SimInstrument::resolvePort(int port) const
{
    // A negative port, the default of the send methods, means the command port.
    return port < 0 ? commandPort() : port;
}

void SimInstrument::sendRaw(const QByteArray& bytes, int port)
{
    if (const auto attached = chip())
        attached->sendToHost(resolvePort(port), bytes);
}

void SimInstrument::sendAnswer(std::uint32_t id, unsigned char status, const QByteArray& payload, int port)
{
    QByteArray packet;
    // Example: id 0x01020304, status 0, payload "AB" gives 05 04 03 02 01 00 02 00 41 42.
    packet.append(char(0x05));
    SimLittleEndian::append(packet, id, 4);
    packet.append(char(status));
    // Longer payloads are cut so their size fits the two-byte length.
    const QByteArray body = payload.left(0xFFFF);
    SimLittleEndian::append(packet, static_cast<std::uint64_t>(body.size()), 2);
    packet.append(body);
    sendRaw(packet, port);
}

void SimInstrument::sendShortPacket(const QByteArray& payload, int port)
{
    const QByteArray body = payload.left(0xFF);
    QByteArray packet;
    packet.append(char(0x07));
    packet.append(char(body.size()));
    packet.append(body);
    sendRaw(packet, port);
}

void SimInstrument::sendLongPacket(const QByteArray& payload, int port, unsigned char headerByte)
{
    const QByteArray body = payload.left(0xFFFF);
    QByteArray word;
    word.append(char(0x08));
    word.append(char(headerByte));
    SimLittleEndian::append(word, static_cast<std::uint64_t>(body.size()), 2);
    // The four-byte header goes out twice; a 3-byte payload gives 08 00 03 00 08 00 03 00 and then
    // the payload.
    sendRaw(word + word + body, port);
}

void SimInstrument::startFirmwareThread(FirmwareLoop loop)
{
    // Any running loop is stopped and joined first; the flag is cleared only after that join.
    stopFirmwareThread();
    m_stopFirmware.store(false);
    m_firmwareThread = std::thread([this, loop] {
        pthread_setname_np(pthread_self(), "sim-firmware");
        // The loop must poll the flag and return, or stopFirmwareThread blocks on the join.
        loop(m_stopFirmware);
    });
}

void SimInstrument::stopFirmwareThread()
{
    m_stopFirmware.store(true);
    if (m_firmwareThread.joinable())
        m_firmwareThread.join();
}

void SimInstrument::forceStatus(unsigned char command, unsigned char status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forcedStatus[command] = status;
}

void SimInstrument::clearForcedStatus(unsigned char command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forcedStatus.erase(command);
}

QList<SimInstrument::Request> SimInstrument::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int SimInstrument::unexpectedByteCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unexpectedBytes;
}

void SimInstrument::receiveFromHost(int port, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> input(m_inputMutex);
    // Each port keeps its own buffer, so a partial packet on one port never holds up another.
    ParserState& state = m_parsers[port];
    state.buffer.append(bytes);
    parse(port, state);
}

void SimInstrument::parse(int port, ParserState& state)
{
    QByteArray& buffer = state.buffer;
    while (!buffer.isEmpty()) {
        const unsigned char first = static_cast<unsigned char>(buffer.at(0));
        if (first == 0x05) {
            // The header takes 8 bytes: marker, 4-byte id, command, 2-byte length. With length 5
            // the parser waits for 13 bytes.
            if (buffer.size() < 8)
                return;
            const int length = SimLittleEndian::read16(buffer, 6);
            if (buffer.size() < 8 + length)
                return;
            Request request;
            request.id = SimLittleEndian::read32(buffer, 1);
            request.command = static_cast<unsigned char>(buffer.at(5));
            request.payload = buffer.mid(8, length);
            request.port = port;
            buffer.remove(0, 8 + length);
            // dispatch runs with m_inputMutex held, which is why handlers run one at a time per
            // instrument.
            dispatch(request);
        } else if (first == 0x06) {
            if (buffer.size() < 1 + UnlockTextLength)
                return;
            m_bootloader.unlock(buffer.mid(1, UnlockTextLength));
            buffer.remove(0, 1 + UnlockTextLength);
        } else if (first == 0x02) {
            buffer.remove(0, 1);
            onReset(m_bootloader.reset());
        } else {
            // Any other byte is dropped on its own, so parsing picks up again at the next marker
            // byte.
            buffer.remove(0, 1);
            {
                // Only the counter is locked; the hook then runs without m_mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_unexpectedBytes;
            }
            onUnexpectedByte(port, first);
        }
    }
}

void SimInstrument::dispatch(const Request& request)
{
    Handler handler;
    RequestObserver observer;
    bool forced = false;
    unsigned char status = 0;
    {
        // The handler and observer are copied under the lock and called without it, so they may
        // call setHandler or forceStatus without deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_observer;
        m_requests.append(request);
        // A long run on the bench must not grow without bound: keep the latest.
        if (m_requests.size() > MaxRecordedRequests)
            m_requests.removeFirst();
        // A forced status takes precedence over both handlers and the built-in bootloader answers.
        const auto forcedStatus = m_forcedStatus.find(request.command);
        if (forcedStatus != m_forcedStatus.end()) {
            forced = true;
            status = forcedStatus->second;
        } else {
            const auto found = m_handlers.find(request.command);
            if (found != m_handlers.end())
                handler = found->second;
            // This status is used only when neither a handler nor a bootloader command matches.
            status = m_unknownStatus;
        }
    }

    Answer answer;
    if (forced) {
        answer = Answer::withStatus(status);
    } else if (handler) {
        answer = handler(request);
    } else if (request.command == ReadInfoCommand) {
        answer = Answer::ok(m_bootloader.infoAnswer());
    } else if (request.command == SelectPageCommand) {
        answer = Answer::ok();
    } else if (request.command == ReadPageCommand) {
        answer = Answer::ok(m_bootloader.pageAnswer());
    } else {
        answer = Answer::withStatus(status);
    }
    // The observer sees the request after its handler ran and before the answer is queued.
    if (observer)
        observer(request);
    // Answer::none() leaves the reply, if any, to the firmware.
    if (answer.send)
        answerLater(request, answer.status, answer.payload);
}

void SimInstrument::setRequestObserver(RequestObserver observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}
