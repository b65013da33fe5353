/*
 * A stereo spring reverb. Both inputs are summed into one backward-running delay line that holds
 * the pre-delay taps and, further along, four allpass sections. The taps are decimated, convolved
 * at a reduced rate with a stored spring response, interpolated back, tilted by the low cut and
 * diffused by the allpasses. The result feeds four feedback lines whose short taps give the left
 * and right wet signals. setParameter sets atomic targets that process ramps per frame, and a
 * pre-delay change fades the wet signal out and applies the new delay only once it is nearly
 * silent.
 */
#include "SpringReverb.h"

#include "EffectTail.h"
#include "SpringResponses.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace SpringReverbTypes {
// "RevTime": 1 to 10 s
ZEL_SHARED_TYPE(qxParameterTypeExp, revTime, 1.0f, 10.0f, "s", "%.1f")
} // namespace SpringReverbTypes

namespace {

constexpr float kSpringTiny = 1e-8f;

const qxParameterDescriptor* buildSpringTable()
{
    static const qxParameterDescriptor table[SpringReverb::kParameterCount] = {
        {0, "PreDelay", 0, 0.1f, "Pre Delay", &ModuleTypes::stereoReverbPreDelay(), nullptr, 0},
        {1, "RevTime", 0, 0.6f, "Time", &SpringReverbTypes::revTime(), nullptr, 0},
        {2, "LowCut", 0, 0.5f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {3, "Diffusion", 0, 1.0f, "Diffusion", &EffectTypes::percent(), nullptr, 0},
        {4, "Width", 0, 0.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {5, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Builds the table during static initialization rather than on first use.
[[maybe_unused]] const qxParameterDescriptor* const springTableAtLoad = buildSpringTable();

// p moved down by one frame on a line of `positions` places.
inline void down(int32_t& p, int32_t last)
{
    if (--p < 0)
        p = last;
}

} // namespace

const qxParameterDescriptor* SpringReverb::parameterTable() { return buildSpringTable(); }

qxDSP* SpringReverb::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new SpringReverb(parent, streamInfo); }

SpringReverb::SpringReverb(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    // Each instance owns its rows: 'PTCC' changes a default of this one only.
    std::memcpy(descriptors, parameterTable(), sizeof descriptors);
    bindParameterTable(descriptors, kParameterCount, kParameterCount);
    // stored mirrors each value in an atomic, and applyDiffusion and applyMix read their partner
    // parameters from it.
    for (int32_t i = 0; i < kParameterCount; ++i)
        stored[i].store(values[i], std::memory_order_relaxed);
}

SpringReverb::~SpringReverb() = default;

bool SpringReverb::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    inputWrite = 0;
    // The input line spans 0.65 s plus one place, and the tail length is set to the same span.
    inputLength = int32_t(0.65f * sampleRate);
    input.resize(inputLength + 1, 0);
    std::memset(input.data, 0, sizeof(float) * size_t(input.size()));
    tailLength = inputLength;
    networkWrite = 0;
    networkLength = int32_t(0.2f * sampleRate);
    for (AudioBuffer& line : lines) {
        line.resize(networkLength + 1, 0);
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    }
    tiltState = 0.0f;
    std::fill(std::begin(states), std::end(states), 0.0f);
    // Lines C and D are damped by a one-pole at 2500 Hz.
    damping = onePoleCoefficient(2500.0f / sampleRate);
    for (WarpedHalfbandFilter* filter : {&interpolation, &decimation}) {
        filter->init();
        filter->setCutoff(11000.0f / sampleRate);
    }
    held = 0.0f;
    std::fill(std::begin(history), std::end(history), 0.0f);
    // countdown 1 makes the first frame run the convolution.
    countdown = 1;
    historyIndex = 1;
    float reduced = sampleRate;
    factor = 3;
    // Halves the reduced rate until it is 64 kHz or less, doubling factor from 3. 48 kHz keeps
    // factor 3 and the long 266-tap table at 16 kHz; 44.1 kHz gets the short table at 14.7 kHz; 96
    // kHz gets factor 6 and the long table.
    while (reduced > 64000.0f) {
        reduced *= 0.5f;
        factor *= 2;
    }
    const bool longTable = reduced > 46000.0f;
    response = longTable ? kSpringLongResponse : kSpringShortResponse;
    responseTaps = longTable ? 266 : 244;
    // Applies each parameter with changed false, so no hold is requested, then snaps every
    // smoother to its target.
    for (int32_t i = 0; i < totalCount; ++i)
        apply(i, values[i], false);
    for (Smoothed* v : {&wet, &dry, &width, &decay, &k1, &k2, &tiltCoefficient, &tiltAmount})
        v->snap();
    holdRequest.store(0, std::memory_order_relaxed);
    pending = false;
    hold = 0;
    // The plain pre-delay times 0.001 times the rate gives the delay in samples.
    preDelay = int32_t(table[PreDelay].type->getPlainValue(values[PreDelay]) * 0.001f * sampleRate);
    networkLengthF = float(networkLength);
    return true;
}

void SpringReverb::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN are ignored, and values are clamped to 0..1. changed, a move of
    // more than 0.001, matters only to PreDelay.
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    const float old = values[index];
    qxDSP::setParameter(index, zel::clamp01(value));
    const float x = values[index];
    apply(index, x, std::fabs(x - old) > 0.001f);
}

void SpringReverb::apply(int32_t index, float x, bool changed)
{
    stored[index].store(x, std::memory_order_relaxed);
    switch (index) {
    case PreDelay:
        // Asks process for a 0.1 s wet hold; the release store pairs with the acquire exchange in
        // process.
        if (changed)
            holdRequest.store(int32_t(0.1f * sampleRate), std::memory_order_release);
        break;
    case RevTime:
        // Decay runs from 0.5 to 0.9, and the reverb time also sets k2.
        decay.target.store(0.5f + 0.4f * x, std::memory_order_relaxed);
        applyDiffusion();
        break;
    case LowCut: {
        // The corner runs from 100 to 1100 Hz, and tiltAmount from 3 at 0 to −1 at 1. process adds
        // ts·tiltAmount to z, with ts the low-passed z, so −1 leaves z − ts, a high-pass. At x =
        // 0.5 the amount is 0 with a 350 Hz corner, leaving z unchanged.
        const float f = (100.0f + 1000.0f * x * x) / sampleRate;
        tiltCoefficient.target.store(onePoleCoefficient(f), std::memory_order_relaxed);
        tiltAmount.target.store(4.0f * (1.0f - x) * (1.0f - x) - 1.0f, std::memory_order_relaxed);
        break;
    }
    case Diffusion: applyDiffusion(); break;
    case Width:
        // At 0%, width 0.5 makes left and right both q + (eA + eB)/2, a mono wet signal; at 100%,
        // width 0 keeps eA and eB apart.
        width.target.store(0.5f - 0.5f * x, std::memory_order_relaxed);
        applyMix();
        break;
    case Mix: applyMix(); break;
    default: break;
    }
}

void SpringReverb::applyDiffusion()
{
    // With full diffusion and a normalized time of 0.6, k1 is 0.5 and k2 is (0.09 + 0.25)·2 =
    // 0.68.
    const float x = stored[Diffusion].load(std::memory_order_relaxed);
    const float time = stored[RevTime].load(std::memory_order_relaxed);
    k1.target.store(0.5f * x, std::memory_order_relaxed);
    k2.target.store((0.15f * time + 0.25f) * (x + 1.0f), std::memory_order_relaxed);
}

void SpringReverb::applyMix()
{
    const float x = stored[Mix].load(std::memory_order_relaxed);
    const float w = stored[Width].load(std::memory_order_relaxed);
    dry.target.store(1.0f - x * x, std::memory_order_relaxed);
    // Both wet branches give 0.25 at x = 0.5, so the curve is continuous. At the default of 0.5
    // with width 0, dry is 0.75 and wet is 0.1.
    wet.target.store((0.4f - 0.07f * w) * (x > 0.5f ? 0.5f * x : x * x), std::memory_order_relaxed);
}

bool SpringReverb::setProperty(uint32_t id, const void*, uint32_t)
{
    // Sets Mix's default and value to 1, with the gains applyMix gives at mix 1: dry 0 and wet
    // half of 0.4 − 0.07·width.
    if (id != zel::fourCC("PTCC"))
        return false;
    descriptors[Mix].defaultValue = 1.0f;
    if (totalCount > Mix) {
        qxDSP::setParameter(Mix, 1.0f);
        stored[Mix].store(1.0f, std::memory_order_relaxed);
    }
    dry.target.store(0.0f, std::memory_order_relaxed);
    wet.target.store(0.2f - 0.035f * stored[Width].load(std::memory_order_relaxed), std::memory_order_relaxed);
    return true;
}

int64_t SpringReverb::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!outputs || !outputs[0] || !outputs[1] || count <= 0 || offset < 0 || !input.data)
        return 0;
    // Without both input channels, the block reads the outputs in place.
    float** in = inputs && inputs[0] && inputs[1] ? inputs : outputs;
    uint32_t noFlags = 0;
    uint32_t& state = flags ? *flags : noFlags;

