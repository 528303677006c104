// The document's run state: every move of the table is taken and lands
// where it says, every other move is refused.
#include "TrevokDriverRunState.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using State = TrevokDriverRunState::State;

const State AllStates[] = {State::Idle,      State::Cancelled, State::Measuring, State::CapturingBackground,
                           State::Streaming, State::Stopping,  State::Cancelling};

// The moves a document makes, and no others.
const std::set<std::pair<State, State>> Allowed = {
    {State::Idle, State::Measuring},          {State::Idle, State::CapturingBackground},
    {State::Idle, State::Streaming},          {State::Cancelled, State::Measuring},
    {State::Cancelled, State::CapturingBackground}, {State::Cancelled, State::Streaming},
    {State::Measuring, State::Idle},          {State::Measuring, State::Cancelling},
    {State::CapturingBackground, State::Idle}, {State::CapturingBackground, State::Cancelling},
    {State::Streaming, State::Idle},          {State::Streaming, State::Stopping},
    {State::Streaming, State::Cancelling},    {State::Stopping, State::Idle},
    {State::Stopping, State::Cancelling},     {State::Cancelling, State::Cancelled},
    {State::Cancelling, State::Idle},
};

// Reaches `target` from Idle through allowed moves.
void reach(TrevokDriverRunState& state, State target)
{
    switch (target) {
    case State::Idle: return;
    case State::Measuring:
    case State::CapturingBackground:
    case State::Streaming: state.transition(target); return;
    case State::Stopping: state.transition(State::Streaming); state.transition(State::Stopping); return;
    case State::Cancelling: state.transition(State::Measuring); state.transition(State::Cancelling); return;
    case State::Cancelled: reach(state, State::Cancelling); state.transition(State::Cancelled); return;
    }
}

TEST(RunState, EveryMoveOfTheTableIsTakenAndNoOtherIsAllowed)
{
    for (State from : AllStates) {
        for (State to : AllStates) {
            const bool allowed = Allowed.count({from, to}) > 0;
            EXPECT_EQ(TrevokDriverRunState::allows(from, to), allowed)
                << TrevokDriverRunState::name(from) << " -> " << TrevokDriverRunState::name(to);
            if (!allowed)
                continue;
            TrevokDriverRunState state;
            reach(state, from);
            ASSERT_EQ(state.state(), from);
            state.transition(to);
            EXPECT_EQ(state.state(), to) << TrevokDriverRunState::name(from) << " -> " << TrevokDriverRunState::name(to);
        }
    }
}

#ifndef NDEBUG
TEST(RunStateDeathTest, ARefusedMoveIsAProgrammingError)
{
    TrevokDriverRunState state;
    state.transition(State::Streaming);
    EXPECT_DEATH(state.transition(State::Measuring), "allowed");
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
    EXPECT_EQ(late.finish(false), State::Cancelling);
    EXPECT_EQ(late.state(), State::Idle);

    TrevokDriverRunState inTime;
    reach(inTime, State::Cancelling);
    inTime.finish(true);
    EXPECT_EQ(inTime.state(), State::Cancelled);

    TrevokDriverRunState stopped;
    reach(stopped, State::Stopping);
    stopped.finish(true);
    EXPECT_EQ(stopped.state(), State::Idle);
}

} // namespace
