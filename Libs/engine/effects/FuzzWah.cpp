/*
 * Implements the fuzz-wah. applyParameter turns normalized values into atomic targets and derived
 * coefficients: applyRate handles modulation timing and applyFrequencies the pedal-to-frequency
 * curve. process copies all of these into locals once per block. Per frame, a detector on the
 * summed input feeds the envelope follower, the mono fuzz runs before or after the stereo wah, and
 * the smoothed mix blends the result with the dry input. The wah's pedal position, frequency,
 * resonance and band gain are recomputed every 32 frames and glide in between. A section switched
 * off keeps running until its mix has faded, then its state is cleared.
 */
#include "FuzzWah.h"

#include "FilterMath.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* fuzzWahTable()
{
    using namespace FuzzWahParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {Order, "Order", 0, 0.0f, "Order", &ModuleTypes::fuzzWahOrder(), nullptr, 0},
        {Fuzz, "Fuzz", 0, 0.0f, "Fuzz", &EffectTypes::onOff(), nullptr, 0},
        {FuzzMix, "FuzzMix", 0, 1.0f, "Fuzz Mix", &EffectTypes::percent(), nullptr, 0},
        {Drive, "Drive", 0, 0.5f, "Drive", &ModuleTypes::fuzzWahDrive(), nullptr, 0},
        {Tone, "Tone", 0, 0.5f, "Tone", &ModuleTypes::fuzzWahTone(), nullptr, 0},
        {Output, "Output", 0, 1.0f, "Output", &EffectTypes::levelTo0dB(), nullptr, 0},
        {Wah, "Wah", 0, 1.0f, "Wah", &EffectTypes::onOff(), nullptr, 0},
        {WahMix, "WahMix", 0, 1.0f, "Wah Mix", &EffectTypes::percent(), nullptr, 0},
        {Pedal, "Pedal", 0, 0.5f, "Pedal", &EffectTypes::percent(), nullptr, 0},
        {MinFreq, "MinFreq", 0, 0.49f, "Min Freq", &ModuleTypes::fuzzWahFrequency(), nullptr, 0},
        {MaxFreq, "MaxFreq", 0, 0.85f, "Max Freq", &ModuleTypes::fuzzWahFrequency(), nullptr, 0},
        {MinReso, "MinReso", 0, 0.55f, "Min Reso", &EffectTypes::percent(), nullptr, 0},
        {MaxReso, "MaxReso", 0, 0.33f, "Max Reso", &EffectTypes::percent(), nullptr, 0},
        {FilterMode, "FilterMode", 0, 0.5f, "Filter Mode", &ModuleTypes::fuzzWahFilterMode(), nullptr, 0},
        {ModMode, "ModMode", 0, 0.0f, "Mod Mode", &ModuleTypes::fuzzWahModMode(), nullptr, 0},
        {ModRate, "ModRate", 0, 0.75f, "Rate", &EffectTypes::percent(), nullptr, 0},
        {ModDepth, "ModDepth", 0, 0.5f, "Depth", &EffectTypes::bipolarPercent(), nullptr, 0},
    };
    return rows;
}

constexpr float kTwoPi = 6.2831853f;
constexpr float kCurvature = 2.37037f;
constexpr int32_t kControlFrames = 32;
constexpr float kBandTable[12] = {0.34f, 0.30f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

// The wah's frequency coefficient: (2 pi - 18.849 w²) w, w = f / rate.
inline float wahCoefficient(float w) { return (kTwoPi - 18.849f * w * w) * w; }

// Linearly interpolates kBandTable, with the position clamped to 0..11. The index stops at 10 so i
// + 1 stays inside the table and position 11 lands on the last entry. Example: 6.5 gives 0.53 +
// (0.94 - 0.53) · 0.5 = 0.735.
inline float bandGain(float position)
{
    const float p = std::clamp(position, 0.0f, 11.0f);
    const int32_t i = std::min(int32_t(p), 10);
    return kBandTable[i] + (kBandTable[i + 1] - kBandTable[i]) * (p - float(i));
}

// Maps a resonance setting to filter damping: 0 gives 1.0, 0.5 gives about 0.169 and 1 gives 0.05,
// so higher settings damp less.
inline float damping(float x) { return 0.95f * (1.0f - x) * (1.0f - x) * (1.0f - x) + 0.05f; }

// Zeroes values below 1e-8 in magnitude; process applies it to the fuzz state after each block.
inline float flush(float v) { return std::fabs(v) < 1e-8f ? 0.0f : v; }

} // namespace

