/*
 * Reads linearly interpolated sample frames for the render kernel. readFrames is one loop over up
 * to three stream readers for any read kind and channel count, and KindMix<K> chooses the readers
 * and how each output frame mixes them. FrameReader's checked entry point first cuts the count to
 * the readers' valid data, while fast does not; stereo segment reads take a hand-written path
 * instead. All readers share one increment, and the phases and fade positions are written back
 * once, after the last frame.
 */
#include "FrameReaders.h"
#include "FrameInterpolation.h"
#include "FrameReadersStereo.h"
#include "RenderInstances.h"

namespace Pellory {

namespace {

// Per kind: which readers it reads (in the order of the end test) and how
// one output frame mixes them. Positions live in the mix during a call and
// go back into the record at its end.
template <Kind K>
struct KindMix;

// One reader with plain interpolation, so there is nothing to advance or store.
template <>
struct KindMix<Kind::Segment> {
    static constexpr int kReaders = 1;
    static void readers(SegmentReadArgs& a, SegmentReader** r) { r[0] = &a.reader; }
    explicit KindMix(const SegmentReadArgs&) {}

    template <int N>
    void frame(float* o, const float* const* f, const FrameTap* t) const
    {
        for (int c = 0; c < N; ++c)
            o[c] = interpolate<N>(f[0], t[0], c);
    }
    void advance() {}
    void store(SegmentReadArgs&) const {}
};

template <>
struct KindMix<Kind::SegmentGain> {
    static constexpr int kReaders = 1;
    static void readers(SegmentGainReadArgs& a, SegmentReader** r) { r[0] = &a.reader; }
    explicit KindMix(const SegmentGainReadArgs& a) : gain(a.gain) {}

    template <int N>
    void frame(float* o, const float* const* f, const FrameTap* t) const
    {
        for (int c = 0; c < N; ++c)
            o[c] = interpolate<N>(f[0], t[0], c) * gain;
    }
    void advance() {}
    void store(SegmentGainReadArgs&) const {}

    float gain;
};

// Readers 0 outgoing, 1 incoming (, 2 third). The incoming frame is mixed
// first, the outgoing one added second, the third last.
struct CrossfadeWeights {
    float in;
    float out;
};

// Each linear ramp gets the same equal-power term a, taken at t: at t = 0 the weights are a (in)
// and 1 + a (out), at t = 1 they are 1 + a and a.
inline CrossfadeWeights crossfadeWeights(float t, float k)
{
    const float a = equalPowerTerm(t, k);
    return {t + a, (1.0f - t) + a};
}

// The incoming term is formed first and the outgoing one added to it; the order fixes the
// rounding, so swapping the two changes the output bits.
template <int N>
inline void mixTwo(float* o, const float* const* f, const FrameTap* t, float wIn, float wOut)
{
    for (int c = 0; c < N; ++c) {
        float acc = interpolate<N>(f[1], t[1], c) * wIn;
        acc = interpolate<N>(f[0], t[0], c) * wOut + acc;
        o[c] = acc;
    }
}

template <>
struct KindMix<Kind::LoopXFade> {
    static constexpr int kReaders = 2;
    static void readers(LoopXFadeReadArgs& a, SegmentReader** r)
    {
        r[0] = &a.outgoing;
        r[1] = &a.incoming;
    }
    explicit KindMix(const LoopXFadeReadArgs& a) : t(a.position), step(a.step), k(a.equalPower) {}

    template <int N>
    void frame(float* o, const float* const* f, const FrameTap* tap) const
    {
        const CrossfadeWeights w = crossfadeWeights(t, k);
        mixTwo<N>(o, f, tap, w.in, w.out);
    }
    void advance() { t = t + step; }
    void store(LoopXFadeReadArgs& a) const { a.position = t; }

