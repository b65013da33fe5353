/*
 * Implements the gated and reverse reverb: its parameter types and table, the gate tables,
 * parameter handling, the layout of the reverb line and the per-sample loop. setParameter stores
 * the limited value and, through apply, writes atomic goals and coefficients and raises requests;
 * process latches those requests at the start of a block, delays layout and dry-delay changes
 * until the wet or dry gain has faded below 0.01, and ramps dry, wet and width toward their goals.
 * Each sample writes the stereo input into the interleaved dryLine and reads from it the
 * pre-delayed mono sum and the delayed dry pair. It filters the sum and runs it through allpass
 * chains in line, at positions that all count down once per sample and wrap at length.
 */
#include "NonLinearReverb.h"

#include "CutCoefficients.h"
#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace NonLinearReverbTypes {
// "DryDelay": 0 to 1500 ms, squared
ZEL_SHARED_TYPE(qxParameterTypeSquared, dryDelay, "%.0f", "ms", 0.0f, 1500.0f)
// "RevTime": 0 to 1000 ms, squared
ZEL_SHARED_TYPE(qxParameterTypeSquared, revTime, "%.0f", "ms", 0.0f, 1000.0f)
// "Shape"
ZEL_SHARED_TYPE(qxParameterTypeString, shape, "Gated|Reverse")
} // namespace NonLinearReverbTypes

// layOut picks the row from t = 0.716·x²·sampleRate: int(t)/1100 while t ≤ 7560, so rows 0 to 6,
// and row 2 above. Column 0 is the multiplier used on the short path; columns 1 to 5 step
// positions 7 to 11.
const int32_t NonLinearReverb::kGateTable[kGateRows][6] = {
    {1, 1512, 378, 252, 216, 168}, {1, 1680, 336, 280, 240, 210}, {1, 2520, 504, 360, 315, 280},
    {1, 3465, 693, 495, 385, 315}, {2, 2520, 504, 360, 315, 280}, {2, 3465, 693, 495, 385, 315},
    {3, 2520, 504, 360, 315, 280},
};

