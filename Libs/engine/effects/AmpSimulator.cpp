/*
 * Models an amplifier effect whose parameters are turned on the control side into a Design of
 * coefficients and gains, which is copied into a handover and published. Each block, process takes
 * the newest Design and ramps its smoothed values toward it. Per frame it sends the input through
 * three soft-clipping drive stages, with a 5.5 kHz band boost between the first two, then a tone
 * stack and a cabinet filter chain. A fractional delay line feeds the output back into the first
 * stage. In mono one chain takes both inputs and feeds both outputs; in stereo a second, lighter
 * chain processes the right input.
 */
#include "AmpSimulator.h"

#include "FilterMath.h"
#include "RampLanding.h"
#include "SlewClipper.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeFloat, ampDrive, "%.1f", nullptr, 0.0f, 11.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ampGain, "%.1f", "dB", -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, ampMidFrequency, 250.0f, 4000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, ampCabinet,
                "D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio")
ZEL_SHARED_TYPE(qxParameterTypeString, ampMode, "Mono|Stereo")

const qxParameterDescriptor* ampTable()
{
    using namespace AmpSimulatorParameters;
    const qxParameterType* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {Drive, "Drive", 0, 0.0f, "Drive", &ampDrive(), nullptr, 0},
        {SoftClip, "SoftClip", 0, 0.0f, "Soft Clip", percent, nullptr, 0},
        {TopBoost, "TopBoost", 0, 0.0f, "Top Boost", percent, nullptr, 0},
        {Bias, "Bias", 0, 0.0f, "Edge", percent, "Adjust dc bias for assymetric clipping", 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", percent, nullptr, 0},
        {Bass, "Bass", 0, 0.5f, "Bass", &ampGain(), nullptr, 0},
        {Mid, "Mid", 0, 0.5f, "Mid", &ampGain(), nullptr, 0},
        {MidFreq, "MidFreq", 0, 0.5f, "Mid Freq", &ampMidFrequency(), nullptr, 0},
        {Treble, "Treble", 0, 0.5f, "Treble", &ampGain(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &ampGain(), nullptr, 0},
        {CabModel, "CabModel", 0, 0.1f, "Cab Model", &ampCabinet(), nullptr, 0},
        {Stereo, "Stereo", 0, 0.0f, "Mode", &ampMode(), nullptr, 0},
        {LowF, "LowF", 0, 0.25f, "Low Freq", percent, nullptr, 0},
        {LowQ, "LowQ", 0, 0.5f, "Low Q", percent, nullptr, 0},
        {MidF, "MidF", 0, 0.5f, "Mid Freq", percent, nullptr, 0},
        {MidQ, "MidQ", 0, 0.5f, "Mid Q", percent, nullptr, 0},
        {MidG, "MidG", 0, 0.5f, "Mid Gain", &ampGain(), nullptr, 0},
        {MidShelf, "MidShelf", 0, 0.5f, "Mid Shelf", &ampGain(), nullptr, 0},
        {Comb1, "Comb1", 0, 1.0f, "Comb 1", percent, nullptr, 0},
        {Comb2, "Comb2", 0, 1.0f, "Comb 2", percent, nullptr, 0},
        {CombMix, "CombMix", 0, 0.5f, "Comb Mix", &ampGain(), nullptr, 0},
        {HighF, "HighF", 0, 0.5f, "High Freq", percent, nullptr, 0},
        {HighQ, "HighQ", 0, 0.5f, "High Q", percent, nullptr, 0},
        {Trim, "Trim", 0, 0.5f, "Trim", &ampGain(), nullptr, 0},
    };
    return rows;
}

// Cubic coefficient shared by the curves of every drive stage.
constexpr float kCurve = 0.083333f;

// The coefficient of a state-variable section at angular frequency w.
inline float exactCoefficient(float w)
{
    // At w = 0 this gives 0, and it grows with w.
    const float h = 1.0f - std::cos(w);
    return std::sqrt(h * h * 0.25f + 2.0f * h) - h * 0.5f;
}

// A cubic curve with the stage's tracked offset d subtracted.
inline float shape(float v, float k, float d) { return v - k * v * v * v - d; }

// Rounds the delay to whole samples; anything up to 1.5 becomes 1, so a tap always lies at least
// one sample back.
inline int32_t combDelay(float t) { return t > 1.5f ? int32_t(t + 0.5f) : 1; }

} // namespace

