/*
 * Builds the document's run state from one static table of steps and keeps it behind a mutex, so
 * the host's thread and a cancelling thread always see a consistent state. next() asks a fresh
 * machine over the same table and never moves the live one. apply() takes a step that must exist,
 * while cancel() and stop() go through tryApply, which first checks that the step is allowed and
 * returns false if it is not. finish() reads the state and picks End or EndCancelled under a
 * single lock.
 */
#include "TrevokDriverRunState.h"

#include "TrevokDriverAssert.h"
#include "TrevokLock.h"

namespace {

using State = TrevokDriverRunState::State;
using Event = TrevokDriverRunState::Event;

// Every step a document takes. An acquisition starts only from rest; it
// ends on its own (Idle) or winds down first, on the host's stop or a cancel.
const TrevokDriverRunState::Machine::Step s_steps[] = {
    {State::Idle, Event::Measure, State::Measuring},
    {State::Idle, Event::CaptureBackground, State::CapturingBackground},
    {State::Idle, Event::Stream, State::Streaming},
    {State::Cancelled, Event::Measure, State::Measuring},
    {State::Cancelled, Event::CaptureBackground, State::CapturingBackground},
    {State::Cancelled, Event::Stream, State::Streaming},
    {State::Measuring, Event::End, State::Idle},
    {State::Measuring, Event::Cancel, State::Cancelling},
    {State::CapturingBackground, Event::End, State::Idle},
    {State::CapturingBackground, Event::Cancel, State::Cancelling},
    {State::Streaming, Event::End, State::Idle},
    {State::Streaming, Event::Stop, State::Stopping},
    {State::Streaming, Event::Cancel, State::Cancelling},
    {State::Stopping, Event::End, State::Idle},
    {State::Stopping, Event::Cancel, State::Cancelling},
    // A cancel that comes after the last scan set is too late to matter.
    {State::Cancelling, Event::End, State::Idle},
    {State::Cancelling, Event::EndCancelled, State::Cancelled},
};

} // namespace

TrevokDriverRunState::TrevokDriverRunState() : m_machine(State::Idle, s_steps) {}

bool TrevokDriverRunState::next(State from, Event event, State* to)
{
    // A temporary machine that starts at `from` answers for any state without locking or moving
    // the document's own machine.
    return Machine(from, s_steps).next(from, event, to);
}

const char* TrevokDriverRunState::name(State state)
{
    switch (state) {
    case State::Idle: return "idle";
    case State::Cancelled: return "cancelled";
    case State::Measuring: return "measuring";
    case State::CapturingBackground: return "capturing background";
    case State::Streaming: return "streaming";
    case State::Stopping: return "stopping";
    case State::Cancelling: return "cancelling";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

TrevokDriverRunState::State TrevokDriverRunState::state() const
{
    TrevokLock lock(m_mutex);
    return m_machine.state();
}

void TrevokDriverRunState::apply(Event event)
{
    TrevokLock lock(m_mutex);
    m_machine.apply(event);
}

bool TrevokDriverRunState::tryApply(Event event)
{
    // The caller already holds m_mutex, so no other thread can move the state between this check
    // and the step. For example, cancel() while Idle finds no step and returns false.
    if (!m_machine.allows(event))
        return false;
    m_machine.apply(event);
    return true;
}

bool TrevokDriverRunState::cancel()
{
    TrevokLock lock(m_mutex);
    return tryApply(Event::Cancel);
}

bool TrevokDriverRunState::stop()
{
    TrevokLock lock(m_mutex);
    return tryApply(Event::Stop);
}

TrevokDriverRunState::State TrevokDriverRunState::finish(bool cancelCounted)
{
    TrevokLock lock(m_mutex);
    const State from = m_machine.state();
    // Reading the state and applying the step under one lock means no cancel can arrive in
    // between. Cancelling with cancelCounted false ends in Idle. Measuring with cancelCounted true
    // also ends in Idle, because only Cancelling has an EndCancelled step.
    m_machine.apply(from == State::Cancelling && cancelCounted ? Event::EndCancelled : Event::End);
    return from;
}

bool TrevokDriverRunState::busy() const
{
    TrevokLock lock(m_mutex);
    // Cancelled counts as at rest, just like Idle, which is why the table lets both start a new
    // acquisition.
    return !m_machine.is(State::Idle) && !m_machine.is(State::Cancelled);
}

bool TrevokDriverRunState::ending() const
{
    TrevokLock lock(m_mutex);
    return m_machine.is(State::Stopping) || m_machine.is(State::Cancelling);
}
