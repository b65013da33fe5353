/*
 * Runs a spectral gate on each channel and mixes the result with the input delayed by kLatency
 * frames. applyParameter turns normalised values into spectrum indices, power thresholds and
 * coefficients held in atomics. takeSettings copies them into both processors at each block start
 * and, while synced, sets their LFO phase from the song position. process feeds the processors in
 * pieces no longer than the prepared block size. Note-ons only change the harmonic root.
 */
#include "Spectral.h"

#include "SongClock.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterType& frequencyType()
{
    static const qxParameterTypeExp t(20.0f, 20000.0f, "Hz", nullptr);
    return t;
}
const qxParameterType& levelType()
{
    static const qxParameterTypeFloat t("%.1f", "dB", -100.0f, 0.0f);
    return t;
}
const qxParameterType& gainType()
{
    static const qxParameterTypeFloat t("%.1f", "dB", -24.0f, 24.0f);
    return t;
}

const qxParameterDescriptor* spectralTable()
{
    using namespace SpectralParameters;
    const qxParameterType* hz = &frequencyType();
    const qxParameterType* level = &levelType();
    const qxParameterType* time = &ModuleTypes::spectralTime();
    const qxParameterType* percent = &EffectTypes::percent();
    const qxParameterType* onOff = &EffectTypes::onOff();
    static const qxParameterDescriptor rows[Count] = {
        {MinFreq, "MinFreq", 0, 0.0f, "Min Freq", hz, nullptr, 0},
        {MaxFreq, "MaxFreq", 0, 1.0f, "Max Freq", hz, nullptr, 0},
        {MinLev, "MinLev", 0, 0.0f, "Min Level", level, nullptr, 0},
        {MaxLev, "MaxLev", 0, 1.0f, "Max Level", level, nullptr, 0},
        {Attack, "Attack", 0, 0.0f, "Attack", time, nullptr, 0},
        {Release, "Release", 0, 0.0f, "Release", time, nullptr, 0},
        {Dissolve, "Dissolve", 0, 0.0f, "Dissolve", percent, nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync", onOff, nullptr, 0},
        {Rate, "Rate", 0, 0.0f, "Rate", time, nullptr, 0},
        {Stereo, "Stereo", 0, 0.0f, "Stereo", percent, nullptr, 0},
        {StereoLP, "StereoLP", 0, 0.0f, "Stereo LowPass", hz, nullptr, 0},
        {Harm, "Harm", 0, 0.0f, "Harmonize", percent, nullptr, 0},
        {HarmOn, "HarmOn", 0, 0.0f, "HarmonizeOn", onOff, nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", percent, nullptr, 0},
        {Gain, "Gain", 0, 0.5f, "Gain", &gainType(), nullptr, 0},
    };
    return rows;
}

// Synced Rate lengths in quarters, indexed by the option index of the synced rate list.
constexpr float kSyncedQuarters[11] = {4.0f,  2.0f,         4.0f / 3.0f, 1.0f,         2.0f / 3.0f,  0.5f,
                                       1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

float powerThreshold(float x) { return x >= 0.01f ? std::exp(23.0f * (x - 1.0f)) : 0.0f; }

} // namespace

Spectral::Spectral(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace SpectralParameters;
    // The phase tables keep their 16-bit generator.
    uint32_t s = 1234;
    // The two channels take alternate values of one sequence, so their tables differ; states
    // 0..65535 map to about -3.1416..3.1415.
    auto next = [&s] {
        s = (13709u * s + 13849u) & 0xFFFFu;
        return float(s) * 9.5875264e-5f - 3.1415927f;
    };
    for (int32_t i = 0; i < 2048; ++i) {
        phaseTables[0][i] = next();
        phaseTables[1][i] = next();
    }
    rateRecords.init(spectralTable()[Rate], &ModuleTypes::spectralRateSynced());
    bindParameterTable(spectralTable(), Count, Count);
    Spectral::prepare(info);
}

qxDSP* Spectral::create(qxDSP* parent, qxStreamInfo* info) { return new Spectral(parent, info); }

const qxParameterDescriptor* Spectral::getParameterDescriptor(int32_t index)
{
    using namespace SpectralParameters;
    // Once a table is bound, the Rate row follows Sync through this instance's record.
    if (index == Rate && table)
        return rateRecords.record(sync);
    return ModulationEffect::getParameterDescriptor(index);
}

int32_t Spectral::spectrumIndex(float x) const
{
    // exp(6.907755 x) runs from 1 to 1000, so x spans 20..20000 Hz. f * 4096 / sampleRate,
    // rounded, is twice the bin number of a 2048-point spectrum. At 44100 Hz, x = 0 gives 2 and x
    // = 1 gives 1858.
    return int32_t(20.0f * std::exp(6.907755f * x) * 4096.0f / sampleRate + 0.5f);
}

void Spectral::applyParameter(int32_t index, float x)
{
    using namespace SpectralParameters;
    switch (index) {
    case MinFreq:
        low = spectrumIndex(x);
        break;
    case MaxFreq:
        high = spectrumIndex(x);
        break;
    case StereoLP:
        stereoCorner = spectrumIndex(x);
        break;
    case MinLev:
        minPower = powerThreshold(x);
        break;
    case MaxLev:
        maxPower = powerThreshold(x);
        break;
    case Attack:
        // A per-frame smoothing coefficient: x = 0 gives 1, which is immediate, and x = 1 gives
        // about 0.01.
        attack = std::exp(-4.6f * x);
        break;
    case Release:
        release = std::exp(-4.6f * x);
        break;
    case Dissolve:
        // This is the per-bin chance of dissolving at each LFO wrap; x = 1 gives 0.999.
        dissolve = x >= 0.01f ? 1.0f - std::exp(-6.9f * x) : 0.0f;
        break;
    case Sync: {
        const bool was = sync;
        sync = x >= 0.5f;
        if (was != sync)
            applyParameter(Rate, values[Rate]);
        break;
    }
    case Rate:
        // Both rate forms are stored and takeSettings picks one per block. The free LFO step per
        // spectrum frame is 1 at x = 0 and about 0.0012 at x = 1.
        freeIncrement = std::exp(-6.76f * x);
        syncedQuarters = kSyncedQuarters[ModuleTypes::spectralRateSynced().getIndex(x)];
        break;
    case Stereo:
        stereo = x;
        break;
    case Harm: {
        const float y = 1.0f - x;
        // Below 0.01 the threshold of 1000 lies far above any harmonic distance, so the filter
        // passes everything. x = 1 gives 0.01, which keeps only bins within 1% of a harmonic.
        threshold = x >= 0.01f ? y * y * 0.99f + 0.01f : 1000.0f;
        break;
    }
    case HarmOn:
        harmOn = x > 0.5f;
        break;
    case Mix:
        mixTarget = x * x;
        break;
    case Gain:
        // Two parabolas meet at 1 for x = 0.5; x = 0 gives 0.0625 (-24 dB) and x = 1 gives 16 (+24
        // dB).
        gainTarget = x < 0.5f ? 3.9375f * x * x + 0.0625f : 60.0f * (x - 0.5f) * (x - 0.5f) + 1.0f;
        break;
    default:
        break;
    }
}

bool Spectral::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    const uint8_t type = bytes[0];
    // Either note-on status form counts, and velocity 0 is ignored.
    const bool noteOn = (type >= 0x10 && type <= 0x1F) || (type & 0xF0) == 0x90;
    if (!noteOn || bytes[2] == 0)
        return false;
    // Equal temperament from 27.5 Hz at note 21: note 69 gives 27.5 * 2^4 = 440 Hz.
    rootHz = 27.5f * std::pow(1.0594630943592953f, float(int32_t(bytes[1] & 0x7F) - 21));
    return true;
}

void* Spectral::getProperty(uint32_t id, int32_t* size)
{
    if (id == zel::fourCC("ltcy")) {
        // The answer lives in a member, so the returned pointer outlives the call.
        latencyAnswer = kLatency;
        if (size)
            *size = int32_t(sizeof latencyAnswer);
        return &latencyAnswer;
    }
    if (size)
        *size = 0;
    return nullptr;
}

bool Spectral::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // Six chunks of this size: an input copy and two outputs per channel.
    chunkFrames = std::max(streamInfo ? streamInfo->getBlockSize() : 512, 1);
    work.resize(6 * chunkFrames, 0);
    std::memset(dryRing, 0, sizeof dryRing);
    dryWrite = 0;
    for (int c = 0; c < 2; ++c) {
        // Both processors share one random generator, and each has its own phase table.
        channels[c].reset(sampleRate, &random);
        channels[c].phaseOffsets = phaseTables[c];
    }
    applyAll();
    // Settings are pushed here so the first block starts from current values, and the ramps snap
    // to their targets.
    takeSettings();
    mix.snap(mixTarget);
    gain.snap(gainTarget);
    return true;
}

