/*
 * Repeats slices of the recent input in synced or free intervals. Every frame goes into the live
 * pair, and into frozenPair unless a frozen repeat plays. process counts down toInterval and
 * toStep and calls startInterval and startRepeat. These move current into previous and start a
 * crossfade. An interval of T samples holds repeats of d samples, each reading d further back, so
 * all replay the interval's start. Frozen repeats read T behind in frozenPair with a decaying
 * gain. applyParameter stores values and raises recompute; recalculate derives T, d and the fades.
 */
#include "Stutter.h"

#include "SongClock.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* stutterTable()
{
    using namespace StutterParameters;
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {On, "On", 0, 1.0f, "On", onOff, nullptr, 0},
        {IntervalLength, "IntervalLength", 0, 0.5f, "IntervalLength", &ModuleTypes::stutterIntervalLengthSynced(),
         nullptr, 0},
        {NumSteps, "NumSteps", 0, 0.18f, "NumSteps", &ModuleTypes::stutterNumSteps(), nullptr, 0},
        {Width, "Width", 0, 0.0f, "Width", percent, nullptr, 0},
        {Length, "Length", 0, 1.0f, "Length", percent, nullptr, 0},
        {Sweep, "Sweep", 0, 0.5f, "Sweep", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Decay, "Decay", 0, 0.65f, "Freeze Decay", &ModuleTypes::stutterDecay(), nullptr, 0},
        {Freeze, "Freeze", 0, 0.0f, "Freeze", onOff, nullptr, 0},
        {FreezeVol, "FreezeVol", 0, 0.6f, "Freeze Vol", &ModuleTypes::stutterFreezeVolume(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", percent, nullptr, 0},
        {Sync, "Sync", 0, 1.0f, "Sync", onOff, nullptr, 0},
    };
    return rows;
}

constexpr float kStutterSyncedQuarters[13] = {0.0625f, 0.083333f, 0.09375f,  0.125f, 0.166667f, 0.1875f, 0.25f,
                                       0.333333f, 0.375f,  0.5f,      0.666667f, 0.75f,   1.0f};
constexpr int32_t kRepeats[19] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};

} // namespace

Stutter::Stutter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace StutterParameters;
    // The free descriptor copies the synced row with the free option list; intervalRecords holds
    // both.
    qxParameterDescriptor free = stutterTable()[IntervalLength];
    free.type = &ModuleTypes::stutterIntervalLength();
    intervalRecords.init(free, stutterTable()[IntervalLength].type);
    bindParameterTable(stutterTable(), Count, Count);
    Stutter::prepare(info);
}

qxDSP* Stutter::create(qxDSP* parent, qxStreamInfo* info) { return new Stutter(parent, info); }

const qxParameterDescriptor* Stutter::getParameterDescriptor(int32_t index)
{
    using namespace StutterParameters;
    if (index == IntervalLength && table)
        return intervalRecords.record(sync);
    return ModulationEffect::getParameterDescriptor(index);
}

