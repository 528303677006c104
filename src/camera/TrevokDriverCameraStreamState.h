// Where a camera's stream of scan records stands. A stream opens when the
// camera takes its start (at once on a single interface, where records may
// come before the start's answer); while it opens, its reader is started
// without the camera's mutex, and a stop waits until that is done. It ends
// on its own when it has what it needs or fails, and is stopped by the host
// before a new start and at the end of a run.
//
//   Closed  -Open->  Opening  -Started->  Streaming
//   Opening, Streaming  -End->  Closed
//   Closed, Streaming  -Stop->  Stopping  -Stopped->  Closed
#ifndef TREVOKDRIVERCAMERASTREAMSTATE_H
#define TREVOKDRIVERCAMERASTREAMSTATE_H

#include "TrevokStateMachine.h"

class TrevokDriverCameraStreamState
{
public:
    enum class Phase
    {
        Closed,    // records are dropped; the reader may still run
        Opening,   // records are taken; the reader is being started
        Streaming, // records are taken
        Stopping   // records are dropped; the reader is being stopped
    };

    enum class Event
    {
        Open,    // the start was taken: the reader starts
        Started, // the reader runs
        End,     // the stream has what it needs, or failed
        Stop,    // the host stops the reader
        Stopped  // the reader has stopped (and the interface is purged if asked)
    };

    using Machine = TrevokStateMachine<Phase, Event>;

    TrevokDriverCameraStreamState();

    Phase phase() const { return m_machine.state(); }
    bool is(Phase phase) const { return m_machine.is(phase); }
    // Refuses (the assertion helper stops) an event the table does not allow.
    void apply(Event event) { m_machine.apply(event); }

    // Records go to the run or the background.
    bool takesRecords() const { return is(Phase::Opening) || is(Phase::Streaming); }
    // Ends a stream that takes records; nothing otherwise.
    void end()
    {
        if (takesRecords())
            apply(Event::End);
    }
    // The phase that `event` leads to from `from`; false when the table
    // has no such step.
    static bool next(Phase from, Event event, Phase* to);

private:
    Machine m_machine;
};

#endif
