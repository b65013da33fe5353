/*
 * Runs a granular delay over a stereo ring of interleaved frames that is written downward, one
 * frame per sample. applyParameter turns each value into per-sample rates, lengths in samples and
 * filter coefficients, and prepare sizes the ring, clears grain and filter state and reruns those
 * conversions. In process a countdown phase triggers grains; startGrain fixes each grain's
 * envelope, speed, start and pan, and grainSample reads two interpolated points per output sample.
 * The filtered grain sum goes out, and a scaled copy is written back into the ring ahead of the
 * write head.
 */
#include "GrainCloud.h"

#include "StepMath.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeExp, grainCloudRate, 1.0f, 100.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeSquared, grainCloudLength, "%.1f", "%", 0.0f, 800.0f)

const qxParameterDescriptor* cloudTable()
{
    using namespace GrainCloudParameters;
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {RateSync, "RateSync", 0, 0.0f, "Sync", onOff, nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &grainCloudRate(), nullptr, 0},
        {Length, "Length", 0, 0.5f, "Length", &grainCloudLength(), nullptr, 0},
        {Attack, "Attack", 0, 0.5f, "Attack", percent, nullptr, 0},
        {Direction, "Direction", 0, 0.0f, "Direction", &ModuleTypes::grainCloudDirection(), nullptr, 0},
        {Probability, "Probability", 0, 1.0f, "Probability", percent, nullptr, 0},
        {RandomPan, "RandomPan", 0, 0.0f, "Random Pan", percent, nullptr, 0},
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &ModuleTypes::grainCloudPitch(), nullptr, 0},
        {RandomPitch, "RandomPitch", 0, 0.0f, "Random Pitch", &ModuleTypes::grainCloudRandomPitch(), nullptr, 0},
        {PitchQuantize, "PitchQuantize", 0, 0.0f, "Pitch Quantize", &ModuleTypes::grainCloudPitchQuantize(),
         nullptr, 0},
        {DelaySync, "DelaySync", 0, 0.0f, "Sync", onOff, nullptr, 0},
        {Delay, "Delay", 0, 0.0f, "Delay", &ModuleTypes::grainCloudDelay(), nullptr, 0},
        {RandomDelay, "RandomDelay", 0, 0.0f, "Random Delay", &ModuleTypes::grainCloudRandomDelay(), nullptr, 0},
        {AltDelay, "AltDelay", 0, 0.0f, "Alternating Delay", &ModuleTypes::grainCloudRandomDelay(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", percent, nullptr, 0},
        {FeedbackDelay, "FeedbackDelay", 0, 0.0f, "Feedback Delay", &ModuleTypes::grainCloudDelay(), nullptr, 0},
        {LowCut, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {HighCut, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", percent, nullptr, 0},
    };
    return rows;
}

// Target semitones for s = -12 .. 12, per option from "2 semi".
constexpr int8_t kGrainScales[5][25] = {
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

// Turns a frequency, as a fraction of the sample rate, into a one-pole coefficient; for small f it
// is near 2π·f and the cubic term bends it down, so f = 0.01 gives about 0.0611 instead of 0.0628.
float cutCoefficient(float f) { return ((f * f - f) * 17.7f + 6.2831853f) * f; }

} // namespace

GrainCloud::GrainCloud(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace GrainCloudParameters;
    bindParameterTable(cloudTable(), Count, Count);
    GrainCloud::prepare(info);
}

qxDSP* GrainCloud::create(qxDSP* parent, qxStreamInfo* info) { return new GrainCloud(parent, info); }

float GrainCloud::quantise(int32_t option, float s)
{
    if (option <= 0 || option > 6)
        return s;
    // Adding 12.5 before truncating rounds s to the nearest index 0 to 24: s = -4.6 gives k = 7,
    // which is -5 semitones under option 1 and also -5 in the row used by option 5.
    const int32_t k = std::clamp(int32_t(s + 12.5f), 0, 24);
    return option == 1 ? float(k - 12) : float(kGrainScales[option - 2][k]);
}

void GrainCloud::applyTiming()
{
    using namespace GrainCloudParameters;
    const float rt = values[Rate], ln = values[Length], fbk = values[Feedback];
    // exp(4.60517·rt) runs from 1 to about 100 grains a second; rt = 0.5 gives about 10, and with
    // ln = 0.5 a grain lasts 2 trigger periods, 9600 samples at 48 kHz.
    const float perSecond = std::exp(4.60517f * rt);
    triggerIncrement = perSecond / sampleRate;
    const float periods = 8.0f * ln * ln;
    grainLength = periods * sampleRate / perSecond;
    // Both branches give -0.99·fbk at 2 periods, so the gain is continuous; beyond that it shrinks
    // as more grains overlap, and the sign inverts what is fed back.
    feedbackFactor = periods < 2.0f ? -0.99f * fbk : -1.98f * fbk / periods;
}

void GrainCloud::applyDelays()
{
    using namespace GrainCloudParameters;
    const float dl = values[Delay], fdl = values[FeedbackDelay];
    // In frames: 4·dl² seconds plus one frame, so dl = 0.5 gives one second and a frame, and no
    // grain starts on the write head itself.
    delay = 4.0f * dl * dl * sampleRate + 1.0f;
    feedbackDistance = 2 * int32_t(4.0f * fdl * fdl * sampleRate + 1.0f);
}

void GrainCloud::applyParameter(int32_t index, float x)
{
    using namespace GrainCloudParameters;
    switch (index) {
    case RateSync:
        rateSync = x >= 0.5f;
        applyTiming();
        break;
    case DelaySync:
        delaySync = x >= 0.5f;
        applyDelays();
        break;
    case Rate:
    case Length:
    case Feedback:
        applyTiming();
        break;
    case Delay:
    case FeedbackDelay:
        applyDelays();
        break;
    case Attack:
        attackShare = (3.0f - 2.0f * x) * x * x;
        break;
    case Direction:
        direction = StepMath::optionIndex(x, 3);
        break;
    case PitchQuantize:
        quantiseOption = StepMath::optionIndex(x, 6);
        break;
    case Probability:
        // A draw of 32767 gives 1.0 in process, which stays below 1.0001, so full probability
        // starts a grain on every trigger with a free slot.
        probability = 1.0001f * x;
        break;
    case RandomPan:
        randomPan = x;
        break;
    case Pitch:
        pitch = 2.0f * x - 1.0f;
        break;
    case RandomPitch:
        randomPitch = x * x;
        break;
    case RandomDelay:
        randomDelay = 2.0f * x * x * sampleRate;
        break;
    case AltDelay:
        altDelay = 2.0f * x * x * sampleRate;
        break;
    case LowCut:
        lowCut = x > 0.01f ? cutCoefficient(20.0f * std::exp(3.912023f * x) / sampleRate) : 10.0f / sampleRate;
        break;
    case HighCut: {
        float c = cutCoefficient(1000.0f * std::exp(2.995732f * x) / sampleRate);
        // Above 0.8 the coefficient is blended linearly toward 1.33, reaching it exactly at x = 1.
        if (x > 0.8f)
            c += (x - 0.8f) * 5.0f * (1.33f - c);
        highCut = c;
        break;
    }
    case Mix:
        wet = 2.0f * x - x * x;
        dry = 1.0f - x * x;
        break;
    default:
        break;
    }
}

void GrainCloud::transportChanged(uint32_t flags, double)
{
    if (flags)
        applyDelays();
}

bool GrainCloud::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // Two floats per frame for 16 seconds; process mirrors frame 0 into ringLength and ringLength
    // + 1, so reads of p + 2 and p + 3 at the last frame need no wrap.
    ringLength = 2 * int32_t(16.0f * sampleRate);
    ring.resize(ringLength, 2);
    std::fill(ring.data, ring.data + ring.size(), 0.0f);
    writePosition = 0;
    tailLength = int32_t(16.0f * sampleRate);
    for (Grain& g : grains)
        g = Grain{};
    highLeft = highRight = lowLeft = lowRight = 0.0f;
    phase = 0.0f;
    nextGrain = 0;
    toggle = false;
    applyAll();
    return true;
}

int32_t GrainCloud::activeGrains() const
{
    int32_t n = 0;
    for (const Grain& g : grains)
        n += g.envelope > 0.0f ? 1 : 0;
    return n;
}

void GrainCloud::startGrain(Grain& g)
{
    const float a = std::max(float(grainLength), 2.0f);
    float b = a * attackShare;
    // Attack samples are held to 1..a−1 and release takes the rest: a = 9600 with attackShare 0.5
    // gives 4800 each, steps of ±1/4800. The envelope starts one step up so process counts the
    // grain as active.
    b = b < 1.0f ? 1.0f : std::min(b, a - 1.0f);
    const float c = std::floor(a - b);
    g.increment = 1.0f / b;
    g.releaseIncrement = -1.0f / c;
    g.envelope = 1.0f / b;

    const float p = pitch;
    // randomPitch blends the set pitch toward a uniform -1..1 draw; at randomPitch = 1 the set
    // pitch no longer matters, and the result stays within ±12 semitones.
    float s = ((2.0f * float(random.next()) / 32767.0f - 1.0f - p) * randomPitch + p) * 12.0f;
    s = quantise(quantiseOption, s);
    // Halved because grainSample advances by speed twice per output sample: 0.5 moves one frame
    // per sample, +12 semitones gives 1.0, two frames.
    float speed = 0.5f * std::exp2(s / 12.0f);
    // A rising read index means older audio, and the write head moves down one frame per sample,
    // so speed -0.5 holds the delay fixed and plays forward, while +0.5 plays backward with the
    // delay growing two frames per sample. Case 0 negates always, case 2 on alternate triggers,
    // case 3 at random.
    switch (direction.load()) {
    case 0:
        speed = -speed;
        break;
    case 2:
        if (toggle)
            speed = -speed;
        break;
    case 3:
        if (float(random.next()) / 32767.0f >= 0.5f)
            speed = -speed;
        break;
    default:
        break;
    }
    g.speed = speed;

    const float u = float(random.next()) / 32767.0f * randomDelay + delay + (toggle ? 0.0f : altDelay.load());
    // Forward reads faster than the write head close (2|speed|−1) frames of delay per sample, so
    // the start moves back by that times the grain length: speed -1 over 9600 samples starts 9600
    // frames further back.
    const int32_t back = speed < -0.5f ? int32_t((2.0f * std::fabs(speed) - 1.0f) * a) : 0;
    const int64_t frames = int64_t(u) + back;
    g.read = int32_t((int64_t(writePosition) + 2 * frames) % ringLength);
    g.fraction = 0.0f;

    g.left = g.right = 1.0f;
    const float rp = randomPan;
    if (rp > 0.0f) {
        // gain lies in 1 ± rp; at or below 1 only the left is lowered, above 1 the right gets 2 −
        // gain, so rp = 1 and a gain of 1.5 give left 1 and right 0.5.
        const float gain = (2.0f * float(random.next()) / 32767.0f - 1.0f) * rp + 1.0f;
        g.left = gain;
        if (gain > 1.0f) {
            g.left = 1.0f;
            g.right = 2.0f - gain;
        }
    }
    ++started;
}

void GrainCloud::grainSample(Grain& g, float& sumLeft, float& sumRight)
{
    // Once the envelope falls to zero or below, process stops sampling this grain and a trigger
    // may reuse its slot.
    g.envelope += g.increment;
    if (g.envelope > 1.0f) {
        g.envelope = 1.0f;
        g.increment = g.releaseIncrement;
    }
    const float e = g.envelope;
    // shape peaks at 0.5 when e = 1, so the two interpolated reads summed below give unity gain at
    // the top.
    const float shape = e * e * (1.5f - e);
    const float* r = ring.data;
    int32_t p = g.read;
    const float f0 = g.fraction, v = g.speed;
    const float l0 = r[p], l1 = r[p + 2], r0 = r[p + 1], r1 = r[p + 3];
    // One step of wrap is enough: with |speed| ≤ 1 the fraction stays within −1..2.
    auto move = [this](int32_t& at, float& f) {
        if (f > 1.0f) {
            f -= 1.0f;
            at += 2;
            if (at >= ringLength)
                at -= ringLength;
        } else if (f < 0.0f) {
            f += 1.0f;
            at -= 2;
            if (at < 0)
                at += ringLength;
        }
    };
    float f1 = f0 + v;
    move(p, f1);
    sumLeft += ((r[p + 2] - r[p]) * f1 + r[p] + (l1 - l0) * f0 + l0) * shape * g.left;
    sumRight += ((r[p + 3] - r[p + 1]) * f1 + r[p + 1] + (r1 - r0) * f0 + r0) * shape * g.right;
    float f2 = f1 + v;
    move(p, f2);
    g.fraction = f2;
    g.read = p;
}

int64_t GrainCloud::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentInput = inputSilent(flags);
    if (!runTail(flags, frames)) {
        for (Grain& g : grains)
            g.envelope = 0.0f;
        phase = 0.0f;
        return 0;
    }
    float* r = ring.data;
    const float increment = triggerIncrement, chance = probability, fb = feedbackFactor;
    const float hc = highCut, lc = lowCut, wetGain = wet, dryGain = dry;
    // q lies feedbackDistance floats below the write head, which reaches it feedbackDistance/2
    // samples later and adds the input there.
    int32_t q = writePosition - feedbackDistance;
    while (q < 0)
        q += ringLength;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float loudest = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i], xr = inR[i];
        // Assignment replaces audio written one ring length ago, so a slot holds only feedback
        // plus, later, the input.
        r[q] = (highLeft - lowLeft) * fb;
        r[q + 1] = (highRight - lowRight) * fb;
        if (q == 0) {
            r[ringLength] = r[0];
            r[ringLength + 1] = r[1];
        }
        q -= 2;
        if (q < 0)
            q = ringLength - 2;
        writePosition -= 2;
        if (writePosition < 0)
            writePosition = ringLength - 2;
        r[writePosition] += xl;
        r[writePosition + 1] += xr;
        if (writePosition == 0) {
            r[ringLength] = r[0];
            r[ringLength + 1] = r[1];
        }
        phase -= increment;
        if (phase < 0.0f) {
            toggle = !toggle;
            phase += 1.0f;
            // A trigger is skipped while the next slot still sounds, and nextGrain then stays put;
            // toggle flips on every trigger either way.
            if (float(random.next()) / 32767.0f < chance && grains[nextGrain].envelope <= 0.0f) {
                startGrain(grains[nextGrain]);
                nextGrain = (nextGrain + 1) & (kGrains - 1);
            }
        }
        float sumL = 1e-8f, sumR = 1e-8f;
        for (Grain& g : grains)
            if (g.envelope > 0.0f)
                grainSample(g, sumL, sumR);
        // The high state follows the grain sum and the low state follows it in turn; their
        // difference is the band passed, which also removes the tiny constant offsets added above.
        highLeft += (sumL + 1e-8f - highLeft) * hc;
        highRight += (sumR + 1e-8f - highRight) * hc;
        lowLeft += (highLeft - lowLeft) * lc;
        lowRight += (highRight - lowRight) * lc;
        outL[i] = (highLeft - lowLeft) * wetGain + xl * dryGain;
        outR[i] = (highRight - lowRight) * wetGain + xr * dryGain;
        loudest = std::max(loudest, std::max(std::fabs(outL[i]), std::fabs(outR[i])));
    }
    // Grains and feedback keep sounding after the input went silent.
    if (silentInput && loudest > 1e-6f)
        tailCounter = tailLength;
    return 0;
}

} // namespace Zel::Q2
