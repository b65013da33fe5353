#pragma once
#include "FilterFamilies.h"
#include "FrameInterpolation.h"
#include "ReadArgs.h"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The stereo one-segment read and the unfiltered stereo main output four
// frames at a time, two frames (L, R, L, R) to a vector. Every lane does the
// same rounded single-precision operations as the frame-by-frame forms, so
// the results are the same bit for bit. Audio thread.
namespace Pellory {

// Channel c of a stereo one-segment frame at t: s0 + x * (s1 - s0), the
// difference, then the product, then the sum (a constant window reads
// exactly). The other readers weigh x * s1 + y * s0; the two forms may
// differ in the last bit.
inline float interpolateDifference(const float* frames, const FrameTap& t, int c)
{
    const float s0 = frames[t.base + c];
    return s0 + t.x * (frames[t.base + 2 + c] - s0);
}

#if defined(__SSE2__)
constexpr bool kStereoFours = true;
#else
constexpr bool kStereoFours = false;
#endif

// The unfiltered stereo main output: its writers take four frames at a
// time, and its one-segment whole blocks read and write in one pass.
template <class Family, Route R, int N>
constexpr bool kStereoMainFours = kStereoFours && std::is_same_v<Family, F0> && R == Route::Main && N == 2;

// A whole fast stereo block of one segment into the unfiltered main output:
// the fast read of 32 frames and the Block32 writer in one pass, without the
// frame block between them; the same outputs, phase, ramps and frame count.
// Only with kStereoFours.
inline void readWriteSegmentStereoMain(const FixedPos& increment, SegmentReadArgs& args,
                                       const VoiceRenderContext& context, int32_t start);

#if defined(__SSE2__)

// Reads frames at phase, phase + step, ...: the fractions run in 32-bit
// lanes (the low words of phase + k * step), each frame's two neighbours
// are one load of four floats. `phase` is the phase of the next frame.
struct StereoFourReader {
    StereoFourReader(const float* frames, FixedPos start, FixedPos increment)
        : f(frames), phase(start), step(increment),
          fractionStep(_mm_set1_epi32(int32_t(fixedFraction(increment) * 4u))),
          fractions(_mm_add_epi32(_mm_set1_epi32(int32_t(fixedFraction(start))),
                                  _mm_setr_epi32(0, int32_t(fixedFraction(increment)),
                                                 int32_t(fixedFraction(increment) * 2u),
                                                 int32_t(fixedFraction(increment) * 3u))))
    {
    }

    // The next four frames as (frame 0, frame 1) and (frame 2, frame 3).
    void next(__m128& first, __m128& second)
    {
        const FixedPos p1 = phase + step, p2 = p1 + step, p3 = p2 + step;
        const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fractions, 1)), _mm_set1_ps(0x1p-31f));
        const __m128 a = frameAt(phase), b = frameAt(p1), c = frameAt(p2), d = frameAt(p3);
        const __m128 s0a = _mm_movelh_ps(a, b), s1a = _mm_movehl_ps(b, a);
        const __m128 s0b = _mm_movelh_ps(c, d), s1b = _mm_movehl_ps(d, c);
        first = _mm_add_ps(s0a, _mm_mul_ps(_mm_unpacklo_ps(x, x), _mm_sub_ps(s1a, s0a)));
        second = _mm_add_ps(s0b, _mm_mul_ps(_mm_unpackhi_ps(x, x), _mm_sub_ps(s1b, s0b)));
        fractions = _mm_add_epi32(fractions, fractionStep);
        phase = p3 + step;
    }

    // Frames whole and whole + 1; the fast read's indices lie inside the
    // window, so the index can be formed in 64 bits.
    __m128 frameAt(FixedPos at) const { return _mm_loadu_ps(f + int64_t(fixedWhole(at)) * 2); }

    const float* f;
    FixedPos phase;
    FixedPos step;
    __m128i fractionStep;
    __m128i fractions;
};

// The gain ramps as (left, right) pairs of two frames, each lane the same
// chain of single additions as the frame loop, and the voice level: adds
// (x * g) * level of four frames into the two output channels.
struct StereoMainRamp {
    StereoMainRamp(float gL, float gR, float stepL, float stepR, float level)
        : step(_mm_setr_ps(stepL, stepR, stepL, stepR)), l(_mm_set1_ps(level))
    {
        const __m128 first = _mm_setr_ps(gL, gR, 0.0f, 0.0f);
        g = _mm_movelh_ps(first, _mm_add_ps(first, step));
    }

    void write(__m128 first, __m128 second, float* out0, float* out1)
    {
        const __m128 g23 = _mm_add_ps(_mm_add_ps(g, step), step);
        const __m128 v01 = _mm_mul_ps(_mm_mul_ps(first, g), l);
        const __m128 v23 = _mm_mul_ps(_mm_mul_ps(second, g23), l);
        const __m128 left = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out0, _mm_add_ps(left, _mm_loadu_ps(out0)));
        _mm_storeu_ps(out1, _mm_add_ps(right, _mm_loadu_ps(out1)));
        g = _mm_add_ps(_mm_add_ps(g23, step), step);
    }

    float left() const { return _mm_cvtss_f32(g); }
    float right() const { return _mm_cvtss_f32(_mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1))); }

    __m128 step;
    __m128 l;
    __m128 g; // frames i, i + 1
};

inline void readWriteSegmentStereoMain(const FixedPos& increment, SegmentReadArgs& args,
                                       const VoiceRenderContext& context, int32_t start)
{
    SegmentReader& r = args.reader;
    VoiceOutputState& voice = *context.voice;
    StereoFourReader reader(r.buffer, r.phase, increment);
    StereoMainRamp ramp(voice._gainL, voice._gainR, voice._gainStepL, voice._gainStepR, voice._level);
    float* out0 = context.outputs[0] + start;
    float* out1 = context.outputs[1] + start;
    for (int32_t i = 0; i < kBlockFrames; i += 4) {
        __m128 first, second;
        reader.next(first, second);
        ramp.write(first, second, out0 + i, out1 + i);
    }
    r.phase = reader.phase;
    voice._gainL = ramp.left();
    voice._gainR = ramp.right();
    voice._frameCount = int32_t(uint32_t(voice._frameCount) + uint32_t(kBlockFrames));
}

#endif

} // namespace Pellory