    // A pending hold ramps the wet gain to 0, and the new pre-delay is taken only once wet is
    // below 1e-4. hold counts down by whole blocks, so wet stays down at least that long.
    if (const int32_t asked = holdRequest.exchange(0, std::memory_order_acquire); asked > 0) {
        pending = true;
        hold = asked;
    }
    if (!runTail(&state, count)) {
        if (!pending)
            return 0;
        state &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    if (pending && wet.current < 1e-4f) {
        preDelay = int32_t(table[PreDelay].type->getPlainValue(stored[PreDelay].load(std::memory_order_relaxed)) *
                           0.001f * sampleRate);
        pending = false;
    }
    if (hold > 0)
        hold -= count;

    // Read positions for the block; every line runs backwards.
    const int32_t inPlaces = inputLength + 1;
    const int32_t netPlaces = networkLength + 1;
    auto onInput = [inPlaces](int32_t p) { return p >= inPlaces ? p - inPlaces : p; };
    auto onNetwork = [netPlaces](int32_t p) { return p >= netPlaces ? p - netPlaces : p; };
    const float L = networkLengthF;
    const int32_t w0 = inputWrite;
    int32_t t1 = onInput(w0 + preDelay);
    int32_t t2 = onInput(t1 + int32_t(0.038f * sampleRate));
    int32_t o = onInput(w0 + int32_t(0.29f * sampleRate));
    int32_t i1 = onInput(o + int32_t(0.275f * L));
    int32_t u = onInput(i1 + int32_t(0.275f * 0.72f * L));
    int32_t j = onInput(u + int32_t(0.275f * 0.72f * 0.72f * L));
    int32_t v = onInput(j + int32_t(0.275f * 0.72f * 0.72f * 0.72f * L));
    const int32_t g0 = networkWrite;
    int32_t ta = onNetwork(g0 + int32_t(L));
    int32_t tb = onNetwork(g0 + int32_t(0.72f * L));
    int32_t tc = onNetwork(g0 + int32_t(0.72f * 0.72f * L));
    int32_t td = onNetwork(g0 + int32_t(0.72f * 0.72f * 0.72f * L));
    int32_t te = onNetwork(g0 + int32_t(0.72f * 0.72f * 0.72f * 0.05f * L));

    const float s = smoothingStep;
    k1.begin(s);
    k2.begin(s);
    decay.begin(s);
    tiltCoefficient.begin(s);
    tiltAmount.begin(s);
    width.begin(s);
    dry.begin(s);
    // Wet heads for 0 while a pre-delay change is pending or held.
    wet.step = smoothIncrement(wet.current, pending || hold > 0 ? 0.0f : wet.target.load(std::memory_order_relaxed), s);

    float* line = input.data;
    float* lineA = lines[0].data;
    float* lineB = lines[1].data;
    float* lineC = lines[2].data;
    float* lineD = lines[3].data;
    const float* left = in[0] + offset;
    const float* right = in[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    int32_t w = w0, g = g0;
    float ts = tiltState;
    float nA = states[0], nB = states[1], nC = states[2], nD = states[3];
    const int32_t inLast = inputLength, netLast = networkLength;

    for (int32_t f = 0; f < count; ++f) {
        const float inL = left[f];
        const float inR = right[f];
        line[w] = inL + inR + kSpringTiny;
        down(w, inLast);

        // The decimator filters the two taps every frame, but only every factor-th result enters
        // history and runs the convolution; held keeps the last result in between.
        const float y = decimation.tick(line[t1] + 0.5f * line[t2]);
        if (--countdown <= 0) {
            countdown = factor;
            down(historyIndex, kHistory - 1);
            history[historyIndex] = y;
            float r = 0.0f;
            // history also runs backwards, so the dot product is split where it wraps past
            // kHistory.
            const int32_t first = std::min(responseTaps, kHistory - historyIndex);
            for (int32_t k = 0; k < first; ++k)
                r += response[k] * history[historyIndex + k];
            for (int32_t k = first; k < responseTaps; ++k)
                r += response[k] * history[historyIndex + k - kHistory];
            held = r;
        }
        // The interpolator turns the stepwise held value back into a full-rate signal.
        const float z = interpolation.tick(held);

        // ts, a one-pole low-pass of z, drives the low-cut tilt.
        ts += (z - ts) * tiltCoefficient.current;
        const float q = z + ts * tiltAmount.current + kSpringTiny;

        const float a1 = k1.current, a2 = k2.current;
        // Four allpass sections in series write back into the input line. The first two use k1 and
        // the last two k2, and b4 is the diffused signal.
        const float b1 = line[i1] - a1 * q;
        line[o] = a1 * b1 + q;
        const float b2 = line[u] - a1 * b1;
        line[i1] = a1 * b2 + b1;
        const float b3 = line[j] - a2 * b2;
        line[u] = a2 * b3 + b2;
        const float b4 = line[v] - a2 * b3;
        line[j] = a2 * b4 + b3;
        for (int32_t* p : {&t1, &t2, &o, &i1, &u, &j, &v})
            down(*p, inLast);

        down(g, netLast);
        const float gD = decay.current;
        // Each line gets b4/2 minus decay times (its state minus half the sum of all four). I −
        // J/2 is orthogonal for four lines, so decay sets the loop gain, with C and D damped
        // further.
        const float y2 = (gD * (nA + nB + nC + nD) + b4) * 0.5f;
        lineA[g] = y2 - gD * nA;
        lineB[g] = y2 - gD * nB;
        lineC[g] = y2 - gD * nC;
        lineD[g] = y2 - gD * nD;
        for (int32_t* p : {&ta, &tb, &tc, &td, &te})
            down(*p, netLast);
        nA = lineA[ta];
        nB = lineB[tb];
        nC += (lineC[tc] - nC) * damping;
        nD += (lineD[td] - nD) * damping;
        // Lines A and B feed the outputs from the short tap te.
        const float eA = lineA[te];
        const float eB = lineB[te];

        k1.advance();
        k2.advance();
        decay.advance();
        tiltCoefficient.advance();
        tiltAmount.advance();
        const float m = (eB - eA) * width.advance();
        const float dryGain = dry.advance();
        const float wetGain = wet.advance();
        // q, the tilted signal before diffusion, is added to both wet sides.
        outLeft[f] = (q + eA + m) * wetGain + dryGain * inL;
        outRight[f] = (q + eB - m) * wetGain + dryGain * inR;
    }

    inputWrite = w;
    networkWrite = g;
    tiltState = ts;
    states[0] = nA;
    states[1] = nB;
    states[2] = nC;
    states[3] = nD;

    // The tail is rescanned from this block only while the input is flagged silent.
    if (state & zelPlugin::kProcessInputSilent)
        rescanTail(outLeft, outRight, count, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