FuzzWah::FuzzWah(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace FuzzWahParameters;
    rateRecords.init(fuzzWahTable()[ModRate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(fuzzWahTable(), Count, Count);
    FuzzWah::prepare(info);
}

qxDSP* FuzzWah::create(qxDSP* parent, qxStreamInfo* info) { return new FuzzWah(parent, info); }

const qxParameterDescriptor* FuzzWah::getParameterDescriptor(int32_t index)
{
    using namespace FuzzWahParameters;
    // Once a table is bound, ModRate's descriptor comes from rateRecords, chosen by the current
    // modulation mode.
    if (index == ModRate && table)
        return rateRecords.record(!envelopeMode);
    return ModulationEffect::getParameterDescriptor(index);
}

bool FuzzWah::setProperty(uint32_t id, const void*, uint32_t)
{
    using namespace FuzzWahParameters;
    if (id != zel::fourCC("PTCC"))
        return false;
    setParameter(ModMode, 1.0f);
    return true;
}

void FuzzWah::transportChanged(uint32_t, double)
{
    using namespace FuzzWahParameters;
    // Re-reports ModRate's stored value to the observer after a transport change, then recomputes
    // the rate and the LFO step from the new tempo.
    if (observer && totalCount > ModRate)
        observer->notify(this, qxObserver::kValueChanged, ModRate, values[ModRate], nullptr, 0);
    applyRate();
}

void FuzzWah::applyRate()
{
    using namespace FuzzWahParameters;
    const float y = values[ModRate];
    const bool env = envelopeMode;
    // Envelope-mode values: slow weights the subtracted slow envelope, and decay is the per-update
    // fall factor. At 48 kHz, y = 0 gives about 0.99975 and y = 1 about 0.9949.
    slow = 1.0f - y;
    decay = std::exp(-std::exp(3.0f * y * y + 2.5f) * inverseSampleRate);
    // This is the glide factor per control update. In LFO mode it is 1280/rate (about 0.027 at 48
    // kHz); in envelope mode it grows from 80/rate at y = 0 to 1280/rate at y = 1.
    controlSmoothing = (env ? 30.0f * y + 2.0f : 32.0f) * 40.0f * inverseSampleRate;
    const float r = TempoSync::cyclesPerQuarter(TempoSync::noteIndex(y));
    cycles = r;
    float step = 0.0f;
    // increment keeps its previous value when there is no stream info or syncedIncrement reports
    // failure.
    if (streamInfo && TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), r, 64.0f, step))
        increment = step;
}

void FuzzWah::applyFrequencies()
{
    using namespace FuzzWahParameters;
    const qxParameterType* type = fuzzWahTable()[MinFreq].type;
    const float low = wahCoefficient(type->getPlainValue(values[MinFreq]) * inverseSampleRate);
    const float high = wahCoefficient(type->getPlainValue(values[MaxFreq]) * inverseSampleRate);
    lowCoefficient = low;
    // pedalCoefficient(p) = low · exp(p · log(high/low)) = low^(1-p) · high^p, a geometric sweep.
    // p = 0 gives the Min Freq coefficient, 1 the Max Freq one, and 0.5 their geometric mean. A
    // change to either parameter recomputes both ends.
    logRatio = std::log(high / low);
}