void Stutter::applyParameter(int32_t index, float x)
{
    using namespace StutterParameters;
    const qxParameterDescriptor* rows = stutterTable();
    switch (index) {
    case On: {
        const bool wasOn = on;
        on = x > 0.5f;
        // Only the on-to-off edge sets stop, which keeps the next interval from freezing; Mix is
        // re-applied so the mix follows the switch.
        if (wasOn && !on)
            stop = true;
        applyParameter(Mix, values[Mix]);
        break;
    }
    case IntervalLength:
        intervalQuarters = kStutterSyncedQuarters[rows[IntervalLength].type->getIndex(x)];
        // Both forms are kept; x = 0.5 gives 10 + 990 * 0.25 = 257.5 ms.
        intervalMs = 10.0f + 990.0f * x * x;
        recompute = true;
        break;
    case NumSteps:
        steps = kRepeats[rows[NumSteps].type->getIndex(x)];
        recompute = true;
        break;
    case Width:
        width = x;
        recompute = true;
        break;
    case Length:
        // This is the share at the end of each repeat over which the gate closes: Length 0 closes
        // it over the last 99%, and Length 1 keeps it open.
        gateShare = 0.99f - 0.99f * x;
        recompute = true;
        break;
    case Sweep: {
        const float k = x >= 0.5f ? 5.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f)
                                  : -5.0f * (1.0f - 2.0f * x) * (1.0f - 2.0f * x);
        // Quadratic around the centre, up to ±5 semitones: x = 1 gives 2^(5/12) - 1 ≈ 0.335, x = 0
        // about -0.251, and x = 0.5 gives 0.
        sweep = std::exp2(k / 12.0f) - 1.0f;
        break;
    }
    case Decay:
        decaySeconds = rows[Decay].type->getPlainValue(x);
        recompute = true;
        break;
    case Freeze:
        freezeSwitch = x > 0.5f;
        break;
    case FreezeVol:
        // The plain value is taken in dB and turned into an amplitude factor.
        freezeVolume = std::pow(10.0f, rows[FreezeVol].type->getPlainValue(x) / 20.0f);
        break;
    case Mix:
        if (on)
            mix.set(x);
        else
            mix.bypass();
        break;
    case Sync:
        sync = x > 0.5f;
        recompute = true;
        break;
    default:
        break;
    }
}

void Stutter::transportChanged(uint32_t, double) { recompute = true; }

bool Stutter::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    const double spq = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
    samplesPerQuarter = spq > 1.0 && std::isfinite(spq) ? float(spq) : 22050.0f;
    // Both pairs hold 1.1 s, above the one-second ceiling recalculate puts on an interval.
    const int32_t length = int32_t(1.1f * sampleRate);
    live.resize(length);
    frozenPair.resize(length);
    tailLength = length;
    current = previous = Repeat{};
    toInterval = toStep = 0.0f;
    stepCounter = 0;
    T = 1000.0f;
    d = 250.0f;
    gateThreshold = 0.0f;
    // Values used until the first recalculate. At 44100 Hz, U = min(176.4, 200) = 176.4 and
    // fadeOut = 1 / min(176.4, 100).
    U = std::min(0.004f * sampleRate, 0.8f * d);
    fadeIn = 1.0f / U;
    fadeOut = 1.0f / std::min(U, 0.4f * d);
    decayFactor = weightL = weightR = 1.0f;
    crossfade = 1.0f;
    crossfadeStep = 0.0f;
    const float x = 100.0f / sampleRate;
    // The coefficient of the output's two one-pole stages, derived from 100 / sampleRate: about
    // 0.01416 at 44100 Hz.
    tracker = ((x * x - x) * 17.7f + 6.2831853f) * x;
    a[0] = a[1] = b[0] = b[1] = 0.0f;
    stop = false;
    applyAll();
    mix.snap();
    return true;
}

void Stutter::recalculate(double songPosition)
{
    const bool synced = sync;
    const float interval = intervalQuarters;
    const float second = sampleRate;
    float t = synced ? interval * samplesPerQuarter : intervalMs * 0.001f * sampleRate;
    // Halving keeps the interval within one second: 1.5 s becomes 0.75 s.
    while (t > second)
        t *= 0.5f;
    if (synced && interval > 0.25f) {
        const float e = float(positiveMod(songPosition, double(interval)) / double(interval));
        const float span = interval * samplesPerQuarter;
        // Long synced intervals are bent so the next one starts on the grid: shortened by the time
        // past early on, lengthened to the boundary late. For 0.5 quarters at 22050 per quarter
        // and position 0.6: e = 0.2, t = 11025 - 2205 = 8820.
        t += e <= 0.5f ? -e * span : (1.0f - e) * span;
        while (t > second)
            t *= 0.5f;
    }
    T = std::isfinite(t) ? std::max(t, 1.0f) : 1000.0f;
    d = T / float(std::clamp(steps.load(), 1, 64));
    gateThreshold = d * gateShare;
    U = std::min(0.004f * sampleRate, 0.8f * d);
    fadeIn = 1.0f / U;
    fadeOut = 1.0f / std::min(U, 0.4f * d);
    const float w = width;
    weightL = 1.0f - w;
    // Width lowers one side and raises the other; the two weights swap at every repeat.
    weightR = 1.0f + w / 2.0f;
    // This per-repeat factor brings the freeze gain to 0.01 after decaySeconds. With d = 2205 at
    // 44100 Hz and 1 s, it gives 0.01^0.05 ≈ 0.794.
    decayFactor = std::pow(0.01f, d / (sampleRate * decaySeconds));
}

