/*
 * Checks what StatusCollector gives back: merged() folds every added failure into one
 * MeasurementStatus whose message holds each distinct text once, joined by newlines, and whose
 * code, in every case here, is the largest one added; an empty collector merges to Ok with code 0.
 * Further tests cover entries built from exceptions and USBResults, the pending-device set and
 * device-failure flag that clear() resets, and adds from four threads at once.
 */
#include "StatusCollector.h"
#include "TrevokDriverException.h"
#include "USBResult.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Entry
{
    const char* message;
    int code;
};

// name becomes the gtest parameter name through the lambda at the end of the instantiation, so
// each must be unique and a valid identifier.
struct MergeCase
{
    const char* name;
    std::vector<Entry> entries;
    bool expectedOk;
    int expectedCode;
    QStringList expectedMessages; // in any order
};

class MergedTest : public testing::TestWithParam<MergeCase>
{
};

TEST_P(MergedTest, CombinesEntries)
{
    StatusCollector collector;
    for (const Entry& entry : GetParam().entries)
        collector.add(QString::fromLatin1(entry.message), entry.code);

    const MeasurementStatus merged = collector.merged();
    EXPECT_EQ(merged.isOk(), GetParam().expectedOk);
    EXPECT_EQ(merged.code(), GetParam().expectedCode);
    // An empty message is mapped to an empty list by hand, since splitting an empty QString yields
    // one empty item and would not equal an expected empty list.
    QStringList messages = merged.message().isEmpty() ? QStringList() : merged.message().split(QLatin1Char('\n'));
    QStringList expected = GetParam().expectedMessages;
    // Sorting both sides makes the comparison ignore the order in which merged() joins its
    // messages.
    messages.sort();
    expected.sort();
    EXPECT_EQ(messages, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MergedTest,
    testing::Values(MergeCase{"none", {}, true, 0, {}},
                    MergeCase{"one", {{"Camera failed", 4}}, false, 4, {"Camera failed"}},
                    MergeCase{"sameMessageTwice", {{"same", 3}, {"same", 6}}, false, 6, {"same"}},
                    MergeCase{"distinct", {{"a", 5}, {"b", 2}, {"a", 3}}, false, 5, {"a", "b"}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(StatusCollector, EntriesFromExceptionsAndResultsAreFailures)
{
    StatusCollector collector;
    collector.add(TrevokDriverException(QStringLiteral("Compressed stream corrupt"), 2));
    EXPECT_EQ(collector.merged().code(), 2);
    EXPECT_EQ(collector.merged().message(), QStringLiteral("Compressed stream corrupt"));

    collector.clear();
    collector.add(USBResult::failure(QStringLiteral("Device not found")), 4);
    EXPECT_FALSE(collector.merged().isOk());
    EXPECT_EQ(collector.merged().message(), QStringLiteral("Device not found"));
    EXPECT_EQ(collector.merged().code(), 4);
}

TEST(MeasurementStatus, FromResultTakesItsSuccessAndText)
{
    // A default USBResult is a success whose text, "Success", still becomes the message; the code
    // is the one passed in.
    const MeasurementStatus fromSuccess(USBResult(), 5);
    EXPECT_TRUE(fromSuccess.isOk());
    EXPECT_EQ(fromSuccess.message(), QStringLiteral("Success"));
    EXPECT_EQ(fromSuccess.code(), 5);

    const MeasurementStatus fromFailure(USBResult::failure(QStringLiteral("Invalid handle")), 4);
    EXPECT_FALSE(fromFailure.isOk());
    EXPECT_EQ(fromFailure.message(), QStringLiteral("Invalid handle"));
}

TEST(StatusCollector, TracksPendingDevicesAndFailureFlagUntilCleared)
{
    StatusCollector collector;
    EXPECT_FALSE(collector.hasPending());
    collector.markPending(1);
    collector.markPending(2);
    collector.markDone(1);
    EXPECT_TRUE(collector.hasPending());
    collector.markDone(2);
    EXPECT_FALSE(collector.hasPending());

    collector.markPending(3);
    // A plain add() leaves deviceFailed() false; only addDeviceFailure() sets it.
    collector.add(QStringLiteral("an ordinary failure"), 5);
    EXPECT_FALSE(collector.deviceFailed());
    collector.addDeviceFailure(QStringLiteral("x"), 4);
    EXPECT_TRUE(collector.deviceFailed());
    EXPECT_TRUE(collector.hasErrors());

    collector.clear();
    EXPECT_FALSE(collector.deviceFailed());
    EXPECT_FALSE(collector.hasErrors());
    EXPECT_FALSE(collector.hasPending());
    EXPECT_TRUE(collector.merged().isOk());
}

TEST(StatusCollector, KeepsEveryEntryAddedFromManyThreads)
{
    StatusCollector collector;
    std::vector<std::thread> threads;
    // Ids t*1000+i never collide across threads since i stays below 250; the 1000 texts are all
    // distinct, so a merged message of exactly 1000 lines means no entry was lost or merged, and
    // codes 2 to 5 merge to 5.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&collector, t] {
            for (int i = 0; i < 250; ++i) {
                collector.markPending(t * 1000 + i);
                collector.add(QStringLiteral("thread %1 entry %2").arg(t).arg(i), t + 2);
                collector.markDone(t * 1000 + i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const MeasurementStatus merged = collector.merged();
    EXPECT_EQ(merged.code(), 5);
    EXPECT_EQ(merged.message().split(QLatin1Char('\n')).size(), 1000);
    EXPECT_FALSE(collector.hasPending());
}

} // namespace