// The control side's values into both processors.
void Spectral::takeSettings()
{
    SpectralOverlapFFT::Settings s;
    s.low = low;
    s.high = high;
    s.minPower = minPower;
    s.maxPower = maxPower;
    s.attack = attack;
    s.release = release;
    s.dissolve = dissolve;
    s.harmonize = harmOn;
    s.threshold = threshold;
    s.root = rootHz;
    const bool synced = sync;
    s.increment = freeIncrement;
    if (synced && streamInfo) {
        const double length = double(syncedQuarters.load());
        // The LFO step is proportional to quarters per sample divided by the note length, so
        // doubling the length halves the rate.
        s.increment = float(streamInfo->getQuartersPerSample() * 682.0 / length);
        // Both LFOs follow the song position while synced.
        const double phase = positiveMod(streamInfo->getPosition() - streamInfo->getBarStart(), length);
        for (SpectralOverlapFFT& p : channels)
            p.lfoPhase = float(phase / length);
    }
    for (SpectralOverlapFFT& p : channels) {
        p.settings = s;
        p.phaseAmount = stereo;
        p.phaseStartIndex = stereoCorner;
    }
}

int64_t Spectral::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames))
        return 0;
    takeSettings();
    mix.start(mixTarget, smoothingStep);
    gain.start(gainTarget, smoothingStep);
    // Per channel: the input copy and the processor's two outputs.
    float* in[2] = {work.data, work.data + chunkFrames};
    float* wet[2][2] = {{work.data + 2 * chunkFrames, work.data + 3 * chunkFrames},
                        {work.data + 4 * chunkFrames, work.data + 5 * chunkFrames}};
    // The work buffers hold the prepared block size: longer blocks in pieces.
    for (int32_t at = 0; at < frames; at += chunkFrames) {
        const int32_t n = std::min(chunkFrames, frames - at);
        for (int c = 0; c < 2; ++c) {
            std::memcpy(in[c], inputs[c] + offset + at, sizeof(float) * size_t(n));
            float* source[1] = {in[c]};
            channels[c].process(source, wet[c], n);
        }
        for (int32_t i = 0; i < n; ++i) {
            mix.advance();
            gain.advance();
            // Dry gets 1 - m and the wet path m * gain * 0.5. Only each processor's first output
            // is used.
            const float m = mix.current, g = gain.current * 0.5f * m;
            for (int c = 0; c < 2; ++c) {
                // Each slot is read before it is overwritten, so the dry path lags by exactly
                // kLatency frames.
                float& slot = dryRing[c][dryWrite];
                const float delayed = slot;
                slot = inputs[c][offset + at + i];
                outputs[c][offset + at + i] = (1.0f - m) * delayed + g * wet[c][0][i];
            }
            // kLatency is a power of two, so the mask wraps the index.
            dryWrite = (dryWrite + 1) & (kLatency - 1);
        }
    }
    return 0;
}

} // namespace Zel::Q2
