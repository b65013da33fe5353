/*
 * Vocodes a carrier with the spectral shape of a modulator, the two taken from the left and right
 * inputs in either order. Analog mode runs 4 to kMaxBands pairs of two-stage band filters and
 * scales each carrier band by its modulator band's envelope. Digital mode turns two
 * half-overlapping frames of the modulator into an LPC lattice that filters the matching carrier
 * frames. applyParameter only stores derived values and raises modeChanged or redesignWanted;
 * process consumes those flags, runs redesign, and steps the chosen engine once per interval
 * samples, holding its output between steps. The result, plus dry, high-band and carrier mixes,
 * goes to both outputs.
 */
#include "Vocoder.h"

#include "qxSharedTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Parameter types that differ between the plain and the MIDI-named variant; all other rows share
// their types.
struct NameTypes {
    const qxParameterType* modulator;
    const qxParameterType* mode;
    const qxParameterType* bands;
    const qxParameterType* low;
    const qxParameterType* high;
    const qxParameterType* formant;
};

// The table of one name: the same rows, that name's own option and range types.
std::array<qxParameterDescriptor, VocoderParameters::Count> vocoderRows(const NameTypes& types)
{
    using namespace VocoderParameters;
    const qxParameterType* percent = &EffectTypes::percent();
    const qxParameterType* level = &EffectTypes::levelTo12dB();
    return {{
        {Modulator, "Modulator", 0, 0.0f, "Modulator", types.modulator, nullptr, 0},
        {Mode, "Mode", 0, 1.0f, "Mode", types.mode, nullptr, 0},
        {Bands, "Bands", 0, 0.5f, "Bands", types.bands, nullptr, 0},
        {LowBand, "LowBand", 0, 0.25f, "Low Band", types.low, nullptr, 0},
        {HighBand, "HighBand", 0, 0.793f, "High Band", types.high, nullptr, 0},
        {LogLin, "LogLin", 0, 0.0f, "Log / Lin", percent, nullptr, 0},
        {Resonance, "Resonance", 0, 0.5f, "Resonance", percent, nullptr, 0},
        {Attack, "Attack", 0, 0.2f, "Attack", percent, nullptr, 0},
        {Release, "Release", 0, 0.2f, "Release", percent, nullptr, 0},
        {Formant, "Formant", 0, 0.5f, "Formant Shift", types.formant, nullptr, 0},
        {ModMix, "ModMix", 0, 0.0f, "Modulator Mix", level, nullptr, 0},
        {ModHigh, "ModHigh", 0, 0.0f, "Modulator Hi", level, nullptr, 0},
        {VocMix, "VocMix", 0, 0.5f, "Vocoder Mix", level, nullptr, 0},
        {VocHigh, "VocHigh", 0, 0.5f, "Vocoder Hi", level, nullptr, 0},
        {CarMix, "CarMix", 0, 0.0f, "Carrier Mix", level, nullptr, 0},
    }};
}

// Each table is built on the first call and then shared by every instance of that variant.
const qxParameterDescriptor* vocoderTable(bool midiName)
{
    using namespace VocoderParameters;
    static const NameTypes plain = {&ModuleTypes::vocoderModulator(), &ModuleTypes::vocoderMode(),
                                    &ModuleTypes::vocoderBands(),     &ModuleTypes::vocoderLowBand(),
                                    &ModuleTypes::vocoderHighBand(),  &ModuleTypes::vocoderFormant()};
    static const NameTypes midi = {&ModuleTypes::midiVocoderModulator(), &ModuleTypes::midiVocoderMode(),
                                   &ModuleTypes::midiVocoderBands(),     &ModuleTypes::midiVocoderLowBand(),
                                   &ModuleTypes::midiVocoderHighBand(),  &ModuleTypes::midiVocoderFormant()};
    static const std::array<qxParameterDescriptor, Count> plainRows = vocoderRows(plain);
    static const std::array<qxParameterDescriptor, Count> midiRows = vocoderRows(midi);
    return midiName ? midiRows.data() : plainRows.data();
}

// Coefficient of one state-variable band stage at angle theta with damping q.
inline float bandCoefficient(float theta, float q)
{
    // For q 0 this is sqrt(2(1 - cos theta)); larger q lowers it.
    const float c = 1.0f - std::cos(theta);
    const float u = q * 0.5f * c;
    return std::sqrt(u * u + 2.0f * c) - u;
}

} // namespace