namespace {

constexpr float kNonLinearTiny = 1e-8f;
// One spacing for each of the 17 steps between the 18 reverse-mode positions, scaled by b in
// layOut.
constexpr int32_t kReverseSpacings[17] = {479, 719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                          2447, 3607, 659, 967,  1433, 2113, 3119, 4603};
// The steps between the gate's first seven positions, scaled by gateSpacing.
constexpr int32_t kGateSpacings[6] = {659, 971, 1433, 2113, 3119, 4603};
// Allpass coefficients: offset + slope * diffusion.
constexpr float kChainSlope[11] = {0.414f, 0.354f, 0.294f, 0.234f, 0.174f, 0.384f,
                                   0.324f, 0.264f, 0.204f, 0.144f, 0.084f};
// The coefficient is slope·diffusion + offset: stage 0 ranges from 0.276 at diffusion 0 to 0.69 at
// diffusion 1.
constexpr float kChainOffset[11] = {0.276f, 0.236f, 0.196f, 0.156f, 0.116f, 0.256f,
                                    0.216f, 0.176f, 0.136f, 0.096f, 0.056f};
constexpr float kShortSlope[6] = {0.414f, 0.354f, 0.294f, 0.234f, 0.174f, 0.114f};
constexpr float kShortOffset[6] = {0.276f, 0.236f, 0.196f, 0.156f, 0.116f, 0.076f};

const qxParameterDescriptor* buildNonLinearTable()
{
    // Row order must match the Parameter enum, since indices into stored and descriptors use the
    // enum.
    static const qxParameterDescriptor table[NonLinearReverb::kParameterCount] = {
        {0, "DryDelay", 0, 0.0f, "Dry Delay", &NonLinearReverbTypes::dryDelay(), nullptr, 0},
        {1, "PreDelay", 0, 0.0f, "Pre-Delay", &ModuleTypes::stereoReverbPreDelay(), nullptr, 0},
        {2, "RevTime", 0, 0.5f, "Time", &NonLinearReverbTypes::revTime(), nullptr, 0},
        {3, "Diffusion", 0, 1.0f, "Diffusion", &EffectTypes::percent(), nullptr, 0},
        {4, "LowCut", 0, 0.5f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {5, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {6, "Width", 0, 0.5f, "Width", &EffectTypes::percent(), nullptr, 0},
        {7, "Shape", 0, 0.0f, "Shape", &NonLinearReverbTypes::shape(), nullptr, 0},
        {8, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Builds the static table during static initialization rather than on its first use.
[[maybe_unused]] const qxParameterDescriptor* const nonLinearTableAtLoad = buildNonLinearTable();

// One allpass stage between the positions a (written, then moved down) and
// b (read).
inline float allpass(float* line, int32_t& a, int32_t b, float c, float x)
{
    // Reads the delayed value at b and writes the new one at a, then moves a down one, since all
    // positions count down. Example: c 0.5, line[b] 1, x 0.2 gives y 0.9 and writes 0.65.
    const float y = line[b] - c * x;
    line[a] = c * y + x;
    --a;
    return y;
}

} // namespace

const qxParameterDescriptor* NonLinearReverb::parameterTable() { return buildNonLinearTable(); }

qxDSP* NonLinearReverb::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new NonLinearReverb(parent, streamInfo);
}

NonLinearReverb::NonLinearReverb(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    // Each instance owns its rows: 'PTCC' changes a default of this one only.
    std::memcpy(descriptors, parameterTable(), sizeof descriptors);
    bindParameterTable(descriptors, kParameterCount, kParameterCount);
    // Mirrors the current values into the atomics that process and layOut read.
    for (int32_t i = 0; i < kParameterCount; ++i)
        stored[i].store(values[i], std::memory_order_relaxed);
}

NonLinearReverb::~NonLinearReverb() = default;

float NonLinearReverb::plain(int32_t index) const
{
    // The plain value comes from the atomic copy, so the audio thread can call this.
    return table[index].type->getPlainValue(stored[index].load(std::memory_order_relaxed));
}

// Doubled because dryLine holds two floats per frame: 1000 ms at 48 kHz gives 48000 frames, an
// offset of 96000.
int32_t NonLinearReverb::dryDelayOffset() const { return 2 * int32_t(sampleRate * plain(DryDelay) * 0.001f); }

float NonLinearReverb::widthAim() const
{
    const float target = widthGoal.load(std::memory_order_relaxed);
    // widthGoal runs from 0.5 at Width 0 to 0 at Width 1; reverse mode maps that to 0 and 0.33.
    return reversed ? 0.33f - 0.66f * target : target;
}

bool NonLinearReverb::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    positions[0] = 0;
    // 1.65 s of samples, e.g. 79200 at 48 kHz; the line holds length + 1 floats.
    length = int32_t(1.65f * sampleRate);
    line.resize(length + 1, 0);
    std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    dryWrite = 1;
    // dryLine holds length + 1 stereo frames, longer than the 1500 ms dry delay. dryWrite starts
    // odd and steps down by 2, wrapping to the odd top index dryWrap.
    dryWrap = 2 * length + 1;
    dryLine.resize(2 * length + 2, 0);
    std::memset(dryLine.data, 0, sizeof(float) * size_t(dryLine.size()));
    tailLength = 2 * length + 1;
    lowState = highState1 = highState2 = 0.0f;
    // changed false: restoring the values raises no hold or layout request, and the flags are
    // cleared right after.
    for (int32_t i = 0; i < totalCount; ++i)
        apply(i, values[i], false);
    dryRequest.store(false, std::memory_order_relaxed);
    layoutRequest.store(false, std::memory_order_relaxed);
    holdRequest.store(-1, std::memory_order_relaxed);
    layOut();
    // The gains start at their goals, so no ramp follows prepare.
    wet = wetGoal.load(std::memory_order_relaxed);
    dry = dryGoal.load(std::memory_order_relaxed);
    widthTerm = widthAim();
    gateOn = true;
    hold = 0;
    dryWaiting = false;
    dryOffset = dryDelayOffset();
    return true;
}

void NonLinearReverb::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN leave the value unchanged.
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    const float old = values[index];
    qxDSP::setParameter(index, zel::clamp01(value));
    const float x = values[index];
    // Moves of 0.001 or less do not count as a change, so they start no hold or relayout.
    apply(index, x, std::fabs(x - old) > 0.001f);
}

void NonLinearReverb::apply(int32_t index, float x, bool changed)
{
    stored[index].store(x, std::memory_order_relaxed);
    const float shown = table[index].type->getPlainValue(x);
    switch (index) {
    case DryDelay: dryRequest.store(true, std::memory_order_release); break;
    case RevTime:
        // Mutes the wet path for 1.2·x seconds, e.g. 28800 frames for x 0.5 at 48 kHz, then falls
        // through to request a relayout.
        if (changed)
            holdRequest.store(int32_t(x * 1.2f * sampleRate), std::memory_order_relaxed);
        [[fallthrough]];
    case PreDelay:
    case Shape:
        if (changed)
            layoutRequest.store(true, std::memory_order_release);
        break;
    case LowCut: lowCut.store(limitedCutCoefficient(shown, sampleRate), std::memory_order_relaxed); break;
    case HighCut: highCut.store(highCutCoefficient(x, shown, sampleRate), std::memory_order_relaxed); break;
    case Width:
        widthGoal.store(0.5f - 0.5f * x, std::memory_order_relaxed);
        applyMix();
        break;
    case Mix: applyMix(); break;
    default: break;
    }
}

void NonLinearReverb::applyMix()
{
    const float x = stored[Mix].load(std::memory_order_relaxed);
    const float w = stored[Width].load(std::memory_order_relaxed);
    dryGoal.store(1.0f - x * x, std::memory_order_relaxed);
    // Below Mix 0.5 the wet curve is 2x², which meets x at 0.5. Example: Mix 0.5 and Width 0.5
    // give dry 0.75 and wet 0.08 · 0.5 = 0.04.
    wetGoal.store((0.1f - 0.04f * w) * (x >= 0.5f ? x : 2.0f * x * x), std::memory_order_relaxed);
}

bool NonLinearReverb::setProperty(uint32_t id, const void*, uint32_t)
{
    // Every other id is refused.
    if (id != zel::fourCC("PTCC"))
        return false;
    // Only this instance's copy of the table changes, because the constructor copied it.
    descriptors[Mix].defaultValue = 1.0f;
    if (totalCount > Mix) {
        qxDSP::setParameter(Mix, 1.0f);
        stored[Mix].store(1.0f, std::memory_order_relaxed);
    }
    dryGoal.store(0.0f, std::memory_order_relaxed);
    wetGoal.store(0.1f - 0.04f * stored[Width].load(std::memory_order_relaxed), std::memory_order_relaxed);
    return true;
}

void NonLinearReverb::layOut()
{
    layoutWaiting = false;
    const float x = stored[RevTime].load(std::memory_order_relaxed);
    // Doubled for the interleaved dryLine, like the dry offset.
    preOffset = 2 * int32_t(sampleRate * plain(PreDelay) * 0.001f);
    reversed = stored[Shape].load(std::memory_order_relaxed) >= 0.5f;
    const int32_t e = length + 1;
    // Each position is its predecessor plus a step, wrapped once at length + 1, so a step must
    // stay below that.
    auto place = [this, e](int32_t k, int32_t step) {
        positions[k] = positions[k - 1] + step;
        if (positions[k] >= e)
            positions[k] -= e;
    };
    if (reversed) {
        const float r = std::max(x, 0.04f);
        // x 0.5 at 48 kHz gives b = 0.25 · 48000 / 19200 = 0.625, so the first step is int(479 ·
        // 0.625) = 299.
        const float b = r * r * sampleRate / 19200.0f;
        // At least one sample apart: below about 25 kHz short times would
        // stack positions, which the single wrap test cannot serve.
        for (int32_t k = 1; k < kPositions; ++k)
            place(k, std::max(int32_t(b * float(kReverseSpacings[k - 1])), 1));
        // All positions fall by one each sample, so the smallest one goes below zero first; the
        // wrap pointer starts there and then moves through the indices in turn.
        wrap = 0;
        for (int32_t k = 1; k < kPositions; ++k)
            if (positions[k] < positions[wrap])
                wrap = k;
        lastPosition = kPositions - 1;
        return;
    }
    // x 0.5 at 48 kHz gives t 8592, so row 2 with multiplier 3; x 0.3 gives t 3093, so row 2 with
    // the table's multiplier 1.
    const float t = 0.716f * x * x * sampleRate;
    if (t > 7560.0f) {
        row = 2;
        multiplier = int32_t(t) / 2520;
    } else {
        row = int32_t(t) / 1100;
        multiplier = kGateTable[row][0];
    }
    // The section must fit the line: at high rates and long times the
    // spacings would run past it, and positions would leave the line.
    auto gateSpan = [this](int32_t m) {
        const float h = std::max(float(m) * sampleRate / 480000.0f, 0.005f);
        int64_t span = 0;
        for (int32_t s : kGateSpacings)
            span += int32_t(h * float(s));
        for (int32_t j = 1; j < 6; ++j)
            span += int64_t(m) * kGateTable[row][j];
        return span;
    };
    // Lowers the multiplier until the gate section fits in the line; a multiplier of 1 is kept
    // even if it does not fit.
    while (multiplier > 1 && gateSpan(multiplier) > length)
        --multiplier;
    gateSpacing = std::max(float(multiplier) * sampleRate / 480000.0f, 0.005f);
    // Until the wrap pointer reaches position 11, process writes zeros at position 6 instead of
    // running the gate.
    gateOn = false;
    positions[0] = 0;
    wrap = 0;
    for (int32_t k = 1; k <= 6; ++k)
        place(k, int32_t(gateSpacing * float(kGateSpacings[k - 1])));
    for (int32_t k = 7; k <= 11; ++k)
        place(k, multiplier * kGateTable[row][k - 6]);
    lastPosition = 11;
}

int64_t NonLinearReverb::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!outputs || !outputs[0] || !outputs[1] || count <= 0 || offset < 0 || !line.data)
        return 0;
    // When either input is missing, the loop reads the outputs instead.
    float** in = inputs && inputs[0] && inputs[1] ? inputs : outputs;
    uint32_t noFlags = 0;
    uint32_t& state = flags ? *flags : noFlags;

