/*
 * Rotating-speaker effect: parameter types and table, the horn profile and cabinet lattices, and
 * the audio path. Parameter threads write targets into atomics through applyParameter. The audio
 * side reads them once a block in process and once every 16 samples in tick, which moves the
 * rotors, the horn gains and delay taps, and the drum gains that the per-sample loop ramps toward.
 * prepare must run before process: it picks the lattice by effective rate, sizes the delay line,
 * zeroes all filter and rotor state and snaps the ramps.
 */
#include "RotarySpeaker.h"

#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zel::Q2 {

// x is the high share from 0 to 1, so 0.25 prints "75:25". A null buffer or a zero size writes
// nothing.
void qxParameterTypeLoHiBal::getValueText(char* out, size_t size, float x) const
{
    if (out && size > 0)
        std::snprintf(out, size, "%.0f:%.0f", double(100.0f - 100.0f * x), double(100.0f * x));
}

namespace {

// The option order must match SpeedOption: index 0 Slow, 1 Stop, 2 Fast.
ZEL_SHARED_TYPE(qxParameterTypeString, rotorSpeed, "Slow|Stop|Fast")
ZEL_SHARED_TYPE(qxParameterTypeFloat, rotorSlow, "%.1f", "Hz", 0.5f, 1.5f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, rotorFast, "%.1f", "Hz", 3.0f, 9.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, rotorCrossover, 400.0f, 1600.0f, "Hz", nullptr)
const qxParameterTypeLoHiBal& rotorBalance()
{
    static const qxParameterTypeLoHiBal object;
    return object;
}
// Calling rotorBalance here builds its static object during static initialisation instead of at
// the first call.
[[maybe_unused]] const qxParameterTypeLoHiBal& rotorBalanceAtLoad = rotorBalance();
ZEL_SHARED_TYPE(qxParameterTypeString, cabinetModel, "A|B")

const qxParameterDescriptor* rotaryTable()
{
    using namespace RotarySpeakerParameters;
    // Built once on the first call and shared by every instance.
    static const qxParameterDescriptor rows[Count] = {
        {Speed, "Speed", 0, 1.0f, "Speed", &rotorSpeed(), nullptr, 0},
        {Slow, "Slow", 0, 0.5f, "Slow Speed", &rotorSlow(), nullptr, 0},
        {Fast, "Fast", 0, 0.5f, "Fast Speed", &rotorFast(), nullptr, 0},
        {Xover, "Xover", 0, 0.5f, "Crossover", &rotorCrossover(), nullptr, 0},
        {Balance, "Balance", 0, 0.5f, "Lo/Hi Balance", &rotorBalance(), nullptr, 0},
        {Drive, "Drive", 0, 0.2f, "Overdrive", &EffectTypes::percent(), nullptr, 0},
        {Width, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {Model, "Model", 0, 0.0f, "Model", &cabinetModel(), nullptr, 0},
        {RotarySpeakerParameters::Chorus, "Chorus", 0, 0.5f, "Chorus", &EffectTypes::percent(), nullptr, 0},
        {FlaDepth, "FlaDepth", 0, 0.45f, "Fla Mix", &EffectTypes::percent(), nullptr, 0},
        {ChoDepth, "ChoDepth", 0, 0.5f, "Cho Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// The horn's rotation profile, 16 points per revolution (T[16] = T[0]).
constexpr float kProfile[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// Cabinet lattices of model B by effective rate.
constexpr float kLowRateGain = 0.3556f;
// prepare picks one of the two sets by whether the effective rate is above 46 kHz.
constexpr float kLowRate[RotarySpeaker::kOrder] = {
    -0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f, 0.232066f, 0.268487f, 0.156058f, 0.275748f, 0.212702f,
    0.108999f,  0.026464f, 0.236691f, 0.23234f,  -0.0814f,  0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f};
constexpr float kHighRateGain = 0.4028f;
constexpr float kHighRate[RotarySpeaker::kOrder] = {
    -0.470516f, 0.273727f, 0.270388f, 0.210434f, 0.149565f, 0.047009f,  0.272814f,  0.213043f, 0.108029f, 0.314345f,
    0.127739f,  0.153639f, -0.043008f, 0.209059f, 0.216511f, 0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f};

// Linear interpolation between profile points i and i + 1; i must stay within 0..15, which the
// repeated seventeenth point allows. For i 3 and r 0.5: 0.13 + (0.05 - 0.13) * 0.5 = 0.09.
inline float profileAt(int32_t i, float r) { return kProfile[i] + (kProfile[i + 1] - kProfile[i]) * r; }
// Triangle over one turn: 0 at 0 and at 1, peaking at 0.5 when v is 0.5; v 0.75 gives 0.25.
inline float tri(float v) { return v <= 0.5f ? v : 1.0f - v; }

} // namespace

RotarySpeaker::RotarySpeaker(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace RotarySpeakerParameters;
    // Nine public parameters, Speed through Model; Chorus, FlaDepth and ChoDepth are bound beyond
    // them.
    bindParameterTable(rotaryTable(), 9, Count);
    // Qualified so the constructor runs this class's prepare and the state is set up for the
    // stream's rate at construction.
    RotarySpeaker::prepare(info);
}

// The caller owns the returned object.
qxDSP* RotarySpeaker::create(qxDSP* parent, qxStreamInfo* info) { return new RotarySpeaker(parent, info); }

void RotarySpeaker::applySpeeds()
{
    using namespace RotarySpeakerParameters;
    // Rotor targets are phase steps per tick of 16 samples; the horn phase wraps at 16 profile
    // points, the drum phase at 1.
    const int32_t option = rotaryTable()[Speed].type->getIndex(values[Speed]);
    if (option == Stop) {
        hornTarget = 0.0f;
        drumTarget = 0.0f;
        return;
    }
    const bool fast = option == FastSpeed;
    // Speed values 0..1 become a factor of 0.5..1.5 over the rate, so turns per second do not
    // depend on the rate. With Fast at 0.5 the horn turns 1669.12 / 256 ≈ 6.5 times a second and
    // the drum 92.32 / 16 ≈ 5.8; with Slow at 0.5 they turn about 0.85 and 1.42 times.
    const float s = ((fast ? values[Fast] : values[Slow]) + 0.5f) * inverseSampleRate;
    hornTarget = (fast ? 1669.12f : 217.6f) * s;
    drumTarget = (fast ? 92.32f : 22.72f) * s;
}

void RotarySpeaker::applyParameter(int32_t index, float x)
{
    using namespace RotarySpeakerParameters;
    switch (index) {
    case Speed:
    case Slow:
    case Fast:
        applySpeeds();
        break;
    case Xover:
        // A per-sample coefficient that grows by e^1.386, about 4 times, from x 0 to x 1.
        crossover = std::exp(1.386f * x + 8.7f) * inverseSampleRate;
        break;
    case Balance:
        balanceTarget = x + 1e-8f;
        break;
    case Drive:
        // At the 0.2 default: drive 1.6, shaper share 0.18, shaper lowpass (200 + 3160) / rate.
        targets[DriveR] = 8.0f * x;
        targets[ShaperR] = x - 0.5f * x * x;
        shaperLowPass = (5000.0f * x * x + 3160.0f) * inverseSampleRate;
        break;
    case Width:
        // A factor of 0.5 folds both outputs to their mean; x 1 gives -0.15, which pushes the
        // sides apart.
        widthFactor = 0.5f - 0.65f * x;
        break;
    case Mix:
        targets[MixR] = x;
        break;
    case Model:
        modelB = x >= 0.5f;
        break;
    case RotarySpeakerParameters::Chorus:
        // Horn tap swing in samples: up to 1.36 ms times the profile value.
        sweep = 0.00136f * sampleRate * x;
        break;
    case FlaDepth:
        // Damping of the model A horn filter.
        damping = 0.6f - 0.35f * x;
        break;
    default: // ChoDepth: read at every tick
        break;
    }
}

bool RotarySpeaker::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    float rate = sampleRate;
    int32_t sets = 3;
    // Halves the rate until it is at most 64 kHz, doubling the lattice sets each time. 192 kHz
    // gives 48 kHz, 12 sets and the high-rate lattice; 88.2 kHz gives 44.1 kHz, 6 sets and the
    // low-rate lattice.
    while (rate > 64000.0f) {
        rate *= 0.5f;
        sets *= 2;
    }
    highRate = rate > 46000.0f;
    std::copy(highRate ? kHighRate : kLowRate, (highRate ? kHighRate : kLowRate) + kOrder, latticeCoefficients);
    latticeGain = highRate ? kHighRateGain : kLowRateGain;
    lattice.resize(latticeCoefficients, kOrder, &latticeGain, sets);
    lattice.clear();

    counter = 1;
    // Accelerations apply per tick and scale with 1/rate², while speeds scale with 1/rate and
    // ticks per second with the rate, so reaching a speed takes the same time at every rate.
    horn = Rotor{0.0f, 0.0f, 22000.0f * inverseSampleRate * inverseSampleRate};
    drum = Rotor{0.0f, 0.0f, 300.0f * inverseSampleRate * inverseSampleRate};
    // Minimum horn delay of one sample plus 0.4 ms, about 20.2 samples at 48 kHz. The 50 ms line
    // is far longer than the deepest tap this gives.
    baseDelay = 1.0f + 0.0004f * sampleRate;
    c1 = 20000.0f * inverseSampleRate;
    c2 = 1200.0f * inverseSampleRate;
    line.resize(int32_t(0.05f * sampleRate), 2);
    for (ReadHead* h : {&headA, &headB}) {
        h->reset(0);
        h->rate = 0.0f;
    }
    gainA = gainB = stepA = stepB = 0.0f;
    drumTargetL = drumTargetR = drumL = drumR = 0.0f;
    shaper = s1 = s2 = s3 = xa = xb = e = f = p = 0.0f;
    cross = direct = 0.0f;

    // Targets are set first; the ramps and the balance then snap to them so the first block does
    // not glide.
    applyAll();
    for (int32_t r = 0; r < kRamps; ++r)
        ramps[r].snap(targets[r]);
    balance = balanceTarget;
    // The first two processed blocks jump the rotor speeds straight to their targets.
    startCounter = 2;
    return true;
}

void RotarySpeaker::tick()
{
    using namespace RotarySpeakerParameters;
    const float L = float(line.length);
    horn.turn(hornTarget);
    horn.phase += horn.speed;
    if (horn.phase >= 16.0f)
        horn.phase -= 16.0f;
    // The clamp keeps i within the 16 profile points that profileAt reads.
    const int32_t i = std::clamp(int32_t(horn.phase), 0, 15);
    const float r = horn.phase - float(i);
    const float vA = profileAt(i, r);
    // The second tap reads the profile 5 points, 5/16 of a turn, ahead.
    const float vB = profileAt((i + 5) % 16, r);

    // Balance glides 1 % of the remaining way each tick.
    balance += (balanceTarget - balance) * 0.01f;
    const float beta = 0.333f * balance;
    // These steps carry each horn gain to its new value in exactly 16 samples, one tick.
    stepA = ((1.5f * vA + 0.2f) * beta - gainA) * (1.0f / 16.0f);
    stepB = ((1.5f * vB + 0.2f) * beta - gainB) * (1.0f / 16.0f);

    const float sw = sweep;
    // Each head glides from its present delay to the new one over 16 samples; head B sits 1.25
    // times as deep.
    headA.retarget(vA * sw + baseDelay, headA.delay(line.write, int32_t(L), false), 16);
    headB.retarget(vB * sw + 1.25f * baseDelay, headB.delay(line.write, int32_t(L), false), 16);

    drum.turn(drumTarget);
    drum.phase += drum.speed;
    if (drum.phase > 1.0f)
        drum.phase -= 1.0f;

    cross = beta * values[FlaDepth];
    direct = beta * values[ChoDepth];
    const float d = drum.phase;
    // d2 is the drum phase a quarter turn on: d 0.8 gives 0.05 and d 0.1 gives 0.35, so the two
    // drum gains peak a quarter turn apart.
    const float d2 = d > 0.75f ? d - 0.75f : d + 0.25f;
    // Low-band gains shrink as balance moves toward the horn; at balance 0.5 each ranges from 0.05
    // to 0.225.
    drumTargetL = (1.0f - balance) * tri(d2) * 0.7f + 0.05f;
    drumTargetR = (1.0f - balance) * tri(d) * 0.7f + 0.05f;
}

int64_t RotarySpeaker::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const float hornGoal = hornTarget;
    // Block fraction for the rotor glides, capped at 0.1; 512 frames at 48 kHz gives about 0.0107.
    const float k = std::min(float(frames) * inverseSampleRate, 0.1f);
    // A skipped block still advances the horn as if frames / 16 ticks had run, so it resumes at
    // the right angle; ramps and balance jump to their targets.
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        horn.speed += (hornGoal - horn.speed) * k;
        const float ph = std::fmod(horn.phase + horn.speed * float(frames) / 16.0f, 16.0f);
        if (std::isfinite(ph))
            horn.phase = ph;
        for (int32_t r = 0; r < kRamps; ++r)
            ramps[r].snap(targets[r]);
        balance = balanceTarget;
        return 0;
    }
    for (int32_t r = 0; r < kRamps; ++r)
        ramps[r].start(targets[r], smoothingStep);
    if (startCounter > 0) {
        --startCounter;
        horn.speed = hornGoal;
        drum.speed = drumTarget;
        if (hornGoal == 0.0f) {
            horn.phase = 2.2f;
            drum.phase = 0.33f;
        }
    }
    // In Stop the horn parks at phase 2.2 and the drum at 0.33. A horn past 2.3 keeps moving
    // forward toward 16.1, which the wrap in tick turns into 0.1, and then glides on to 2.2.
    if (hornGoal == 0.0f) {
        horn.phase += ((horn.phase > 2.3f ? 16.1f : 2.2f) - horn.phase) * k;
        drum.phase += (0.33f - drum.phase) * k;
    }

    const bool cabinetB = modelB;
    const float xc = crossover;
    const float kx = 0.33f * xc;
    const float lp = shaperLowPass;
    const float damp = damping;
    const float width = widthFactor;
    const int32_t last = line.length - 1;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* b = line.data();
    for (int32_t n = 0; n < frames; ++n) {
        // counter starts at 1, so the first sample after prepare ticks.
        if (--counter <= 0) {
            counter = 16;
            tick();
        }
        const float l = inL[n];
        const float rr = inR[n];
        const float x = 2.0f * (l + rr);
        const float y = std::clamp(ramps[DriveR].current * x, -2.0f, 2.0f);
        // Soft clip on an input clamped to ±2, where y - y³/12 reaches 4/3 with zero slope, so the
        // curve meets the clamp without a kink.
        const float q = y - y * y * y / 12.0f;
        // Lowpasses only the distortion, q - x, which is added back in the ShaperR share.
        shaper += (q - x - shaper + 1e-8f) * lp;
        float v = x + shaper * ramps[ShaperR].current;
        ramps[DriveR].advance();
        ramps[ShaperR].advance();

        if (!cabinetB) {
            // Model A cabinet: a two-pole filter in s1 and s2, plus a lowpass of its output in s3,
            // summed.
            s1 -= c1 * (v + s1 + s2);
            s2 += c1 * s1;
            s3 += (s2 - s3) * c2;
            v = s2 + s3;
        }
        // Crossover: two integrators make xb the low band, and hp, the rest, feeds the horn.
        const float hp = v - xa - xb;
        xa += kx * hp;
        xb += kx * xa;
        const float low = xb;

        float hornSignal;
        if (!cabinetB) {
            e -= xc * (hp + f + damp * e);
            f += xc * e;
            hornSignal = e;
        } else {
            // Model B: a one-pole lowpass, summed with its previous output, drives the lattice.
            const float p2 = p + (hp + 1e-8f - p) * xc;
            const float u = p2 + p;
            p = p2;
            hornSignal = lattice.tick(u);
        }

        // Writes the horn signal, then reads both taps by linear interpolation between
        // neighbouring samples.
        b[line.write] = hornSignal;
        line.stepBack(last);
        const float tapA = b[headA.position] + (b[headA.position + 1] - b[headA.position]) * headA.fraction;
        const float tapB = b[headB.position] + (b[headB.position + 1] - b[headB.position]) * headB.fraction;
        headA.move(last);
        headB.move(last);

        // Drum gains follow their tick targets sample by sample through a 0.002 one-pole.
        drumL += (drumTargetL - drumL) * 0.002f;
        drumR += (drumTargetR - drumR) * 0.002f;
        const float hd = hornSignal * direct;
        // Each side takes its own tap plus the direct horn signal, both scaled by its horn gain,
        // and the other tap scaled by cross.
        float L = gainA * (tapA + hd) + low * drumL + tapB * cross;
        float R = gainB * (tapB + hd) + low * drumR + tapA * cross;
        const float wide = (R - L) * width;
        L += wide;
        R -= wide;
        const float m = ramps[MixR].current;
        // Mix: m 0 passes the input through, m 1 gives the effect alone.
        outL[n] = l + (L - l) * m;
        outR[n] = rr + (R - rr) * m;
        ramps[MixR].advance();
        gainA += stepA;
        gainB += stepB;
    }
    return 0;
}

} // namespace Zel::Q2
