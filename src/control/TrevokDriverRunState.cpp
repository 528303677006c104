#include "TrevokDriverRunState.h"

#include "TrevokDriverAssert.h"
#include "TrevokLock.h"

namespace {

using State = TrevokDriverRunState::State;

struct Transition
{
    State from;
    State to;
};

// Every move a document makes. An acquisition starts only from rest; it
// ends on its own (Idle) or winds down first, on the host's stop or a cancel.
// A cancel that comes after the last scan set is too late to matter: the
// acquisition then ends as Idle.
const Transition s_transitions[] = {
    {State::Idle, State::Measuring},
    {State::Idle, State::CapturingBackground},
    {State::Idle, State::Streaming},
    {State::Cancelled, State::Measuring},
    {State::Cancelled, State::CapturingBackground},
    {State::Cancelled, State::Streaming},
    {State::Measuring, State::Idle},
    {State::Measuring, State::Cancelling},
    {State::CapturingBackground, State::Idle},
    {State::CapturingBackground, State::Cancelling},
    {State::Streaming, State::Idle},
    {State::Streaming, State::Stopping},
    {State::Streaming, State::Cancelling},
    {State::Stopping, State::Idle},
    {State::Stopping, State::Cancelling},
    {State::Cancelling, State::Cancelled},
    {State::Cancelling, State::Idle},
};

} // namespace

bool TrevokDriverRunState::allows(State from, State to)
{
    for (const Transition& transition : s_transitions) {
        if (transition.from == from && transition.to == to)
            return true;
    }
    return false;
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
    return "unknown";
}

TrevokDriverRunState::State TrevokDriverRunState::state() const
{
    TrevokLock lock(m_mutex);
    return m_state;
}

void TrevokDriverRunState::transition(State to)
{
    TrevokLock lock(m_mutex);
    const bool allowed = allows(m_state, to);
    TREVOK_ASSERT(allowed);
    if (allowed)
        m_state = to;
}

bool TrevokDriverRunState::cancel()
{
    TrevokLock lock(m_mutex);
    if (!allows(m_state, State::Cancelling))
        return false;
    m_state = State::Cancelling;
    return true;
}

bool TrevokDriverRunState::stop()
{
    TrevokLock lock(m_mutex);
    if (m_state != State::Streaming)
        return false;
    m_state = State::Stopping;
    return true;
}

TrevokDriverRunState::State TrevokDriverRunState::finish(bool cancelCounted)
{
    TrevokLock lock(m_mutex);
    const State from = m_state;
    const State to = from == State::Cancelling && cancelCounted ? State::Cancelled : State::Idle;
    const bool allowed = allows(from, to);
    TREVOK_ASSERT(allowed);
    if (allowed)
        m_state = to;
    return from;
}

bool TrevokDriverRunState::busy() const
{
    TrevokLock lock(m_mutex);
    return m_state != State::Idle && m_state != State::Cancelled;
}

bool TrevokDriverRunState::ending() const
{
    TrevokLock lock(m_mutex);
    return m_state == State::Stopping || m_state == State::Cancelling;
}
