/*
 * Turns normalised parameter values into a Design record and renders the effect from it.
 * setParameter derives each field into control on the control thread and publishes a copy through
 * handover. process takes the newest copy once per block and starts the gain and rectify ramps
 * when one arrived. Every interval samples it recomputes the hold period and filter coefficients
 * from the LFO and the envelope follower. Held values come from sampleBoth and are either kept as
 * a staircase or, in band-limited mode, inserted as band-limited steps between two low-pass
 * stages; prepare, which the constructor also runs, resets the audio state and re-derives every
 * field for the current sample rate.
 */
#include "Decimator.h"

#include "EqDynamicsTypes.h"
#include "Q2EffectParameterTypes.h"
#include "SurroundPan.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeSquared, bitDepth, "%.1f", "bit", 1.0f, 16.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, clip, "%.1f", "dB", 0.0f, 40.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, sampleRate, 500.0f, 50000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, filter, 0.125f, 2.0f, "Fs", "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeString, wave, "Sine|Tri|Saw|Square|Morse|S&H|Random")
ZEL_SHARED_TYPE(qxParameterTypeExp, envTime, 0.1f, 10.0f, "s", "%.1f")
ZEL_SHARED_TYPE(qxParameterTypeSquared, dcBias, "%.2f", "lsb", 0.001f, 0.5f)
} // namespace T

// Built once as a function-local static; DcBias is the last row, the one the constructor leaves
// outside the public count.
const qxParameterDescriptor* decimatorTable()
{
    using namespace DecimatorParameters;
    const auto* percent = &EffectTypes::percent();
    const auto* bipolar = &EffectTypes::bipolarPercent();
    const auto* onOff = &EffectTypes::onOff();
    static const qxParameterDescriptor rows[Count] = {
        {BitDepth, "BitDepth", 0, 1.0f, "Bit Depth", &T::bitDepth(), nullptr, 0},
        {Clip, "Clip", 0, 0.0f, "Clip", &T::clip(), nullptr, 0},
        {Rectify, "Rectify", 0, 0.0f, "Rectify", percent, nullptr, 0},
        {Noise, "Noise", 0, 0.0f, "Noise Mod", percent, nullptr, 0},
        {SampleRate, "SampleRate", 0, 1.0f, "Sample Rate", &T::sampleRate(), nullptr, 0},
        {AntiAlias, "AntiAlias", 0, 0.0f, "Anti-Alias", onOff, nullptr, 0},
        {PreFilter, "PreFilter", 0, 0.5f, "Pre", &T::filter(), nullptr, 0},
        {PostFilter, "PostFilter", 0, 0.75f, "Post", &T::filter(), nullptr, 0},
        {LfoSync, "LfoSync", 0, 0.0f, "LFO Sync", onOff, nullptr, 0},
        {LfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &RateTypes::effectRate(), nullptr, 0},
        {LfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &T::wave(), nullptr, 2},
        {LfoDepth, "LfoDepth", 0, 0.5f, "LFO Depth", bipolar, nullptr, 0},
        {EnvAttack, "EnvAttack", 0, 0.33f, "Env Attack", &T::envTime(), nullptr, 0},
        {EnvRelease, "EnvRelease", 0, 0.33f, "Env Release", &T::envTime(), nullptr, 0},
        {EnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", bipolar, nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", percent, nullptr, 0},
        {DcBias, "DcBias", 0, 0.5f, "DC Bias", &T::dcBias(), nullptr, 0},
    };
    return rows;
}

// Makeup gain of a clip gain.
float makeupOf(float clip) { return clip > 4.0f ? 0.125f : 0.5f / clip; }

} // namespace

// Sine is two parabolas, +1 at p = 0.25 and -1 at p = 0.75, and it is the only bipolar shape; the
// others stay within 0..1. Random glides linearly from the previous value to the new one: at p = 0
// it returns v + difference, the old value, and at p = 1 it returns v.
float Decimator::lfoShape(int32_t wave, float p, float v, float difference)
{
    switch (wave) {
    case Sine:
        return p < 0.5f ? 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f) : 8.0f * (p - 0.75f) * (p - 0.75f) - 1.0f;
    case Tri:
        return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
    case Saw:
        return p;
    case Square:
        return p < 0.5f ? 1.0f : 0.0f;
    case Morse:
        return v > 0.5f ? 1.0f : 0.0f;
    case SampleHold:
        return v;
    default:
        return v + (1.0f - p) * difference;
    }
}

