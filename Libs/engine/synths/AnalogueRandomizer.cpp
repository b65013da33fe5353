/*
 * Randomizes the analogue polysynth's parameters. Each pass picks one strength k, then moves every
 * parameter that is not excluded or in a disabled group from its current value towards a random
 * one by that strength. Many parameters have their own shaped draw: switches, stepped ranges,
 * musical fine tunes, curves biased toward the centre or the low end, and list snapping. Calls are
 * bracketed by beginSeries and endSeries. When beginSeries reports false and the history holds a
 * base, the synth's values are first reset to that base, so repeated calls vary the same starting
 * point.
 */
#include "AnaloguePoly.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

using A = AnaloguePoly;

// Group of each parameter; -1 no group (varied by every randomization),
// -2 never varied.
int32_t groupOf(int32_t i)
{
    // This test runs first, so these three parameters stay out of every group even though their
    // indices fall inside the ranges below.
    if (i == A::Polyphony || i == A::Osc2Quad || i == A::Osc2QuadDetune)
        return -2;
    if (i <= A::EasyEmph)
        return 0;
    if (i >= A::LpfCutoff && i <= A::LpfKey)
        return 1;
    if (i >= A::Doubling && i <= A::MixDrive)
        return 2;
    if (i >= A::Env1Att && i <= A::Env3Dest)
        return 3;
    // Anything from Velo2Amp to the end of the table also falls in group 4.
    if ((i >= A::LFO1Dest && i <= A::ModLfo2Mode) || i >= A::Velo2Amp)
        return 4;
    if (i >= A::AmpShape && i <= A::Width)
        return 5;
    return -1;
}

} // namespace

// The group indices 0 to 5 given here are the values groupOf returns, so enabling a group by name
// gates exactly the parameters mapped to it.
AnalogueRandomizer::AnalogueRandomizer(AnaloguePoly* module)
    : ModuleRandomizer(module, A::kParameterCount,
                       {{"Easy Edit", 0, 1},
                        {"Filter", 1, 1},
                        {"Oscillators", 2, 1},
                        {"Envelopes", 3, 1},
                        {"Modulation", 4, 1},
                        {"Amp", 5, 1}}),
      _poly(module)
{
}

// Picks one of steps + 1 evenly spaced normalised positions. The 0.01 keeps F = 1 from landing one
// past the top. For example, with steps 3, n = 4: F = 0.5 gives trunc(1.995) = 1, which is 1/3,
// and F = 1 gives trunc(3.99) = 3, which is 1.
float AnalogueRandomizer::stepped(int32_t index, float F) const
{
    const qxParameterType* type = A::table()[index].type;
    const float n = float(type->steps + 1);
    return std::trunc((n - 0.01f) * F) / (n - 1.0f);
}

// A musical interval for a fine tune, as its normalised value.
float AnalogueRandomizer::interval()
{
    const float m = _random.nextUnit();
    const float c = _random.nextUnit();
    // s is a rounded draw from 0 to 24, and b = s − 12 is a chromatic offset from −12 to +12
    // semitones.
    const int s = int(24.0f * m + 0.5f);
    int b = s - 12;
    // In 70% of draws the offset snaps to the nearest octave, fifth or fourth. The values s = 0,
    // 12 and 24 already land on −12, 0 and +12.
    if (c < 0.7f) {
        if (s >= 1 && s <= 3)
            b = -12;
        else if (s >= 4 && s <= 7)
            b = -7;
        else if (s >= 8 && s <= 11)
            b = -5;
        else if (s >= 13 && s <= 16)
            b = 5;
        else if (s >= 17 && s <= 20)
            b = 7;
        else if (s >= 21 && s <= 23)
            b = 12;
    }
    // Semitones map to the fine control through a square root around 0.5. For example, b = 7 gives
    // 0.5 · (√(7/12) + 1) ≈ 0.882, b = −12 gives 0, and b = 0 gives 0.5.
    return b < 0 ? 0.5f - 0.5f * std::sqrt(float(-b) / 12.0f) : 0.5f * (std::sqrt(float(b) / 12.0f) + 1.0f);
}