// One row per cabinet choice, holding values for the twelve parameters from LowF through Trim, in
// that order.
const float AmpSimulator::kCabinetPresets[kCabinets][12] = {
    {0.0f, 0.5f, 1.0f, 0.0f, 0.477f, 0.758f, 1.0f, 1.0f, 0.5f, 0.697f, 0.636f, 0.386f},
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
    {0.235f, 0.886f, 0.318f, 0.409f, 0.0f, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
    {0.205f, 0.689f, 0.455f, 0.0f, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1.0f},
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0.0f, 0.0f, 1.0f},
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
};

AmpSimulator::AmpSimulator(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace AmpSimulatorParameters;
    bindParameterTable(ampTable(), PublicCount, Count);
    AmpSimulator::prepare(info);
}

qxDSP* AmpSimulator::create(qxDSP* parent, qxStreamInfo* info) { return new AmpSimulator(parent, info); }

void AmpSimulator::applyParameter(int32_t index, float x)
{
    using namespace AmpSimulatorParameters;
    Design& d = control;
    const float dt = inverseSampleRate;
    switch (index) {
    case Drive:
    case SoftClip: {
        // Both cases work from the stored SoftClip and Drive values, not from x. Example with
        // Drive 1 and SoftClip 0.5: g = 0.75, driveGain = 9.25, the stage lowpass sits at 5125 Hz,
        // and h = 0.75, so stage 3 clips with gain 5.0.
        const float s = values[SoftClip];
        const float g = (2.0f * s - s * s) * values[Drive];
        d.driveGain = 16.0f * g * g + 0.25f;
        d.stageLowpass = warpCoefficient((4000.0f + 18000.0f * (1.0f - g) * (1.0f - g)) * dt);
        const float h = (1.0f - s * 0.5f) * values[Drive];
        // When h is 0.01 or less, stage 3 skips its hard clamp.
        d.stage3Clip = h > 0.01f;
        d.stage3Curvature = h * kCurve;
        d.stage3Gain = 8.0f * h * h + 0.5f;
        break;
    }
    case TopBoost:
        d.topBoost = 8.0f * x * x;
        break;
    case Bias:
        d.edge = 0.1f + 0.9f * x;
        break;
    case Feedback:
        d.feedback = 0.01f * x * x * x;
        break;
    case Bass: {
        float f;
        if (x > 0.5f) {
            // Above the middle the control boosts at 150 Hz with gain 0 just past 0.5 and 3 at 1.
            // At or below the middle the whole one-pole lowpass part is subtracted, which leaves a
            // high-pass whose corner moves from 20 Hz at 0.5 to 270 Hz at 0.
            d.bassGain = 4.0f * x * x - 1.0f;
            f = 150.0f;
        } else {
            d.bassGain = -1.0f;
            f = 20.0f + 1000.0f * (0.5f - x) * (0.5f - x);
        }
        d.bassCoefficient = warpCoefficient(f * dt);
        break;
    }
    case Mid:
        // 0.5 gives 0, so the mid band adds nothing; 0 gives -1 and 1 gives 3.
        d.midGain = 4.0f * x * x - 1.0f;
        break;
    case MidFreq:
        d.midCoefficient = exactCoefficient(6.2831853f * ampMidFrequency().getPlainValue(x) * dt);
        break;
    case Treble:
        d.trebleCoefficient = exactCoefficient((31415.928f * x * x + 12566.371f) * dt);
        break;
    case Output:
    case Trim:
        // Output values of 0, 0.5 and 1 scale the gain by about 0.25, 1 and 4, before Trim and the
        // fixed 0.087 are applied.
        d.outputGain = std::exp((values[Output] - 0.5f) * 2.7726f) * values[Trim] * 0.087f;
        break;
    case CabModel: {
        // Rounds x to the nearest of the eleven rows: the default 0.1 gives int(1.5) = 1.
        const int32_t row = std::clamp(int32_t(x * 10.0f + 0.5f), 0, kCabinets - 1);
        for (int32_t k = 0; k < 12; ++k)
            setParameter(LowF + k, kCabinetPresets[row][k]);
        // Bumping outputJumps makes process snap the output gain to its new target instead of
        // ramping it.
        ++d.outputJumps;
        break;
    }
    case Stereo:
        d.stereo = ampTable()[Stereo].type->getIndex(x) != 0;
        break;
    case LowF:
        d.lowCoefficient = warpCoefficient((1000.0f * x * x + 20.0f) * dt);
        break;
    case LowQ:
        // Damping runs from 2 at 0 down to 0.2 at 1; lower damping gives the section more
        // resonance.
        d.lowDamping = 2.0f - 1.8f * x;
        break;
    case MidF:
        d.cabMidCoefficient = warpCoefficient((6000.0f * x * x + 100.0f) * dt);
        break;
    case MidQ:
        d.cabMidDamping = 2.0f - 1.8f * x;
        break;
    case MidG:
        d.peakGain = 8.0f * x * x - 2.0f;
        break;
    case MidShelf:
        d.shelfGain = 8.0f * x * x - 2.0f;
        break;
    case Comb1:
    case Comb2: {
        const float c1 = 1.0f - values[Comb1];
        // Delays are in samples. At 48 kHz, Comb1 0.5 and Comb2 0.5 give 120 and 60, while the
        // default Comb1 of 1 makes both delays 1.
        const float t1 = 0.01f * sampleRate * c1 * c1;
        const float t2 = t1 * (1.0f - values[Comb2]);
        // Clamped to combLength so that cabinet needs at most one wrap of a tap index.
        d.delay1 = std::min(combDelay(t1), combLength);
        d.delay2 = std::min(combDelay(t2), combLength);
        break;
    }
    case CombMix:
        d.combGain = x - 0.5f;
        break;
    case HighF:
    case HighQ: {
        const float f = values[HighF];
        d.highDamping = 1.0f - 0.8f * values[HighQ];
        // The damping enters the coefficient, so a change to either parameter recomputes both from
        // the stored values.
        const float u = std::cos((113097.336f * f * f + 12566.371f) * dt);
        const float k = (1.0f - u) * 0.5f * d.highDamping;
        d.highCoefficient = std::sqrt(k * k + 2.0f * (1.0f - u)) - k;
        break;
    }
    default:
        break;
    }
    // The whole Design is copied into the handover and published for process to take, and
    // smoothing.set makes the next block start its ramps.
    handover.write() = control;
    handover.publish();
    smoothing.set();
}

