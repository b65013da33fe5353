#pragma once
#include "EarlyReflections.h"

namespace Zel::Q2 {

// One line's taps of a room pattern: times in seconds and stored gains,
// summed in this order. Unused taps have time 0 and gain 0.
struct ReflectionPattern {
    float times[kReflectionTaps];
    float gains[kReflectionTaps];
};

// The stereo reverb's rooms 1..15, left and right.
extern const ReflectionPattern kStereoRoomPatterns[15][2];
// The surround reverb's rooms 1..15, lines in network order L, R, C, Ls, Rs;
// written by tools/surroundpatterns.
extern const ReflectionPattern kSurroundRoomPatterns[15][5];

// The applied gain of a tap is stored gain * line factor * type factor.
struct RoomLine {
    const ReflectionPattern& pattern;
    float lineFactor;
    float typeFactor;
};

// Line `line` of room type 1..15 for a block of Lines lines.
template <int32_t Lines>
RoomLine roomLine(int32_t type, int32_t line);

// The surround factors by line (L, R, C, Ls, Rs) and by type.
constexpr float kSurroundLineFactors[5] = {5.76f, 5.76f, 4.0f, 6.84f, 6.84f};
constexpr float kSurroundTypeFactors[15] = {1.26f, 0.75f,  1.122f, 1.778f, 2.0f,  2.985f, 0.7943f, 2.5f,
                                            2.37f, 1.88f,  1.88f,  1.778f, 2.0f,  1.122f, 0.75f};

} // namespace Zel::Q2
