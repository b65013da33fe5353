/*
 * Runs a stereo phaser on the audio thread. Parameter changes only store targets through
 * applyParameter. Each block then rebuilds the sweep from Depth and Centre, starts the gain ramps,
 * and moves the LFO once every tick samples. At each tick the two channels' all-pass coefficients
 * are retargeted, and per-sample steps carry them to the new value by the next tick. Feedback is
 * taken from the last stage through a one-pole low cut. When the tail logic skips a block, the LFO
 * still moves on, so the sweep stays in time.
 */
#include "Phaser.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "LowCutCoefficient.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeExp, phaserCentre, 100.0f, 10000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, phaserPoles, "2|4|6|8")

const qxParameterDescriptor* phaserTable()
{
    using namespace PhaserParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Sync, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &EffectTypes::percent(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {LowCut, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), "Reduce bass boost caused by feedback", 0},
        {Centre, "Centre", 0, 0.5f, "Center", &phaserCentre(), "Centre frequency for Depth control", 0},
        {Poles, "Poles", 0, 2.0f / 3.0f, "Poles", &phaserPoles(), "Each pair of poles produces one notch", 2},
        {LfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &EffectTypes::percent(),
         "Adjust from Triangle to Sine wave modulation", 0},
        {Offset, "Offset", 0, 0.5f, "Offset", &EffectTypes::phase(), "LFO phase offset between left/right channels",
         0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Triangle to sine-like shape of a bipolar phase; w runs 0 to 2.
inline float phaserShape(float p, float w)
{
    const float a = std::fabs(p);
    if (w < 1.0f)
        return a + w * (a - a * a);
    const float b = 2.0f * a - a * a;
    return b + (b * b - b) * (w - 1.0f);
}

// First-order all-pass chain over st[0..count]: st[0] the previous input,
// st[k] stage k's previous output.
inline float allPassChain(float* st, int32_t count, float c, float x)
{
    float in = x;
    for (int32_t k = 1; k <= count; ++k) {
        const float y = c * (st[k] - in) + st[k - 1];
        st[k - 1] = in;
        in = y;
    }
    st[count] = in;
    return in;
}

} // namespace

// The qualified prepare call runs this class's version even while the object is being constructed.
Phaser::Phaser(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace PhaserParameters;
    rateRecords.init(phaserTable()[Rate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(phaserTable(), Count, Count);
    Phaser::prepare(info);
}

qxDSP* Phaser::create(qxDSP* parent, qxStreamInfo* info) { return new Phaser(parent, info); }

// The bipolar phase covers 2 per cycle and is advanced once per tick, so the free step is 2 * tick
// * Hz / sampleRate. At 1 Hz, 44100 Hz and tick 16 the step is about 0.000726, and 2756.25 ticks
// per second sum to 2. A non-finite step keeps the previous increment.
void Phaser::applyRate()
{
    using namespace PhaserParameters;
    const float x = values[Rate];
    const float c2 = 2.0f * TempoSync::cyclesPerQuarter(TempoSync::noteIndex(x));
    cycles2 = c2;
    lockConstant = c2 * x;
    float step = increment;
    if (sync) {
        if (streamInfo)
            TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), c2, float(tick), step);
    } else {
        step = 2.0f * float(tick) * phaserTable()[Rate].type->getPlainValue(x) * inverseSampleRate;
    }
    if (std::isfinite(step))
        increment = step;
}

// Span and base of the sweep from the stored Depth and Centre, taken together
// on the audio thread: any pair of stored values gives a sweep inside
// 100 Hz .. 10 kHz.
void Phaser::applySweep()
{
    using namespace PhaserParameters;
    const float d = values[Depth];
    const float k = values[Centre];
    // 4.605 is ln 100, the ratio of 10 kHz to 100 Hz. The swept frequency is 100 * exp((4.605 -
    // span) * Centre + span * shape), so it stays between 100 Hz and 10 kHz. With Depth 0.5 and
    // Centre 0.5 it runs from about 316 Hz to 3162 Hz.
    span = 4.605f * d;
    base = logTwoPiOverRate + 4.605f + (4.605f - span) * k;
}

void Phaser::applyParameter(int32_t index, float x)
{
    using namespace PhaserParameters;
    const qxParameterDescriptor* rows = phaserTable();
    switch (index) {
    case Sync:
        sync = rows[Sync].type->getIndex(x) != 0;
        // Storing Rate again re-runs applyRate, so the new Sync mode picks the synced or the free
        // step.
        setParameter(Rate, values[Rate]);
        break;
    case Rate:
        applyRate();
        break;
    case Depth:
    case Centre:
        break; // taken at the next block
    case Feedback:
        // The 0.92 scale keeps the feedback gain below 1.
        targets[Fb] = 0.92f * x;
        break;
    case LowCut:
        lowCut = lowCutCoefficient(lowCutCorner(x, rows[LowCut].type->getPlainValue(x)), inverseSampleRate);
        break;
    case Poles:
        poles = rows[Poles].type->getIndex(x);
        break;
    case LfoWave:
        wave = 2.0f * x;
        break;
    case Offset:
        // The bipolar phase repeats every 2, so x = 0.5 (offset 2) puts the right channel in phase
        // and x = 0 or 1 puts it half a cycle apart.
        offsetTarget = 2.0f * x + 1.0f;
        break;
    case Mix:
        // Mix_ is the share of the first chain's output that is fed into the second chain in the
        // 2- and 4-pole topologies.
        targets[Mix_] = x;
        // Dry is 1 - x*x and Wet is 1 - (1 - x)^2, so x = 0.5 gives 0.75 each, x = 0 gives dry
        // only and x = 1 gives wet only.
        targets[Dry] = 1.0f - x * x;
        targets[Wet] = 2.0f * x - x * x;
        break;
    }
}

const qxParameterDescriptor* Phaser::getParameterDescriptor(int32_t index)
{
    using namespace PhaserParameters;
    if (index == Rate && table)
        return rateRecords.record(sync);
    return ModulationEffect::getParameterDescriptor(index);
}

void Phaser::transportChanged(uint32_t, double) { applyRate(); }

bool Phaser::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // The tick scales with the sample rate, never below 1: 16 at 44100 Hz, 17 at 48000 Hz, 34 at
    // 96000 Hz.
    tick = int32_t(sampleRate * 16.0f / 44100.0f);
    if (tick < 1)
        tick = 1;
    inverseTick = 1.0f / float(tick);
    logTwoPiOverRate = std::log(2.0f * 3.14159265f * inverseSampleRate);
    // applySweep must follow applyAll, because it needs logTwoPiOverRate and the stored values.
    applyAll();
    applySweep();
    // Snapping the ramps means the first block starts at the targets without a fade.
    for (int32_t r = 0; r < kRamps; ++r)
        ramps[r].snap(targets[r]);
    offsetCurrent = offsetTarget;
    // A counter of 1 makes the first processed sample recompute the coefficient targets.
    counter = 1;
    phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        coefficients[c] = coefficientSteps[c] = 0.0f;
        feedbackState[c] = lowCutState[c] = 0.0f;
        for (float& s : stages[c])
            s = 0.0f;
    }
    return true;
}

