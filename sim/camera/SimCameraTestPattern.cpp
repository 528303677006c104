/*
 * Maps a selection value to a pattern and computes pattern words per index i and scan k; values()
 * calls value() for indices 0 to count - 1 and returns an empty vector for a count of zero or
 * less.
 */
#include "SimCameraTestPattern.h"

#include <cstddef>

SimCameraTestPattern::Pattern SimCameraTestPattern::fromSelection(int selection)
{
    switch (selection) {
    case PixelIndex:
    case Complement:
    case Checkerboard:
    case WalkingOne:
        return static_cast<Pattern>(selection);
    default:
        return None;
    }
}

std::uint16_t SimCameraTestPattern::value(Pattern pattern, long long i, long long k, int maximum)
{
    // Example: a maximum of 4095 gives a range of 4096, so the pixel index pattern wraps to 0 at i
    // = 4096.
    const long long range = static_cast<long long>(maximum) + 1;
    switch (pattern) {
    case PixelIndex:
        return static_cast<std::uint16_t>(i % range);
    case Complement:
        return static_cast<std::uint16_t>(maximum - i % range);
    case Checkerboard:
        return static_cast<std::uint16_t>((i + k) % 2 == 0 ? 0 : maximum);
    case WalkingOne: {
        int bits = 0;
        // Counts the significant bits of the maximum, capped at 16: a maximum of 4095 gives 12, so
        // the one walks from 1 up to 2048.
        while (bits < 16 && (maximum >> bits) != 0)
            ++bits;
        return static_cast<std::uint16_t>(1u << ((i + k) % (bits > 0 ? bits : 1)));
    }
    case None:
        break;
    }
    return 0;
}

std::vector<std::uint16_t> SimCameraTestPattern::values(Pattern pattern, int count, long long k, int maximum)
{
    std::vector<std::uint16_t> result(static_cast<size_t>(count > 0 ? count : 0));
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = value(pattern, static_cast<long long>(i), k, maximum);
    return result;
}
