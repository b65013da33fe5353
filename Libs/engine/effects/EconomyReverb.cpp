/*
 * A stereo reverb. The summed input is band-limited by two one-pole filters and passes a chain of
 * allpass stages that share one circular line, whose positions move down one sample per frame. It
 * then feeds four damped feedback delay lines whose taps form the left and right outputs through a
 * width term, mixed with the dry input. setParameter clamps a value, and apply turns it into
 * atomic goals and coefficients that process reads at each block start. A pre-delay or size change
 * raises a hold request: process ramps the wet level to zero, re-lays the positions with layTaps
 * once it falls below 0.01, and ramps back when the hold has counted down.
 */
#include "EconomyReverb.h"

#include "CutCoefficients.h"
#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace EconomyReverbTypes {
// "RevTime": 0.5 to 10 s, squared
ZEL_SHARED_TYPE(qxParameterTypeSquared, revTime, "%.1f", "s", 0.5f, 10.0f)
} // namespace EconomyReverbTypes

namespace {

// Added to the summed input and to the band-passed signal, so neither is ever an exact zero.
constexpr float kTiny = 1e-8f;

// The function-local static is built on the first call; later calls return the same table.
const qxParameterDescriptor* buildEconomyTable()
{
    static const qxParameterDescriptor table[EconomyReverb::kParameterCount] = {
        {0, "PreDelay", 0, 0.0f, "Pre-Delay", &ModuleTypes::stereoReverbPreDelay(), nullptr, 0},
        {1, "RevTime", 0, 0.5f, "Time", &EconomyReverbTypes::revTime(), nullptr, 0},
        {2, "LowCut", 0, 0.5f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {3, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {4, "Damping", 0, 0.75f, "Damping", &EffectTypes::highCut(), nullptr, 0},
        {5, "Size", 0, 1.0f, "Size", &EffectTypes::percent(), nullptr, 0},
        {6, "Width", 0, 0.5f, "Width", &EffectTypes::percent(), nullptr, 0},
        {7, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Builds the table during static initialisation, before any call to parameterTable.
[[maybe_unused]] const qxParameterDescriptor* const economyTableAtLoad = buildEconomyTable();

} // namespace

const qxParameterDescriptor* EconomyReverb::parameterTable() { return buildEconomyTable(); }

qxDSP* EconomyReverb::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new EconomyReverb(parent, streamInfo); }

EconomyReverb::EconomyReverb(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    bindParameterTable(parameterTable(), kParameterCount, kParameterCount);
}

EconomyReverb::~EconomyReverb() = default;

bool EconomyReverb::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Example at 44100 Hz: an input line of 22050 + 1 samples, since positions wrap modulo
    // inputLength + 1, and four network lines of 8820 samples.
    inputLength = int32_t(0.5f * sampleRate);
    inputLine.resize(inputLength + 1, 0);
    std::memset(inputLine.data, 0, sizeof(float) * size_t(inputLine.size()));
    tailLength = inputLength;
    networkWrite = 0;
    networkLength = int32_t(0.2f * sampleRate);
    for (AudioBuffer& line : lines) {
        line.resize(networkLength, 0);
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    }
    std::fill(std::begin(positions), std::end(positions), 0);
    std::fill(std::begin(damping), std::end(damping), 0.0f);
    lowState = highState = 0.0f;
    // Re-applies every stored value without announcing, so the coefficients follow the new rate
    // and no hold is asked for. The smoothed levels then start at their goals instead of ramping.
    for (int32_t i = 0; i < totalCount; ++i)
        apply(i, values[i], false);
    holdRequest.store(0, std::memory_order_relaxed);
    wet = wetGoal.load(std::memory_order_relaxed);
    dry = dryGoal.load(std::memory_order_relaxed);
    widthTerm = widthGoal.load(std::memory_order_relaxed);
    layTaps();
    hold = 0;
    return true;
}

void EconomyReverb::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN are ignored. Only a change above 0.001 announces, so a repeated
    // value asks for no hold.
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    const float old = values[index];
    qxDSP::setParameter(index, zel::clamp01(value));
    const float x = values[index];
    apply(index, x, std::fabs(x - old) > 0.001f);
}

void EconomyReverb::apply(int32_t index, float x, bool announce)
{
    auto plain = [this, index, x] { return table[index].type->getPlainValue(x); };
    // Raises holdRequest to at least the asked frames and never lowers it, so the longest of
    // concurrent requests wins. Example at 44100 Hz: pre-delay asks for 8820 frames, size for
    // 22050.
    auto askHold = [this](float seconds) {
        const int32_t frames = int32_t(seconds * sampleRate);
        int32_t held = holdRequest.load(std::memory_order_relaxed);
        while (held < frames && !holdRequest.compare_exchange_weak(held, frames, std::memory_order_release))
            ;
    };
    switch (index) {
    case PreDelay:
        preDelayMs.store(plain(), std::memory_order_relaxed);
        if (announce)
            askHold(0.2f);
        break;
    case Size:
        sizeValue.store(x, std::memory_order_relaxed);
        if (announce)
            askHold(0.5f);
        break;
    case RevTime: {
        // Example: x = 0.5 gives g = 1 − e^−1.25 ≈ 0.7135 and t ≈ 0.408, so the allpass
        // coefficients are about 0.758 and 0.708. x = 0 gives g = 0 and coefficients 0.35 and 0.3.
        const float g = 1.0f - std::exp(-2.5f * x);
        const float t = ((g - g * g) * 0.5f + g) * 0.5f;
        decay.store(g, std::memory_order_relaxed);
        allpass1.store(t + 0.35f, std::memory_order_relaxed);
        allpass2.store(t + 0.3f, std::memory_order_relaxed);
        break;
    }
    case LowCut: lowCut.store(limitedCutCoefficient(plain(), sampleRate), std::memory_order_relaxed); break;
    case HighCut: highCut.store(highCutCoefficient(x, plain(), sampleRate), std::memory_order_relaxed); break;
    case Damping: dampingCut.store(highCutCoefficient(x, plain(), sampleRate), std::memory_order_relaxed); break;
    case Width:
        widthValue.store(x, std::memory_order_relaxed);
        // Width 0 gives a term of 0.5, which makes both outputs equal; width 1 gives 0 and full
        // sides. The wet level depends on width too, so applyMix follows.
        widthGoal.store(0.5f - 0.5f * x, std::memory_order_relaxed);
        applyMix();
        break;
    case Mix:
        mixValue.store(x, std::memory_order_relaxed);
        applyMix();
        break;
    default: break;
    }
}

void EconomyReverb::applyMix()
{
    const float x = mixValue.load(std::memory_order_relaxed);
    const float w = widthValue.load(std::memory_order_relaxed);
    // Both pieces of the wet curve meet at x = 0.5, where 2x² = x = 0.5. Example: mix 0.5 and
    // width 0.5 give dry 0.75 and wet 0.32 × 0.5 = 0.16.
    dryGoal.store(1.0f - x * x, std::memory_order_relaxed);
    wetGoal.store((0.37f - 0.1f * w) * (x >= 0.5f ? x : 2.0f * x * x), std::memory_order_relaxed);
}

void EconomyReverb::layTaps()
{
    const float s = sizeValue.load(std::memory_order_relaxed);
    // Size 0 gives 0.45 of the network length and size 1 gives 0.99; at 44100 Hz, size 1 is 8731.8
    // samples.
    networkDelay = ((2.0f * s - s * s) * 0.54f + 0.45f) * float(networkLength);
    const int32_t e = inputLength + 1;
    const float f = 0.181f * networkDelay;
    const int32_t steps[kPositions - 1] = {
        int32_t(0.1706f * f),
        int32_t(0.2586f * f),
        int32_t(0.3344f * f),
        int32_t(0.4271f * f),
        int32_t(0.7309f * f),
        int32_t(f),
        int32_t(preDelayMs.load(std::memory_order_relaxed) * 0.001f * sampleRate) + 1,
    };
    // Positions are cumulative from positions[0], which keeps its current value, and wrap modulo
    // inputLength + 1. The last step is the pre-delay in samples plus one.
    for (int32_t i = 1; i < kPositions; ++i) {
        positions[i] = positions[i - 1] + steps[i - 1];
        if (positions[i] >= e)
            positions[i] -= e;
    }
    // wrap is the index of the lowest position, the first to go below 0 as all positions fall
    // together.
    wrap = 0;
    for (int32_t i = 1; i < kPositions; ++i)
        if (positions[i] < positions[wrap])
            wrap = i;
    pending = false;
}

int64_t EconomyReverb::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!outputs || !outputs[0] || !outputs[1] || count <= 0 || offset < 0 || !inputLine.data)
        return 0;
    // Without both input buffers, the outputs serve as the input, in place.
    float** in = inputs && inputs[0] && inputs[1] ? inputs : outputs;
    uint32_t noFlags = 0;
    uint32_t& state = flags ? *flags : noFlags;