void FuzzWah::applyParameter(int32_t index, float x)
{
    using namespace FuzzWahParameters;
    const qxParameterDescriptor* rows = fuzzWahTable();
    switch (index) {
    case Mix:
        mixTarget = x;
        break;
    case FuzzMix:
        fuzzMixTarget = x;
        break;
    case WahMix:
        wahMixTarget = x;
        break;
    case Pedal:
        pedal = x;
        break;
    case Order:
        fuzzFirst = rows[Order].type->getIndex(x) == 0;
        break;
    case Fuzz:
        fuzzOn = rows[Fuzz].type->getIndex(x) != 0;
        break;
    case Wah:
        wahOn = rows[Wah].type->getIndex(x) != 0;
        break;
    case Drive: {
        // Drive is squared first, so the boost runs from -0.5 at x = 0 to about 98 at x = 1. The
        // bias holds at -0.125 up to d = 0.5, then rises linearly to 0 at d = 1. Both branches
        // meet at -0.125 when d = 0.5, so the bias has no jump.
        const float d = x * x;
        driveGoal = std::exp(4.6f * d) - 1.5f;
        bias = d > 0.5f ? 0.25f * d - 0.25f : -0.125f;
        break;
    }
    case Tone:
        // The tone cutoff passed in runs from 1 kHz at x = 0 to 10 kHz at x = 1.
        toneTarget = warpCoefficient(1000.0f * std::pow(10.0f, x) * inverseSampleRate);
        break;
    case Output:
        outputTarget = x * x;
        break;
    case MinFreq:
    case MaxFreq:
        applyFrequencies();
        break;
    case MinReso:
        minReso = damping(x);
        break;
    case MaxReso:
        maxReso = damping(x);
        break;
    case FilterMode: {
        const int32_t mode = rows[FilterMode].type->getIndex(x);
        // Modes 0 and 2 get a 0.5 gain and mode 1, which process treats as band-pass, gets 0.178.
        // Mode 0 uses a 100 Hz bass corner and the others 2 kHz; mode 2 takes the high-pass
        // output.
        response = mode;
        responseGain = mode == 1 ? 0.178f : 0.5f;
        bassCoefficient = (mode == 0 ? 100.0f : 2000.0f) * inverseSampleRate;
        highPass = mode == 2;
        break;
    }
    case ModMode:
        envelopeMode = rows[ModMode].type->getIndex(x) != 0;
        applyRate();
        break;
    case ModRate:
        applyRate();
        break;
    case ModDepth:
        // Forms a signed square around the centre: x = 0 gives -1.5, 0.5 gives 0, 0.75 gives 0.375
        // and 1 gives 1.5.
        depth = 6.0f * std::fabs(x - 0.5f) * (x - 0.5f);
        break;
    default:
        break;
    }
}

float FuzzWah::pedalCoefficient(float p) const { return lowCoefficient * std::exp(p * logRatio); }

void FuzzWah::reset()
{
    // Snaps every smoother to its target and any switched-off section to a zero mix. The wah's
    // frequency and resonance go to the pedal's resting position, so the next block starts without
    // ramps.
    fuzzEnvelope = peak = fast = slowEnvelope = 0.0f;
    mix.snap(mixTarget);
    drive.snap(driveGoal);
    tone.snap(toneTarget);
    output.snap(outputTarget);
    fuzzActive = fuzzOn;
    fuzzMix.snap(fuzzActive ? float(fuzzMixTarget) : 0.0f);
    wahActive = wahOn;
    wahMix.snap(wahActive ? float(wahMixTarget) : 0.0f);
    const float p = pedal;
    f1 = f2 = pedalCoefficient(p);
    resonance = minReso + (maxReso - minReso) * p;
}

bool FuzzWah::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    emphasisCoefficient = 1250.0f * inverseSampleRate;
    envelopeCoefficient = 315.0f * inverseSampleRate;
    detectorCoefficient = 14000.0f * inverseSampleRate;
    jFactor = 40.0f * inverseSampleRate;
    clipper = SlewClipper{1.0f, -0.0f, 0.375f};
    emphasis = toneBand = toneLow = dc = 0.0f;
    countdown = 0;
    phase = 0.0f;
    j = jStep = differenceGain = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        band[c] = low[c] = previous[c] = bass[c] = 0.0f;
    detectorBand = detectorLow = 0.0f;
    // applyAll must run before reset, because reset reads the targets and coefficients that
    // applyAll fills.
    applyAll();
    reset();
    return true;
}

// The fuzz on the summed channels.
float FuzzWah::fuzz(float s)
{
    // The emphasis is a one-pole low-pass; adding drive times the input minus it boosts content
    // above it. A negative drive, at low settings, mixes toward the low-passed signal instead.
    emphasis += emphasisCoefficient * (s - emphasis);
    float v = s + drive.current * (s - emphasis);
    fuzzEnvelope += envelopeCoefficient * (std::fabs(v) - fuzzEnvelope);
    // When the followed level exceeds 1, the signal is divided by it, which brings the level back
    // toward one before clipping.
    if (fuzzEnvelope > 1.0f)
        v = v / fuzzEnvelope;
    const float b = bias;
    // The bias shifts the clipper's operating point and is subtracted again afterwards.
    v = clipper.process(v + b) - b;
    const float t = tone.current;
    // The tone stage is a two-integrator state-variable filter, and toneLow is its low-pass
    // output.
    const float hp = v - toneBand - toneLow;
    toneBand += t * hp;
    toneLow += t * toneBand;
    // This cubic soft clip peaks at 0.25 when toneLow is 0.375 and turns down beyond that.
    float y = toneLow - kCurvature * toneLow * toneLow * toneLow;
    // DC tracking reuses the envelope coefficient, and the signal minus it is the output.
    dc += envelopeCoefficient * (y - dc);
    return (y - dc) * output.current;
}

