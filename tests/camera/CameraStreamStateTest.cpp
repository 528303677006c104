/*
 * Checks the camera stream phase machine: the table gives each allowed phase, event and next
 * phase, and all four phases and five events are passed so the helper can try every pair, listed
 * or not. Records are taken in Opening and Streaming only, and end() closes an open stream but
 * leaves a running stop to finish.
 */
#include "TransitionTable.h"
#include "TrevokDriverCameraStreamState.h"

#include <gtest/gtest.h>

namespace {

using Phase = TrevokDriverCameraStreamState::Phase;
using Event = TrevokDriverCameraStreamState::Event;

TEST(CameraStreamStateTest, OnlyTheStepsOfAStreamAreAllowed)
{
    expectTransitionTable<TrevokDriverCameraStreamState, Phase, Event>(
        {
            {Phase::Closed, Event::Open, Phase::Opening},
            {Phase::Opening, Event::Started, Phase::Streaming},
            {Phase::Opening, Event::End, Phase::Closed},
            {Phase::Streaming, Event::End, Phase::Closed},
            {Phase::Closed, Event::Stop, Phase::Stopping},
            {Phase::Streaming, Event::Stop, Phase::Stopping},
            {Phase::Stopping, Event::Stopped, Phase::Closed},
        },
        {Phase::Closed, Phase::Opening, Phase::Streaming, Phase::Stopping},
        {Event::Open, Event::Started, Event::End, Event::Stop, Event::Stopped});
}

TEST(CameraStreamStateTest, RecordsAreTakenOnlyWhileTheStreamIsOpen)
{
    TrevokDriverCameraStreamState state;
    EXPECT_FALSE(state.takesRecords());
    state.apply(Event::Open);
    EXPECT_TRUE(state.takesRecords()); // the first records may beat the reader's start
    state.apply(Event::Started);
    EXPECT_TRUE(state.takesRecords());
    state.apply(Event::Stop);
    EXPECT_FALSE(state.takesRecords());
    state.end(); // a failure while stopping leaves the stop to finish
    EXPECT_TRUE(state.is(Phase::Stopping));
    state.apply(Event::Stopped);
    EXPECT_TRUE(state.is(Phase::Closed));
    // end() on a closed stream leaves it Closed, although the table has no End entry for Closed.
    state.end();
    EXPECT_TRUE(state.is(Phase::Closed));
}

#ifndef NDEBUG
// Stop from Opening is not in the table, so a debug build aborts with a message containing
// "listed".
TEST(CameraStreamStateDeathTest, AStopOfAStreamStillOpeningIsAProgrammingError)
{
    // The stop waits until the reader runs: stopping first would leave it running.
    EXPECT_DEATH(
        {
            TrevokDriverCameraStreamState state;
            state.apply(Event::Open);
            state.apply(Event::Stop);
        },
        "listed");
}
#endif

} // namespace
