/*
 * Pins TrevokLibException's value behaviour: the default state, copies and assignments carrying
 * code, description, file and line, self-assignment, derivation from std::exception with the
 * description as what(), what() of a copy outliving its source, and the numeric value of each
 * error code.
 */
#include "TrevokLibDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

// The default has NoError, empty strings and line -1, so -1 rather than 0 marks an exception
// without a position.
TEST(TrevokLibException, DefaultIsNoErrorWithoutPosition)
{
    const TrevokLibException exception;
    EXPECT_EQ(exception.getErrorCode(), TrevokLibException::NoError);
    EXPECT_EQ(exception.getDescription(), "");
    EXPECT_EQ(exception.getFileName(), "");
    EXPECT_EQ(exception.getLineNumber(), -1);
}

TEST(TrevokLibException, CopiesCarryEveryField)
{
    const TrevokLibException original(TrevokLibException::MeasurementFailed, "it failed", "file.cpp", 42);
    const TrevokLibException copy(original);
    TrevokLibException assigned;
    assigned = original;

    // The cast gives both pointers the same const type so the braced list deduces one
    // initializer_list element type.
    for (const TrevokLibException* e : {&copy, static_cast<const TrevokLibException*>(&assigned)}) {
        EXPECT_EQ(e->getErrorCode(), TrevokLibException::MeasurementFailed);
        EXPECT_EQ(e->getDescription(), "it failed");
        EXPECT_EQ(e->getFileName(), "file.cpp");
        EXPECT_EQ(e->getLineNumber(), 42);
    }
}

TEST(TrevokLibException, SelfAssignmentKeepsTheValues)
{
    TrevokLibException exception(TrevokLibException::PDChannelInvalid, "Invalid PD channel.", "a.cpp", 7);
    // Assigning through a reference to itself is self-assignment; all four fields must survive it.
    TrevokLibException& alias = exception;
    exception = alias;
    EXPECT_EQ(exception.getErrorCode(), TrevokLibException::PDChannelInvalid);
    EXPECT_EQ(exception.getDescription(), "Invalid PD channel.");
    EXPECT_EQ(exception.getFileName(), "a.cpp");
    EXPECT_EQ(exception.getLineNumber(), 7);
}

static_assert(std::is_base_of_v<std::exception, TrevokLibException>,
              "hosts catch the library's failures as std::exception");

TEST(TrevokLibException, IsCaughtAsStdExceptionWithTheDescriptionAsWhat)
{
    try {
        // Thrown by value and caught through the std::exception base; what() must give the
        // description text.
        throw TrevokLibException(TrevokLibException::ScanCountOutOfRange,
                                 "Scan count must be in the range [1 .. 60000].", "a.cpp", 3);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Scan count must be in the range [1 .. 60000].");
    }
    // A default exception's what() is an empty C string; EXPECT_STREQ would fail on a null
    // pointer.
    EXPECT_STREQ(TrevokLibException().what(), "");
}

// A copy or an assigned exception outlives the one it came from, as a
// rethrown or stored exception does.
TEST(TrevokLibException, WhatOfACopyOutlivesTheOriginal)
{
    TrevokLibException assigned;
    std::unique_ptr<TrevokLibException> copy;
    {
        const TrevokLibException original(TrevokLibException::PDNotAvailable, "PD not found.", "a.cpp", 2);
        copy = std::make_unique<TrevokLibException>(original);
        assigned = original;
    }
    // original was destroyed at the end of the block above, so these texts must be held by the
    // copy and the assigned object themselves.
    EXPECT_STREQ(copy->what(), "PD not found.");
    EXPECT_STREQ(assigned.what(), "PD not found.");
}

TEST(TrevokLibException, ErrorCodeNumbersAreTheInterface)
{
    // These numbers are what hosts see as integers, so each enumerator is compared with its fixed
    // value; 5 and 19 have no entry in this list.
    const std::pair<TrevokLibException::ErrorCode, int> codes[] = {
        {TrevokLibException::NoError, 0},
        {TrevokLibException::NotInitialised, 1},
        {TrevokLibException::ScriptLoadFailed, 2},
        {TrevokLibException::DeviceOpenFailed, 3},
        {TrevokLibException::DeviceInitialisationFailed, 4},
        {TrevokLibException::HardwareAveragingOutOfRange, 6},
        {TrevokLibException::ScanCountOutOfRange, 7},
        {TrevokLibException::TriggerModeInvalid, 8},
        {TrevokLibException::TriggerDelayOutOfRange, 9},
        {TrevokLibException::IntegrationTimeOutOfRange, 10},
        {TrevokLibException::ScanClockSpeedInvalid, 11},
        {TrevokLibException::ScriptValidationFailed, 12},
        {TrevokLibException::BackgroundCaptureFailed, 13},
        {TrevokLibException::MeasurementFailed, 14},
        {TrevokLibException::IndexOutOfRange, 15},
        {TrevokLibException::DataPointCountMismatch, 16},
        {TrevokLibException::PDNotAvailable, 17},
        {TrevokLibException::PDChannelInvalid, 18},
        {TrevokLibException::TriggerFrequencyOutOfRange, 20},
        {TrevokLibException::NoMeasurementData, 21},
        {TrevokLibException::SingleDeviceScriptFailed, 22},
        {TrevokLibException::DeviceTypeUnsupported, 23},
        {TrevokLibException::SyncOutModeInvalid, 24},
        {TrevokLibException::IntegrationModeInvalid, 25},
        {TrevokLibException::ScanClockSpeedUnsupported, 26},
        {TrevokLibException::AuxOutModeInvalid, 27},
        {TrevokLibException::CycleCountingUnsupported, 28},
        {TrevokLibException::CycleCountOutOfRange, 29},
        {TrevokLibException::ResolutionUnsupported, 30},
    };
    for (const auto& [code, number] : codes)
        EXPECT_EQ(static_cast<int>(code), number);
}

} // namespace
