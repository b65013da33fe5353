/*
 * Turns eight normalized rows into shelf, mid-band and output coefficients and runs them on a
 * stereo signal. setParameter recomputes only the group the changed row belongs to in `control`
 * and publishes a copy through `handover`. process takes the newest copy and ramps `current`
 * toward its targets per sample while any step is non-zero; otherwise it runs fixed coefficients,
 * dropping the mid band when its amount is negligible. prepare replays every row at the new rate
 * and snaps `current` to the result, so it has to run before the first block. buildCurve draws an
 * approximate dB response for an editor from the raw row values, separately from the audio
 * coefficients.
 */
#include "ThreeBandEQ.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* threeBandTable()
{
    using namespace ThreeBandParameters;
    namespace T = EqDynamicsTypes;
    // Every row defaults to 0.5, which gives flat bands and, through the output formula, a gain of
    // exactly 1.
    static const qxParameterDescriptor rows[Count] = {
        {LowGain, "LowGain", 0, 0.5f, "Low Gain", &T::bandGain15(), nullptr, 0},
        {LowFreq, "LowFreq", 0, 0.5f, "Low Freq", &T::threeBandLowFreq(), nullptr, 0},
        {MidGain, "MidGain", 0, 0.5f, "Mid Gain", &T::bandGain15(), nullptr, 0},
        {MidFreq, "MidFreq", 0, 0.5f, "Mid Freq", &T::threeBandMidFreq(), nullptr, 0},
        {MidQ, "MidQ", 0, 0.5f, "Mid Q", &T::threeBandQ(), nullptr, 0},
        {HighGain, "HighGain", 0, 0.5f, "High Gain", &T::bandGain15(), nullptr, 0},
        {HighFreq, "HighFreq", 0, 0.5f, "High Freq", &T::threeBandHighFreq(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
    };
    return rows;
}

} // namespace

ThreeBandEQ::ThreeBandEQ(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace ThreeBandParameters;
    bindParameterTable(threeBandTable(), Count, Count);
    // Qualified call, so the design, the handover and the smoothed values are filled before the
    // first block.
    ThreeBandEQ::prepare(info);
}

qxDSP* ThreeBandEQ::create(qxDSP* parent, qxStreamInfo* info) { return new ThreeBandEQ(parent, info); }

void ThreeBandEQ::setParameter(int32_t index, float x)
{
    using namespace ThreeBandParameters;
    // Out-of-range indices and values refused by acceptParameter leave both the stored value and
    // the design untouched.
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    float v[Count];
    // A snapshot of all rows is taken because each band's formula needs its sibling rows, not only
    // the one that changed.
    for (int32_t i = 0; i < Count; ++i)
        v[i] = values[i];
    const float dt = inverseSampleRate;
    float* t = control.targets;
    // Only the group of the changed row is recomputed; the other targets keep what control already
    // holds, which is why prepare replays every row.
    switch (index) {
    case LowGain:
    case LowFreq: {
        // Gain 0.5 gives b = 0 and LowAmount 0, which is flat. Gain 1 gives b = 0.8625 and
        // LowAmount (e^1.725 − 1)/2 ≈ 2.31, which run turns into a low-frequency gain of e^1.725 ≈
        // 5.6, about +15 dB. Frequency spans 20 Hz at 0 to about 1 kHz at 1. The coefficient is
        // divided by e^b, which lowers the corner for a boost and raises it for a cut.
        const float b = 1.725f * (v[LowGain] - 0.5f);
        const float f = 20.0f * std::exp(3.912023f * v[LowFreq]);
        t[LowCoefficient] = 13.0f * f * dt / std::exp(b);
        t[LowAmount] = (std::exp(2.0f * b) - 1.0f) * 0.5f;
        break;
    }
    case MidGain:
    case MidFreq:
    case MidQ: {
        // Amount is 0 at gain 0.5. A cut gets twice the damping of a boost at the same Q, and Q 1
        // gives the least damping. Frequency runs from 40 Hz to about 16 kHz. The coefficient c
        // solves c² + 2r·c = 2(1 − cos ω), with r taken from the damping.
        const float a = (std::exp(3.45f * (v[MidGain] - 0.5f)) - 1.0f) * 0.5f;
        const float damping = a >= 0.0f ? 1.75f - 1.7f * v[MidQ] : 3.5f - 3.4f * v[MidQ];
        const float f = 40.0f * std::exp(5.9914646f * v[MidFreq]);
        const float k = std::cos(6.2831855f * f * dt);
        const float r = (1.0f - k) * damping * 0.5f;
        t[MidAmount] = a;
        t[MidDamping] = damping;
        t[MidCoefficient] = std::sqrt(r * r + 2.0f * (1.0f - k)) - r;
        break;
    }
    case HighGain:
    case HighFreq: {
        // The high shelf spans 2 kHz to 20 kHz. f·dt is pre-warped by 3.14d − 2d², then scaled
        // toward e^b by the gain, and capped at 1 so the one-pole update in run stays a blend of
        // its state and its input.
        const float b = 1.725f * (v[HighGain] - 0.5f);
        const float f = 2000.0f * std::exp(2.302585f * v[HighFreq]);
        const float eb = std::exp(b);
        float d = f * dt;
        d = 3.14f * d - 2.0f * d * d;
        d = (0.7f * d * (1.0f - eb) + eb) * d;
        t[HighCoefficient] = std::min(d, 1.0f);
        t[HighAmount] = (std::exp(2.0f * b) - 1.0f) * 0.5f;
        break;
    }
    case Output:
        // Row values 0, 0.5 and 1 map to gains 0.1, 1 and 10, that is −20, 0 and +20 dB.
        t[OutputGain] = std::exp(4.6052f * v[Output] - 2.3026f);
        break;
    }
    // The whole design is copied, not only the changed group, so process receives every target
    // together.
    handover.write() = control;
    handover.publish();
}

bool ThreeBandEQ::prepare(qxStreamInfo* info)
{
    using namespace ThreeBandParameters;
    Q2Effect::prepare(info);
    // Replays every stored row so that all targets are recomputed for the new sample rate.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // Snaps the handover and current to the fresh design and empties the filter states, so
    // playback starts at the new coefficients with no ramp from stale values.
    handover.reset(control);
    std::copy(control.targets, control.targets + kValues, current);
    channels[0] = channels[1] = Channel{};
    changed = false;
    return true;
}

bool ThreeBandEQ::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Only the point count can be set: exactly one int32 from 1 to kMaxCurvePoints. Anything else
    // is refused and leaves pointCount unchanged.
    if (id != kPointCountProperty || !data || size != sizeof(int32_t))
        return false;
    int32_t n = 0;
    // memcpy reads the value without assuming that data is aligned.
    std::memcpy(&n, data, sizeof n);
    if (n < 1 || n > kMaxCurvePoints)
        return false;
    pointCount = n;
    return true;
}