// Speed and read-head limits of the current repeat.
void Stutter::limit()
{
    Repeat& r = current;
    // At -1 the head moves with the input, so the audio stands still, and the gate is shut.
    if (r.speedOffset <= -1.0f) {
        r.speedOffset = -1.0f;
        r.gatePhase = 0.0f;
    }
    const float f = r.frozen ? 1.0f : 0.0f;
    // If within the repeat plus a fade the head would reach the newest frame, the envelope ramps
    // to zero by the time it arrives. If that is at most 6 frames away, the repeat ends at once.
    if (r.read - (U + d) * (r.speedOffset + f) < 0.0f) {
        const float t = r.read / std::max(r.speedOffset + 1.0f, 1e-6f);
        if (t - 1.0f > 5.0f)
            r.slope = -1.0f / (t - 1.0f);
        else
            r.ended = true;
    }
}

void Stutter::startInterval(double songPosition)
{
    if (sync && intervalQuarters > 0.25f)
        recalculate(songPosition);
    previous = current;
    crossfade = 0.0f;
    crossfadeStep = fadeIn;
    const bool frozen = freezeSwitch && !stop;
    // A held freeze decays at every repeat, interval starts included, so
    // that it falls by 40 dB in the decay time whatever the repeat count.
    if (frozen && previous.frozen) {
        current.freezeGain *= decayFactor;
        if (current.freezeGain < 1e-6f)
            current.freezeGain = 0.0f;
    }
    // This runs after the freeze decision, so stop blocks freezing for one interval only.
    if (on)
        stop = false;
    // Pending changes are taken at this sample (the song position of the
    // block start would misplace a realigned grid).
    if (!frozen && recompute.exchange(false))
        recalculate(songPosition);
    stepCounter = 0;
    toStep = d;
    Repeat& r = current;
    r.gatePhase = 1.0f;
    r.envelope = 1.0f;
    r.slope = 0.0f;
    r.ended = false;
    r.frozen = frozen;
    // Added rather than set, so fractional lengths carry into the next interval.
    toInterval += T;
    // A fresh interval reads the newest frame. A frozen one reads one interval back and keeps its
    // decayed gain and speed.
    if (!frozen) {
        r.freezeGain = 1.0f;
        r.volume = 1.0f;
        r.speedOffset = 0.0f;
        r.read = 0.0f;
    } else {
        r.volume = freezeVolume;
        r.read = T;
    }
    std::swap(weightL, weightR);
    r.weightL = weightL;
    r.weightR = weightR;
    limit();
}

void Stutter::startRepeat()
{
    previous = current;
    crossfade = 0.0f;
    crossfadeStep = fadeIn;
    Repeat& r = current;
    r.gatePhase = 1.0f;
    // The sweep accumulates across repeats; only a non-frozen interval start resets it.
    r.speedOffset += sweepStep;
    if (r.frozen) {
        r.freezeGain *= decayFactor;
        if (r.freezeGain < 1e-6f)
            r.freezeGain = 0.0f;
    }
    ++stepCounter;
    std::swap(weightL, weightR);
    r.weightL = weightL;
    r.weightR = weightR;
    r.envelope = 1.0f;
    r.slope = 0.0f;
    r.ended = false;
    toStep += d;
    // Reading stepCounter * d back lands at the interval start, whatever the speed did. With d =
    // 2205, stepCounter 2 reads 4410 back.
    r.read = r.frozen ? T : float(stepCounter) * d;
    limit();
}