// Only PublicCount of the Count rows are bound as public, so DcBias is settable but not listed;
// the qualified prepare call derives the whole Design and snaps the ramps before the first
// process.
Decimator::Decimator(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace DecimatorParameters;
    // rateRecords pairs the free rate row with the synced-rate type, so getParameterDescriptor can
    // hand out either form of LfoRate.
    rateRecords.init(decimatorTable()[LfoRate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(decimatorTable(), PublicCount, Count);
    Decimator::prepare(info);
}

qxDSP* Decimator::create(qxDSP* parent, qxStreamInfo* info) { return new Decimator(parent, info); }

const qxParameterDescriptor* Decimator::getParameterDescriptor(int32_t index)
{
    using namespace DecimatorParameters;
    // While synced, LfoRate is described by the synced record chosen from syncShown, so the rate
    // shows as a note value; this happens only once table is set.
    if (index == LfoRate && table)
        return rateRecords.record(syncShown.load(std::memory_order_relaxed));
    return Q2Effect::getParameterDescriptor(index);
}

void Decimator::publish()
{
    // Each change republishes the whole Design, not just the field that moved.
    handover.write() = control;
    handover.publish();
}

void Decimator::setParameter(int32_t index, float x)
{
    using namespace DecimatorParameters;
    // A rejected call leaves both values and control untouched and publishes nothing.
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    if (index == DcBias)
        values[DcBias] = x; // hidden: stored, not reported
    else
        qxDSP::setParameter(index, x);
    // From here the derivations use the value as stored in values, not the raw argument.
    x = values[index];
    Design& d = control;
    switch (index) {
    case BitDepth:
        // At x = 0 there is 1 level, which is below 4, so step falls back to 0.25. At x = 0.5,
        // levels = exp(3.99) ≈ 53.8 and step ≈ 0.0186.
        d.levels = std::exp(15.942f * x * x);
        d.step = d.levels >= 4.0f ? 1.0f / d.levels : 0.25f;
        break;
    case Clip:
        // The clip gain runs from 1 at x = 0 to about 100 at x = 1.
        d.clip = std::exp(4.605f * x);
        break;
    case Rectify:
        // A curve below the straight line with the same ends: 0 at x = 0, 1 at x = 1, one third at
        // x = 0.5.
        d.rectify = (x * x - x) * 0.66667f + x;
        break;
    case Noise:
        d.noise = x * x;
        break;
    case SampleRate:
        // Log of the hold period in samples. x = 0 gives sampleRate/500, which is 88.2 at 44.1
        // kHz, and each full step of x divides the period by 100. So x = 1 asks for 0.882, which
        // the clamp in controlUpdate raises to 1.
        d.logPeriod = -std::log(500.0f / sampleRate) - 4.60517f * x;
        break;
    case AntiAlias:
        d.bandLimited = x >= 0.5f;
        break;
    // The cut is 0.8 at x = 0, 3.2 at x = 0.5 and 12.8 at x = 1; controlUpdate divides it by the
    // period, so both filters follow the reduced rate.
    case PreFilter:
    case PostFilter:
        (index == PreFilter ? d.pre : d.post) = 3.2f * std::exp((x - 0.5f) * 2.7726f);
        break;
    case LfoSync:
        // The recursive call re-derives the rate fields for the new sync state and publishes;
        // returning here avoids a second publish.
        d.synced = EffectTypes::onOff().getIndex(x) != 0;
        syncShown.store(d.synced, std::memory_order_relaxed);
        setParameter(LfoRate, values[LfoRate]);
        return;
    case LfoRate:
    case LfoWave: {
        const float y = values[LfoRate];
        // Morse, S&H and Random advance their phase twice as fast. freeIncrement is phase per
        // control update: at 2 Hz, 44.1 kHz and an interval of 32 it is 2/44100·32 ≈ 0.00145.
        d.wave = std::clamp(T::wave().getIndex(values[LfoWave]), 0, int32_t(Random));
        d.cycles = TempoSync::cyclesPerQuarter(TempoSync::noteIndex(y));
        const float scale = d.wave >= Morse ? 2.0f : 1.0f;
        d.freeIncrement = panLfoRate(y) / sampleRate * float(interval) * scale;
        break;
    }
    case LfoDepth: {
        // Cubing keeps depth fine near the centre. At the ends, ±4.605 in log-period lets a full
        // LFO swing scale the period by 100, while x = 0.75 gives 0.576, a factor of about 1.78.
        const float b = 2.0f * x - 1.0f;
        d.depth = 4.60517f * b * b * b;
        break;
    }
    // A one-pole coefficient from a time constant: about 0.393 at x = 0 and about 6.2e-5 at x = 1
    // at 44.1 kHz. controlUpdate applies it once per control update, not once per sample.
    case EnvAttack:
    case EnvRelease:
        (index == EnvAttack ? d.attack : d.release) = 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) / sampleRate);
        break;
    case EnvDepth:
        // A signed square of the distance from the centre: 0 at x = 0.5, ±9.21 at the ends,
        // negative below the centre.
        d.envDepth = std::fabs(x - 0.5f) * (x - 0.5f) * 36.84136f;
        break;
    case Mix:
        d.mix = x;
        break;
    case DcBias:
        // The 100 keeps levels·sample + bias positive for scaled samples above -100, so the int
        // conversion in sampleBoth floors instead of truncating toward zero; the fractional part
        // moves the quantisation thresholds.
        d.bias = T::dcBias().getPlainValue(x) + 100.0f;
        break;
    }
    publish();
}