    // Requests are latched into audio-side flags that stay set until their gain has faded.
    if (dryRequest.exchange(false, std::memory_order_acquire))
        dryWaiting = true;
    if (layoutRequest.exchange(false, std::memory_order_acquire))
        layoutWaiting = true;
    if (const int32_t asked = holdRequest.exchange(-1, std::memory_order_acquire); asked >= 0)
        hold = asked;

    // When runTail answers false, the block is skipped unless a dry or layout change waits; then
    // the output-silent bit is cleared and the block runs.
    if (!runTail(&state, count)) {
        if (!dryWaiting && !layoutWaiting)
            return 0;
        state &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    // Changing the delay while the dry gain is under 0.01 moves the read point without an audible
    // jump.
    if (dryWaiting && dry < 0.01f) {
        dryWaiting = false;
        dryOffset = dryDelayOffset();
    }
    if (layoutWaiting && wet < 0.01f)
        layOut();
    // hold counts down by block; while it is positive, the wet goal stays 0.
    if (hold > 0)
        hold -= count;

    const float step = smoothingStep;
    const float incWidth = smoothIncrement(widthTerm, widthAim(), step);
    const float incDry = smoothIncrement(dry, dryWaiting ? 0.0f : dryGoal.load(std::memory_order_relaxed), step);
    const float incWet =
        smoothIncrement(wet, layoutWaiting || hold > 0 ? 0.0f : wetGoal.load(std::memory_order_relaxed), step);

    const float hcCoef = highCut.load(std::memory_order_relaxed);
    const float lcCoef = lowCut.load(std::memory_order_relaxed);
    const float e = stored[Diffusion].load(std::memory_order_relaxed);
    float chain[11], shortChain[6];
    for (int32_t k = 0; k < 11; ++k)
        chain[k] = kChainSlope[k] * e + kChainOffset[k];
    for (int32_t k = 0; k < 6; ++k)
        shortChain[k] = kShortSlope[k] * e + kShortOffset[k];
    const float gain = reversed ? 8.0f : 2.0f;

    float* v = line.data;
    float* d = dryLine.data;
    int32_t* p = positions;
    const float* left = in[0] + offset;
    const float* right = in[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    // dryFloats equals dryLine's size, 2·length + 2.
    const int32_t dryFloats = dryWrap + 1;
    float h1 = highState1, h2 = highState2, lc = lowState;

    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = dryWrite;
        // w is always odd, so right goes to the even slot below it. preOffset and dryOffset are
        // even, so pre and back stay odd and pre − 1 and back − 1 never go below 0.
        d[w] = left[i];
        d[w - 1] = right[i];
        int32_t pre = w + preOffset;
        if (pre >= dryFloats)
            pre -= dryFloats;
        int32_t back = w + dryOffset;
        if (back >= dryFloats)
            back -= dryFloats;
        const float dryLeft = d[back];
        const float dryRight = d[back - 1];
        const float u = (d[pre] + d[pre - 1]) * gain;
        // Moves down one frame, wrapping to the top odd index.
        dryWrite = w - 2 < 0 ? dryWrap : w - 2;

        // Two one-pole stages with the high-cut coefficient, then a one-pole whose output is
        // subtracted from h2, giving the low cut.
        h1 += (u + kNonLinearTiny - h1) * hcCoef;
        h2 += (h1 - h2) * hcCoef;
        lc += (h2 - lc) * lcCoef;
        const float a = h2 - lc + kNonLinearTiny;

        float wetLeft, wetRight;
        widthTerm += incWidth;
        dry += incDry;
        wet += incWet;
        if (reversed) {
            // The long chain uses positions 0 to 11. The output of its fifth stage feeds the short
            // chain on positions 11 to 17.
            float x = a, fifth = 0.0f;
            for (int32_t k = 0; k < 11; ++k) {
                x = allpass(v, p[k], p[k + 1], chain[k], x);
                if (k == 4)
                    fifth = x;
            }
            const float m = x;
            x = fifth;
            for (int32_t k = 0; k < 6; ++k)
                x = allpass(v, p[11 + k], p[12 + k], shortChain[k], x);
            // Position 17 is only read above, never written, so it is moved here; this way all 18
            // positions fall by one each sample.
            --p[17];
            wetLeft = m - widthTerm * x;
            wetRight = (m + widthTerm * x) * 1.155f;
        } else {
            float x = a;
            for (int32_t k = 0; k < 6; ++k)
                x = allpass(v, p[k], p[k + 1], shortChain[k], x);
            float g1 = 0.0f, g2 = 0.0f;
            if (!gateOn) {
                v[p[6]] = 0.0f;
                gateOn = wrap == 11;
            } else {
                // The five taps are read before any write, so each difference uses the previous
                // values.
                const float t7 = v[p[7]], t8 = v[p[8]], t9 = v[p[9]], t10 = v[p[10]], t11 = v[p[11]];
                v[p[6]] = x;
                const float diff = x - t7;
                v[p[7]] = t8 + diff;
                v[p[8]] = diff + t9;
                v[p[9]] = diff + t10;
                v[p[10]] = diff + t11;
                g1 = t8 + diff - t9 + t10;
                g2 = t8 + diff - t9 + t11;
            }
            // Positions 0 to 5 were moved by the allpass calls; the gate's positions are moved
            // here.
            for (int32_t k = 6; k <= 11; ++k)
                --p[k];
            const float m = (g2 - g1) * widthTerm;
            wetLeft = g2 - m;
            wetRight = m + g1;
        }
        // Only one position is tested each sample. This serves because all positions fall together
        // and stay distinct, so they wrap one at a time in index order.
        if (p[wrap] < 0) {
            p[wrap] = length;
            wrap = wrap == lastPosition ? 0 : wrap + 1;
        }
        outLeft[i] = dry * dryLeft + wetLeft * wet;
        outRight[i] = dryRight * dry + wetRight * wet;
    }

    highState1 = h1;
    highState2 = h2;
    lowState = lc;

    // The tail counter is rescanned from this block's output only when the flags mark the input
    // silent.
    if (state & zelPlugin::kProcessInputSilent)
        rescanTail(outLeft, outRight, count, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
