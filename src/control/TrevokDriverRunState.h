// What a driver document is doing with its instruments: one state for the
// whole acquisition (a bounded run, a background capture or a stream) and
// how it ended, instead of a flag per question. The host's thread moves it
// through the table of allowed transitions; cancel() may come from any
// thread and is the only move that another thread makes.
//
// A transition that the table does not allow is a programming error.
#ifndef TREVOKDRIVERRUNSTATE_H
#define TREVOKDRIVERRUNSTATE_H

#include "TrevokMutex.h"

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

    // Whether the table lets `from` move to `to`.
    static bool allows(State from, State to);
    static const char* name(State state);

    State state() const;
    // Moves to `to`; asserts that the table allows it.
    void transition(State to);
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
    mutable TrevokMutex m_mutex;
    State m_state GUARDED_BY(m_mutex) = State::Idle;
};

#endif