// While synced, each transport change re-reports LfoRate's current value to the observer; nothing
// in the Design changes here.
void Decimator::transportChanged(uint32_t, double)
{
    using namespace DecimatorParameters;
    if (!syncShown.load(std::memory_order_relaxed))
        return;
    if (observer)
        observer->notify(this, qxObserver::kValueChanged, LfoRate, values[LfoRate], nullptr, 0);
}

bool Decimator::prepare(qxStreamInfo* info)
{
    using namespace DecimatorParameters;
    // The base prepare comes first because the derivations below read sampleRate.
    Q2Effect::prepare(info);
    // The fixed seed makes the noise and the random LFO values repeat after every prepare.
    random.seed(1);
    // A countdown of 1 makes the first processed sample run controlUpdate.
    countdown = 1;
    hold = 0.5f;
    // Caps the period so the held rate does not drop below 440 Hz where the sample rate allows.
    maxPeriod = sampleRate / 440.0f;
    // About 0.73 ms per control update, which is 32 samples at 44.1 kHz, and at least 1 sample at
    // very low rates.
    interval = std::max(1, int32_t(0.00073f * sampleRate));
    dcCoefficient = 100.0f / sampleRate;
    for (Channel& c : ch)
        c = Channel{};
    lfo = Lfo{};
    peak = envelope = 0.0f;
    // All Count rows, DcBias included, are re-derived because several depend on sampleRate; each
    // call also publishes.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // The handover and ramps are set straight to the new Design, so the first block does not glide
    // from stale values.
    handover.reset(control);
    mix.snap(control.mix);
    clipGain.snap(control.clip);
    makeupGain.snap(makeupOf(control.clip));
    rectify.snap(control.rectify);
    currentPeriod = std::clamp(std::exp(control.logPeriod), 1.0f, std::max(1.0f, maxPeriod));
    preK = std::min(control.pre / currentPeriod, 1.0f);
    postK = std::min(control.post / currentPeriod, 1.0f);
    smoothing = false;
    return true;
}

float Decimator::lfoIncrement(const Design& d) const
{
    // A synced rate needs stream info and a usable tempo; when syncedIncrement fails the increment
    // is 0 and the LFO holds its phase.
    if (!d.synced)
        return d.freeIncrement;
    float increment = 0.0f;
    const float scale = d.wave >= Morse ? 2.0f : 1.0f;
    if (!streamInfo ||
        !TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), d.cycles, float(interval) * scale, increment))
        return 0.0f;
    return increment;
}

float Decimator::lfoTick(const Design& d, float increment)
{
    lfo.phase += increment;
    // Each wrap draws the next random value and keeps old - new, which the Random glide in
    // lfoShape uses.
    if (lfo.phase > 1.0f) {
        lfo.phase -= 1.0f;
        const float old = lfo.value;
        lfo.value = random.nextUnit();
        lfo.difference = old - lfo.value;
    }
    return lfoShape(d.wave, lfo.phase, lfo.value, lfo.difference);
}