    float t, step, k;
};

// Like the loop crossfade, but only the incoming weight is scaled by its gain: an incoming weight
// of 0.6 with gain 0.5 becomes 0.3.
template <>
struct KindMix<Kind::XFade> {
    static constexpr int kReaders = 2;
    static void readers(XFadeReadArgs& a, SegmentReader** r)
    {
        r[0] = &a.outgoing;
        r[1] = &a.incoming;
    }
    explicit KindMix(const XFadeReadArgs& a) : t(a.position), step(a.step), k(a.equalPower), gain(a.incomingGain) {}

    template <int N>
    void frame(float* o, const float* const* f, const FrameTap* tap) const
    {
        const CrossfadeWeights w = crossfadeWeights(t, k);
        mixTwo<N>(o, f, tap, w.in * gain, w.out);
    }
    void advance() { t = t + step; }
    void store(XFadeReadArgs& a) const { a.position = t; }

    float t, step, k, gain;
};

// Two fades at once: t drives the loop pair and u the third reader, each with its own step.
template <>
struct KindMix<Kind::XFade3> {
    static constexpr int kReaders = 3;
    static void readers(XFade3ReadArgs& a, SegmentReader** r)
    {
        r[0] = &a.outgoing;
        r[1] = &a.incoming;
        r[2] = &a.third;
    }
    explicit KindMix(const XFade3ReadArgs& a)
        : t(a.position), step(a.step), k(a.equalPower), thirdGain(a.thirdGain), u(a.thirdPosition),
          thirdStep(a.thirdStep)
    {
    }

    template <int N>
    void frame(float* o, const float* const* f, const FrameTap* tap) const
    {
        const CrossfadeWeights w = crossfadeWeights(t, k);
        // The loop pair shares 1 - u and the third reader gets u times its gain: at u = 0.25 the
        // pair's weights are scaled by 0.75 and the third's weight is 0.25 * thirdGain.
        const float fadeOut = 1.0f - u;
        const float wIn = w.in * fadeOut;
        const float wOut = w.out * fadeOut;
        const float wThird = u * thirdGain;
        for (int c = 0; c < N; ++c) {
            float acc = interpolate<N>(f[1], tap[1], c) * wIn;
            acc = interpolate<N>(f[0], tap[0], c) * wOut + acc;
            acc = interpolate<N>(f[2], tap[2], c) * wThird + acc;
            o[c] = acc;
        }
    }
    void advance()
    {
        t = t + step;
        u = u + thirdStep;
    }
    void store(XFade3ReadArgs& a) const
    {
        a.position = t;
        a.thirdPosition = u;
    }