float Stutter::readRepeat(const Repeat& r, bool right) const
{
    const SplicePair& pair = r.frozen ? frozenPair : live;
    // The splice width follows speed: 0.5 at normal speed, 0 when the head stands still.
    const float w = (r.speedOffset + 1.0f) * 0.5f;
    return right ? pair.readRight(r.read, w) : pair.readLeft(r.read, w);
}

int64_t Stutter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames)) {
        mix.snap();
        return 0;
    }
    mix.start(smoothingStep);
    // Latched per block, so all repeats started in this block share one sweep value.
    sweepStep = sweep;
    const SongClock clock = SongClock::at(streamInfo, offset, &samplesPerQuarter);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        const float x[2] = {in[0][i], in[1][i]};
        live.push(x[0], x[1]);
        // frozenPair stops recording while a frozen repeat plays or fades out, so its audio keeps
        // a fixed place behind the write index.
        if (!(current.frozen || (previous.frozen && crossfadeStep != 0.0f)))
            frozenPair.push(x[0], x[1]);
        // Reads count back from the newest frame, so offset 0 plays at normal speed and positive
        // offsets play faster.
        current.read -= current.speedOffset;
        previous.read -= previous.speedOffset;
        if (toInterval < 0.5f)
            startInterval(clock.at(i));
        // startInterval sets toStep to d, so a repeat only starts on an interval's frame if d is
        // below 0.1.
        if (toStep < 0.1f)
            startRepeat();

        if (current.gatePhase > 0.0f && toStep < gateThreshold)
            current.gatePhase = std::max(current.gatePhase - fadeOut, 0.0f);
        for (Repeat* r : {&current, &previous}) {
            if (!r->ended) {
                r->envelope += r->slope;
                if (r->envelope <= 0.001f)
                    r->ended = true;
            }
        }
        crossfade += crossfadeStep;
        if (crossfade > 1.0f) {
            crossfade = 1.0f;
            crossfadeStep = 0.0f;
            previous.ended = true;
        }
        const SplicePair& curPair = current.frozen ? frozenPair : live;
        const SplicePair& prevPair = previous.frozen ? frozenPair : live;
        const bool curOut = !current.ended && !curPair.holds(current.read);
        const bool prevOut = !previous.ended && !prevPair.holds(previous.read);
        float sum[2] = {0.0f, 0.0f};
        if (curOut || prevOut) {
            // A read outside its pair silences both repeats until the next start clears ended.
            current.ended = previous.ended = true;
        } else {
            if (!current.ended) {
                const Repeat& r = current;
                const float g = r.envelope * r.freezeGain * r.gatePhase * crossfade * r.volume;
                sum[0] = readRepeat(r, false) * g * r.weightL;
                sum[1] = readRepeat(r, true) * g * r.weightR;
            }
            if (crossfadeStep != 0.0f && !previous.ended) {
                const Repeat& r = previous;
                const float g = r.envelope * r.freezeGain * r.gatePhase * (1.0f - crossfade) * r.volume;
                sum[0] += readRepeat(r, false) * g * r.weightL;
                sum[1] += readRepeat(r, true) * g * r.weightR;
            }
        }
        for (int c = 0; c < 2; ++c) {
            a[c] += (sum[c] - a[c]) * tracker;
            b[c] += (a[c] - b[c]) * tracker;
            // Subtracting the twice-smoothed sum removes its low end before the wet-dry mix.
            out[c][i] = mix.out(sum[c] - b[c], x[c]);
        }
        toInterval -= 1.0f;
        toStep -= 1.0f;
        // The frozen pair is not written, so a frozen head moves 1 per frame toward the newest
        // frame to play forwards.
        if (current.frozen)
            current.read -= 1.0f;
        if (previous.frozen)
            previous.read -= 1.0f;
        mix.advance();
    }
    return 0;
}

} // namespace Zel::Q2