Vocoder::Vocoder(qxDSP* parent, qxStreamInfo* info, bool midiName) : ModulationEffect(parent, info)
{
    using namespace VocoderParameters;
    bindParameterTable(vocoderTable(midiName), Count, Count);
    Vocoder::prepare(info);
}

qxDSP* Vocoder::create(qxDSP* parent, qxStreamInfo* info) { return new Vocoder(parent, info, false); }
qxDSP* Vocoder::createMidi(qxDSP* parent, qxStreamInfo* info) { return new Vocoder(parent, info, true); }

void Vocoder::applyParameter(int32_t index, float x)
{
    using namespace VocoderParameters;
    const qxParameterDescriptor* rows = table;
    // Every row from Bands to Formant feeds the band design, so a change to any of them schedules
    // a redesign on the audio thread.
    if (index >= Bands && index <= Formant)
        redesignWanted.store(true, std::memory_order_release);
    switch (index) {
    case Modulator:
        modulatorRight = x >= 0.5f;
        break;
    case Mode: {
        // A Mode value below 0.5 selects the digital engine, which also gets a different low-cut
        // coefficient from analog.
        digital = x < 0.5f ? 1 : 0;
        const float e = (x < 0.5f ? 9000.0f : 300.0f) * inverseSampleRate;
        lowCutCoefficient = e * (6.2831855f + 17.7f * (e * e - e));
        modeChanged.store(true, std::memory_order_release);
        break;
    }
    case Bands:
        // At least 4 bands, which keeps the 1 / (n - 1) in redesign finite.
        targetBands = std::clamp(rows[Bands].type->getIndex(x), 4, int32_t(kMaxBands));
        break;
    case LowBand:
        // Plain frequencies become radians per sample; the High Band value is scaled a further
        // 1000 times.
        lowOmega = rows[LowBand].type->getPlainValue(x) * 6.2831855f * inverseSampleRate;
        break;
    case HighBand:
        highOmega = rows[HighBand].type->getPlainValue(x) * 6283.18555f * inverseSampleRate;
        break;
    case LogLin:
        logLin = x * x;
        break;
    case Resonance:
        // Resonance 0 gives damping 0.45 and resonance 1 gives 0.05.
        damping = 0.4f * (1.0f - x) * (1.0f - x) + 0.05f;
        break;
    case Attack:
        // Coefficients follow an exponential rate per second: Attack 0 uses exp(9), Attack 1
        // exp(3). Release at 0.99 or above is 0, so the band envelopes never fall.
        attack = 1.0f - std::exp(-std::exp(9.0f - 6.0f * x) * inverseSampleRate);
        break;
    case Release:
        release = x >= 0.99f ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * x) * inverseSampleRate);
        break;
    case Formant:
        // A Formant shift of 0 gives factor 1; positive shifts give factors below 1 and negative
        // shifts factors above 1.
        formantFactor = std::exp(-rows[Formant].type->getPlainValue(x) * 0.0577622652f);
        break;
    case ModMix:
        // The mix levels are squared curves: ModMix 0.5 gives 1.
        modMix = 4.0f * x * x;
        break;
    case ModHigh:
        modHigh = 40.0f * x * x;
        break;
    case VocMix:
        vocMix = 1.2f * x * x;
        break;
    case VocHigh:
        vocHigh = 500.0f * x * x;
        break;
    case CarMix:
        carMix = 4.0f * x * x;
        break;
    }
}

bool Vocoder::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // At least 1: below 22 kHz the rate alone would give 0 and no step.
    interval = std::max(int32_t(sampleRate * 4.54545443e-5f), 1);
    // The counter starts full, so the first step comes interval samples in: 96 kHz gives interval
    // 4, 48 kHz gives 2.
    counter = interval;
    lowCut = held = previousCarrier = previousModulator = highEnvelope = 0.0f;
    modulatorFilter.init();
    carrierFilter.init();
    outputFilter.init();
    for (float* f : {carrierA, carrierB, modulatorA, modulatorB})
        std::fill(f, f + kFrame, 0.0f);
    lattice.resize(reflection, kOrder, &latticeGain, 1);
    lattice.clear();
    frameA = 0;
    // The second frame starts half a frame later, so its window weight 1 - w complements the first
    // frame's w at every sample.
    frameB = kFrame / 2;
    for (int32_t k = 0; k < kFrame; ++k)
        window[k] = float(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * double(k + 1) / double(kFrame + 1)));
    for (Band& b : bands)
        b.clear();
    applyAll();
    // With currentBands at 0, the next redesign clears every band it brings into use.
    currentBands = 0;
    bandClear = frameClear = 0;
    modeChanged.store(false);
    redesignWanted.store(true);
    lastAnalysis = 0;
    return true;
}

