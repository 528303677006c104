// Checks a state class's table of steps against the steps a test expects:
// every expected step leads where it says, and every other pair of state
// and event is refused. `State::next(from, event, &to)` answers for the class.
#ifndef TRANSITIONTABLE_H
#define TRANSITIONTABLE_H

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

template <class Phase, class Event>
struct ExpectedStep
{
    Phase from;
    Event event;
    Phase to;
};

template <class StateClass, class Phase, class Event>
void expectTransitionTable(const std::vector<ExpectedStep<Phase, Event>>& allowed, const std::vector<Phase>& phases,
                           const std::vector<Event>& events)
{
    std::set<std::pair<Phase, Event>> listed;
    for (const auto& step : allowed) {
        SCOPED_TRACE(testing::Message() << "allowed: from " << int(step.from) << " on " << int(step.event));
        listed.insert({step.from, step.event});
        Phase to = step.from;
        ASSERT_TRUE(StateClass::next(step.from, step.event, &to));
        EXPECT_EQ(int(step.to), int(to));
    }
    for (Phase from : phases) {
        for (Event event : events) {
            if (listed.count({from, event}))
                continue;
            SCOPED_TRACE(testing::Message() << "refused: from " << int(from) << " on " << int(event));
            Phase to = from;
            EXPECT_FALSE(StateClass::next(from, event, &to));
        }
    }
}

#endif
