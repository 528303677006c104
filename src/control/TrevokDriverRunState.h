// What a driver document is doing with its instruments: one state for the
// whole acquisition (a bounded run, a background capture or a stream) and
// how it ended, instead of a flag per question. The host's thread moves it
// along the table of steps; cancel() may come from any thread and is the
// only move that another thread makes.
//
//   Idle, Cancelled  -Measure, CaptureBackground, Stream->  Measuring, CapturingBackground, Streaming
//   Measuring, CapturingBackground, Streaming, Stopping  -End->  Idle
//   Streaming  -Stop->  Stopping
//   Measuring, CapturingBackground, Streaming, Stopping  -Cancel->  Cancelling
//   Cancelling  -End->  Idle  (the cancel came after the last scan set)
//   Cancelling  -EndCancelled->  Cancelled
//
// An event that the table lists no step for is a programming error.
#ifndef TREVOKDRIVERRUNSTATE_H
#define TREVOKDRIVERRUNSTATE_H

#include "TrevokMutex.h"
#include "TrevokStateMachine.h"

class TrevokDriverRunState
{
public:
    enum class State
    {
        Idle,                // nothing in progress; the last acquisition, if any, ended on its own
        Cancelled,           // nothing in progress; the last acquisition ended by a cancel
        Measuring,           // a bounded run, from its checks to its last scan set
        CapturingBackground, // a background capture
        Streaming,           // an open-ended stream delivering scan sets
        Stopping,            // the host asked the stream to end; its instruments are being stopped
        Cancelling           // a cancel came; the acquisition is winding down
    };

    enum class Event
    {
        Measure,           // a bounded run starts
        CaptureBackground, // a background capture starts
        Stream,            // a stream starts
        Stop,              // the host ends the stream
        Cancel,            // a cancel comes
        End,               // the acquisition has ended (a cancel, if any, came too late to count)
        EndCancelled       // the acquisition has ended, cut short by the cancel
    };

    using Machine = TrevokStateMachine<State, Event>;

    TrevokDriverRunState();

    // The state that `event` leads to from `from`; false when the table has no such step.
    static bool next(State from, Event event, State* to);
    static const char* name(State state);

    State state() const;
    // Takes the step of `event`; asserts that the table lists it.
    void apply(Event event);
    // Any thread: a run, capture or stream in progress moves to Cancelling.
    // False (and nothing changes) when none is in progress.
    bool cancel();
    // Any thread: a stream in progress moves to Stopping; false otherwise.
    bool stop();

    // Ends the acquisition in progress: Cancelling becomes Cancelled when the
    // cancel counted (it came before the last scan set), everything else
    // Idle. Returns the state it ended from.
    State finish(bool cancelCounted);

    // Whether an acquisition is in progress (not Idle or Cancelled).
    bool busy() const;
    // Whether the acquisition in progress should wind down now.
    bool ending() const;

private:
    // Takes the step of `event` when the table lists one.
    bool tryApply(Event event) REQUIRES(m_mutex);

    mutable TrevokMutex m_mutex;
    Machine m_machine GUARDED_BY(m_mutex);
};

#endif
