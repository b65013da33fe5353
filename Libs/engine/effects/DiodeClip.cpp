/*
 * Turns each channel into a square wave whose height is the channel's envelope and whose sign
 * follows a sampled, DC-tracked copy of the signal. process cuts a block into chunks of at most
 * the prepared block size. run copies each chunk into scratch and passes it through the input
 * bands, squareStage and the output bands, then mixes it with the dry input at a smoothed level.
 * applyParameter turns normalised values into filter setups and atomics that the audio thread
 * reads. prepare sizes scratch, resets filters and channel state, and replays every stored value
 * through setParameter.
 */
#include "DiodeClip.h"

#include "FilterMath.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* diodeTable()
{
    using namespace DiodeClipParameters;
    static const qxParameterDescriptor rows[Count] = {
        {InHP, "InHP", 0, 0.5f, "Input HP", &ModuleTypes::diodeClipInHP(), nullptr, 0},
        {EnvRate, "EnvRate", 0, 0.5f, "Env Speed", &EffectTypes::percent(), nullptr, 0},
        {OutHP, "OutHP", 0, 1.0f / 3.0f, "Output HP", &ModuleTypes::diodeClipOutHP(), nullptr, 0},
        {OutLP, "OutLP", 0, 0.4f, "Output LP", &ModuleTypes::diodeClipOutLP(), nullptr, 0},
        {Wide, "Wide", 0, 0.0f, "Wide", &EffectTypes::onOff(), nullptr, 0},
        {Solo, "Solo", 0, 0.0f, "Solo", &EffectTypes::onOff(), nullptr, 0},
        {Oversampling, "Oversampling", 0, 1.0f, "Oversampling", &EffectTypes::onOff(), nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &ModuleTypes::diodeClipLevel(), nullptr, 0},
    };
    return rows;
}

constexpr float kQuantiser = 8385381.0f;
constexpr float kQuantiserOffset = 100.12575f;

// The held value on the quantiser grid (inputs far beyond full scale are
// limited first, so the integer conversion stays defined).
float quantise(float e)
{
    const float limited = clampOrLow(e, -200.0f, 200.0f);
    // The offset is added before truncation toward zero and removed afterwards, so results fall on
    // steps of 1/kQuantiser. The ±200 limit keeps 200 × 8385381 ≈ 1.68e9 below the int32 maximum
    // of about 2.15e9.
    return (float(int32_t(limited * kQuantiser + kQuantiserOffset)) - kQuantiserOffset) / kQuantiser;
}

float plainHz(int32_t index, float x) { return diodeTable()[index].type->getPlainValue(x); }

} // namespace

DiodeClip::DiodeClip(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace DiodeClipParameters;
    bindParameterTable(diodeTable(), Count, Count);
    DiodeClip::prepare(info);
}

qxDSP* DiodeClip::create(qxDSP* parent, qxStreamInfo* info) { return new DiodeClip(parent, info); }

void DiodeClip::applyParameter(int32_t index, float x)
{
    using namespace DiodeClipParameters;
    // 2/sampleRate turns Hz into a fraction of Nyquist; at 48 kHz, 1000 Hz becomes about 0.0417.
    const float nyquist = 2.0f * inverseSampleRate;
    switch (index) {
    case InHP: {
        const float f = plainHz(InHP, x) * nyquist;
        inputBand1.setup(f, 1.414f, 0.0f, EQBandFilter::HighPass1, true);
        inputBand2.setup(f, 1.111f, 0.0f, EQBandFilter::HighPass2, true);
        break;
    }
    case EnvRate:
        // The rate is exp(12 − 12x) per second, so the one-pole coefficient at 48 kHz runs from
        // about 0.966 at x = 0, through 0.0084 at x = 0.5, to 2.08e-5 at x = 1.
        envelopeCoefficient = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) * inverseSampleRate);
        break;
    case OutHP:
        outputHighPass.setup(plainHz(OutHP, x) * nyquist, 1.414f, 0.0f, EQBandFilter::HighPass2, true);
        break;
    case OutLP:
        outputLowPass.setup(plainHz(OutLP, x) * nyquist, 1.414f, 0.0f, EQBandFilter::LowPass1, true);
        break;
    case Wide:
        wide = diodeTable()[Wide].type->getIndex(x) != 0;
        break;
    case Solo:
        // Solo only removes the dry path; the wet path keeps its level.
        dryGain = x > 0.5f ? 0.0f : 1.0f;
        break;
    case Oversampling:
        oversampling = diodeTable()[Oversampling].type->getIndex(x) != 0;
        break;
    case Level:
        // The curve is quadratic over 0 to 10, so the default 0.5 gives 2.5.
        levelTarget = 10.0f * x * x;
        break;
    default:
        break;
    }
}

