/*
 * Checks the phase machine that the packet protocol's receive thread walks through. One test
 * compares it with a full table of allowed steps, one walks a request's round trip and a stop in
 * the middle of one, and a debug-only death test shows that a step outside the table aborts. In
 * Stopping, Written, Finish and Delivered are still accepted, so an exchange already under way can
 * finish before End.
 */
#include "TransitionTable.h"
#include "USBPacketProtocolState.h"

#include <gtest/gtest.h>

namespace {

using Phase = USBPacketProtocolState::Phase;
using Event = USBPacketProtocolState::Event;

TEST(PacketProtocolStateTest, OnlyTheStepsOfTheReceiveThreadAreAllowed)
{
    // The triples are every allowed (phase, event, next phase) step. The full sets of phases and
    // events are passed alongside them. End is allowed only from Idle, Awaiting and Stopping, and
    // Stop is allowed from every running phase except Stopping.
    expectTransitionTable<USBPacketProtocolState, Phase, Event>(
        {
            {Phase::Stopped, Event::Start, Phase::Idle},
            {Phase::Idle, Event::Take, Phase::Writing},
            {Phase::Writing, Event::Written, Phase::Awaiting},
            {Phase::Writing, Event::Finish, Phase::Delivering},
            {Phase::Awaiting, Event::Finish, Phase::Delivering},
            {Phase::Delivering, Event::Delivered, Phase::Idle},
            {Phase::Idle, Event::Stop, Phase::Stopping},
            {Phase::Writing, Event::Stop, Phase::Stopping},
            {Phase::Awaiting, Event::Stop, Phase::Stopping},
            {Phase::Delivering, Event::Stop, Phase::Stopping},
            {Phase::Stopping, Event::Written, Phase::Stopping},
            {Phase::Stopping, Event::Finish, Phase::Stopping},
            {Phase::Stopping, Event::Delivered, Phase::Stopping},
            {Phase::Idle, Event::End, Phase::Stopped},
            {Phase::Awaiting, Event::End, Phase::Stopped},
            {Phase::Stopping, Event::End, Phase::Stopped},
        },
        {Phase::Stopped, Phase::Idle, Phase::Writing, Phase::Awaiting, Phase::Delivering, Phase::Stopping},
        {Event::Start, Event::Take, Event::Written, Event::Finish, Event::Delivered, Event::Stop, Event::End});
}

// A request's round trip, then a stop that comes while a request is awaited.
TEST(PacketProtocolStateTest, ARoundTripAndAStopWhileARequestIsAwaited)
{
    USBPacketProtocolState state;
    EXPECT_FALSE(state.isRunning());
    EXPECT_FALSE(state.canStop());
    for (Event event : {Event::Start, Event::Take, Event::Written, Event::Finish, Event::Delivered})
        state.apply(event);
    EXPECT_TRUE(state.is(Phase::Idle));
    state.apply(Event::Take);
    state.apply(Event::Written);
    ASSERT_TRUE(state.canStop());
    state.apply(Event::Stop);
    EXPECT_TRUE(state.isRunning());
    // After one Stop the machine is still running but canStop() is false, so a second Stop is not
    // offered while Stopping.
    EXPECT_FALSE(state.canStop()); // asked once
    state.apply(Event::Finish);    // the answer still comes in
    state.apply(Event::Delivered);
    EXPECT_TRUE(state.is(Phase::Stopping));
    state.apply(Event::End);
    EXPECT_FALSE(state.isRunning());
}

#ifndef NDEBUG
// Only built when NDEBUG is not set, since the check that aborts belongs to debug builds. Both
// refused steps must die with output containing "listed".
TEST(PacketProtocolStateDeathTest, ARefusedStepIsAProgrammingError)
{
    // The thread cannot take a request before it starts, nor end twice.
    EXPECT_DEATH(USBPacketProtocolState().apply(Event::Take), "listed");
    EXPECT_DEATH(
        {
            USBPacketProtocolState state;
            state.apply(Event::Start);
            state.apply(Event::End);
            state.apply(Event::End);
        },
        "listed");
}
#endif

} // namespace