void Vocoder::redesign()
{
    using namespace VocoderParameters;
    const float h = values[HighBand], b = values[Bands], r = values[Resonance];
    const float cut = (11000.0f + 7000.0f * h) * inverseSampleRate;
    carrierFilter.setCutoff(cut);
    outputFilter.setCutoff(cut);
    const int32_t target = targetBands;
    // New bands are cleared as they come into use; shrinking only lowers the count, and the bands
    // above it are no longer run.
    while (currentBands < target)
        bands[currentBands++].clear();
    currentBands = target;
    const float n = float(currentBands);
    // Fewer bands get more gain: 8 bands with Bands 0.5 and Resonance 0.5 give (1 * 0.25 + 0.75) *
    // 28 / 8 = 3.5.
    levelCompensation = ((b + 0.5f) * (1.0f - r) * (1.0f - r) + 0.75f) * 28.0f / n;
    const float step = 1.0f / (n - 1.0f);
    const float wl = lowOmega, wh = highOmega;
    const float ratio = std::pow(wh / wl, step);
    // Angles are multiplied by interval because the bands advance once per interval samples.
    // logLin blends a geometric and a linear spread from low to high: 4 bands from 1 to 8 give 1,
    // 2, 4, 8 geometric and 1, 3.33, 5.67, 8 linear.
    float lin = wl * float(interval), geo = lin;
    const float linStep = (wh - wl) * float(interval) * step;
    const float q = damping, a = attack, rel = release, mix = logLin, shift = formantFactor;
    for (int32_t i = 0; i < currentBands; ++i) {
        Band& band = bands[i];
        band.q = q;
        band.attack = a;
        band.release = rel;
        const float theta = (lin - geo) * mix + geo;
        band.gc = bandCoefficient(theta, q);
        band.gc2 = 0.95f * band.gc;
        // The modulator bands are moved by the formant factor, capped at 6 radians.
        band.gm = bandCoefficient(std::min(theta * shift, 6.0f), q);
        band.gm2 = 0.95f * band.gm;
        lin += linStep;
        geo *= ratio;
    }
}

void Vocoder::synthesize(const float* modulator, float* carrier)
{
    float scale = vocMix * 28.0f;
    const float a = formantFactor;
    const float* f = modulator;
    int32_t length = kFrame;
    // A factor away from 1 resamples the modulator frame by linear interpolation with step 1 / a,
    // into at most 2 * kFrame points; a factor of 2 gives a step of 1/2 and about twice the
    // points, and the gain is divided by a to match.
    if (a < 0.999f || a > 1.001f) {
        const float step = 1.0f / a;
        int32_t j = 0;
        float t = 0.0f;
        length = 0;
        while (j < kFrame - 1 && length < 2 * kFrame) {
            scratch[length++] = f[j] + (f[j + 1] - f[j]) * t;
            t += step;
            // t stays in [0, 1): a step of exactly 1/2 reads every point twice.
            if (t >= 1.0f) {
                t -= 1.0f;
                if (t >= 1.0f) {
                    t -= 1.0f;
                    j += 2;
                } else {
                    j += 1;
                }
            }
        }
        f = scratch;
        scale /= a;
    }
    lastAnalysis = length;
    float R[kOrder + 1];
    // Autocorrelation of the possibly resampled frame for lags 0 to kOrder.
    for (int32_t j = 0; j <= kOrder; ++j) {
        float s = 0.0f;
        for (int32_t k = 0; k + j < length; ++k)
            s += f[k] * f[k + j];
        R[j] = s;
    }
    // The value returned with the reflection coefficients, scaled by the mix, becomes the lattice
    // gain, and the carrier frame is filtered in place from a cleared lattice.
    latticeGain = computeLpcCoefficients(reflection, R) * scale;
    lattice.clear();
    lattice.processBlock(carrier);
}

float Vocoder::digitalStep(float c, float m)
{
    // Each slot is read before it is overwritten. After a frame is synthesized its carrier buffer
    // holds filtered output, so M and N are the previous frame's filtered samples at this
    // position, one frame late.
    const float w = window[frameA];
    const float M = carrierA[frameA];
    carrierA[frameA] = c;
    modulatorA[frameA] = w * m;
    if (++frameA == kFrame) {
        synthesize(modulatorA, carrierA);
        frameA = 0;
    }
    const float N = carrierB[frameB];
    carrierB[frameB] = c;
    modulatorB[frameB] = (1.0f - w) * m;
    if (++frameB == kFrame) {
        synthesize(modulatorB, carrierB);
        frameB = 0;
    }
    // The complementary windows crossfade the two frames.
    return w * M + (1.0f - w) * N;
}

