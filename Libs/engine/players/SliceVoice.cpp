/*
 * Renders frames from interleaved float, 16-bit or packed 24-bit data through up to four read
 * heads, cross-fading an outgoing pair into an incoming one. render picks the data kind,
 * renderSource the channel count and renderWith the plain or fade loop, all as template arguments,
 * so the per-frame loops never branch on format. Heads moves each head by half the rate twice per
 * frame and sums two linear interpolations. A head that reaches its pair's boundary calls
 * wrapHead, which moves it back by the loop or ends the reader. When phase reaches 0.5,
 * finishCrossfade makes pair B the outgoing pair and render returns early, so the owner must set
 * up a new B pair before the next call.
 */
#include "SliceVoice.h"

#include <bit>
#include <cstring>

namespace Zel::Q2 {

namespace {

struct FloatSource {
    const float* d;
    float operator()(int32_t i) const { return d[i]; }
};

struct ShortSource {
    const int16_t* d;
    float operator()(int32_t i) const { return float(d[i]); }
};

// Packed three-byte integers in host order, in 16-bit units.
struct PackedSource {
    const uint8_t* d;
    float operator()(int32_t i) const
    {
        // Each sample index covers three bytes.
        const uint8_t* p = d + 3 * size_t(i);
        uint32_t v;
        if constexpr (std::endian::native == std::endian::little)
            v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        else
            v = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
        // Shifting left by 8 and then arithmetically right by 8 sign-extends the 24-bit value.
        // Dividing by 256 puts it in 16-bit units, so the 16-bit scale also fits this data: bytes
        // holding all ones give -1, then -1/256.
        return float(int32_t(v << 8) >> 8) * (1.0f / 256.0f);
    }
};

// One call's reading state: the half-rate advance and the two boundaries.
template <class Source, int C>
struct Heads {
    SliceVoice& v;
    Source src;
    // Half of the rate r, because each output frame advances a head twice.
    float h;
    int32_t bA, bB;

    // Moves a head by h; false when it arrived at its boundary without a loop.
    bool advance(int which, int32_t& pos, float& frac, int32_t step, int32_t b)
    {
        frac += h;
        // A loop rather than one test, since h above 1 (r above 2) can cross several samples in
        // one advance. For example, frac 0.3 plus h 1.5 gives 1.8, one step, then frac 0.8. Each
        // crossing checks the boundary.
        while (frac >= 1.0f) {
            pos += step;
            frac -= 1.0f;
            if ((step > 0 ? pos >= b : pos <= b) && !v.wrapHead(which))
                return false;
        }
        return true;
    }

    void sample(int32_t pos, float frac, int32_t step, float* out) const
    {
        for (int c = 0; c < C; ++c) {
            const float a = src(pos + c);
            // Interpolates towards the next sample in the direction of travel. With a backward
            // step this reads pos - channels, which the boundary keeps inside the data.
            out[c] += a + (src(pos + step + c) - a) * frac;
        }
    }

    // The head's value (two sub-reads summed) into out; false when it ended.
    bool read(int which, int32_t& pos, float& frac, int32_t step, int32_t b, float* out)
    {
        // Cleared because sample adds into out.
        for (int c = 0; c < C; ++c)
            out[c] = 0.0f;
        if (!advance(which, pos, frac, step, b))
            return false;
        // The two sub-reads are summed, so the result is about twice one sample; scale or the
        // curve coefficients halve it.
        sample(pos, frac, step, out);
        if (!advance(which, pos, frac, step, b))
            return false;
        sample(pos, frac, step, out);
        return true;
    }