bool AmpSimulator::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("Q2zz"))
        return false;
    // Only feedback is cleared, in both the control Design and the published copy. Smoothing is
    // not restarted because process reads feedback directly each frame.
    control.feedback = 0.0f;
    handover.write() = control;
    handover.publish();
    return true;
}

float AmpSimulator::pairTarget(const Design& d, int32_t p)
{
    switch (p) {
    case DrivePair:
        return d.driveGain;
    case TopPair:
        return d.topBoost;
    case Stage3GainPair:
        return d.stage3Gain;
    case CurvaturePair:
        return d.stage3Curvature;
    default:
        // OutputPair, and any index not listed above, follows the output gain.
        return d.outputGain;
    }
}

bool AmpSimulator::prepare(qxStreamInfo* info)
{
    using namespace AmpSimulatorParameters;
    Q2Effect::prepare(info);
    // Lengths in samples: 50 ms for the feedback line and 10 ms for each comb ring, each buffer
    // with one extra sample.
    feedbackLength = int32_t(0.05f * sampleRate);
    combLength = int32_t(0.01f * sampleRate);
    feedbackLine.resize(feedbackLength + 1, 1);
    for (AudioBuffer& line : combLines)
        line.resize(combLength + 1, 0);
    feedbackWrite = 0;
    // Feedback delay of sampleRate/220 samples, split for linear interpolation: 48000 gives 218
    // whole samples and about 0.18.
    const float D = sampleRate / 220.0f;
    delayWhole = int32_t(D);
    delayFraction = D - float(delayWhole);
    c30 = warpCoefficient(30.0f * inverseSampleRate);
    c60 = warpCoefficient(60.0f * inverseSampleRate);
    bandCoefficient = warpCoefficient(5500.0f * inverseSampleRate);
    for (Chain& c : chains)
        c = Chain{};
    // Stored values in index order; the cabinet's rows are taken from the
    // store as it was, so stored parameters 12 to 23 win over the cabinet.
    float stored[Count];
    for (int32_t i = 0; i < Count; ++i)
        stored[i] = values[i];
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, stored[i]);
    // The audio side starts from this Design and every smoothed value is snapped to its target, so
    // the first block does not ramp from old values.
    handover.reset(control);
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(pairTarget(control, p));
    edge = 0.1f;
    const float e = pairs[DrivePair].current;
    // Makeup gain for stage 3 is 1 once drive exceeds 4, and otherwise 16/drive²: 4 at drive 2 and
    // 256 at the minimum drive of 0.25.
    makeup = e > 4.0f ? 1.0f : 16.0f / (e * e);
    appliedJumps = control.outputJumps;
    // Clears any pending smoothing request, since the values are already snapped.
    smoothing.take();
    return true;
}

