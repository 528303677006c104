/*
 * Table-driven tests for the settings reader. parseInteger accepts C-style integer text (decimal,
 * 0x or 0X hex, octal with a leading 0, an optional sign) and yields 0 for anything else.
 * readEnvironment reads the three TREVOK_USB_* variables from the QProcessEnvironment it is given.
 * Each case struct is a test parameter, and its PrintTo overload names the case in gtest output by
 * its inputs.
 */
#include "TrevokDriverUSBSettings.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <climits>

namespace {

struct ParseCase
{
    const char* text;
    int expected;
};

// gtest calls this overload to label a failing case with its quoted input, such as "0x10", instead
// of dumping raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class ParseIntegerTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseIntegerTest, ReadsCNotationOrYieldsZero)
{
    EXPECT_EQ(TrevokDriverUSBSettings::parseInteger(QString::fromLatin1(GetParam().text)), GetParam().expected);
}

// At the edges, INT_MAX and INT_MIN parse, but "2147483648" (one past INT_MAX) yields 0 rather
// than wrapping around; "08" yields 0 because 8 is not an octal digit after the leading 0.
INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerTest,
                         testing::Values(ParseCase{"2", 2}, ParseCase{"0x10", 16}, ParseCase{"0X1f", 31},
                                         ParseCase{"010", 8}, ParseCase{"0", 0}, ParseCase{"-1", -1},
                                         ParseCase{"+7", 7}, ParseCase{"-0x10", -16},
                                         ParseCase{"0x1F000", 126976}, ParseCase{"2147483647", INT_MAX},
                                         ParseCase{"-2147483648", INT_MIN},
                                         // Not a whole number: yields 0.
                                         ParseCase{"abc", 0}, ParseCase{"", 0}, ParseCase{"12abc", 0},
                                         ParseCase{" 12", 0}, ParseCase{"12 ", 0}, ParseCase{"0x", 0},
                                         ParseCase{"-", 0}, ParseCase{"08", 0}, ParseCase{"1.5", 0},
                                         ParseCase{"0xg", 0}, ParseCase{"2147483648", 0},
                                         ParseCase{"99999999999999999999", 0}));

struct EnvironmentCase
{
    const char* latency;      // nullptr: unset
    const char* transferSize; // nullptr: unset
    const char* blockSize;    // nullptr: unset
    int expectedLatency;
    int expectedTransferSize;
    int expectedBlockSize;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out)
{
    // An unset field prints as "(unset)" instead of streaming a null char pointer.
    auto text = [](const char* value) { return value ? value : "(unset)"; };
    *out << text(c.latency) << ", " << text(c.transferSize) << ", " << text(c.blockSize);
}

class ReadEnvironmentTest : public testing::TestWithParam<EnvironmentCase>
{
};

TEST_P(ReadEnvironmentTest, ParsesAndReplacesZeros)
{
    const EnvironmentCase& c = GetParam();
    // The test starts from an empty environment, not the process's own, so only the variables a
    // case sets can be seen.
    QProcessEnvironment environment;
    if (c.latency)
        environment.insert(QStringLiteral("TREVOK_USB_LATENCY"), QString::fromLatin1(c.latency));
    if (c.transferSize)
        environment.insert(QStringLiteral("TREVOK_USB_TRANSFER_SIZE"), QString::fromLatin1(c.transferSize));
    if (c.blockSize)
        environment.insert(QStringLiteral("TREVOK_USB_BLOCK_SIZE"), QString::fromLatin1(c.blockSize));

    const auto values = TrevokDriverUSBSettings::readEnvironment(environment);
    EXPECT_EQ(values.latency, c.expectedLatency);
    EXPECT_EQ(values.transferSize, c.expectedTransferSize);
    EXPECT_EQ(values.blockSize, c.expectedBlockSize);
}

// Negative values pass through unchanged. Only zero, which is also what text that fails to parse
// yields, is replaced. For the block size that replacement (63488) differs from the value used
// when the variable is unset (126976).
INSTANTIATE_TEST_SUITE_P(
    Environments, ReadEnvironmentTest,
    testing::Values(EnvironmentCase{nullptr, nullptr, nullptr, 2, 65536, 126976},
                    EnvironmentCase{"0x10", "4096", "0x8000", 16, 4096, 32768},
                    EnvironmentCase{"010", nullptr, nullptr, 8, 65536, 126976},
                    EnvironmentCase{"-1", "-5", "-9", -1, -5, -9},
                    // Zero, and text that does not parse, take the replacement values.
                    EnvironmentCase{"0", "0", "0", 2, 65536, 63488},
                    EnvironmentCase{"abc", "x", "abc", 2, 65536, 63488},
                    EnvironmentCase{"", "", "", 2, 65536, 63488}));

} // namespace