// Below about 32 kHz the top of the sweep would leave the all-pass's stable
// range: the coefficient stops at -0.99.
float Phaser::sweepCoefficient(float p, float w) const
{
    return std::fmax(1.0f - std::exp(base + span * phaserShape(p, w)), -0.99f);
}

int64_t Phaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool synced = sync;
    float inc = increment;
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        for (int32_t r = 0; r < kRamps; ++r)
            ramps[r].snap(targets[r]);
        offsetCurrent = offsetTarget;
        // While synced, the phase is recomputed from the song position relative to the bar start,
        // so processing resumes in step with the bars.
        if (synced && streamInfo) {
            const float t = float(std::fmod(std::fabs(streamInfo->getPosition() - streamInfo->getBarStart()) *
                                                double(cycles2.load()) +
                                                double(lockConstant.load()),
                                            2.0)) -
                            1.0f;
            if (std::isfinite(t))
                phase = t;
        } else {
            phase += float(frames) * inverseTick * inc;
            // Keeps the free-running phase inside its bipolar range by whole periods of 2.
            while (phase > 1.0f)
                phase -= 2.0f;
        }
        return 0;
    }
    if (synced && streamInfo)
        inc = TempoSync::lockedIncrement(streamInfo->getPosition(), streamInfo->getBarStart(), cycles2, lockConstant,
                                         phase, inc, tick, inverseSampleRate);

    // Depth and Centre are applied here, once per block, as a pair.
    applySweep();
    const int32_t setting = poles; // 0: 2, 1: 4, 2: 6, 3: 8 poles
    // Settings 0 and 1 (2 and 4 poles) use two chains in series; 6 and 8 poles use a single chain.
    const bool split = setting < 2;
    for (int32_t r = Wet; r < kRamps; ++r)
        ramps[r].start(targets[r], smoothingStep);
    // Mix_ is used only by the two-chain topology, so otherwise it is held still.
    if (split)
        ramps[Mix_].start(targets[Mix_], smoothingStep);
    else
        ramps[Mix_].delta = 0.0f;

    const float w = wave;
    const float target = offsetTarget;
    // The offset glides towards its target at the LFO's speed, also while
    // the transport lock runs the LFO backwards.
    const float glide = std::fmin(std::fabs(inc) * 4.0f, 1.0f);
    const float lc = lowCut;
    const int32_t first = 2 * (setting + 1); // stages per chain
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        // The LFO and the coefficient targets change once per tick. Both channels' coefficients
        // move linearly so they reach the new target after tick samples.
        if (--counter <= 0) {
            counter = tick;
            phase = Lfo::advanceBipolar(phase, inc);
            coefficientSteps[0] = (sweepCoefficient(phase, w) - coefficients[0]) * inverseTick;
            // The offset moves a fraction glide of the way to its target each tick.
            offsetCurrent += (target - offsetCurrent) * glide;
            coefficientSteps[1] = (sweepCoefficient(Lfo::wrapBipolar(phase + offsetCurrent), w) - coefficients[1]) *
                                  inverseTick;
        }
        const float F = ramps[Fb].current;
        for (int32_t c = 0; c < 2; ++c) {
            const float cf = (coefficients[c] += coefficientSteps[c]);
            float* st = stages[c];
            const float x = in[c][i];
            float last;
            float dry = x;
            if (split) {
                const float y = allPassChain(st, first, cf, x + 1e-8f);
                dry = x + (y - x) * ramps[Mix_].current;
                // The second chain uses the slots after the first chain's first + 1 slots. With 4
                // poles that is slots 5 to 9, which fills all kStates.
                last = allPassChain(st + first + 1, first, cf, dry + F * feedbackState[c]);
            } else {
                last = allPassChain(st, first, cf, x + F * feedbackState[c] + 1e-8f);
            }
            out[c][i] = last * ramps[Wet].current + dry * ramps[Dry].current;
            // s is the last stage minus its one-pole low-passed copy, so the fed-back signal has
            // the bass removed.
            const float s = last - lowCutState[c];
            feedbackState[c] = s;
            lowCutState[c] += s * lc;
        }
        ramps[Wet].advance();
        ramps[Dry].advance();
        ramps[Fb].advance();
        ramps[Mix_].advance();
    }
    // Slots beyond the current topology are cleared, so a later switch of Poles starts those
    // stages from silence.
    const int32_t used = split ? 2 * (first + 1) : first + 1;
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = used; k < kStates; ++k)
            stages[c][k] = 0.0f;
    if (!split)
        ramps[Mix_].snap(targets[Mix_]);
    return 0;
}

} // namespace Zel::Q2