void ThreeBandEQ::buildCurve()
{
    using namespace ThreeBandParameters;
    float v[Count];
    for (int32_t i = 0; i < Count; ++i)
        v[i] = values[i];
    // L is the last point index, and every position below is a fraction of L; with 512 points, L =
    // 511.
    const int32_t L = pointCount - 1;
    float* buf = curve;
    // Uses the same amount formula as MidAmount. A mid band within ±0.01 draws nothing, matching
    // process, which skips the band in that case.
    if (std::fabs((std::exp(3.45f * (v[MidGain] - 0.5f)) - 1.0f) * 0.5f) > 0.01f) {
        // The bell peaks at 30·gain − 15 dB (±15) at its centre. z = e^(6Q − 9) sets the width:
        // very wide at Q 0, and at Q 1 z ≈ 0.05, so the curve halves about 4.5 points from the
        // centre.
        const float z = std::exp(6.0f * v[MidQ] - 9.0f);
        const float centre = (0.867f * v[MidFreq] + 0.1f) * float(L);
        for (int32_t i = 0; i <= L; ++i) {
            const float d = float(i) - centre;
            buf[i] = (30.0f * v[MidGain] - 15.0f) / (z * d * d + 1.0f);
        }
    } else {
        std::fill(buf, buf + L + 1, 0.0f);
    }
    // The low shelf centre lies between 0.1 and 0.6663 of L, the high shelf centre between 0.5667
    // and 0.9 of L. Each centre gets half of its shelf's full ±15 dB, since gL and gH are ±7.5.
    const int32_t i0 = int32_t((0.5663f * v[LowFreq] + 0.1f) * float(L));
    const float gL = 15.0f * (v[LowGain] - 0.5f);
    const int32_t j0 = int32_t((0.3333f * v[HighFreq] + 0.5667f) * float(L));
    const float gH = 15.0f * (v[HighGain] - 0.5f);
    buf[i0] += gL;
    buf[j0] += gH;
    // Spreads each shelf over the points closer than L/3 to its centre. h = (1 − 3k/L)² falls from
    // about 1 to 0, so the inner side fades from gL to 0 while the outer side rises toward 2·gL.
    // With L = 511, k runs to 170.
    int32_t k = 1;
    for (;; ++k) {
        const float w = 1.0f - 3.0f * float(k) / float(L);
        if (!(w > 0.0f))
            break;
        const float h = w * w;
        if (i0 + k <= L)
            buf[i0 + k] += h * gL;
        if (i0 - k >= 0)
            buf[i0 - k] += (2.0f - h) * gL;
        if (j0 - k >= 0)
            buf[j0 - k] += h * gH;
        if (j0 + k <= L)
            buf[j0 + k] += (2.0f - h) * gH;
    }
    // K is the last step drawn; every point beyond it on a shelf's outer side gets the full 2·gL
    // or 2·gH plateau.
    const int32_t K = k - 1;
    for (int32_t m = 0; m < i0 - K; ++m)
        buf[m] += 2.0f * gL;
    for (int32_t m = std::max(j0 + K + 1, 0); m <= L; ++m)
        buf[m] += 2.0f * gH;
    const float l = float(L);
    // Handle positions depend only on L, not on the row values.
    const int32_t h[6] = {0, int32_t(0.5663f * l + 0.5f), int32_t(0.1f * l + 0.5f), int32_t(0.9677f * l + 0.5f),
                          int32_t(0.6667f * l + 0.5f), L};
    std::copy(h, h + 6, handles);
}