    // Takes the largest hold asked for since the last block; it starts a re-lay.
    if (const int32_t asked = holdRequest.exchange(0, std::memory_order_acquire); asked > 0) {
        pending = true;
        hold = asked;
    }
    // When runTail answers false, the block is skipped unless a re-lay waits; in that case the
    // silent-output flag is cleared and the block runs.
    if (!runTail(&state, count)) {
        if (!pending)
            return 0;
        state &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    // The positions jump only once the wet level is near zero; until then a wet aim of 0 ramps it
    // down.
    if (pending && wet < 0.01f)
        layTaps();
    // hold counts down once per block and keeps the wet aim at 0 until it reaches 0 or below.
    // Example: 8820 frames in blocks of 512 last about 18 blocks.
    if (hold > 0)
        hold -= count;

    const float step = smoothingStep;
    const float incWidth = smoothIncrement(widthTerm, widthGoal.load(std::memory_order_relaxed), step);
    const float incDry = smoothIncrement(dry, dryGoal.load(std::memory_order_relaxed), step);
    const float wetAim = pending || hold > 0 ? 0.0f : wetGoal.load(std::memory_order_relaxed);
    const float incWet = smoothIncrement(wet, wetAim, step);

    const float hcCoef = highCut.load(std::memory_order_relaxed);
    const float lcCoef = lowCut.load(std::memory_order_relaxed);
    const float dampCoef = dampingCut.load(std::memory_order_relaxed);
    const float a1 = allpass1.load(std::memory_order_relaxed);
    const float a2 = allpass2.load(std::memory_order_relaxed);
    const float g = decay.load(std::memory_order_relaxed);

    // Network read positions: A, B, C and D main taps, then D's and C's
    // second taps.
    const float d = networkDelay;
    const float k = 0.79f;
    // Each delay is 0.79 of the one before. With d = 8731.8 the main taps are about 8732, 6898,
    // 5449 and 4305 samples, and the second taps 3100 and 2449. All stay below the network length,
    // so one wrap is enough.
    const float delays[6] = {d, k * d, k * k * d, k * k * k * d, k * k * k * 0.72f * d, k * k * k * 0.72f * k * d};
    int32_t taps[6];
    for (int32_t t = 0; t < 6; ++t) {
        taps[t] = networkWrite - int32_t(delays[t]);
        if (taps[t] < 0)
            taps[t] += networkLength;
    }

    float* v = inputLine.data;
    float* lineA = lines[0].data;
    float* lineB = lines[1].data;
    float* lineC = lines[2].data;
    float* lineD = lines[3].data;
    int32_t* p = positions;
    const float* left = in[0] + offset;
    const float* right = in[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    float hc = highState, lc = lowState;
    float dA = damping[0], dB = damping[1], dC = damping[2], dD = damping[3];
    int32_t w = networkWrite;
    const int32_t length = networkLength;

    for (int32_t i = 0; i < count; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        const float x = inL + inR + kTiny;
        hc += (x - hc) * hcCoef;
        lc += (hc - lc) * lcCoef;
        const float u = hc - lc + kTiny;

        // Position j + 1 sits steps[j] samples above position j, and all positions fall by one per
        // frame, so what is written at p[j] is read at p[j + 1] that many frames later. Each pair
        // is therefore an allpass of that delay, with coefficient 0.5, then a1 and a2. e is q6
        // delayed by the pre-delay plus one sample.
        const float q1 = v[p[1]] - 0.5f * u;
        v[p[0]] = 0.5f * q1 + u;
        const float q2 = v[p[2]] - 0.5f * q1;
        v[p[1]] = 0.5f * q2 + q1;
        const float q3 = v[p[3]] - 0.5f * q2;
        v[p[2]] = 0.5f * q3 + q2;
        const float q4 = v[p[4]] - 0.5f * q3;
        v[p[3]] = 0.5f * q4 + q3;
        const float q5 = v[p[5]] - a1 * q4;
        v[p[4]] = a1 * q5 + q4;
        const float q6 = v[p[6]] - a2 * q5;
        v[p[5]] = a2 * q6 + q5;
        v[p[6]] = q6;
        const float e = v[p[7]];

        for (int32_t j = 0; j < kPositions; ++j)
            --p[j];
        // Only the lowest position can go below 0. It moves to the top, and the next index, taken
        // cyclically, becomes the lowest.
        if (p[wrap] < 0) {
            p[wrap] = inputLength;
            wrap = wrap == kPositions - 1 ? 0 : wrap + 1;
        }

        if (++w == length)
            w = 0;
        // Each line receives e plus g times (half the sum of the four damped outputs minus its
        // own).
        const float y = (dA + dB + dC + dD) * g * 0.5f + e;
        lineA[w] = y - g * dA;
        lineB[w] = y - g * dB;
        lineC[w] = y - g * dC;
        lineD[w] = y - g * dD;

        for (int32_t& t : taps)
            if (++t == length)
                t = 0;
        // Each damped output is a one-pole low-pass of its line, read d, 0.79d, 0.79²d or 0.79³d
        // samples after the value was written.
        dA += (lineA[taps[0]] - dA) * dampCoef;
        dB += (lineB[taps[1]] - dB) * dampCoef;
        dC += (lineC[taps[2]] - dC) * dampCoef;
        dD += (lineD[taps[3]] - dD) * dampCoef;

        const float sideL = lineD[taps[3]] - lineD[taps[4]];
        const float sideR = lineC[taps[5]] - lineC[taps[2]];
        widthTerm += incWidth;
        dry += incDry;
        wet += incWet;
        // A width term of 0.5 makes both outputs e + (sideL + sideR) / 2; a term of 0 leaves the
        // sides unmixed.
        const float m = (sideR - sideL) * widthTerm;
        outLeft[i] = (e + sideL + m) * wet + dry * inL;
        outRight[i] = (e + sideR - m) * wet + dry * inR;
    }

    // The filter, damping and write states carry over to the next block.
    highState = hc;
    lowState = lc;
    damping[0] = dA;
    damping[1] = dB;
    damping[2] = dC;
    damping[3] = dD;
    networkWrite = w;

    // When the input is flagged silent, the output just written is scanned for the tail over
    // tailLength, which is half a second of samples.
    if (state & zelPlugin::kProcessInputSilent)
        rescanTail(outLeft, outRight, count, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
