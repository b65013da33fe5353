/*
 * A stereo resonant multimode filter with saturation, built on two per-channel core models:
 * SaturatingFilterCoreB (the DCF model) and SaturatingFilterCore (the VCF model), both deriving
 * from the shared SaturationStage. applyParameter, on the control thread, stores targets in
 * atomics. process reads them at block start, pushes them into the active model's cores through
 * loadCores (select, then updateCoefficients) and ticks each channel per frame. Each core mixes
 * its input and four ladder taps by a kResponses row, adds a saturated, tone-filtered copy and
 * passes the sum through a resample hold. A change of saturation type or model fades out, switches
 * at silence and fades back in.
 */
#include "SaturationFilter.h"

#include "EffectTail.h"
#include "RampLanding.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Zel::Q2 {

namespace {

// Parameter rows indexed by SaturationFilterParameters::Index, built once as a function-local
// static; applyParameter reaches each parameter's value type through these same rows.
const qxParameterDescriptor* saturationTable()
{
    using namespace SaturationFilterParameters;
    static const qxParameterDescriptor rows[Count] = {
        {FilterType, "FilterType", 0, 0.0f, "Filter Mode", &ModuleTypes::saturationFilterType(), nullptr, 2},
        {FilterAlgorithm, "FilterAlgorithm", 0, 0.0f, "Filter Type", &ModuleTypes::saturationFilterAlgorithm(),
         nullptr, 2},
        {DistortionMode, "DistortionMode", 0, 1.0f, "Saturation Type",
         &ModuleTypes::saturationFilterDistortionMode(), nullptr, 2},
        {DistortionGain, "DistortionGain", 0, 0.0f, "Saturation Drive",
         &ModuleTypes::saturationFilterDistortionGain(), nullptr, 0},
        {CutoffFrequency, "CutoffFrequency", 0, 1.0f, "Cutoff Frequency", &ModuleTypes::saturationFilterCutoff(),
         nullptr, 0},
        {ResonanceFactor, "ResonanceFactor", 0, 0.1f, "Resonance Factor",
         &ModuleTypes::saturationFilterResonance(), nullptr, 0},
        {OutputGain, "OutputGain", 0, 1.0f, "Output Gain", &EffectTypes::levelTo0dB(), nullptr, 0},
    };
    return rows;
}

// Tone corners (high-pass, low-pass) and offset targets of each type.
struct TypeSetting {
    float highPass, lowPass, target1, target2;
};
// One row per SaturationType, in enum order from Resample to Overdrive. select builds the tone
// filters from the two corners. target1 and target2 are where saturate glides offset1 and offset2,
// except for BitCrush, whose offsets updateCoefficients sets outright from the drive.
constexpr TypeSetting kTypeSettings[SaturationFilterParameters::kTypes] = {
    {300.0f, 700.0f, -0.2f, 0.0f},  {80.0f, 16000.0f, 0.0f, 0.0f},   {40.0f, 16000.0f, 0.0f, 0.0f},
    {80.0f, 16000.0f, 0.0f, 0.0f},  {120.0f, 8000.0f, -0.05f, 0.0f}, {300.0f, 700.0f, -0.2f, 0.0f},
};

// Zeroes magnitudes below 1e-18; process runs it over the core state after each block.
inline float flush18(float v) { return std::fabs(v) < 1e-18f ? 0.0f : v; }

// Coefficient a of a bilinear one-pole. The corner as a fraction of Nyquist is clamped to [2e-4,
// 0.999] and becomes the angle theta = v·pi/2, and a = (cos − sin)/(cos + sin). At a quarter of
// the rate v = 0.5, cos equals sin and a = 0; low corners push a toward 1.
float poleCoefficient(float frequency, float inverseSampleRate)
{
    const float v = std::clamp(2.0f * frequency * inverseSampleRate, 2e-4f, 0.999f);
    const float theta = v * 1.5707964f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return (c - s) / (c + s);
}

} // namespace