    bool readA1(float* o) { return read(1, v.posA1, v.fracA1, v.stepA, bA, o); }
    bool readA2(float* o) { return read(3, v.posA2, v.fracA2, v.stepA, bA, o); }
    bool readB1(float* o) { return read(2, v.posB1, v.fracB1, v.stepB, bB, o); }
    bool readB2(float* o) { return read(4, v.posB2, v.fracB2, v.stepB, bB, o); }
};

template <class Source, int C>
int32_t renderPlain(Heads<Source, C>& heads, float* left, float* right, int32_t n)
{
    SliceVoice& v = heads.v;
    float a[C];
    for (int32_t i = 0; i < n; ++i) {
        // Returning i reports how many frames were written; wrapHead has already set ended.
        if (!heads.readA1(a))
            return i;
        const float g = v.scale * v.gainA1;
        left[i] = g * a[0];
        if constexpr (C == 2)
            right[i] = g * a[1];
    }
    return n;
}

template <class Source, int C, bool Second>
int32_t renderFade(Heads<Source, C>& heads, float* left, float* right, int32_t n, float e)
{
    SliceVoice& v = heads.v;
    float a1[C], a2[C], b1[C], b2[C];
    for (int32_t i = 0; i < n; ++i) {
        // Phase moves by e before reading. When it reaches 0.5, frame i is not written and is
        // excluded from the returned count.
        v.phase += e;
        if (v.phase >= 0.5f) {
            // Subtracting 1 + e turns, for example, 0.52 with e 0.02 into -0.5.
            v.finishCrossfade(e);
            return i;
        }
        // The weights mirror each other: incomingWeight(x) equals outgoingWeight(-x).
        const float f = v.outgoingWeight(v.phase);
        const float g = v.incomingWeight(v.phase);
        if (!heads.readA1(a1))
            return i;
        // In the single-head variant the A2 and B2 heads are not advanced at all.
        if constexpr (Second)
            if (!heads.readA2(a2))
                return i;
        if (!heads.readB1(b1))
            return i;
        if constexpr (Second)
            if (!heads.readB2(b2))
                return i;
        float out[C];
        for (int c = 0; c < C; ++c) {
            float outgoing = v.gainA1 * a1[c];
            float incoming = v.gainB1 * b1[c];
            if constexpr (Second) {
                outgoing += v.gainA2 * a2[c];
                incoming += v.gainB2 * b2[c];
            }
            // No scale factor appears here because setCurve folds z into the weights.
            out[c] = f * outgoing + g * incoming;
        }
        left[i] = out[0];
        if constexpr (C == 2)
            right[i] = out[1];
    }
    return n;
}

template <class Source, int C>
int32_t renderWith(SliceVoice& v, Source src, float* left, float* right, int32_t n, float r, float e)
{
    Heads<Source, C> heads{v, src, r * 0.5f, v.boundary(v.stepA), v.boundary(v.stepB)};
    // A zero fadeRate plays A1 alone and leaves phase and the other heads untouched.
    if (v.fadeRate == 0.0f)
        return renderPlain(heads, left, right, n);
    if (v.gainA2 != 0.0f || v.gainB2 != 0.0f)
        return renderFade<Source, C, true>(heads, left, right, n, e);
    return renderFade<Source, C, false>(heads, left, right, n, e);
}

template <class Source>
int32_t renderSource(SliceVoice& v, Source src, float* left, float* right, int32_t n, float r, float e)
{
    // Any channel count other than 2 is read as mono.
    return v.channels == 2 ? renderWith<Source, 2>(v, src, left, right, n, r, e)
                           : renderWith<Source, 1>(v, src, left, right, n, r, e);
}

} // namespace

void SliceVoice::setData(const void* data, int bits)
{
    // Exactly one pointer is set; any bits value other than 32 or 24 is read as 16-bit.
    floatData = bits == 32 ? static_cast<const float*>(data) : nullptr;
    packedData = bits == 24 ? static_cast<const uint8_t*>(data) : nullptr;
    shortData = bits != 32 && bits != 24 ? static_cast<const int16_t*>(data) : nullptr;
    scale = scaleFor(bits);
}

void SliceVoice::setCurve(float c, float z)
{
    // With c = 0 and z = 1 the coefficients are 0.5, 1.5, 0 and -2. The outgoing weight is then 1
    // at phase -0.5, 0.5 at phase 0 and 0 at phase 0.5. With c = 1 both weights at phase 0 are
    // 0.7071, and the end weights are still 1 and 0.
    curve0 = (0.5f + 0.2071f * c) * z;
    curve1 = (1.5f - 0.5f * c) * z;
    curve2 = -0.8284f * c * z;
    curve3 = (2.0f * c - 2.0f) * z;
}

int32_t SliceVoice::render(float* left, float* right, int32_t n, float r)
{
    const int32_t bA = boundary(stepA);
    const int32_t bB = boundary(stepB);
    // This test runs before the ended test. Fewer than 2 frames leaves nothing to interpolate.
    // checkRange validates heads after a crossfade.
    if (endFrame < 2 || (checkRange && isOutOfRange(bA, bB)) || (!floatData && !shortData && !packedData)) {
        ended = true;
        return 0;
    }
    if (ended || n <= 0)
        return 0;
    // e is the phase advance per output frame.
    const float e = fadeRate * r;
    // Keeps phase from lying more than one frame's advance below the start of a fade.
    if (phase < -0.5f - e)
        phase = -0.5f - e;
    if (floatData)
        return renderSource(*this, FloatSource{floatData}, left, right, n, r, e);
    if (shortData)
        return renderSource(*this, ShortSource{shortData}, left, right, n, r, e);
    return renderSource(*this, PackedSource{packedData}, left, right, n, r, e);
}

bool SliceVoice::wrapHead(int which)
{
    if (loopLength <= 0) {
        ended = true;
        return false;
    }
    // Any which value outside 1 to 3 selects B2.
    int32_t* pos = which == 1 ? &posA1 : which == 2 ? &posB1 : which == 3 ? &posA2 : &posB2;
    const int32_t step = which == 1 || which == 3 ? stepA : stepB;
    // Steps back one loop length against the direction of travel. The 64-bit math avoids overflow
    // before clamping to the data. For example, stereo forwards at pos 2000 with loop 500 gives
    // 1000.
    int64_t moved = int64_t(*pos) - int64_t(loopLength) * step;
    const int64_t last = int64_t(endFrame - 1) * channels;
    moved = moved < 0 ? 0 : (moved > last ? last : moved);
    *pos = int32_t(moved);
    return true;
}

bool SliceVoice::isOutOfRange(int32_t boundaryA, int32_t boundaryB) const
{
    // Indices outside the data count as out of range in either direction.
    const int32_t last = (endFrame - 1) * channels;
    const auto out = [last](int32_t pos, int32_t step, int32_t b) {
        return pos < 0 || pos > last || (step > 0 ? pos >= b : pos <= b);
    };
    return out(posA1, stepA, boundaryA) || out(posA2, stepA, boundaryA) || out(posB1, stepB, boundaryB) ||
           out(posB2, stepB, boundaryB);
}

void SliceVoice::finishCrossfade(float e)
{
    // The B fields keep their values; only A takes them over.
    posA1 = posB1;
    posA2 = posB2;
    fracA1 = fracB1;
    fracA2 = fracB2;
    gainA1 = gainB1;
    gainA2 = gainB2;
    stepA = stepB;
    phase -= 1.0f + e;
    // Makes the next render verify every head before reading.
    checkRange = true;
}

} // namespace Zel::Q2