void AnalogueRandomizer::randomize()
{
    // The base values are written into the synth directly. The loop's first set(i, value) then
    // sends each one.
    if (!beginSeries() && _history->hasBase()) {
        // Back to the settings the series varies; re-sent below.
        const float* base = reinterpret_cast<const float*>(_history->getBase());
        for (int32_t i = 0; i < A::kParameterCount; ++i)
            _poly->values[i] = base[i];
    }
    const float h = _random.nextUnit();
    // k is biased toward gentle changes: h = 0.5 gives k = 0.325, and k always lies between 0.1
    // and 1.
    const float k = 0.1f + 0.9f * h * h;
    for (int32_t i = 0; i < A::kParameterCount; ++i) {
        // Every parameter is written with its current value first, so skipped ones are still part
        // of the series.
        const float value = _module->getParameter(i);
        set(i, value);
        const int32_t g = groupOf(i);
        if (g == -2 || (g >= 0 && !groupEnabled(g)))
            continue;
        const float e = _random.nextUnit();
        // F blends the current value with the random draw e. H is the share of the current value
        // kept, to which the shaped cases add their own k-scaled term.
        const float F = (1.0f - k) * value + k * e;
        const float H = (1.0f - k) * value;
        float f = F;
        switch (i) {
        // Doubling comes out on 75% of the time and off otherwise.
        case A::Doubling: f = e >= 0.75f ? 0.0f : 1.0f; break;
        case A::Osc1Range:
        // With probability 0.1·k the range drops to its lowest step. Otherwise F is snapped to a
        // step.
        case A::Osc2Range: f = e >= 0.1f * k ? stepped(i, F) : 0.0f; break;
        case A::Osc1Fine:
        case A::Osc2Fine:
            // 60% of draws centre the fine tune, 20% pick a musical interval, and 20% take the
            // upper branch of a cubic. For example, e = 0.9 gives t = 0.8 and f = H + k · 0.756.
            if (e < 0.6f) {
                f = 0.5f;
            } else if (e < 0.8f) {
                f = interval();
            } else {
                const float t = 2.0f * e - 1.0f;
                f = H + k * (t * t * t + 1.0f) / 2.0f;
            }
            break;
        case A::Osc1Quad: f = e > 0.75f ? 1.0f : 0.0f; break;
        case A::Osc1QuadDetune:
        case A::Mod1Depth:
        case A::AmpLevel: {
            const float s = 2.5f * e - 1.0f;
            // 20% of draws sit at the middle of the blended range. The rest spread along s·|s|,
            // which is flattened near the centre, because s runs from −1 to 1 while e runs from 0
            // to 0.8.
            f = e > 0.8f ? H + k * 0.5f : H + k * (s * std::fabs(s) + 1.0f) / 2.0f;
            break;
        }
        case A::Osc2Sync: f = F > 0.5f ? 1.0f : 0.0f; break;
        case A::MixRing:
        case A::Env1Att:
        case A::Env1Rel:
        case A::Env2Att:
        case A::Env2Rel:
        case A::Env3AttackTime:
        case A::LFO1Depth:
        // 20% of draws keep only the current share H. Otherwise 1.5625 = 1/0.64 makes the
        // quadratic reach the full k at e = 0.8, favouring small values.
        case A::Mod2Depth: f = e > 0.8f ? H : H + k * 1.5625f * e * e; break;
        // e·(2 − e) skews the draw toward higher cutoffs: e = 0.5 gives 0.75.
        case A::LpfCutoff: f = (1.0f - k) * value + k * e * (2.0f - e); break;
        case A::Env3Slope1:
        // 75% of draws centre the slope. The rest rise quadratically to H + k at e = 1.
        case A::Env3Slope2: f = e >= 0.75f ? H + k * 16.0f * (e - 0.75f) * (e - 0.75f) : 0.5f; break;
        case A::Env3Dest:
            // A separate draw keeps the destination at 0 in 70% of passes. The continue skips the
            // final set so that 0 stands.
            if (_random.nextUnit() >= 0.7f) {
                f = stepped(i, F);
            } else {
                set(i, 0.0f);
                continue;
            }
            break;
        case A::LFO1Dest:
        case A::Mod1Source:
        case A::Mod1Dest:
        case A::Mod2Dest:
        case A::ModLfoMode:
        case A::ModLfo2Mode: {
            const qxParameterType* type = A::table()[i].type;
            // The index round trip snaps F to a valid list entry.
            f = type->getValueFromIndex(type->getIndex(F));
            break;
        }
        default: break;
        }
        set(i, f);
    }
    endSeries();
}

} // namespace Zel::Q2