// Tone stack output through the cabinet (mid section, comb, high cut, low
// cut) of one chain.
float AmpSimulator::cabinet(Chain& c, AudioBuffer& comb, const Design& d, float y)
{
    // Tone stack: a one-pole lowpass for bass, a state-variable band at the mid frequency and a
    // state-variable lowpass at the treble frequency, whose output is the tone signal.
    c.bass += d.bassCoefficient * (y - c.bass);
    const float mhp = y - c.midBand - c.midLow;
    c.midBand += d.midCoefficient * mhp;
    c.midLow += d.midCoefficient * c.midBand;
    const float t = y + d.bassGain * c.bass + d.midGain * c.midBand;
    const float thp = t - c.trebleBand - c.trebleLow;
    c.trebleBand += d.trebleCoefficient * thp;
    c.trebleLow += d.trebleCoefficient * c.trebleBand;
    const float tone = c.trebleLow;

    // Cabinet mid section: its band output feeds the peak gain, and its high-pass output feeds the
    // shelf gain and the comb ring.
    const float hp = tone - d.cabMidDamping * c.cabBand - c.cabLow;
    c.cabBand += d.cabMidCoefficient * hp;
    c.cabLow += d.cabMidCoefficient * c.cabBand;

    // The ring is written backwards, so combWrite + delay holds the sample written delay samples
    // earlier; with delays of at most combLength, one subtraction of n wraps the index.
    if (--c.combWrite < 0)
        c.combWrite = combLength;
    float* line = comb.data;
    line[c.combWrite] = hp;
    const int32_t n = combLength + 1;
    int32_t t1 = c.combWrite + d.delay1;
    int32_t t2 = c.combWrite + d.delay2;
    if (t1 >= n)
        t1 -= n;
    if (t2 >= n)
        t2 -= n;
    const float x = (line[t1] + line[t2]) * d.combGain + hp * d.shelfGain + c.cabBand * d.peakGain + tone;

    // High cut: the input to this state-variable section is the sum of the current and previous
    // samples.
    c.highBand += d.highCoefficient * (x + c.previousHigh - d.highDamping * c.highBand - c.highLow);
    c.highLow += d.highCoefficient * c.highBand;
    c.previousHigh = x;

    // Low cut: the returned value is the high-pass output of the last state-variable section.
    const float lhp = c.highLow - d.lowDamping * c.lowBand - c.lowLow;
    c.lowBand += d.lowCoefficient * lhp;
    c.lowLow += d.lowCoefficient * c.lowBand;
    return lhp;
}

