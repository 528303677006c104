// A state that moves only along the steps of a table: each step names the
// state it leaves, the event that moves it and the state it reaches. An
// event the table lists no step for in the current state is a programming
// error, which the assertion helper stops on (builds without checks keep
// the state as it was). Not thread-safe: the owner guards it with its data.
#ifndef TREVOKSTATEMACHINE_H
#define TREVOKSTATEMACHINE_H

#include "TrevokDriverAssert.h"

#include <cstddef>

template <class State, class Event>
class TrevokStateMachine
{
public:
    struct Step
    {
        State from;
        Event event;
        State to;
    };

    template <std::size_t Count>
    TrevokStateMachine(State initial, const Step (&steps)[Count]) : m_state(initial), m_steps(steps), m_count(Count)
    {
    }

    State state() const { return m_state; }
    bool is(State state) const { return m_state == state; }

    // The state `event` leads to from `from`; false when the table has no such step.
    bool next(State from, Event event, State* to) const
    {
        for (std::size_t index = 0; index < m_count; ++index) {
            if (m_steps[index].from == from && m_steps[index].event == event) {
                *to = m_steps[index].to;
                return true;
            }
        }
        return false;
    }

    bool allows(Event event) const
    {
        State to = m_state;
        return next(m_state, event, &to);
    }

    void apply(Event event)
    {
        State to = m_state;
        const bool listed = next(m_state, event, &to);
        TREVOK_ASSERT(listed);
        m_state = to;
    }

private:
    State m_state;
    const Step* m_steps;
    std::size_t m_count;
};

#endif