int64_t FuzzWah::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace FuzzWahParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // When the tail check stops the block, reset snaps all state, so a later block resumes from
    // the targets.
    if (!runTail(flags, frames)) {
        reset();
        return 0;
    }
    const float r = cycles;
    if (streamInfo && r > 0.0f) {
        // Relocks the LFO to the bar every block: X is the position within the current LFO period,
        // in quarters. Example: r = 1 and X = 0.25 give phase (0.5 + 0.05) · 1 + 0.6 = 1.15. A
        // non-finite result leaves the phase unchanged.
        const double period = 1.0 / double(r);
        double X = std::fmod(streamInfo->getPosition() - streamInfo->getBarStart(), period);
        if (X < 0.0)
            X += period;
        const float p = float((2.0 * X + 0.05) * double(r) + 0.6);
        if (std::isfinite(p))
            phase = p;
    }

    const bool fuzzNow = fuzzOn;
    const bool wahNow = wahOn;
    mix.start(mixTarget, smoothingStep);
    output.start(outputTarget, smoothingStep);
    // The fuzz ramps while it is on or while its mix is still fading out. Once it is off and
    // faded, its deltas are zeroed so those values hold.
    if (fuzzNow || fuzzActive) {
        drive.start(driveGoal, smoothingStep);
        tone.start(toneTarget, smoothingStep);
        fuzzMix.start(fuzzNow ? float(fuzzMixTarget) : 0.0f, smoothingStep);
        fuzzActive = fuzzNow || fuzzMix.current > 1e-6f;
    } else {
        drive.delta = tone.delta = fuzzMix.delta = 0.0f;
    }
    // The wah ramps while it is on or while its active flag still differs from the switch.
    if (wahNow || wahNow != wahActive) {
        wahMix.start(wahNow ? float(wahMixTarget) : 0.0f, smoothingStep);
        wahActive = wahNow || wahMix.current > 1e-6f;
    } else {
        wahMix.delta = 0.0f;
    }
    // Each atomic is read once here, so the whole block runs on one consistent set of values.
    const bool first = fuzzFirst;
    const bool envMode = envelopeMode;
    const bool bandPass = response == 1;
    const bool high = highPass;
    const float inc = increment;
    const float dep = depth;
    const float ped = pedal;
    const float rLow = minReso, rHigh = maxReso;
    const float cs = controlSmoothing;
    const float low0 = lowCoefficient, ratio = logRatio;
    const float x10 = values[MinFreq], x11 = values[MaxFreq];
    const float gainZ = responseGain;
    const float bassK = bassCoefficient;
    const float dec = decay;
    const float slowK = slow;

    for (int32_t i = 0; i < frames; ++i) {
        const float inL = inputs[0][offset + i];
        const float inR = inputs[1][offset + i];
        float x[2] = {inL, inR};
        const float s = inL + inR;
        // A state-variable high-pass on the summed input. peak keeps its largest output since the
        // last control update, where it is set back to 1e-6.
        const float hp = s - detectorLow - detectorBand + 1e-8f;
        peak = std::max(peak, hp);
        detectorBand += detectorCoefficient * hp;
        detectorLow += detectorCoefficient * detectorBand;

        if (fuzzActive && first) {
            const float y = fuzz(s);
            x[0] += (y - x[0]) * fuzzMix.current;
            x[1] += (y - x[1]) * fuzzMix.current;
        }
        if (wahActive) {
            // countdown starts at 0 after prepare, so the first wah frame updates the controls at
            // once, and after that every 32 frames.
            if (--countdown < 0) {
                countdown = kControlFrames - 1;
                float m;
                if (envMode) {
                    // fast jumps up to 10 · peak; otherwise it falls by dec per update, twice when
                    // peak is below 0.001. slowEnvelope moves toward fast by the fraction dec when
                    // fast is higher and drops straight to it when lower. m is fast minus slowK
                    // times slowEnvelope.
                    if (peak < 0.001f)
                        fast *= dec;
                    if (10.0f * peak > fast)
                        fast = 10.0f * peak;
                    else
                        fast *= dec;
                    if (fast >= slowEnvelope)
                        slowEnvelope += (fast - slowEnvelope) * dec;
                    else
                        slowEnvelope = fast;
                    m = fast - slowK * slowEnvelope;
                } else {
                    // The phase runs over 0..2 and folds into a triangle t. m = 6t² - 4t³ - 1 then
                    // gives -1 at t = 0, 0 at t = 0.5 and 1 at t = 1.
                    phase += inc;
                    if (phase > 2.0f)
                        phase -= 2.0f;
                    const float t = phase > 1.0f ? 2.0f - phase : phase;
                    m = 6.0f * t * t - 4.0f * t * t * t - 1.0f;
                }
                // The pedal position is the modulation times depth around the Pedal setting,
                // clamped to 0..1. Resonance and f1 glide toward it, and f2 follows f1 as a second
                // smoothing stage.
                const float P = std::clamp(m * dep + ped, 0.0f, 1.0f);
                resonance += (rLow + (rHigh - rLow) * P - resonance) * cs;
                f1 += (low0 * std::exp(P * ratio) - f1) * cs;
                f2 += (f1 - f2) * cs;
                float jTarget = 1e-8f;
                // In band-pass mode the band gain depends on where the position falls between the
                // Min and Max Freq settings, scaled by 10 onto the 0..11 table.
                if (bandPass) {
                    jTarget = bandGain(10.0f * (x10 + (x11 - x10) * P));
                    differenceGain = 2.0f * f2 * f2;
                } else {
                    differenceGain = high ? 0.5f : 0.0f;
                }
                peak = 1e-6f;
                // j moves linearly toward jTarget, covering 32 · 40/rate of the remaining gap per
                // 32-frame update.
                jStep = (jTarget - j) * jFactor;
            }
            j += jStep;
            for (int32_t c = 0; c < 2; ++c) {
                const float in = x[c];
                const float dx = previous[c] - in;
                // A state-variable filter fed with the current plus previous input: hs is its
                // high-pass output, band and low the others. z is either hs or low minus a
                // one-pole bass low-pass.
                const float hs = in + previous[c] - low[c] - resonance * band[c];
                band[c] += f2 * hs;
                low[c] += f2 * band[c] + 1e-8f;
                previous[c] = in;
                bass[c] += bassK * (low[c] - bass[c]);
                const float z = high ? hs : low[c] - bass[c];
                const float w = j * band[c] + differenceGain * dx + gainZ * z;
                x[c] += (w - x[c]) * wahMix.current;
            }
        }
        if (fuzzActive && !first) {
            const float y = fuzz(x[0] + x[1]);
            x[0] += (y - x[0]) * fuzzMix.current;
            x[1] += (y - x[1]) * fuzzMix.current;
        }
        // The mix blends the processed result with the untouched input.
        outputs[0][offset + i] = inL + (x[0] - inL) * mix.current;
        outputs[1][offset + i] = inR + (x[1] - inR) * mix.current;
        mix.advance();
        output.advance();
        drive.advance();
        tone.advance();
        fuzzMix.advance();
        wahMix.advance();
    }

    // After the block, tiny fuzz states are flushed. A fuzz that has finished fading has its state
    // cleared and drive snapped. An inactive wah has its filters cleared and its frequency and
    // resonance set to the pedal's resting point, ready for a later start.
    if (fuzzActive) {
        for (float* v : {&emphasis, &fuzzEnvelope, &toneBand, &toneLow, &dc})
            *v = flush(*v);
    } else {
        drive.snap(driveGoal);
        fuzzEnvelope = dc = emphasis = toneBand = toneLow = 0.0f;
        fuzzMix.snap(0.0f);
        clipper.previous = 0.0f;
    }
    if (!wahActive) {
        for (int32_t c = 0; c < 2; ++c)
            band[c] = low[c] = previous[c] = bass[c] = 0.0f;
        detectorBand = detectorLow = 0.0f;
        f1 = f2 = pedalCoefficient(ped);
        resonance = rLow + (rHigh - rLow) * ped;
    }
    return 0;
}

} // namespace Zel::Q2