bool DiodeClip::prepare(qxStreamInfo* info)
{
    using namespace DiodeClipParameters;
    Q2Effect::prepare(info);
    tailLength = int32_t(sampleRate);
    // Without stream info the size falls back to 512, and the max with 1 keeps capacity positive,
    // which process requires.
    const int32_t block = streamInfo ? std::max(streamInfo->getBlockSize(), 1) : 512;
    for (AudioBuffer& b : scratch)
        b.resize(block, 1);
    capacity = block;
    for (EQBandFilter* band : {&inputBand1, &inputBand2, &outputHighPass, &outputLowPass}) {
        band->init(sampleRate);
        band->initialised = false;
    }
    smoother.init();
    smoother.setMode(0);
    smoother.setCutoffResonance(0.45f, 0.0f);
    smoother.inputOffset = 1e-8f;
    countdown = 1;
    // The hold period is recomputed every 0.00073 × sampleRate samples, for example every 35
    // samples at 48 kHz.
    reload = int32_t(0.00073f * sampleRate);
    holdPhase = 0.5f;
    holdPeriod = 1.0f;
    // exp(logPeriod) equals sampleRate/50000, which is 0.96 at 48 kHz; squareStage clamps it up to
    // 1, so a new value is held on every sample there. The upper clamp, sampleRate/440, is about
    // 109 at 48 kHz.
    logPeriod = std::log(sampleRate / 50000.0f);
    maxPeriod = sampleRate / 440.0f;
    dcCoefficient = 100.0f * inverseSampleRate;
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    for (EQBandFilter* band : {&inputBand1, &inputBand2, &outputHighPass, &outputLowPass})
        band->initialised = true;
    // Starting level at its target avoids a fade-in from zero after prepare.
    level = levelTarget;
    for (Channel& c : channels)
        c = Channel{};
    return true;
}

int64_t DiodeClip::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset) || capacity <= 0)
        return 0;
    // While the tail is finished, the envelopes return to their floor, so output starts quietly
    // when sound resumes.
    if (!runTail(flags, frames)) {
        channels[0].envelope = channels[1].envelope = 1e-8f;
        return 0;
    }
    // Chunks keep each call to run within the frames that scratch can hold.
    for (int32_t at = 0; at < frames; at += capacity) {
        const int32_t n = std::min(capacity, frames - at);
        const int32_t o = offset + at;
        run(inputs[0] + o, inputs[1] + o, outputs[0] + o, outputs[1] + o, n);
    }
    return 0;
}

void DiodeClip::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    float* wet[2] = {scratch[0].data, scratch[1].data};
    std::copy(inL, inL + frames, wet[0]);
    std::copy(inR, inR + frames, wet[1]);
    inputBand1.process(wet[0], wet[1], frames);
    inputBand2.process(wet[0], wet[1], frames);
    squareStage(wet[0], wet[1], frames);
    outputHighPass.process(wet[0], wet[1], frames);
    outputLowPass.process(wet[0], wet[1], frames);

    const float target = levelTarget;
    const float dry = dryGain;
    // Wide flips only the right wet signal; the dry paths and the left wet signal are unchanged.
    const float right = wide ? -1.0f : 1.0f;
    for (int32_t i = 0; i < frames; ++i) {
        // One-pole ramp per sample toward the block's target at smoothingStep.
        level += (target - level) * smoothingStep;
        outL[i] = inL[i] * dry + level * wet[0][i];
        outR[i] = inR[i] * dry + level * right * wet[1][i];
    }
    // Tiny DC states are flushed to zero so they never decay into the denormal range.
    for (Channel& c : channels)
        if (std::fabs(c.dc) < 1e-8f)
            c.dc = 0.0f;
}

void DiodeClip::squareStage(float* left, float* right, int32_t frames)
{
    float* wet[2] = {left, right};
    const float coefficient = envelopeCoefficient;
    const bool smooth = oversampling;
    for (int32_t i = 0; i < frames; ++i) {
        // Every reload samples the hold period is recomputed; a zero reload is treated as 1.
        if (--countdown <= 0) {
            countdown = reload > 0 ? reload : 1;
            holdPeriod = std::clamp(std::exp(logPeriod), 1.0f, std::max(maxPeriod, 1.0f));
        }
        // holdPhase counts down one per sample, and a new held value is taken each time it goes
        // negative. With a period of 1, a new value is taken on every sample.
        holdPhase -= 1.0f;
        const bool take = holdPhase < 0.0f;
        if (take)
            holdPhase += holdPeriod;
        for (int32_t c = 0; c < 2; ++c) {
            Channel& s = channels[c];
            const float e = wet[c][i];
            // The envelope follows |e| plus a 1e-8 floor at the rate set by EnvRate.
            s.envelope += (std::fabs(e) + 1e-8f - s.envelope) * coefficient;
            if (take)
                s.held = quantise(e);
            // dc is a slow average of the held value. v compares the held value minus that average
            // with the current input, and only v's sign is used.
            s.dc += (s.held - s.dc) * dcCoefficient;
            const float v = s.held - s.dc - e;
            if (!smooth) {
                wet[c][i] = v < 0.0f ? -s.envelope : s.envelope;
                continue;
            }
            // In the smooth path the filter is first fed the sign of the midpoint between the
            // previous and current v, then the sign at the current sample, so it runs two ticks
            // per input sample.
            const float half = (v + s.previousV) * 0.5f < 0.0f ? -s.envelope : s.envelope;
            SvfStage::tick(smoother, c, half);
            const float full = SvfStage::tick(smoother, c, v < 0.0f ? -s.envelope : s.envelope);
            // Only the second tick's output, halved, is kept.
            wet[c][i] = 0.5f * full;
            s.previousV = v;
        }
    }
}

} // namespace Zel::Q2