// Weights of the core input and of the four ladder stage outputs, chosen by FilterAlgorithm and
// clamped to 0..22 in select. Row 0 takes only the fourth stage. Row 8, {1, -4, 6, -4, 1}, follows
// the binomial coefficients of (1 − L)^4 for one stage L.
const float SaturationFilter::kResponses[23][5] = {
    {0, 0, 0, 0, 1},    {0, 0, 0, 1, 0},    {0, 0, 1, 0, 0},      {0, 1, 0, 0, 0},   {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},   {0, 1, -2, 1, 0},   {0, 1, -3, 3, -1},    {1, -4, 6, -4, 1}, {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},   {1, -1, 0, 0, 0},   {1, -2, 2, 0, 0},     {1, -3, 5, -4, 2}, {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},   {1, -3, 4, -2, 0},  {0, 2, -6, 8, -4},    {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0},  {0, 1, -3, 6, -4},  {1, -4, 9, -10, 4},
};

// Gain (1 − a)/2 gives unity at DC: a constant x settles where y·(1 − a) = 2·gain·x.
void BilinearPole::setLowPass(float frequency, float inverseSampleRate)
{
    a = poleCoefficient(frequency, inverseSampleRate);
    gain = (1.0f - a) * 0.5f;
}

// Gain (1 + a)/2 gives unity at Nyquist, where x and y alternate in sign and x − x1 doubles x.
void BilinearPole::setHighPass(float frequency, float inverseSampleRate)
{
    a = poleCoefficient(frequency, inverseSampleRate);
    gain = (1.0f + a) * 0.5f;
}

// x1 and y1 carry the previous input and output between calls; clear resets both.
float BilinearPole::lowPass(float x)
{
    y1 = (x + x1) * gain + a * y1;
    x1 = x;
    return y1;
}

float BilinearPole::highPass(float x)
{
    y1 = (x - x1) * gain + a * y1;
    x1 = x;
    return y1;
}

// Copies the response row only when the index differs from the applied one, and rebuilds the type
// settings only when the type differs. appliedResponse and appliedType start at -1, so the first
// call does both.
void SaturationStage::select(int32_t responseIndex, int32_t type, bool clearTone)
{
    using namespace SaturationFilterParameters;
    if (responseIndex != appliedResponse) {
        appliedResponse = std::clamp(responseIndex, 0, 22);
        std::copy(SaturationFilter::kResponses[appliedResponse], SaturationFilter::kResponses[appliedResponse] + 5, c);
    }
    if (type == appliedType)
        return;
    appliedType = std::clamp(type, 0, kTypes - 1);
    const TypeSetting& s = kTypeSettings[appliedType];
    // A zero mask makes saturate see +0 for the pre term, so Resample saturates offset1 alone.
    mask = appliedType == Resample ? 0u : ~0u;
    toneHigh.setHighPass(s.highPass, inverseRate);
    toneLow.setLowPass(s.lowPass, inverseRate);
    // BitCrush keeps glide off, so the offsets that updateCoefficients sets are used without
    // gliding.
    glide = appliedType != BitCrush;
    if (glide) {
        target1 = s.target1;
        target2 = s.target2;
    }
    // loadCores passes true only for the VCF cores, so only their tone filters restart on a type
    // change.
    if (clearTone) {
        toneHigh.clear();
        toneLow.clear();
    }
}

// Recomputes the gains from drive (0 to 1, clamped by the callers) for the applied type. Because
// the defaults are set first, only Resample uses the hold and a phase step, and only Rectify uses
// rectifyGain; the other types keep directGain at 1.
void SaturationStage::updateCoefficients(float baseFactor)
{
    using namespace SaturationFilterParameters;
    const float b = drive;
    const float g0 = baseGain * baseFactor;
    rectifyGain = 0.0f;
    phaseStep = 0.0f;
    directGain = 1.0f;
    heldGain = 0.0f;
    switch (appliedType) {
    case Resample:
        inputGain = g0;
        dryGain = 4.0f;
        preGain = 0.0f;
        directGain = 0.0f;
        heldGain = 1.0f;
        // At 48 kHz, drive 0.5 gives 4000·0.5/48000 ≈ 0.042, a new held value about every 24
        // samples; drive 0 gives 44000/48000 ≈ 0.92, so held refreshes nearly every sample.
        phaseStep = b > 0.1f ? std::max(4000.0f * (1.0f - b) * inverseRate, 4e-6f)
                             : std::min((44000.0f - 400000.0f * b) * (1.0f - b) * inverseRate, 1.0f);
        break;
    case BitCrush: {
        inputGain = g0;
        dryGain = 0.0f;
        preGain = 1.0f;
        // saturate forms (z − v) + v in float, which rounds z to the float spacing near v. Drive 1
        // gives v = 1050000, between 2^20 and 2^21, where the spacing is 0.125, so z is quantized
        // to multiples of 0.125; drive 0 leaves z alone.
        const float v = 1050000.0f * b * b;
        offset1 = target1 = v;
        offset2 = target2 = -v;
        directGain = 10.0f;
        break;
    }
    case Rectify:
        inputGain = g0;
        preGain = 0.0f;
        rectifyGain = 8.0f * b;
        dryGain = 4.0f * (1.0f - b);
        break;
    case HardClip:
        dryGain = 4.0f - 4.0f * b;
        // At drive 0.5: preGain 500/16 = 31.25, dryGain 2 and inputGain 1.2 times g0.
        preGain = 500.0f * b * b * b * b;
        inputGain = g0 * (1.0f + 0.4f * b);
        break;
    case Distort:
        dryGain = 4.0f - 3.5f * b;
        preGain = 100.0f * b * b;
        inputGain = g0 * (1.0f + b);
        break;
    default: // Overdrive
        dryGain = 4.0f - 2.5f * b;
        preGain = 100.0f * b * b;
        inputGain = g0 * (1.0f + b);
        break;
    }
    antiDenormal = -antiDenormal;
}

