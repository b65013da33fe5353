#pragma once
#include <cstdint>

namespace Zel::Q2 {

// The TalkBox's vowels: per row the lattice input gain, then the reflection
// coefficients k[0..19] of one vowel spectrum, analysed at about a third of
// 44.1 kHz. Neighbouring rows are neighbouring vowels; the last row leads
// back to the first.
constexpr int32_t kVowelRows = 42;
constexpr int32_t kVowelOrder = 20;
constexpr int32_t kVowelRowLength = kVowelOrder + 1;
extern const float kVowelTable[kVowelRows][kVowelRowLength];

} // namespace Zel::Q2
