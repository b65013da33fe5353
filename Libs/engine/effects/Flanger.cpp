/*
 * Implements the Flanger. applyParameter turns normalized values into entries of targets, and
 * process ramps the pairs toward them, runs a saturated, high-passed feedback loop into an
 * interleaved stereo line and reads it back at an LFO-swept fractional delay per channel. Rate
 * changes skip the ramp and set increment directly. With Sync on, the LFO follows the bar through
 * barPhase and TempoSync until the Trigger latch takes over. Trigger forces the mix to 0.5 and
 * restarts the phase; on release the mix glides back over two quarter notes.
 */
#include "Flanger.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "LowCutCoefficient.h"
#include "ModulationEffectTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* flangerTable()
{
    using namespace FlangerParameters;
    namespace T = ModulationEffectTypes;
    // Rows are indexed by the FlangerParameters values, so their order must follow that enum.
    static const qxParameterDescriptor rows[Count] = {
        {Trigger, "Trigger", int32_t(zel::fourCC("butn")), 0.0f, "Trigger", &EffectTypes::onOff(), nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &T::delayTo12ms(), nullptr, 0},
        {PreDelay, "PreDelay", 0, 0.25f, "Delay", &T::delayTo12ms(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Invert, "Invert", 0, 0.0f, "Invert", &EffectTypes::onOff(), nullptr, 0},
        {LowCut, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {LfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &EffectTypes::percent(),
         "Adjust from triangle to sine wave modulation", 0},
        {LfoPhase, "LfoPhase", 0, 0.5f, "Offset", &EffectTypes::phase(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Triangle to sine-like shape of a bipolar phase; w runs 0 to 2.
inline float flangerShape(float p, float w)
{
    // a is the triangle of the bipolar phase. w up to 1 bends it toward a*a, and above 1 toward
    // 2a*a - a*a*a*a: p = 0.5 gives 0.5 at w 0, 0.25 at w 1 and 0.4375 at w 2.
    const float a = std::fabs(p);
    const float a2 = a * a;
    return w < 1.0f ? a + (a2 - a) * w : a2 + (a2 - a2 * a2) * (w - 1.0f);
}

} // namespace

Flanger::Flanger(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace FlangerParameters;
    // The Rate row gets a second record with the synced rate type, which getParameterDescriptor
    // returns while Sync is on.
    rateRecords.init(flangerTable()[Rate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(flangerTable(), Count, Count);
    // The qualified call runs this class's prepare, so the line and smoothed values exist right
    // after construction.
    Flanger::prepare(info);
}

qxDSP* Flanger::create(qxDSP* parent, qxStreamInfo* info) { return new Flanger(parent, info); }

void Flanger::applyGains(float m)
{
    using namespace FlangerParameters;
    // Dry falls as 1 - m*m and wet rises as 2m - m*m, so m = 0.5 gives 0.75 each. Wet is then
    // trimmed by the sixth power of the feedback target: 4.05 removes about 54 percent, the 3.0
    // limit about 9 percent.
    targets[Dry] = 1.0f - m * m;
    float a = 2.0f * m - m * m;
    if (values[Invert] > 0.5f)
        a = -a;
    const float F = targets[Fb];
    const float F2 = F * F;
    targets[Wet] = a - a * 1.22e-4f * F2 * F2 * F2;
}

void Flanger::applyRate()
{
    using namespace FlangerParameters;
    const float x = values[Rate];
    // Twice the cycles per quarter, since the bipolar phase spans 2 per cycle. barPhase uses the
    // same value.
    cycles2 = 2.0f * TempoSync::cyclesPerQuarter(TempoSync::noteIndex(x));
    float step = increment;
    if (sync) {
        if (streamInfo)
            TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), cycles2, 1.0f, step);
    } else {
        step = Lfo::bipolarStep(flangerTable()[Rate].type->getPlainValue(x), inverseSampleRate);
    }
    // A non-finite step leaves the previous increment in place.
    if (std::isfinite(step))
        increment = step;
}

void Flanger::applyParameter(int32_t index, float x)
{
    using namespace FlangerParameters;
    const qxParameterDescriptor* rows = flangerTable();
    switch (index) {
    case Trigger:
        held = x >= 0.5f;
        break;
    case Sync:
        sync = rows[Sync].type->getIndex(x) != 0;
        applyRate();
        break;
    case Rate:
        applyRate();
        return; // at once, no ramp
    case Depth:
        targets[DepthSamples] = rows[Depth].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case PreDelay:
        targets[PreDelaySamples] = rows[PreDelay].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case Feedback:
        // Maps 0..1 to -4.05..4.05. The target is stored before applyGains, which reads it to trim
        // the wet level; while Trigger is held the mix stays at 0.5.
        targets[Fb] = (x - 0.5f) * 8.1f;
        applyGains(held ? 0.5f : values[Mix].load());
        break;
    case Invert:
        applyGains(held ? 0.5f : values[Mix].load());
        break;
    case LowCut:
        lowCut = lowCutCoefficient(lowCutCorner(x, rows[LowCut].type->getPlainValue(x)), inverseSampleRate);
        break;
    case LfoWave:
        targets[Wave] = 2.0f * x;
        break;
    case LfoPhase:
        targets[Offset] = Lfo::offsetOfDegrees(x);
        break;
    case Mix:
        applyGains(held ? 0.5f : x);
        break;
    }
    // Every case except Rate marks the smoother, so the next block ramps the pairs toward their
    // new targets.
    smoothing.set();
}

bool Flanger::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // Two floats per frame for 40 ms, e.g. 3840 floats at 48 kHz.
    line.resize(2 * int32_t(0.04f * sampleRate), 4);
    line.write = 2;
    phase = 0.0f;
    lp[0] = lp[1] = state[0] = state[1] = 0.0f;
    applyAll();
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(targets[p]);
    latch = false;
    envelope = 0.0f;
    smoothing.take();
    return true;
}

const qxParameterDescriptor* Flanger::getParameterDescriptor(int32_t index)
{
    using namespace FlangerParameters;
    // While synced, Rate reports the synced record built in the constructor.
    if (index == Rate && table)
        return rateRecords.record(sync);
    return ModulationEffect::getParameterDescriptor(index);
}

void Flanger::transportChanged(uint32_t, double)
{
    using namespace FlangerParameters;
    if (!sync)
        return;
    // Observers get a value-changed notice for Rate with its stored value, and then the step is
    // recomputed for the new tempo.
    if (observer && totalCount > Rate)
        observer->notify(this, qxObserver::kValueChanged, Rate, values[Rate], nullptr, 0);
    applyRate();
}

bool Flanger::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("Q2zz"))
        return false;
    // Limits the feedback target to -3..3 and lets the next block ramp toward it.
    const float F = targets[Fb];
    targets[Fb] = F > 3.0f ? 3.0f : (F < -3.0f ? -3.0f : F);
    smoothing.set();
    return true;
}

float Flanger::barPhase(float c2) const
{
    // Position past the bar start is scaled by c2, shifted by 1 and wrapped into -1..1: 1.25
    // quarters with c2 = 2 gives fmod(3.5, 2) - 1 = 0.5.
    const double position = streamInfo ? std::fabs(streamInfo->getPosition() - streamInfo->getBarStart()) : 0.0;
    return float(std::fmod(position * double(c2) + 1.0, 2.0)) - 1.0f;
}

int64_t Flanger::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace FlangerParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentIn = inputSilent(flags);
    const bool synced = sync;
    // A skipped block still moves the phase, following the bar when synced and unlatched, else
    // free-running, so the LFO stays in place when sound resumes.
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, smoothing.active())) {
        const float t = barPhase(cycles2);
        if (synced && !latch && std::isfinite(t)) {
            phase = t;
        } else {
            phase += float(frames) * increment;
            while (phase > 1.0f)
                phase -= 2.0f;
        }
        return 0;
    }

    const double quartersPerSample = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    // Pressing Trigger latches, sets the mix to 0.5 and restarts the phase. Releasing it lowers
    // the envelope by 0.5 per quarter note, easing the mix from 0.5 back to the Mix value.
    if (held) {
        if (envelope < 1.0f) {
            latch = true;
            envelope = 1.0f;
            applyGains(0.5f);
            phase = 0.0f;
        }
    } else if (envelope > 0.0f) {
        const float fall = float(double(frames) * 0.5 * quartersPerSample);
        if (std::isfinite(fall))
            envelope = envelope - fall > 0.0f ? envelope - fall : 0.0f;
        const float mix = values[Mix];
        applyGains(envelope * envelope * (0.5f - mix) + mix);
    }
    float inc = increment;
    // While synced and unlatched, the per-sample step is corrected toward the bar-locked phase.
    if (synced && !latch && streamInfo)
        inc = TempoSync::lockedIncrement(streamInfo->getPosition(), streamInfo->getBarStart(), cycles2, 1.0f, phase,
                                         inc, 1, inverseSampleRate);

    smoothing.take();
    bool ramp = false;
    // Depth and PreDelay pairs do not count toward the ramp decision, and depth motion is judged
    // by delayStillMoving instead. A ramp that has not finished marks the smoother again for the
    // next block.
    for (int32_t p = 0; p < kPairs; ++p) {
        const bool moving = pairs[p].start(targets[p], smoothingStep);
        if (p != PreDelaySamples && p != DepthSamples)
            ramp = ramp || moving;
    }
    ramp = ramp || delayStillMoving(targets[DepthSamples], pairs[DepthSamples].current);
    if (ramp)
        smoothing.set();

    const float c = lowCut;
    const int32_t L2 = line.length;
    float* b = line.data();
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (ramp)
            for (SmoothedValue& v : pairs)
                v.advance();
        float h[2];
        const float x[2] = {in[0][i], in[1][i]};
        for (int32_t s = 0; s < 2; ++s) {
            // The fed-back sample is clamped to -2..2 and soft-clipped by a cubic, whose output
            // tops out at 0.25 * (2 - 8/12), about 0.333.
            float fb = pairs[Fb].current * state[s];
            fb = fb > 2.0f ? 2.0f : (fb < -2.0f ? -2.0f : fb);
            const float y = 0.25f * (fb - fb * fb * fb / 12.0f);
            const float v = x[s] + y;
            // Subtracting the one-pole low-pass leaves a high-passed signal. The tiny offset keeps
            // that filter state away from denormals.
            lp[s] += (v + 1e-8f - lp[s]) * c;
            h[s] = v - lp[s];
        }
        // The line is written backward: right lands at write and left just below it, and write
        // ends on the new left slot, so older frames lie at higher indices.
        line.stepBack(L2 - 1);
        b[line.write] = h[1];
        b[line.write - 1] = h[0];
        --line.write;

        phase = Lfo::advanceBipolar(phase, inc);
        const float p[2] = {phase, Lfo::wrapBipolar(phase + pairs[Offset].current)};
        const float w = pairs[Wave].current;
        for (int32_t s = 0; s < 2; ++s) {
            const float d = flangerShape(p[s], w) * pairs[DepthSamples].current + pairs[PreDelaySamples].current;
            const int32_t n = int32_t(d);
            // A frame n steps back sits 2n slots above the newest left sample, plus s for the
            // right channel, and wraps once past the end.
            int32_t at = line.write + s + 2 * n;
            if (at >= L2)
                at -= L2;
            const float v = halfSamplePairRead(b, at, d - float(n), 2) * 0.5f;
            overRelaxed(state[s], v, 1.32f);
            out[s][i] = state[s] * pairs[Wet].current + x[s] * pairs[Dry].current;
        }
    }
    // After silent input the tail is re-checked against what this block produced.
    if (silentIn)
        rescanTail(out[0], out[1], frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
