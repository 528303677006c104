// Where a packet protocol's receive thread stands. The thread takes one
// queued request at a time: it writes it, awaits its answer and delivers
// the result to whoever waits for it, and is idle in between. A stop asked
// for at any point ends the thread at its next pass; a missing socket or a
// receive failure with nothing queued ends it too.
//
//   Stopped  -Start->  Idle  -Take->  Writing  -Written->  Awaiting
//   Writing, Awaiting  -Finish->  Delivering  -Delivered->  Idle
//   Idle, Writing, Awaiting, Delivering  -Stop->  Stopping
//   Idle, Awaiting, Stopping  -End->  Stopped
//
// While stopping, a request already taken is still written and its result,
// when one comes, delivered; the state stays Stopping until the thread ends.
#ifndef USBPACKETPROTOCOLSTATE_H
#define USBPACKETPROTOCOLSTATE_H

#include "TrevokStateMachine.h"

class USBPacketProtocolState
{
public:
    enum class Phase
    {
        Stopped,    // no receive thread
        Idle,       // the thread runs; no request taken
        Writing,    // the oldest request was taken and goes out
        Awaiting,   // it went out; its answer (or its time-out) is awaited
        Delivering, // its result is on its way to whoever waits for it
        Stopping    // the thread ends at its next pass
    };

    enum class Event
    {
        Start,     // a receive thread starts
        Take,      // it takes the oldest queued request
        Written,   // the request went out and awaits an answer
        Finish,    // the request has its result (answer, time-out, failure, or a raw write)
        Delivered, // whoever waited for the result has it
        Stop,      // a stop was asked for
        End        // the thread ends
    };

    using Machine = TrevokStateMachine<Phase, Event>;

    USBPacketProtocolState();

    Phase phase() const { return m_machine.state(); }
    bool is(Phase phase) const { return m_machine.is(phase); }
    // Refuses (the assertion helper stops) an event the table does not allow.
    void apply(Event event) { m_machine.apply(event); }
    bool allows(Event event) const { return m_machine.allows(event); }

    bool isRunning() const { return !is(Phase::Stopped); }
    // A stop may still be asked for: the thread runs and was not asked yet.
    bool canStop() const { return isRunning() && !is(Phase::Stopping); }
    // The phase that `event` leads to from `from`; false when the table
    // has no such step.
    static bool next(Phase from, Event event, Phase* to);

private:
    Machine m_machine;
};

#endif
