#pragma once
#include "ReverbCurves.h"

#include <atomic>
#include <cmath>
#include <cstdint>

// What the stereo and the surround reverb modules share beside their
// networks: the parameter order, ramped gains, the width matrix, the balance
// of reflections against the tail, the fade-out cap and the room index.
namespace Zel::Q2 {

// The parameters of the stereo and the surround reverb, in table order.
struct RoomReverbParameters {
    enum Parameter : int32_t {
        PreDelay,
        ERGain,
        RoomSize,
        RTimeMain,
        RTimeHigh,
        RTFreqHigh,
        HighCut,
        Mix,
        InWidth,
        ERType,
        ERSpread,
        ReverbDelay,
        Density,
        Ambience,
        RTimeLow,
        RTFreqLow,
        OutWidth,
        kParameterCount,
    };
};

// A level that follows its target per sample. Target: parameter side;
// current and increment(): audio side.
struct RampedGain {
    std::atomic<float> target{0.0f};
    float current = 0.0f;
    // This block's per-sample increment; snaps to the target when tiny.
    float increment(float step)
    {
        const float goal = target.load(std::memory_order_relaxed);
        const float inc = (goal - current) * step;
        if (std::fabs(inc) < 1e-6f) {
            current = goal;
            return 0.0f;
        }
        return inc;
    }
    void snap() { current = target.load(std::memory_order_relaxed); }
};

// The width matrix of reverbWidth(v): set on the parameter side, read on
// the audio side.
struct WidthSetting {
    std::atomic<float> direct{1.0f};
    std::atomic<float> cross{0.0f};
    void set(float v)
    {
        const WidthCoefficients w = reverbWidth(v);
        direct.store(w.direct, std::memory_order_relaxed);
        cross.store(w.cross, std::memory_order_relaxed);
    }
    WidthCoefficients get() const
    {
        return {direct.load(std::memory_order_relaxed), cross.load(std::memory_order_relaxed)};
    }
};

// net[k] = e sums[k] + t net[k] over Channels channels with ramped e and t
// while the reflections are on; otherwise net[k] = t net[k] and e takes its
// target.
template <int32_t Channels>
void balanceReflections(float* const* net, const float* const* sums, bool tapsOn, RampedGain& early,
                        RampedGain& late, float step, int32_t count)
{
    const float incEarly = early.increment(step);
    const float incLate = late.increment(step);
    float e = early.current;
    float t = late.current;
    if (tapsOn) {
        for (int32_t i = 0; i < count; ++i) {
            e += incEarly;
            t += incLate;
            for (int32_t k = 0; k < Channels; ++k)
                net[k][i] = e * sums[k][i] + t * net[k][i];
        }
        early.current = e;
    } else {
        for (int32_t i = 0; i < count; ++i) {
            t += incLate;
            for (int32_t k = 0; k < Channels; ++k)
                net[k][i] *= t;
        }
        early.snap();
    }
    late.current = t;
}

// 'Q2zz', a patch fading the module out: the main decay is capped at 0.7,
// the band decays at 0.5; the stored values (values[]) stay.
template <class Tail, class Values>
void capDecaysForRemoval(Tail& tail, const Values& values)
{
    using P = RoomReverbParameters;
    if (values[P::RTimeMain] > 0.7f)
        tail.setMainDecay(0.7f);
    if (values[P::RTimeLow] > 0.5f)
        tail.setLowDecay(0.5f);
    if (values[P::RTimeHigh] > 0.5f)
        tail.setHighDecay(0.5f);
}

// round(15 v), the option index of "ER Type"; out-of-range results count
// as off in the network.
inline int32_t reverbRoomType(float v)
{
    const float r = 15.0f * v;
    return std::fabs(r) < 1000.0f ? int32_t(std::lround(r)) : 0;
}

} // namespace Zel::Q2
