// The document's run state: every step of the table is taken and lands
// where it says, every other pair of state and event is refused.
#include "TrevokDriverRunState.h"

#include "TransitionTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = TrevokDriverRunState::State;
using Event = TrevokDriverRunState::Event;

// Together with AllEvents this spans the grid the table check runs over: 7 states by 7 events
// gives 49 pairs, 17 of which are listed in Allowed.
const std::vector<State> AllStates = {State::Idle,      State::Cancelled, State::Measuring, State::CapturingBackground,
                                      State::Streaming, State::Stopping,  State::Cancelling};
const std::vector<Event> AllEvents = {Event::Measure, Event::CaptureBackground, Event::Stream,      Event::Stop,
                                      Event::Cancel,  Event::End,               Event::EndCancelled};

// The steps a document takes, and no others.
const std::vector<ExpectedStep<State, Event>> Allowed = {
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
    {State::Cancelling, Event::End, State::Idle},
    {State::Cancelling, Event::EndCancelled, State::Cancelled},
};

// Reaches `target` from Idle through allowed steps.
void reach(TrevokDriverRunState& state, State target)
{
    // Uses the shortest allowed path to each state, so it relies on Measure, Stream, Stop, Cancel
    // and EndCancelled being accepted where they are used; callers assert that the target was
    // actually reached.
    switch (target) {
    case State::Idle: return;
    case State::Measuring: state.apply(Event::Measure); return;
    case State::CapturingBackground: state.apply(Event::CaptureBackground); return;
    case State::Streaming: state.apply(Event::Stream); return;
    case State::Stopping: state.apply(Event::Stream); state.apply(Event::Stop); return;
    case State::Cancelling: state.apply(Event::Measure); state.apply(Event::Cancel); return;
    // Cancelled is reachable only through Cancelling (Measure, Cancel, then EndCancelled).
    case State::Cancelled: reach(state, State::Cancelling); state.apply(Event::EndCancelled); return;
    }
}

TEST(RunState, OnlyTheStepsOfTheTableAreAllowed)
{
    expectTransitionTable<TrevokDriverRunState>(Allowed, AllStates, AllEvents);
}

// A fresh object for each row, so no step depends on what an earlier row left behind.
TEST(RunState, EveryStepOfTheTableIsTakenFromItsState)
{
    for (const auto& step : Allowed) {
        TrevokDriverRunState state;
        reach(state, step.from);
        ASSERT_EQ(state.state(), step.from);
        state.apply(step.event);
        EXPECT_EQ(state.state(), step.to) << TrevokDriverRunState::name(step.from) << " on " << int(step.event);
    }
}

#ifndef NDEBUG
// Only debug builds check refusals: Stream followed by Measure is not listed, and the process must
// die with a message containing "listed".
TEST(RunStateDeathTest, ARefusedStepIsAProgrammingError)
{
    TrevokDriverRunState state;
    state.apply(Event::Stream);
    EXPECT_DEATH(state.apply(Event::Measure), "listed");
}
#endif

TEST(RunState, CancelAndStopActOnlyOnWhatIsInProgress)
{
    struct Case
    {
        State from;
        bool cancels;
        bool stops;
    };
    // The cancel column is true exactly for the four states that have a Cancel row in Allowed, and
    // stop only for Streaming. A refused call returns false and leaves the state as it was.
    const Case cases[] = {
        {State::Idle, false, false},      {State::Cancelled, false, false}, {State::Measuring, true, false},
        {State::CapturingBackground, true, false}, {State::Streaming, true, true}, {State::Stopping, true, false},
        {State::Cancelling, false, false},
    };
    for (const Case& c : cases) {
        TrevokDriverRunState cancelled;
        reach(cancelled, c.from);
        EXPECT_EQ(cancelled.cancel(), c.cancels) << TrevokDriverRunState::name(c.from);
        EXPECT_EQ(cancelled.state(), c.cancels ? State::Cancelling : c.from);
        // A separate object, so stop starts from the same state that cancel did.
        TrevokDriverRunState stopped;
        reach(stopped, c.from);
        EXPECT_EQ(stopped.stop(), c.stops) << TrevokDriverRunState::name(c.from);
        EXPECT_EQ(stopped.state(), c.stops ? State::Stopping : c.from);
    }
}

TEST(RunState, FinishCountsACancelOnlyWhenItCameInTime)
{
    TrevokDriverRunState late;
    reach(late, State::Cancelling);
    // Returns the state it left (Cancelling) and, with false, ends in Idle as the End row does.
    EXPECT_EQ(late.finish(false), State::Cancelling);
    EXPECT_EQ(late.state(), State::Idle);

    TrevokDriverRunState inTime;
    reach(inTime, State::Cancelling);
    // With true the cancel counts, giving Cancelled, which matches the EndCancelled row.
    inTime.finish(true);
    EXPECT_EQ(inTime.state(), State::Cancelled);

    TrevokDriverRunState stopped;
    reach(stopped, State::Stopping);
    // The flag matters only while cancelling: a stop still finishes in Idle.
    stopped.finish(true);
    EXPECT_EQ(stopped.state(), State::Idle);
}

} // namespace