void* ThreeBandEQ::getProperty(uint32_t id, int32_t* size)
{
    // A null size pointer is redirected to a local, so the size writes below stay valid.
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    switch (id) {
    case kPointCountProperty:
        *size = int32_t(sizeof pointCount);
        return &pointCount;
    case kCurveProperty:
        // The curve and the handles are rebuilt from the current rows on every request.
        buildCurve();
        *size = 4 * (pointCount - 1);
        return curve;
    case kHandleProperty:
        buildCurve();
        *size = int32_t(sizeof handles);
        return handles;
    default:
        return nullptr;
    }
}

// With Mid, a state-variable band fed by (x + previous x)·MidAmount is added to the input. The
// shelves then work on w = y + previous y. At DC w ≈ 2y, so low settles at 2y·LowAmount and the
// output is y·e^(2b). At Nyquist w = 0, so high decays to 0 and the output is y·(1 + 2·HighAmount)
// = y·e^(2b). With Ramp, every value steps once per sample from start.
template <bool Ramp, bool Mid>
void ThreeBandEQ::run(const float* in, float* out, Channel& c, int32_t frames, const float* start, const float* step)
{
    float v[kValues];
    std::copy(start, start + kValues, v);
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        float y = x;
        if constexpr (Mid) {
            const float fc = v[MidCoefficient];
            float damping = v[MidDamping];
            if constexpr (Ramp) {
                // While ramping, damping is capped by a bound taken from the coefficient. At fc 0
                // the bound is about 8.9 and never binds, since damping is at most 3.5; at fc 1.5
                // it is about 0.52.
                float E = 1.98f - fc;
                E = E + E * E * E * (0.15f * E * E + 0.3f);
                damping = std::min(E, damping);
            }
            c.s1 = c.s1 + fc * ((((x + c.p) * v[MidAmount] + 1e-8f) - c.s1) * damping - c.s2);
            y = x + c.s1;
            c.s2 = c.s2 + fc * c.s1;
            c.p = x;
        }
        const float w = y + c.u;
        c.low = c.low + v[LowCoefficient] * (w * v[LowAmount] - c.low);
        c.high = c.high + v[HighCoefficient] * (w - c.high);
        c.u = y;
        out[i] = (y + c.low + v[HighAmount] * (2.0f * y - c.high)) * v[OutputGain];
        if constexpr (Ramp)
            for (int32_t k = 0; k < kValues; ++k)
                v[k] += step[k];
    }
}

int64_t ThreeBandEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    // A newly taken design starts a new ramp even if the previous ramp has not finished.
    if (handover.take())
        changed = true;
    // When runTail returns false and nothing is pending, the block returns at once. A pending
    // change clears the silent-output flag and the block is processed anyway.
    if (!runTail(flags, frames)) {
        if (!changed)
            return 0;
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    const Design& d = handover.read();
    if (changed) {
        changed = false;
        // changed stays true while any step is non-zero, so the ramp carries on into later blocks
        // until rampStep returns 0 for every value.
        float step[kValues];
        for (int32_t k = 0; k < kValues; ++k) {
            step[k] = rampStep(current[k], d.targets[k], smoothingStep);
            changed = changed || step[k] != 0.0f;
        }
        for (int32_t c = 0; c < 2; ++c)
            run<true, true>(inputs[c] + offset, outputs[c] + offset, channels[c], frames, current, step);
        // Advances current by repeated addition, the same float sequence run used per sample, so
        // the next block starts exactly where this one ended; adding frames·step at once could
        // round differently.
        for (int32_t k = 0; k < kValues; ++k)
            for (int32_t i = 0; i < frames; ++i)
                current[k] += step[k];
    } else if (std::fabs(d.targets[MidAmount]) > 0.01f) {
        for (int32_t c = 0; c < 2; ++c)
            run<false, true>(inputs[c] + offset, outputs[c] + offset, channels[c], frames, current, nullptr);
    } else {
        for (int32_t c = 0; c < 2; ++c) {
            run<false, false>(inputs[c] + offset, outputs[c] + offset, channels[c], frames, current, nullptr);
            // The mid state is cleared while the band is skipped, so the band restarts from zero
            // when it returns.
            channels[c].s1 = channels[c].s2 = channels[c].p = 0.0f;
        }
    }
    // Tiny shelf states are flushed to zero after every block.
    for (Channel& c : channels) {
        if (std::fabs(c.low) < 1e-8f)
            c.low = 0.0f;
        if (std::fabs(c.high) < 1e-8f)
            c.high = 0.0f;
    }
    return 0;
}

} // namespace Zel::Q2