// While glide is on, the offsets move 1/10000 of the way to their targets per call and snap to
// them once both are within 1e-4.
float SaturationStage::saturate(float z, bool alternate)
{
    if (glide) {
        offset1 += (target1 - offset1) * 1e-4f;
        offset2 += (target2 - offset2) * 1e-4f;
        if (std::fabs(target1 - offset1) < 1e-4f && std::fabs(target2 - offset2) < 1e-4f) {
            offset1 = target1;
            offset2 = target2;
            glide = false;
        }
    }
    const float pre = z * preGain + offset2;
    float s = (alternate ? pre : std::bit_cast<float>(std::bit_cast<uint32_t>(pre) & mask)) + offset1;
    // |s + 1| − |s − 1| equals 2s for |s| ≤ 1 and ±2 beyond that, so the cubic (12 − s²)·s·0.015
    // works on [-2, 2] and reaches 0.24 at s = 2.
    s = std::fabs(s + 1.0f) - std::fabs(s - 1.0f);
    const float rectified = alternate ? 0.0f : std::fabs(z * rectifyGain);
    return toneHigh.highPass(rectified + (12.0f - s * s) * s * 0.015f);
}

// phase gains phaseStep per call. Each time it reaches 0.5, held takes out and the phase wraps by
// −1, so held refreshes phaseStep times the sample rate per second. Resample outputs only held,
// BitCrush outputs out times 10, and the other types pass out directly.
float SaturationStage::resample(float out, float scale)
{
    phase += phaseStep;
    if (phase >= 0.5f) {
        held = out;
        phase -= 1.0f;
    }
    return (held * heldGain + out * directGain) * scale;
}

// Resets every field to its default before setting the rate; a10 is the pole of the 10 Hz
// high-pass applied to the feedback.
void SaturatingFilterCoreB::init(float sampleRate)
{
    *this = SaturatingFilterCoreB{};
    inverseRate = 1.0f / sampleRate;
    baseGain = inputGain = 0.0625f;
    a10 = poleCoefficient(10.0f, inverseRate);
}

float SaturatingFilterCoreB::tick(float x)
{
    // The cutoff moves 5% of the way to its target per sample.
    cutoff = 0.05f * cutoffTarget + 0.95f * cutoff;
    // F, the per-stage gain, is the cutoff shaped by a cubic; G is half of it and is shared by all
    // four stages.
    const float F = (3.1416f - 1.16f * cutoff * cutoff) * cutoff;
    const float G = F * 0.5f;
    const float h = 1.0f - cutoff;
    const float l = h * h * h * h;
    // Resonance feedback is scaled by k and by a cutoff-dependent compensation built from l = (1 −
    // cutoff)^4, then subtracted from the scaled input.
    x = x * inputGain + antiDenormal - ((-1.2f * cutoff + 1.8f) * (1.0f - l) + 4.5f * h * l) * k * 0.85f * feedback;
    // Clamps x to [-0.5, 0.7]: between those bounds both absolute values open to give x, above 0.7
    // the result is 0.7 and below -0.5 it is -0.5. The cubic that follows bends the clamped value
    // asymmetrically.
    x = (std::fabs(x + 0.5f) + 0.2f - std::fabs(x - 0.7f)) * 0.5f;
    x = x + 0.3f * x * x - x * x * x;
    float y[4];
    float u = x;
    // Four identical one-pole stages in series. stages[n] holds each stage's state between
    // samples, and y keeps every stage's output for the response mix.
    for (int32_t n = 0; n < 4; ++n) {
        y[n] = G * u + stages[n];
        stages[n] = (1.0f - F) * y[n] + G * u;
        u = y[n];
    }
    // The fourth stage's output, high-passed at 10 Hz in the same form as BilinearPole::highPass,
    // becomes the next sample's feedback.
    feedback = (y[3] - previousY4) * (1.0f + a10) * 0.5f + a10 * feedback;
    previousY4 = y[3];
    const float m = c[0] * x + c[1] * y[0] + c[2] * y[1] + c[3] * y[2] + c[4] * y[3];
    // The tone-low-passed mix is saturated and added to the dry mix, which is weighted by dryGain.
    const float w = saturate(toneLow.lowPass(m));
    return resample(m * dryGain + w, 4.15f);
}

