#pragma once
// What AutoTune, the VocalHarmonizer and the PitchDetector share: the voice
// ranges, the scale table, the option types and the retune step.

#include "qxParameterType.h"

#include <cstdint>

namespace Zel::Q2 {

namespace PitchCorrection {

constexpr int32_t kScales = 14;
constexpr int32_t kRanges = 5;

// Lowest and highest frequency (Hz) of a Range option.
struct VoiceRange {
    float low, high;
};
const VoiceRange& voiceRange(int32_t option);
// Offset in semitones that corrects a pitch class (0 = the key note) in a
// scale; out-of-range arguments are limited to the table.
int32_t scaleOffset(int32_t scale, int32_t pitchClass);

// Sustained retune time for an onset time t (ms).
float sustainedTime(float onset);
// The correction step towards r semitones away after voicedMs of voiced
// input, for one analysed period: never past r, at most maxStep.
float retuneStep(float r, float voicedMs, float onsetMs, float sustainedMs, float periodMs, float maxStep);

// n mod 12 in 0..11 for any n.
constexpr int32_t pitchClass(int32_t n) { return ((n % 12) + 12) % 12; }

// Option types.
const qxParameterTypeString& rangeOptions();
const qxParameterTypeString& keyOptions();
const qxParameterTypeString& scaleOptions();
const qxParameterTypeFloat& reference();

} // namespace PitchCorrection

} // namespace Zel::Q2
