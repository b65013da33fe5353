#pragma once
#include <cstdint>

namespace Zel::Q2::SlicerPatterns {

constexpr int32_t kPatterns = 20;
constexpr int32_t kReverseCarryException = 12; // "AB.<": step 0 and even steps restart

// One pattern at one grid: for each step the step it replays and whether it
// plays reversed, and the gains of two cycles (steps, then steps again).
template <int32_t Steps>
struct Table {
    int8_t source[Steps];
    bool reverse[Steps];
    float gain[2 * Steps];
};
using Straight = Table<8>;
using Triplet = Table<6>;

extern const Straight kStraight[kPatterns];
extern const Triplet kTriplet[kPatterns];

} // namespace Zel::Q2::SlicerPatterns