// Resets the fields. lowCutoff is 200 Hz as a fraction of the rate, the cutoff below which
// resonator raises the floor of level; dcBlock is a 40 Hz high-pass.
void SaturatingFilterCore::init(float sampleRate)
{
    *this = SaturatingFilterCore{};
    inverseRate = 1.0f / sampleRate;
    baseGain = inputGain = 0.25f;
    lowCutoff = 200.0f * inverseRate;
    dcBlock.setHighPass(40.0f, inverseRate);
}

float SaturatingFilterCore::resonator(float x, float& t)
{
    cutoff = 0.05f * cutoffTarget + 0.95f * cutoff;
    // Below lowCutoff, d = 1 feeds level, which lowers h through j; above it, d is 0.001.
    const float d = cutoff < lowCutoff ? 1.0f : 0.001f;
    const float o = cutoff - 0.5f;
    const float o2 = o * o;
    // p is an odd polynomial in cutoff − 0.5 and is 0 at cutoff 0.5. n = −p² is the second
    // coefficient of the two-pole resonator whose state is s1 and s2.
    const float p = (o2 * (o2 * -2.200619f - 1.1424173f) - 1.576857f) * o;
    const float n = -p * p;
    float h = (1.0f + n) * k;
    const float j = (1.0f + n) * level;
    // m and the rescaled h set the resonance from k, reduced as level (the running mean of f² + d)
    // grows through j.
    const float m = 1.0f + 0.3072f * h - 0.0128f * j + 0.626688f * h * h - 0.052224f * h * j + 0.001088f * j * j;
    h = (0.48f * h - 0.02f * j) * m;
    x = x * inputGain + antiDenormal;
    h = (h + 2.0f - m) * h * (s1 + x);
    // The resonator output is clamped to ±4 before it updates s1, s2 and level.
    const float f = std::clamp(s1 + h, -4.0f, 4.0f);
    s1 = 2.0f * p * f + s2;
    s2 = n * f - h;
    level = 0.995f * level + 0.005f * (f * f + d);
    // t, the resonator output plus its input, goes back through the reference and feeds the
    // ladder.
    t = f + x;
    const float a = (1.0f - p) * 0.5f;
    float in = t;
    // Four passive stages, each ladder[s] += a·(in + previous[s] − 2·ladder[s]) with a = (1 −
    // p)/2, using both the current and the previous input.
    for (int32_t s = 0; s < 4; ++s) {
        ladder[s] = (in + previous[s] - 2.0f * ladder[s]) * a + ladder[s];
        previous[s] = in;
        in = ladder[s];
    }
    return c[0] * t + c[1] * ladder[0] + c[2] * ladder[1] + c[3] * ladder[2] + c[4] * ladder[3];
}

// The ladder mix is DC-blocked at 40 Hz and scaled by 0.2, then saturated and resampled as in the
// DCF core.
float SaturatingFilterCore::tick(float x)
{
    float t;
    const float m = dcBlock.highPass(resonator(x, t));
    const float w = saturate(toneLow.lowPass(0.2f * m));
    return resample(0.2f * m * dryGain + w, 5.4f);
}

