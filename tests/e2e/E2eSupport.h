// Helpers for the end-to-end tests: everything goes through the exported
// facade against a simulated bench of the test's own.
#ifndef E2ESUPPORT_H
#define E2ESUPPORT_H

#include "BenchFixture.h"

#include "TrevokLibDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs `call` and checks that it throws TrevokLibException with `code` and,
// when given, exactly `description`.
inline ::testing::AssertionResult throwsLib(const std::function<void()>& call, TrevokLibException::ErrorCode code,
                                            const std::string& description = std::string())
{
    try {
        call();
    } catch (const TrevokLibException& e) {
        if (e.getErrorCode() != code)
            return ::testing::AssertionFailure() << "code " << e.getErrorCode() << " instead of " << code << " ("
                                                 << e.getDescription() << ")";
        if (!description.empty() && e.getDescription() != description)
            return ::testing::AssertionFailure() << "description \"" << e.getDescription() << "\" instead of \""
                                                 << description << "\"";
        if (e.getFileName().empty() || e.getLineNumber() <= 0)
            return ::testing::AssertionFailure() << "no throwing site: \"" << e.getFileName() << "\" line "
                                                 << e.getLineNumber();
        return ::testing::AssertionSuccess();
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something other than TrevokLibException";
    }
    return ::testing::AssertionFailure() << "did not throw (expected code " << code << ")";
}

// Runs `call` and reports a thrown TrevokLibException as a failure with its text.
inline ::testing::AssertionResult succeeds(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TrevokLibException& e) {
        return ::testing::AssertionFailure() << "threw code " << e.getErrorCode() << ": " << e.getDescription();
    }
    return ::testing::AssertionSuccess();
}

// One camera element of a bench file; `extra` holds further keys, e.g.
// "\"lineRateHz\": 0, \"aux\": \"alternate\"".
inline std::string benchCamera(const std::string& serial, const std::string& firmware, const std::string& extra = {})
{
    std::string json = "{\"kind\": \"camera\", \"serial\": \"" + serial + "\", \"firmware\": \"" + firmware + "\"";
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

inline std::string bench(const std::vector<std::string>& cameras)
{
    std::string json = "{\"instruments\": [";
    for (size_t i = 0; i < cameras.size(); ++i)
        json += (i ? ", " : "") + cameras[i];
    return json + "]}";
}

inline std::string script(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE TrevokScript>\n<config>\n" + body + "</config>\n";
}

// The raw pixel values of a ramp signal without noise.
inline std::vector<double> rampScan(int pixels, double level, double slope, double scanStep, int k)
{
    std::vector<double> values(static_cast<size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
        const double value = level + slope * p + scanStep * k;
        values[static_cast<size_t>(p)] = value < 0 ? 0 : (value > 65535 ? 65535 : value);
    }
    return values;
}

// Integer mean of groups of `group` consecutive values (the sum shifted right).
inline std::vector<double> binnedMean(const std::vector<double>& raw, int group)
{
    int shift = 0;
    while ((1 << shift) < group)
        ++shift;
    std::vector<double> out(raw.size() / static_cast<size_t>(group));
    for (size_t k = 0; k < out.size(); ++k) {
        std::int64_t sum = 0;
        for (int j = 0; j < group; ++j)
            sum += static_cast<std::int64_t>(raw[k * static_cast<size_t>(group) + static_cast<size_t>(j)]);
        out[k] = static_cast<double>(sum >> shift);
    }
    return out;
}

inline std::vector<double> reversed(std::vector<double> values)
{
    return std::vector<double>(values.rbegin(), values.rend());
}

#endif
