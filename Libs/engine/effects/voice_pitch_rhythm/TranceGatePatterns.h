#pragma once
#include <array>
#include <cstdint>

namespace Zel::Q2::TranceGatePatterns {

// A pattern: the step count (1 to 32), then 32 steps of five bytes: gate
// (/150), cutoff (/150), resonance (/150), level (/37.5) and pan (/150).
constexpr int32_t kPatterns = 32;
constexpr int32_t kSteps = 32;
constexpr int32_t kStepBytes = 5;
constexpr int32_t kBytes = 1 + kSteps * kStepBytes;
constexpr uint8_t kNeutral = 0x4B;
constexpr int32_t kNeutralCount = 16;

using Pattern = std::array<uint8_t, kBytes>;
using Store = std::array<Pattern, kPatterns>;

// The named defaults as hexadecimal texts of 322 characters.
extern const char* const kDefaults[kPatterns];

// 16 neutral steps (every step byte 0x4B).
Pattern neutral();
// Two hexadecimal digits per byte, high first; false on any other text.
bool decode(const char* hex, Pattern& out);

} // namespace Zel::Q2::TranceGatePatterns