int64_t AmpSimulator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Nothing is written when the buffers are unusable or the feedback line has not been
    // allocated.
    if (!usableBlock(inputs, outputs, frames, offset) || !feedbackLine.data)
        return 0;
    handover.take();
    const Design& d = handover.read();
    const bool changed = smoothing.take();
    // Silent input past the tail marks the output silent and returns at once. If a parameter
    // change has arrived, the block still runs so the ramps can move, and the silent flag is
    // cleared below.
    if (flags && (*flags & zelPlugin::kProcessInputSilent) && tailCounter < 1) {
        *flags |= zelPlugin::kProcessOutputSilent;
        if (!changed)
            return 0;
    }
    // tailCounter counts down across silent blocks and reloads to tailLength on any block that has
    // input.
    if (flags && (*flags & zelPlugin::kProcessInputSilent))
        tailCounter -= frames;
    else
        tailCounter = tailLength;
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);

    if (d.outputJumps != appliedJumps) {
        appliedJumps = d.outputJumps;
        pairs[OutputPair].snap(d.outputGain);
    }
    // New targets start ramps; if any value is still moving, smoothing stays set so the next block
    // carries on. The makeup gain follows the drive value at the start of the block and stays
    // fixed for that block.
    if (changed) {
        bool moving = false;
        for (int32_t p = 0; p < kPairs; ++p)
            moving |= startRamp(pairs[p], pairTarget(d, p), smoothingStep);
        if (moving)
            smoothing.set();
        const float e = pairs[DrivePair].current;
        makeup = e > 4.0f ? 1.0f : 16.0f / (e * e);
    } else {
        // Without a change the deltas are zeroed, so advance holds every value where it is.
        for (SmoothedValue& p : pairs)
            p.delta = 0.0f;
    }

    float* line = feedbackLine.data;
    const int32_t wrap = feedbackLength;
    // The feedback ring is also written backwards, so a read index delayWhole above the write
    // index is delayWhole frames old and p + 1 is one frame older. Interpolating between them by
    // delayFraction gives the fractional delay, and both indices move down together each frame.
    int32_t p = (feedbackWrite + delayWhole) % (wrap + 1);
    const bool stereo = d.stereo;
    const float edgeStep = 0.1f * smoothingStep;
    const float lp = d.stageLowpass;
    const float B = bandCoefficient;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = inputs[0][offset + i];
        const float r = inputs[1][offset + i];
        const float drive = pairs[DrivePair].current;
        const float top = pairs[TopPair].current;
        const float g3 = pairs[Stage3GainPair].current;
        const float q = pairs[CurvaturePair].current;
        // edge glides toward the Design's value by a tenth of the smoothing step each frame.
        edge += (d.edge - edge) * edgeStep;
        const float fb = (line[p] + (line[p + 1] - line[p]) * delayFraction) * d.feedback;
        if (--p < 0)
            p = wrap;

        Chain& c = chains[0];
        // Stage 1.
        float a = ((stereo ? l : r) + fb + l) * drive - (c.d1 + 2.0f) * edge + c.d1;
        float b = clamp2((a + c.previous1) * 0.5f);
        c.previous1 = a;
        a = clamp2(a);
        b = shape(b, kCurve, c.d1);
        c.d1 += c30 * b;
        a = shape(a, kCurve, c.d1);
        c.d1 += c30 * a;
        c.s1 += ((b + a) * 0.5f - c.s1) * lp;
        // Band at 5.5 kHz.
        const float bhp = c.s1 - c.bp - c.lp;
        c.bp += B * bhp;
        c.lp += B * c.bp;
        // Stage 2.
        a = (c.bp * top + c.s1) * drive - 0.5f;
        b = clamp2((a + c.previous2) * 0.5f);
        c.previous2 = a;
        a = clamp2(a);
        b = shape(b, kCurve, c.d2);
        c.d2 += c30 * b;
        a = shape(a, kCurve, c.d2);
        c.d2 += c30 * a;
        c.s2 += ((b + a) * 0.5f - c.s2) * lp;
        // Stage 3.
        a = makeup * g3 * c.s2;
        b = (a + c.previous3) * 0.5f;
        c.previous3 = a;
        if (d.stage3Clip) {
            a = clamp2(a);
            b = clamp2(b);
        }
        // d3 is updated once at the midpoint and once at the sample, and the stage output
        // subtracts the mean of the two d3 values.
        const float d3a = c.d3 + c30 * (b - q * b * b * b - c.d3);
        a = a - q * a * a * a;
        c.d3 = d3a + c30 * (a - d3a);
        const float left = cabinet(c, combLines[0], d, a - (d3a + c.d3) * 0.5f + 1e-8f);

        const float gain = pairs[OutputPair].current;
        float fedBack = left;
        if (stereo) {
            Chain& k = chains[1];
            // The right chain shapes only the sample itself in stages 2 and 3 and uses c60 in
            // place of c30.
            a = (2.0f * r + fb) * drive - (k.d1 + 2.0f) * edge + k.d1;
            b = clamp2((a + k.previous1) * 0.5f);
            k.previous1 = a;
            a = clamp2(a);
            b = shape(b, kCurve, k.d1);
            k.d1 += c60 * b;
            a = shape(a, kCurve, k.d1);
            k.d1 += c60 * a * 0.5f;
            k.s1 += ((b + a) * 0.5f - k.s1) * lp;
            const float khp = k.s1 - k.bp - k.lp;
            k.bp += B * khp;
            k.lp += B * k.bp;
            a = clamp2((k.bp * top + k.s1) * drive - 0.5f);
            a = shape(a, kCurve, k.d2);
            k.d2 += c60 * a;
            k.s2 += (a - k.s2) * lp;
            a = makeup * g3 * k.s2;
            if (d.stage3Clip)
                a = clamp2(a);
            a = a - q * a * a * a;
            k.d3 += c60 * (a - k.d3);
            const float right = cabinet(k, combLines[1], d, a - k.d3 + 1e-8f);
            outputs[0][offset + i] = left * gain;
            outputs[1][offset + i] = right * gain;
            // In stereo the feedback is the mean of both chains before output gain; in mono it is
            // the left chain alone.
            fedBack = (left + right) * 0.5f;
        } else {
            outputs[0][offset + i] = left * gain;
            outputs[1][offset + i] = left * gain;
        }
        line[feedbackWrite] = fedBack;
        // Once index 0 is written, the guard sample at wrap + 1 gets a copy of it, so a read at p
        // = wrap can use p + 1 without wrapping.
        if (--feedbackWrite < 0) {
            feedbackWrite = wrap;
            line[wrap + 1] = line[0];
        }
        // Every smoothed value steps once per frame, after the frame has used it.
        for (SmoothedValue& s : pairs)
            s.advance();
    }
    return 0;
}

} // namespace Zel::Q2
