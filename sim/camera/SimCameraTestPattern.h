// The test patterns that a camera's test-mode byte selects. A pattern
// replaces the light in every record the camera streams (after hardware
// binning, so index i is the i-th value of the record, k the scan since the
// start), with values that make a decoder fault plain to see:
//   1 pixel index   i (modulo maximum + 1): a shift or a lost value moves the ramp
//   2 complement    maximum - i: a byte swap or sign fault spoils the top bits
//   3 checkerboard  0 and the maximum alternating with i + k: the largest
//                   steps a compressed record can hold, turned over every scan
//   4 walking one   1 << ((i + k) mod bits of the maximum): every bit of the word in turn
// Any other selection streams the sensor signal.
#ifndef SIMCAMERATESTPATTERN_H
#define SIMCAMERATESTPATTERN_H

#include <cstdint>
#include <vector>

class SimCameraTestPattern
{
public:
    enum Pattern { None = 0, PixelIndex = 1, Complement = 2, Checkerboard = 3, WalkingOne = 4 };

    // The pattern of a selection field value (the field's width is the model's).
    static Pattern fromSelection(int selection);
    // `count` values of the k-th scan of the pattern, for a converter whose largest value is `maximum`.
    static std::vector<std::uint16_t> values(Pattern pattern, int count, long long k, int maximum);
    // The value at index i of the k-th scan.
    static std::uint16_t value(Pattern pattern, long long i, long long k, int maximum);
};

#endif
