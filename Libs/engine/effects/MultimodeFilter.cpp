/*
 * Implements copying a filter stage and setting up the multimode filter: clearing the stages,
 * choosing which slot each stage is read from and which slot feeds its second section, and turning
 * cutoff and resonance into the integrator gains and damping. Because output and secondInput point
 * into their own record, a copy moves each pointer to the same slot in the destination.
 * setCutoffResonance reads the stages' low and band states when the damping is small, so its
 * result depends on the audio that has already run.
 */
#include "MultimodeFilter.h"

#include <cstddef>

namespace Zel::Q2 {

namespace {

// The same slot in another record.
float* sameSlot(const SvfStage& from, const float* slot, SvfStage& to)
{
    // at is the slot's float offset from heldInput, counting heldInput 0, low 1, band 2 … high2 7;
    // a pointer at other.band2 gives 6 and maps to &to.band2.
    const std::ptrdiff_t at = slot - &from.heldInput;
    // Any pointer outside heldInput..high2 maps to the destination's low slot.
    if (at < 0 || at > &from.high2 - &from.heldInput)
        return &to.low;
    return &to.heldInput + at;
}

} // namespace

SvfStage& SvfStage::operator=(const SvfStage& other)
{
    heldInput = other.heldInput;
    low = other.low;
    band = other.band;
    highSmoothed = other.highSmoothed;
    lowMinusBand = other.lowMinusBand;
    low2 = other.low2;
    band2 = other.band2;
    high2 = other.high2;
    // The selectors are translated after the values; assigning a stage to itself maps each pointer
    // back onto itself.
    output = sameSlot(other, other.output, *this);
    secondInput = sameSlot(other, other.secondInput, *this);
    return *this;
}

void SvfStage::init(SvfStage& stage)
{
    stage.output = &stage.low;
    stage.secondInput = &stage.low;
    stage.heldInput = 0.0f;
    stage.low = 0.0f;
    stage.band = 0.0f;
    stage.highSmoothed = 0.0f;
    stage.low2 = 0.0f;
    stage.band2 = 0.0f;
}

void MultimodeFilter::init()
{
    mode = 1;
    dampingFloor = 1e-8f;
    inputOffset = 1e-8f;
    for (SvfStage& stage : channels)
        SvfStage::init(stage);
}

void MultimodeFilter::aimStage(SvfStage& s) const
{
    // The default case serves mode 0 and every out-of-range value: LP24 reads low2, with its
    // second section fed from low.
    switch (mode) {
    case 1:
        s.output = &s.low;
        s.secondInput = &s.heldInput;
        break;
    case 2:
        s.output = &s.lowMinusBand;
        s.secondInput = &s.heldInput;
        break;
    case 3:
        s.output = &s.band2;
        s.secondInput = &s.band;
        break;
    case 4:
        s.output = &s.band;
        s.secondInput = &s.heldInput;
        break;
    case 5:
        s.output = &s.high2;
        s.secondInput = &s.highSmoothed;
        break;
    case 6:
        s.output = &s.highSmoothed;
        s.secondInput = &s.heldInput;
        break;
    default:
        s.output = &s.low2;
        s.secondInput = &s.low;
        break;
    }
}

void MultimodeFilter::setMode(int32_t newMode)
{
    // A repeated mode returns here without re-aiming any stage.
    if (newMode == mode)
        return;
    mode = newMode;
    for (SvfStage& stage : channels)
        aimStage(stage);
}

float MultimodeFilter::setCutoffResonance(float cutoff, float resonance)
{
    // Below 2.5 the cubic w − 0.0416·w³ tapers the frequency; at 2.5 it gives 2.5 − 0.65, so both
    // branches meet. Example: cutoff 0.5 gives w 1.5708, then 1.5708 − 0.1612 = 1.4096.
    float w = cutoff * 3.1415927f;
    if (w >= 2.5f)
        w = w - 0.65f;
    else
        w = w - ((w * 0.0416f) * w) * w;
    bandGain = w;

    // A negative or undefined resonance counts as 0.
    const float r = resonance > 0.0f ? (resonance < 1.0f ? resonance : 1.0f) : 0.0f;
    const float e = 1.0f - r;
    const float limit = mode == 0 ? 4.4f : 3.2f;
    // With e = 1 − r: r 0 gives q = 1 · 1.5 = 1.5; r 1 gives q = 0. In mode 1, r 0.5 gives (3.2 −
    // 2.2·0.5) · 1.5·0.125 = 0.39375.
    float q = (limit - (limit - 1.0f) * e) * (((e * 1.5f) * e) * e);

    // Only strong resonance reaches the limiter; it holds q at or above the tracked level.
    if (q < 0.2f) {
        // The loudest stage; the scan ends after the first silent stage
        // from stage 1 on.
        float peak = 0.0f;
        for (int32_t n = 0; n < kStages; ++n) {
            const SvfStage& s = channels[n];
            const float level = s.low * s.low + s.band * s.band;
            if (level > peak)
                peak = level;
            if (n > 0 && level == 0.0f)
                break;
        }
        // tracked is positive only for a peak above 1, e.g. peak 5 gives 0.2. A rise is taken at
        // once, capped at 1; otherwise the floor moves 20% of the way toward tracked.
        const float tracked = peak * 0.05f - 0.05f;
        if (tracked > dampingFloor)
            dampingFloor = tracked < 1.0f ? tracked : 1.0f;
        else
            dampingFloor = dampingFloor + (tracked - dampingFloor) * 0.2f;
        if (q < dampingFloor)
            q = dampingFloor;
    }

    // The damping sets the highest w kept. Example: q 0.5 gives edge 1.55; with w 1.8 in mode 1,
    // over 0.25 moves q to 0.555, edge becomes 1.506, and w is cut to 1.506.
    float edge = 1.95f - q * 0.8f;
    if (w > edge) {
        const float target = (mode == 0 || mode == 1) ? 0.72f : 0.25f;
        const float over = w - edge;
        q = q + (target - q) * (over < 1.0f ? over : 1.0f);
        edge = 1.95f - q * 0.8f;
        if (w > edge) {
            w = edge;
            bandGain = w;
        }
    }
    damping = q;

    lowGain = w;
    // Only the low-pass modes 0 to 2 scale the low integrator down once the damping exceeds 1.
    if (q > 1.0f) {
        if (mode == 0)
            lowGain = (2.1f - q * 1.1f) * w;
        else if (mode == 1 || mode == 2)
            lowGain = (1.5f - q * 0.5f) * w;
    }
    secondGain = w < 1.0f ? w : 1.0f;
    return 0.8f * q;
}

} // namespace Zel::Q2
