/*
 * Adds record-surface colour to stereo input. The three parts are a driven high-pass distortion
 * mixed back in, a low rumble with random pops, and crackle plus noise bursts filtered per
 * channel. An envelope is set to the Noise level while input is present, held for holdLength
 * samples, then released multiplicatively. It scales the pops and noise, so they fade after the
 * input stops and keep the block active during that fade. applyParameter and applyDrive store
 * coefficients in atomics; process reads them once per block and updates integrators and
 * countdowns per sample.
 */
#include "Vinyl.h"

#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* vinylTable()
{
    using namespace VinylParameters;
    // Rows are indexed by VinylParameters::Index, so their order must match that enum.
    static const qxParameterDescriptor rows[Count] = {
        {Drive, "Drive", 0, 0.0f, "Drive", &EffectTypes::percent(), nullptr, 0},
        {Freq, "Freq", 0, 0.5f, "Freq", &ModuleTypes::vinylFrequency(), nullptr, 0},
        {Reso, "Reso", 0, 0.5f, "Reso", &EffectTypes::percent(), nullptr, 0},
        {Saturation, "Saturation", 0, 0.5f, "Saturation", &EffectTypes::percent(), nullptr, 0},
        {Wide, "Wide", 0, 1.0f, "Wide", &EffectTypes::onOff(), nullptr, 0},
        {Noise, "Noise", 0, 0.5f, "Noise Level", &EffectTypes::percent(), nullptr, 0},
        {Density, "Density", 0, 0.5f, "Density", &EffectTypes::percent(), nullptr, 0},
        {Tone, "Tone", 0, 1.0f, "Tone", &ModuleTypes::vinylTone(), nullptr, 0},
        {Pops, "Pops", 0, 0.33f, "Pops", &EffectTypes::percent(), nullptr, 0},
        {Hold, "Hold", 0, 0.334f, "Hold", &ModuleTypes::vinylTimes(), nullptr, 0},
        {Release, "Release", 0, 0.667f, "Release", &ModuleTypes::vinylTimes(), nullptr, 0},
    };
    return rows;
}

constexpr float kVinylPi = 3.14159265f;

// One state-variable step; answers the high-pass node.
inline float svf(float x, float damping, float coefficient, float& band, float& low)
{
    // band and low integrate the high-pass node with coefficient; Freq caps the drive coefficient
    // at 1.
    const float hp = x - damping * band - low;
    band += coefficient * hp;
    low += coefficient * band;
    return hp;
}

} // namespace

Vinyl::Vinyl(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VinylParameters;
    bindParameterTable(vinylTable(), Count, Count);
    Vinyl::prepare(info);
}

qxDSP* Vinyl::create(qxDSP* parent, qxStreamInfo* info) { return new Vinyl(parent, info); }

void Vinyl::applyDrive()
{
    using namespace VinylParameters;
    const float reso = values[Reso];
    const float d = values[Drive];
    // Both values depend on Reso and Drive, so either parameter recomputes them. Reso 1 lowers
    // damping to 0.3; Drive 1 with Reso 0.5 gives gain 13.6.
    driveDamping = 1.0f - 0.7f * reso;
    driveGain = d * d * (16.0f - 4.8f * reso);
}

void Vinyl::applyParameter(int32_t index, float x)
{
    using namespace VinylParameters;
    switch (index) {
    case Drive:
    case Reso:
        applyDrive();
        break;
    case Freq:
        // 2π f / sr with f from 50 Hz at x = 0 to 5 kHz at x = 1, capped at 1.
        driveCoefficient = std::min(2.0f * kVinylPi * 50.0f * std::pow(100.0f, x) * inverseSampleRate, 1.0f);
        break;
    case Saturation:
        saturation = 1.0f - x * x;
        break;
    case Wide:
        wide = x >= 0.5f ? -1.0f : 1.0f;
        break;
    case Noise:
        // Continuous at 0.5, where both sides give 0.25, rising to 2.75 at x = 1.
        noiseLevel = x < 0.5f ? x * x : 10.0f * (x - 0.5f) * (x - 0.5f) + 0.25f;
        // Makes the next block restart the noise-burst countdown.
        changed.store(true, std::memory_order_release);
        break;
    case Density:
        // Scales the random gaps between noise bursts: about 5.4 at x = 0 down to about 0.05 at x
        // = 1.
        densityFactor = std::exp(1.69f - 4.69f * x);
        clickThreshold = 0.07f * x + 0.01f;
        break;
    case Tone: {
        spread = 0.5f * x + 0.16f;
        noiseDamping = (x + 1.0f) * 0.35f;
        const float w = 3500.0f * std::pow(4.0f, x) * inverseSampleRate;
        toneBase = (6.7f - 8.0f * w) * w;
        changed.store(true, std::memory_order_release);
        break;
    }
    case Hold:
        // In samples: 10 ms at x = 0, 10 s at x = 1.
        holdLength = int32_t(0.01f * std::pow(1000.0f, x) * sampleRate);
        break;
    case Release:
        // Per-sample envelope multiplier after the hold. x = 0 decays at a rate of about 230 per
        // second, x = 1 a thousand times slower.
        release = std::exp(-std::exp(5.44f - 6.9077f * x) * inverseSampleRate);
        break;
    default:
        break;
    }
}

bool Vinyl::setProperty(uint32_t id, const void*, uint32_t)
{
    using namespace VinylParameters;
    if (id != zel::fourCC("Q2zz"))
        return false;
    // Caps the hold at one second of samples and, for Release above half, fixes the release rate.
    // Later Hold or Release changes recompute both without these limits.
    holdLength = std::min(holdLength.load(), int32_t(sampleRate));
    if (values[Release] > 0.5f)
        release = std::exp(-7.3f * inverseSampleRate);
    return true;
}