void Decimator::controlUpdate(const Design& d, float increment)
{
    // The envelope rises toward peak with the attack coefficient and falls with the release one.
    // The peak itself decays by 0.9 per control update and never reaches exact zero.
    envelope += (peak - envelope) * (peak > envelope ? d.attack : d.release);
    peak = 0.9f * peak + 1e-8f;
    // A positive shift shortens the period and so raises the held rate. The clamp keeps the period
    // between one sample and maxPeriod, and max(1, ...) keeps the bounds in order when maxPeriod
    // is below 1.
    const float shift = lfoTick(d, increment) * d.depth + d.envDepth * envelope;
    currentPeriod = std::clamp(std::exp(d.logPeriod - shift), 1.0f, std::max(1.0f, maxPeriod));
    // Both coefficients are capped at 1, which a period near one sample would otherwise exceed.
    preK = std::min(d.pre / currentPeriod, 1.0f);
    postK = std::min(d.post / currentPeriod, 1.0f);
}

void Decimator::sampleBoth(const Design& d, float levels, float l, float r, float out[2])
{
    float s[2] = {l, r};
    // The noise and clip stage is skipped only when the clip is at unity, not ramping, and the
    // noise is negligible.
    const bool active = !(d.clip <= 1.01f && clipGain.delta == 0.0f && d.noise <= 0.01f);
    if (active) {
        const float e = random.nextUnit();
        // The right channel's noise value is the left's shifted by half and wrapped, so one draw
        // modulates the two channels differently.
        float e2 = e + 0.5f;
        if (e2 >= 1.0f)
            e2 -= 1.0f;
        const float es[2] = {e, e2};
        for (int32_t c = 0; c < 2; ++c) {
            // Noise scales the amplitude by a factor between 1 - noise and 1.
            const float m = s[c] * (1.0f + d.noise * (es[c] - 1.0f)) * clipGain.current;
            // |m+1| - |m-1| equals 2·clamp(m, -1, 1), and with makeupOf this keeps unity gain for
            // small signals up to a clip of 4. At clip 1 the output is clamp(s), at clip 4 it is
            // 0.25·clamp(4s), and above 4 makeup stays at 0.125, so small signals get louder.
            s[c] = (std::fabs(m + 1.0f) - std::fabs(m - 1.0f)) * makeupGain.current;
        }
    }
    for (int32_t c = 0; c < 2; ++c) {
        // Truncation toward zero; values out of the integer range are held at its ends.
        float a = levels * s[c] + d.bias;
        a = a >= -2.0e9f && a <= 2.0e9f ? a : (a > 0.0f ? 2.0e9f : -2.0e9f);
        // Subtracting the bias after flooring leaves a small constant offset: with bias 100.25 and
        // silence, q = -0.25·step, which the DC follower in process removes.
        float q = (float(int32_t(a)) - d.bias) * d.step;
        // Rectify blends from q at 0 to 2|q| at 1, so q = -0.2 at full rectify becomes 0.4.
        q += (2.0f * std::fabs(q) - q) * rectify.current;
        out[c] = q;
    }
}