    float t, step, k, thirdGain, u, thirdStep;
};

// Phases are held in locals during the call and stored back at its end, so
// a checked stop leaves them at the first frame not written. A checked read
// finds its stop first and then reads like a fast one.
template <Kind K, int N, bool Checked>
int32_t readFrames(FrameBlock<N>& out, const FixedPos& increment, int32_t count, ReadArgs<K>& args)
{
    // A count of zero or less leaves both the reader phases and the stored positions untouched.
    if (count <= 0)
        return 0;
    using Mix = KindMix<K>;
    constexpr int R = Mix::kReaders;
    SegmentReader* readers[R];
    Mix::readers(args, readers);
    const float* frames[R];
    FixedPos phase[R];
    int32_t validEnd[R];
    for (int r = 0; r < R; ++r) {
        frames[r] = readers[r]->buffer;
        phase[r] = readers[r]->phase;
        validEnd[r] = readers[r]->validEnd;
    }
    Mix mix(args);
    const FixedPos step = increment;
    // Each reader's end limit is applied to count in turn, so the read stops before any reader
    // passes its valid data; no frame is tested after that.
    if constexpr (Checked)
        for (int r = 0; r < R; ++r)
            count = framesBeforeEnd(phase[r], validEnd[r], step, count);
    int32_t i = 0;
    // Output is interleaved: frame i fills samples i * N to i * N + N - 1.
    for (; i < count; ++i) {
        FrameTap taps[R];
        for (int r = 0; r < R; ++r)
            taps[r] = frameTap<N>(phase[r]);
        mix.template frame<N>(out.samples + i * N, frames, taps);
        for (int r = 0; r < R; ++r)
            phase[r] += step;
        mix.advance();
    }
    for (int r = 0; r < R; ++r)
        readers[r]->phase = phase[r];
    mix.store(args);
    // The frames written, which for a checked read can be fewer than asked.
    return i;
}

} // namespace

template <Kind K, int N>
int32_t FrameReader<K, N>::fast(FrameBlock<N>& out, const FixedPos& increment, int32_t count, ReadArgs<K>& args)
{
    if constexpr (K == Kind::Segment && N == 2)
        return readSegment_Ch2_Fast(out, increment, count, args);
    else
        return readFrames<K, N, false>(out, increment, count, args);
}

template <Kind K, int N>
int32_t FrameReader<K, N>::checked(FrameBlock<N>& out, const FixedPos& increment, int32_t count, ReadArgs<K>& args)
{
    if constexpr (K == Kind::Segment && N == 2) {
        // readSegment_Ch2_Fast returns whatever count it is given, so a non-positive count is
        // stopped here; the generic loop has its own guard.
        if (count <= 0)
            return 0;
        const SegmentReader& r = args.reader;
        return readSegment_Ch2_Fast(out, increment, framesBeforeEnd(r.phase, r.validEnd, increment, count), args);
    } else {
        return readFrames<K, N, true>(out, increment, count, args);
    }
}

// Explicit instantiations of FrameReader for each reading kind at each channel count that the
// macros list.
#define PELLORY_INSTANTIATE_READER(K, N) template struct FrameReader<K, N>;
#define PELLORY_INSTANTIATE_READERS(N) PELLORY_READING_KINDS_FOR(PELLORY_INSTANTIATE_READER, N)
PELLORY_FOR_EACH_CHANNEL_COUNT(PELLORY_INSTANTIATE_READERS)

int32_t readSegment_Ch2_Fast(FrameBlock<2>& out, const FixedPos& increment, int32_t count, SegmentReadArgs& args)
{
    SegmentReader& r = args.reader;
    const float* f = r.buffer;
    const FixedPos step = increment;
    FixedPos p = r.phase;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four stereo frames per pass, written as two unaligned four-float stores. A count of 10 makes
    // two passes (8 frames), and the scalar loop does the last 2, starting from four.phase.
    if (count >= 4) {
        StereoFourReader four(f, p, step);
        for (; i + 4 <= count; i += 4) {
            __m128 first, second;
            four.next(first, second);
            _mm_storeu_ps(out.samples + i * 2, first);
            _mm_storeu_ps(out.samples + i * 2 + 4, second);
        }
        p = four.phase;
    }
#endif
    for (; i < count; ++i) {
        const FrameTap t = frameTap<2>(p);
        out.samples[i * 2] = interpolateDifference(f, t, 0);
        out.samples[i * 2 + 1] = interpolateDifference(f, t, 1);
        p += step;
    }
    // There is no end test here; checked cuts the count before calling.
    r.phase = p;
    return count;
}

// Non-template entry points, each one fixed instantiation of interpolateFrame for a given width
// and operation.
void interpolateFrame_Ch8_Set(const float* frames, FixedPos phase, float* out)
{
    interpolateFrame<8, FrameOp::Set>(frames, phase, out);
}

void interpolateFrame_Ch8_SetGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<8, FrameOp::SetGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch7_SetGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<7, FrameOp::SetGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch6_SetGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<6, FrameOp::SetGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch8_AddGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<8, FrameOp::AddGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch7_AddGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<7, FrameOp::AddGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch6_AddGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<6, FrameOp::AddGain>(frames, phase, out, gain);
}

void interpolateFrame_Ch5_AddGain(const float* frames, FixedPos phase, float* out, float gain)
{
    interpolateFrame<5, FrameOp::AddGain>(frames, phase, out, gain);
}

} // namespace Pellory