bool Vinyl::prepare(qxStreamInfo* info)
{
    using namespace VinylParameters;
    Q2Effect::prepare(info);
    for (int32_t c = 0; c < 2; ++c)
        driveBand[c] = driveLow[c] = noiseBand[c] = noiseLow[c] = 0.0f;
    F = G = M = N = 0.0f;
    S = 0;
    noiseCoefficient = 0.0f;
    noiseDamping = 0.5f;
    rumbleCoefficient = 500.0f * inverseSampleRate;
    // Rerunning every parameter rederives the sample-rate-dependent coefficients for the new rate.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    I = 0.25f * noiseLevel;
    envelope = 0.0f;
    // Starting with the hold already spent makes release apply at once; the envelope starts at
    // zero.
    quiet = holdLength;
    K = E = 0.0f;
    T = -1;
    // Q counts samples down to the next pop; its first value is unit() times one second of
    // samples.
    Q = int32_t(unit() * sampleRate);
    crackleDecay = 32.0f * inverseSampleRate;
    return true;
}

int64_t Vinyl::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace VinylParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames)) {
        // Past the tail, processing continues while the envelope is at least 1e-4.
        if (envelope < 1e-4f)
            return 0;
        // The noise decays out after the tail.
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    const float sr = sampleRate;
    const float density = densityFactor;
    // A changed Noise or Tone, or a countdown longer than the current density allows, resets S so
    // the next sample draws a new gap.
    if (changed.exchange(false, std::memory_order_acq_rel) || float(S) > sr * density)
        S = 0;
    I = std::min(I, 0.4f * envelope);

    const float level = noiseLevel;
    const int32_t hold = holdLength;
    const float releasing = release;
    const float damping = driveDamping;
    const float coefficient = driveCoefficient;
    const float sat = saturation;
    const float gain = driveGain;
    const float side = wide;
    const float threshold = clickThreshold;
    const float pops = values[Pops];
    const float popScale = 4.0f * pops * pops;
    const float spreadNow = spread;
    const float base = toneBase;
    const float noiseDamp = noiseDamping;
    for (int32_t i = 0; i < frames; ++i) {
        float x[2] = {inputs[0][offset + i] + 1e-8f, inputs[1][offset + i] + 1e-8f};
        // Presence test on the channel sum. Above 0.003 the envelope jumps to the level and the
        // hold restarts. Otherwise the hold counts up, then the envelope decays by release each
        // sample.
        if (std::fabs(x[0] + x[1]) > 0.003f) {
            envelope = level;
            quiet = 0;
            if (I < 0.2f * level)
                I = 0.4f * level;
        } else if (quiet < hold) {
            ++quiet;
        } else {
            envelope *= releasing;
        }
        for (int32_t c = 0; c < 2; ++c) {
            const float a = std::fabs(svf(x[c], damping, coefficient, driveBand[c], driveLow[c]));
            // sat 1 gives 4a², sat 0 gives plain a. With Wide on, the right channel's added drive
            // is inverted.
            const float s = (4.0f * a * a - a) * sat + a;
            x[c] += s * gain * (c == 0 ? 1.0f : side);
        }
        float D = unit();
        --Q;
        // Q below zero starts a pop and a new gap of (D + 0.8) seconds; Q reaching T fires the
        // follow-up. T = -1 leaves no follow-up.
        if (Q < 0 || Q == T) {
            K += (D - 0.5f) * popScale * envelope;
            if (Q < 0)
                Q = int32_t((D + 0.8f) * sr);
            D = unit();
            T = D > 0.75f ? -1 : int32_t(sr * 0.04f * D + 0.02f);
            // E is 1 for odd T and 0 for even: odd values route K into the rumble filter, even
            // ones into the crackle.
            E = (T & 1) ? 1.0f : 0.0f;
        }
        K += (1e-8f - K) * crackleDecay;
        // Two integrators at 500/sr filter pop and noise scaled by I; G, the low-pass output, is
        // added to both channels.
        F += rumbleCoefficient * ((E * K + D - 0.5f) * I + 1e-8f - F - G);
        G += rumbleCoefficient * F;
        x[0] += G;
        x[1] += G;
        // Below the click threshold the filter states feed the burst inputs, scaled by the
        // negative k: the sum on the left, the difference on the right.
        if (D < threshold) {
            const float k = (D - threshold) * 40.0f;
            M = k * (F + G);
            N = k * (G - F);
        } else {
            M = N = 1e-8f;
        }
        if (--S < 0) {
            noiseCoefficient = ((D - 1.0f) * spreadNow + 1.0f) * base;
            I += 0.33f * (0.4f * envelope * D - I);
            S = int32_t(D * D * D * D * density * sr);
            const float u1 = unit();
            const float u2 = unit();
            M = u1 * u1 * D * D * envelope;
            N = u2 * u2 * D * D * envelope;
        }
        const float crackle = (1.0f - E) * K;
        // Only the low-pass states are added to the output; the returned high-pass node is not
        // used here.
        svf(crackle + M, noiseDamp, noiseCoefficient, noiseBand[0], noiseLow[0]);
        svf(crackle + N, noiseDamp, noiseCoefficient, noiseBand[1], noiseLow[1]);
        x[0] += noiseLow[0];
        x[1] += noiseLow[1];
        outputs[0][offset + i] = x[0];
        outputs[1][offset + i] = x[1];
    }
    return 0;
}

} // namespace Zel::Q2