float Vocoder::analogStep(float c, float m)
{
    // Each input is added to its previous sample, a two-point sum with a zero at half the rate;
    // nudge adds a tiny offset of alternating sign to the modulator.
    const float cs = c + previousCarrier;
    const float ms = m + previousModulator + nudge;
    nudge = -nudge;
    previousCarrier = c;
    previousModulator = m;
    float acc = 1e-8f;
    for (int32_t i = 0; i < currentBands; ++i) {
        Band& b = bands[i];
        const float q = b.q;
        b.c1 += (cs - q * b.c1 - b.cl1) * b.gc;
        b.cl1 += b.c1 * b.gc;
        b.m1 += (ms - q * b.m1 - b.ml1) * b.gm;
        b.ml1 += b.m1 * b.gm;
        // The envelope follows the modulator band's second-stage output from the previous step,
        // since it is read before m2 is updated.
        const float x = std::fabs(b.m2);
        b.envelope += (x - b.envelope) * (x > b.envelope ? b.attack : b.release);
        b.c2 += ((b.c1 - b.c2) * q - b.cl2) * b.gc2;
        b.cl2 += b.c2 * b.gc2;
        b.m2 += ((b.m1 - b.m2) * q - b.ml2) * b.gm2;
        b.ml2 += b.m2 * b.gm2;
        // acc flips sign at each band, so adjacent bands add with opposite signs: terms x0, x1, x2
        // give x2 - x1 + x0 less the 1e-8 seed.
        acc = b.c2 * b.envelope - acc;
    }
    return acc * vocMix * levelCompensation;
}

int64_t Vocoder::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames))
        return 0;
    // After a mode switch the other engine's state is cleared a little at a time: in analog mode
    // one frame slot per sample, in digital mode one band per block.
    if (modeChanged.exchange(false, std::memory_order_acq_rel)) {
        bandClear = kMaxBands;
        frameClear = kFrame;
    }
    if (redesignWanted.exchange(false, std::memory_order_acq_rel))
        redesign();
    const bool isDigital = digital != 0;
    const bool right = modulatorRight;
    const float* mod = inputs[right ? 1 : 0] + offset;
    const float* car = inputs[right ? 0 : 1] + offset;
    const float k = lowCutCoefficient;
    const float gainModMix = modMix, gainModHigh = modHigh, gainVocHigh = vocHigh, gainCarMix = carMix;
    const float inverseInterval = 1.0f / float(interval);
    // The high-band envelope runs every sample rather than every interval, so its attack and
    // release are divided by interval.
    const float up = attack * inverseInterval, down = release * inverseInterval;
    nudge = 1e-8f;
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        const float m = mod[i], c = car[i];
        if (!isDigital && frameClear > 0) {
            const int32_t e = --frameClear;
            carrierA[e] = carrierB[e] = modulatorA[e] = modulatorB[e] = 0.0f;
        }
        // One-pole low cut tracking the modulator; m minus it goes into modulatorFilter.
        lowCut += (m - 1e-6f - lowCut) * k;
        const float mH = modulatorFilter.tick(m - lowCut);
        const float cH = carrierFilter.tick(c + 1e-6f);
        // The engine steps once per interval samples, and its output is held in between.
        if (--counter <= 0) {
            counter = interval;
            held = isDigital ? digitalStep(cH, mH) : analogStep(cH, mH);
        }
        const float hf = modulatorFilter.highBand() + 1e-8f;
        const float level = std::fabs(hf);
        highEnvelope += (level - highEnvelope) * (level > highEnvelope ? up : down);
        // Sums the filtered held output, the modulator's high band and dry modulator, the
        // carrier's high band scaled by the modulator's high-band envelope, and dry carrier, each
        // at its own level.
        const float y = hf * gainModHigh + m * gainModMix + outputFilter.tick(held) +
                        carrierFilter.highBand() * highEnvelope * gainVocHigh + c * gainCarMix;
        // The mono result goes to both channels.
        out[0][i] = y;
        out[1][i] = y;
    }
    if (isDigital && bandClear > 0)
        bands[--bandClear].clear();
    return 0;
}

} // namespace Zel::Q2
