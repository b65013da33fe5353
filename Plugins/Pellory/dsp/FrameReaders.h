#pragma once
#include "ReadArgs.h"

// Frame readers: up to 32 frames of one playback kind into a FrameBlock,
// every reader of the kind advanced by the increment after each frame.
// Fast reads exactly `count` frames without an end test (the caller has
// checked the readers' availability); Checked stops before the first frame
// at which any reader's whole index is at or beyond its validEnd, leaving
// phases and positions at that frame. Both return the frames written (0 for
// a count of 0 or less). Audio thread; nothing allocates.
namespace Pellory {

template <Kind K, int N>
struct FrameReader {
    static int32_t fast(FrameBlock<N>& out, const FixedPos& increment, int32_t count, ReadArgs<K>& args);
    static int32_t checked(FrameBlock<N>& out, const FixedPos& increment, int32_t count, ReadArgs<K>& args);
};

// The stereo one-segment reader without end test. It blends each frame as
// s0 + x * (s1 - s0) (a constant window reads exactly), where every other
// channel count and kind weighs x * s1 + y * s0; the checked stereo
// one-segment read is this reader up to its end, so a stereo frame reads the
// same whichever of the two takes it. Returns the count as passed, also when
// it is 0 or less (then nothing is read).
int32_t readSegment_Ch2_Fast(FrameBlock<2>& out, const FixedPos& increment, int32_t count, SegmentReadArgs& args);

// One frame interpolated at `phase` (a copy; the caller advances the reader).
void interpolateFrame_Ch8_Set(const float* frames, FixedPos phase, float* out);
void interpolateFrame_Ch8_SetGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch7_SetGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch6_SetGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch8_AddGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch7_AddGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch6_AddGain(const float* frames, FixedPos phase, float* out, float gain);
void interpolateFrame_Ch5_AddGain(const float* frames, FixedPos phase, float* out, float gain);

// Of up to `count` frames from `phase`, how many lie before the first whole
// index at or beyond `validEnd`: the frames a per-frame end test lets
// through, found at once. Within the bounds the whole-part clamp of the
// increment keeps, the phase cannot wrap before it passes the end; outside
// them the phases are stepped one by one.
inline int32_t framesBeforeEnd(FixedPos phase, int32_t validEnd, FixedPos step, int32_t count)
{
    if (fixedWhole(phase) >= validEnd)
        return 0;
    if (step == 0)
        return count;
    if (step < (FixedPos(1) << 58) && validEnd <= (1 << 30)) {
        // Mostly every frame passes: the last one's whole index tells.
        if (fixedWhole(phase + FixedPos(count - 1) * step) < validEnd)
            return count;
        const FixedPos distance = fixedFromParts(validEnd, 0) - phase;
        const FixedPos frames = (distance - 1) / step + 1;
        return frames < FixedPos(count) ? int32_t(frames) : count;
    }
    int32_t i = 0;
    for (; i < count && fixedWhole(phase) < validEnd; ++i)
        phase += step;
    return i;
}

// The equal-power bulge of the crossfades at position t: (t - t * t) * k in
// single precision, widened, times the double 0.828427, rounded.
inline float equalPowerTerm(float t, float k)
{
    const float q = t * t;
    const float d = (t - q) * k;
    return float(double(d) * 0.828427);
}

} // namespace Pellory