int64_t Decimator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    // A new Design starts the ramps, which keep running over later blocks until all four settle.
    if (handover.take())
        smoothing = true;
    const Design& d = handover.read();
    // The LFO increment is taken once per block, so tempo changes reach a synced LFO only at block
    // boundaries.
    const float increment = lfoIncrement(d);
    // When runTail reports nothing to render, a free LFO still advances by the control updates the
    // block would have run, and the envelope restarts from zero.
    if (!runTail(flags, frames)) {
        if (!d.synced) {
            lfo.phase += float(frames / interval) * increment;
            lfo.phase -= std::floor(lfo.phase);
            if (!std::isfinite(lfo.phase))
                lfo.phase = 0.0f;
        }
        peak = envelope = 0.0f;
        return 0;
    }
    if (d.synced && streamInfo && d.wave != Random) {
        // A synced LFO that is not Random is locked to the bar position; the +1 keeps fmod's
        // argument positive just before the bar start.
        const double a = std::fmod((streamInfo->getPosition() - streamInfo->getBarStart()) * double(d.cycles) + 1.0,
                                   1.0);
        // A locked phase more than 0.9 below the current one has just wrapped. At phase 0.95 and a
        // = 0.02 the phase becomes 1.02, so lfoTick does the wrap and draws the next random value.
        if (std::isfinite(a))
            lfo.phase = float(a) >= lfo.phase - 0.9f ? float(a) : float(a) + 1.0f;
    }
    bool moving = false;
    if (smoothing) {
        moving = mix.start(d.mix, smoothingStep);
        // start comes before ||, so every ramp is started even after an earlier one reported
        // moving.
        moving = clipGain.start(d.clip, smoothingStep) || moving;
        moving = makeupGain.start(makeupOf(d.clip), smoothingStep) || moving;
        moving = rectify.start(d.rectify, smoothingStep) || moving;
        smoothing = moving;
    }
    // The levels are halved to offset the pre filter's DC gain of 2 on the value that gets
    // quantised.
    const float levels = d.bandLimited ? 0.5f * d.levels : d.levels;
    for (int32_t i = offset; i < offset + frames; ++i) {
        if (moving) {
            mix.advance();
            clipGain.advance();
            makeupGain.advance();
            rectify.advance();
        }
        // controlUpdate runs once every interval samples, and the count carries across blocks.
        if (--countdown <= 0) {
            countdown = interval;
            controlUpdate(d, increment);
        }
        const float in[2] = {inputs[0][i], inputs[1][i]};
        float wet[2];
        if (!d.bandLimited) {
            peak = std::max(peak, std::fabs(in[0] + in[1]));
            hold -= 1.0f;
            // hold carries the fractional remainder, so a period of 2.5 takes new values
            // alternately 2 and 3 samples apart.
            if (hold < 0.0f) {
                hold += currentPeriod;
                float q[2];
                sampleBoth(d, levels, in[0], in[1], q);
                ch[0].held = q[0];
                ch[1].held = q[1];
            }
            for (int32_t c = 0; c < 2; ++c) {
                // A slow one-pole follower of the held value is subtracted, which removes the bias
                // offset and any other DC.
                ch[c].dc += (ch[c].held - ch[c].dc) * dcCoefficient;
                wet[c] = ch[c].held - ch[c].dc;
            }
        } else {
            const float f[2] = {ch[0].pre.tick(in[0], preK), ch[1].pre.tick(in[1], preK)};
            peak = std::max(peak, std::fabs(f[0] + f[1]));
            hold -= 1.0f;
            if (hold < 0.0f) {
                float v[2];
                // hold now lies in (-1, 0], so stepping back by it along the pre-filtered input
                // estimates the value at the exact crossing time.
                for (int32_t c = 0; c < 2; ++c)
                    v[c] = f[c] + hold * (f[c] - ch[c].previousPre);
                float q[2];
                sampleBoth(d, levels, v[0], v[1], q);
                for (int32_t c = 0; c < 2; ++c) {
                    // The step is placed -hold samples into the current sample, where the crossing
                    // fell, not at the sample boundary.
                    ch[c].blep.addScaledStep(-hold, q[c] - ch[c].previousQ);
                    ch[c].previousQ = q[c];
                }
                hold += currentPeriod;
            }
            for (int32_t c = 0; c < 2; ++c) {
                Channel& k = ch[c];
                k.previousPre = f[c];
                // The integrator sums the step buffer's output into the band-limited staircase,
                // plus a 1e-8 offset, and leaks by dcCoefficient.
                k.integrator = k.integrator + k.blep.read() + 1e-8f - k.integrator * dcCoefficient;
                // The 0.5 cancels the post filter's DC gain of 2.
                const float y = k.post.tick(0.5f * k.integrator, postK);
                k.dc += (y - k.dc) * dcCoefficient;
                wet[c] = y - k.dc;
            }
        }
        // A linear crossfade from dry at mix 0 to wet at mix 1.
        for (int32_t c = 0; c < 2; ++c)
            outputs[c][i] = in[c] + (wet[c] - in[c]) * mix.current;
    }
    // In staircase mode the band-limited state is cleared on every block, so turning anti-alias on
    // starts the filters and integrator from rest.
    if (!d.bandLimited) {
        for (Channel& c : ch) {
            c.pre = TwoStage{};
            c.post = TwoStage{};
            c.integrator = 0.0f;
            c.previousQ = 0.0f;
            c.previousPre = 0.0f;
            c.blep.read();
        }
    }
    // Residual DC below 1e-8 is flushed to zero.
    for (Channel& c : ch)
        if (std::fabs(c.dc) < 1e-8f)
            c.dc = 0.0f;
    return 0;
}

} // namespace Zel::Q2