// Uses the same resonator but skips the DC block and the hold. The phase does not advance, and
// heldGain + directGain stands in for the hold mix.
float SaturatingFilterCore::alternateTick(float x)
{
    float t;
    const float m = resonator(x, t);
    const float w = saturate(toneLow.lowPass(0.2f * m), true);
    return (heldGain + directGain) * (0.2f * m * dryGain + w) * 5.4f;
}

SaturationFilter::SaturationFilter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace SaturationFilterParameters;
    bindParameterTable(saturationTable(), Count, Count);
    // Running prepare here sets up the cores and smoothers before the first process call.
    SaturationFilter::prepare(info);
}

qxDSP* SaturationFilter::create(qxDSP* parent, qxStreamInfo* info) { return new SaturationFilter(parent, info); }

// Resonance 0..1 maps to r in [0, 0.8], giving dcfQ = 1 − (1 − r)² and vcfQ = 1 − (1 − r)³. At
// resonance 1, r = 0.8 gives dcfQ 0.96, dcfK 1.056, vcfQ 0.992 and vcfK 1.034.
void SaturationFilter::applyResonance()
{
    using namespace SaturationFilterParameters;
    const float r = std::clamp(float(values[ResonanceFactor]), 0.0f, 1.0f) * 0.8f;
    const float q = (2.0f - r) * r;
    dcfQ = q;
    dcfK = 1.1f * q;
    const float v = ((r - 3.0f) * r + 3.0f) * r;
    vcfQ = v;
    vcfK = v + 0.042f;
}

void SaturationFilter::applyParameter(int32_t index, float x)
{
    using namespace SaturationFilterParameters;
    const qxParameterDescriptor* rows = saturationTable();
    switch (index) {
    case FilterType:
        // Only type index 1 selects the VCF model; every other index selects the DCF model.
        model = rows[FilterType].type->getIndex(x) == 1 ? 1 : 0;
        applyResonance();
        break;
    case FilterAlgorithm:
        response = rows[FilterAlgorithm].type->getIndex(x);
        break;
    case DistortionMode:
        requestedType = rows[DistortionMode].type->getIndex(x);
        break;
    case DistortionGain:
        driveTarget = x;
        break;
    case CutoffFrequency: {
        const float f = rows[CutoffFrequency].type->getPlainValue(x) * inverseSampleRate;
        // pow(f³, 0.33) is about f^0.99. For example, 1 kHz at 48 kHz gives f ≈ 0.0208, about
        // 0.0216 after pow, and a target of about 0.042.
        cutoffTarget = std::clamp(std::pow(f * f * f, 0.33f) * 1.95f, 4e-6f, 0.99f);
        // Cutoff and resonance return without setting the smoothing flag. loadCores reads them
        // every block and the cores smooth the cutoff, so these changes start no ramp and do not
        // restart a finished tail.
        return;
    }
    case ResonanceFactor:
        applyResonance();
        return;
    case OutputGain:
        outputTarget = x;
        break;
    default:
        return;
    }
    // The other changes set the flag that process takes at block start, which starts the gain and
    // drive ramps and the fade.
    smoothing.set();
}

// Called while nothing processes. The cores restart at the new rate, gain and drive snap, and the
// requested model and type take effect at once, with the fade cleared and the pending smoothing
// flag dropped.
bool SaturationFilter::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t c = 0; c < 2; ++c) {
        dcfCores[c].init(sampleRate);
        vcfCores[c].init(sampleRate);
    }
    applyAll();
    gain.snap(outputTarget);
    drive.snap(driveTarget);
    activeModel = model;
    appliedType = requestedType;
    fade = 1.0f;
    fadeStep = 0.0f;
    fadeStage = 0;
    ramping = false;
    smoothing.take();
    return true;
}

// The block's settings into the cores of one model.
void SaturationFilter::loadCores(bool vcfModel)
{
    const float b = std::clamp(drive.current, 0.0f, 1.0f);
    const int32_t r = response;
    const float cut = cutoffTarget;
    for (int32_t c = 0; c < 2; ++c) {
        SaturationStage& s = vcfModel ? static_cast<SaturationStage&>(vcfCores[c]) : dcfCores[c];
        s.cutoffTarget = cut;
        s.q = vcfModel ? vcfQ : dcfQ;
        s.k = vcfModel ? vcfK : dcfK;
        s.drive = b;
        // Only the VCF cores clear their tone filters on a type change. The DCF cores' input gain
        // is scaled by 1 + q, for example 1.96 at q 0.96.
        s.select(r, appliedType, vcfModel);
        s.updateCoefficients(vcfModel ? 1.0f : 1.0f + s.q);
    }
}

