/*
 * Holds the shared pitch-correction tables, which are read through clamped indices, registers the
 * option types, and computes the sustained time and the retune step.
 */
#include "PitchCorrection.h"

#include "qxSharedTypesBuild.h"

#include <algorithm>

namespace Zel::Q2::PitchCorrection {

namespace {

constexpr VoiceRange kRangeTable[kRanges] = {{55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f},
                                             {205.0f, 1100.0f}};

// The rows follow the order of scaleOptions and hold 12 columns per pitch class counted from the
// key; scaleOffset reads them.
constexpr int8_t kScaleTable[kScales][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},          // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},       // Minor
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},        // Harm Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},         // Melo Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},        // Dorian
    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},      // Phrygian
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},          // Lydian
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},         // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},     // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // Chromatic
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},     // Penta
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},     // Maj Triad
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},      // Min Triad
    {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1},    // Root
};

} // namespace

// The option lists must keep the order of the tables: the five range names index kRangeTable and
// the fourteen scale names index kScaleTable.
ZEL_SHARED_TYPE(qxParameterTypeString, rangeOptions, "Very Low|Low|Mid|High|Very High")
ZEL_SHARED_TYPE(qxParameterTypeString, keyOptions, "A|A#|B|C|C#|D|D#|E|F|F#|G|G#")
ZEL_SHARED_TYPE(qxParameterTypeString, scaleOptions,
                "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min "
                "Triad|Root")
ZEL_SHARED_TYPE(qxParameterTypeFloat, reference, "%.1f", "Hz", 420.0f, 460.0f)

const VoiceRange& voiceRange(int32_t option) { return kRangeTable[std::clamp(option, 0, kRanges - 1)]; }

int32_t scaleOffset(int32_t scale, int32_t pitchClass)
{
    return kScaleTable[std::clamp(scale, 0, kScales - 1)][std::clamp(pitchClass, 0, 11)];
}

float sustainedTime(float t)
{
    // The curve is continuous: 5 stays 5, 10 becomes 30, and 20 becomes 80. Any value from 20 to
    // 80 gives 80, and larger values are kept.
    if (t < 5.0f)
        return t;
    if (t < 20.0f)
        return (t - 4.0f) * 5.0f;
    return std::max(t, 80.0f);
}

float retuneStep(float r, float voicedMs, float onsetMs, float sustainedMs, float periodMs, float maxStep)
{
    // u moves the blend from the onset time to the sustained time over the first 200 ms of voiced
    // input. For r = 1, no voiced time, a 20 ms onset and a 5 ms period, the step is 2 / 20 * 1 *
    // 5 = 0.5.
    const float u = std::min(voicedMs * 0.005f, 1.0f);
    float step = 2.0f / ((1.0f - u) * onsetMs + u * sustainedMs) * r * periodMs;
    // For either sign of r the step is cut so it cannot pass r, and then it is limited to maxStep.
    if (r > 0.0f)
        step = std::min(step, r);
    else if (r < 0.0f && step < r)
        step = r;
    return std::clamp(step, -maxStep, maxStep);
}

} // namespace Zel::Q2::PitchCorrection