bool SaturationFilter::smoothStart()
{
    // The bitwise | starts both ramps even when the first already moves. While either moves, the
    // flag is set again, so the next block takes it and keeps ramping until both reach their
    // targets.
    const bool moving = startRamp(gain, outputTarget, smoothingStep) | startRamp(drive, driveTarget, smoothingStep);
    if (moving)
        smoothing.set();
    return moving;
}

int64_t SaturationFilter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace SaturationFilterParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool changed = smoothing.take();
    const bool silentInput = inputSilent(flags);
    // Once the tail has run out, an unchanged block only snaps gain and drive and returns without
    // writing. A change clears the silent-output flag so that the block is processed.
    if (!runTail(flags, frames)) {
        if (!changed) {
            gain.snap(outputTarget);
            drive.snap(driveTarget);
            return 0;
        }
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    ramping = changed && smoothStart();
    // Without a ramp, the smoothers hold still for the whole block.
    if (!ramping)
        gain.delta = drive.delta = 0.0f;

    const int32_t wanted = requestedType;
    const int32_t wantedModel = model;
    // Stage 2 means the fade-out reached zero: the requested type and model are taken here and
    // fade back in, ten times slower for BitCrush. A steady stage with a new request starts the
    // fade-out; requests made during stage 1 wait for it to finish.
    if (fadeStage == 2) {
        appliedType = wanted;
        activeModel = wantedModel;
        fadeStep = (wanted == BitCrush ? 5.0f : 50.0f) * inverseSampleRate;
    } else if (fadeStage == 0 && (wanted != appliedType || wantedModel != activeModel)) {
        fadeStep = -50.0f * inverseSampleRate;
        fadeStage = 1;
    }
    const bool vcfModel = activeModel == 1;
    loadCores(vcfModel);

    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < 2; ++c) {
            SaturationStage& s = vcfModel ? static_cast<SaturationStage&>(vcfCores[c]) : dcfCores[c];
            // Coefficients follow the drive every frame while it ramps.
            if (ramping) {
                s.drive = std::clamp(drive.current, 0.0f, 1.0f);
                s.updateCoefficients(vcfModel ? 1.0f : 1.0f + s.q);
            }
            const float x = inputs[c][offset + i];
            const float y = vcfModel ? vcfCores[c].tick(x) : dcfCores[c].tick(x);
            outputs[c][offset + i] = fade * fade * gain.current * y;
            // fade steps once per channel sample, so twice per frame. At 48 kHz a step of 50/48000
            // takes fade from 1 to 0 in 480 frames (10 ms), and the BitCrush fade-in takes 100 ms.
            fade += fadeStep;
            // At 0 the switch becomes due for the next block and the rest of this block stays
            // silent; at 1 the stage returns to steady.
            if (fade < 0.0f) {
                fade = 0.0f;
                fadeStep = 0.0f;
                fadeStage = 2;
            } else if (fade > 1.0f) {
                fade = 1.0f;
                fadeStep = 0.0f;
                fadeStage = 0;
            }
        }
        gain.advance();
        drive.advance();
    }
    // Ladder and resonator states are flushed after each block.
    for (int32_t c = 0; c < 2; ++c) {
        for (float& v : dcfCores[c].stages)
            v = flush18(v);
        for (float& v : vcfCores[c].ladder)
            v = flush18(v);
        vcfCores[c].s1 = flush18(vcfCores[c].s1);
        vcfCores[c].s2 = flush18(vcfCores[c].s2);
    }
    if (silentInput)
        rescanTail(outputs[0] + offset, outputs[1] + offset, frames, tailCounter, tailLength);
    return 0;
}

void SaturationFilter::processOneFrame(float** inputs, float** outputs)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    // A ramp starting here advances gain and drive by one step.
    if (smoothing.take() && smoothStart()) {
        gain.advance();
        drive.advance();
    }
    // Loads the requested type into the VCF cores through a temporary appliedType and restores it
    // afterwards, so the fade state that process keeps is untouched.
    const int32_t keep = appliedType;
    appliedType = requestedType;
    loadCores(true);
    appliedType = keep;
    for (int32_t c = 0; c < 2; ++c)
        outputs[c][0] = vcfCores[c].alternateTick(inputs[c][0]);
}

} // namespace Zel::Q2
