/*
 * Runs a reverb tail of Chains parallel chains of six allpass sections: each sample the chains'
 * previous outputs are rotated by the layout, split into low, full and high bands with their own
 * loop gains, added to the new input and sent through the sections again. Decay, ambience and
 * crossover setters write atomics that the next block reads. Density and room size change section
 * gains and delay lengths, so once init has turned on deferred mode they only record a request,
 * and process swaps them in when the change fade has reached silence.
 */
#include "ReverbTail.h"

#include "ReverbCurves.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// Section time in seconds (samples at 48 kHz).
template <int32_t Chains>
float sectionTime(int32_t chain, int32_t section)
{
    // Table lengths are samples at 48 kHz; as seconds they scale with the rate, so a 2400-sample
    // section is 0.05 s, or 4800 samples at 96 kHz.
    return float(TailLayout<Chains>::kChainSamples[chain][section]) / 48000.0f;
}

// trunc(n) within 0..limit; NaN gives 0.
int32_t truncWithin(float n, int32_t limit)
{
    // The negated test also catches NaN; the upper clamp keeps the int conversion from
    // overflowing.
    if (!(n >= 0.0f))
        return 0;
    return n < float(limit) ? int32_t(n) : limit;
}

// Filter states below this are zeroed after each block so the recursions do not decay into
// denormals.
constexpr float kFlushLevel = 1e-15f;

} // namespace

// Fade shape: the fade-out goes from 1 to 0.00001 as the ramp falls from 1 to 0 (offset 0.00001,
// scale 0.99999), and the fade-in goes from 0.00001 back to 1 (offset 1, scale -0.99999), so the
// halves meet without a jump. A request waiting when a fade-in ends starts the next fade at once.
template <int32_t Chains>
BasicReverbTail<Chains>::BasicReverbTail() : fade({0.00001f, 0.99999f, 1.0f, -0.99999f, true})
{
    init(44100.0f);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::init(float sampleRate)
{
    rate = sampleRate >= 32000.0f ? sampleRate : 32000.0f;
    constexpr int32_t last = ReverbDelayBank::kSections - 1;
    // Each line holds 2 plus the last section's time at full room size, so at room size 1 that
    // section's delay comes out as size - 1. For example, a 2400-sample last section at 96 kHz
    // gives size 4802 and delay 1 + 4800 = 4801.
    for (int32_t c = 0; c < kChains; ++c)
        chains[c].resize(2 + truncWithin(rate * sectionTime<Chains>(c, last), 1 << 24));
    fade.reset(rate);
    for (float& o : outputs)
        o = 0.0f;
    densityRequested.store(1.0f, std::memory_order_relaxed);
    densityApplied = 1.0f;
    applyDensity();
    roomSizeRequested.store(1.0f, std::memory_order_relaxed);
    roomSizeApplied = 1.0f;
    applyRoomSize();
    const float half = reverbFadeLaw(0.5f);
    midWeight.store(half, std::memory_order_relaxed);
    endTapWeight.store(half, std::memory_order_relaxed);
    setMainDecay(0.5f);
    setLowDecay(0.5f);
    setHighDecay(0.5f);
    setLowCrossover(0.01f);
    setHighCrossover(0.9f);
    // This is turned on last: init's own density and room size are applied at once, while every
    // later setRoomSize or setDensity waits for the fade.
    fade.setDeferred(true);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::applyDensity()
{
    for (ReverbDelayBank& chain : chains)
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            chain.gains[k] = densityApplied * kSectionGains[k];
}

template <int32_t Chains>
void BasicReverbTail<Chains>::applyRoomSize()
{
    // x is the rate scaled by room size: 1 % of it at size 0 and all of it at 1. The delays shrink
    // with the room while the lines keep their full length.
    const float x = rate * (0.99f * roomSizeApplied + 0.01f);
    for (int32_t c = 0; c < kChains; ++c) {
        ReverbDelayBank& chain = chains[c];
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k) {
            const int32_t delay = 1 + truncWithin(x * sectionTime<Chains>(c, k), chain.size);
            // truncWithin alone allows up to size + 1; the clamp keeps each delay in 1..size - 1,
            // the range readIndex handles.
            chain.delays[k] = delay < 1 ? 1 : (delay > chain.sizeMinusOne ? chain.sizeMinusOne : delay);
        }
    }
}

template <int32_t Chains>
void BasicReverbTail<Chains>::requestChange(std::atomic<float>& requested, float& applied, float v, void (BasicReverbTail::*apply)())
{
    // In deferred mode only the requested copy changes. The busy bracket stops the audio side from
    // swapping in a half-written value, and the count increment tells endBlock that a change is
    // waiting.
    if (fade.deferred()) {
        fade.beginRequest();
        requested.store(v, std::memory_order_relaxed);
        fade.endRequest();
        return;
    }
    requested.store(v, std::memory_order_relaxed);
    applied = v;
    (this->*apply)();
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setRoomSize(float v) { requestChange(roomSizeRequested, roomSizeApplied, v, &BasicReverbTail::applyRoomSize); }

template <int32_t Chains>
void BasicReverbTail<Chains>::setDensity(float v) { requestChange(densityRequested, densityApplied, v, &BasicReverbTail::applyDensity); }

template <int32_t Chains>
void BasicReverbTail<Chains>::updateDecayGains()
{
    const float r = mainDecay.load(std::memory_order_relaxed);
    // Band loop gain = main + correction: 0 at decay 0, 0.7 r at 0.5, 0.7 at 1.
    auto correction = [r](float band) {
        // For example, with main 0.4 and band 0.75 the correction is 0.7 * 0.6 * 0.5 = 0.21,
        // giving a band loop gain of 0.28 + 0.21 = 0.49.
        return band > 0.5f ? 0.7f * (1.0f - r) * (2.0f * band - 1.0f) : 0.7f * r * (2.0f * band - 1.0f);
    };
    mainGain.store(0.7f * r, std::memory_order_relaxed);
    lowGain.store(correction(lowDecay.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    highGain.store(correction(highDecay.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setMainDecay(float v)
{
    mainDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setLowDecay(float v)
{
    lowDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setHighDecay(float v)
{
    highDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setAmbience(float x)
{
    // x = 0 weights the mid tap by 1 and the end tap by S(1), about -3e-8; x = 1 does the reverse;
    // in between, the squares sum to about 1.
    midWeight.store(reverbFadeLaw(x), std::memory_order_relaxed);
    endTapWeight.store(reverbFadeLaw(1.0f - x), std::memory_order_relaxed);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setLowCrossover(float w)
{
    lowBand.setCutoff(w);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::setHighCrossover(float w)
{
    const float p = reverbOnePolePole(double(w));
    highPole.store(p, std::memory_order_relaxed);
    // (1 + p) / 2 gives the highpass in run unit gain at Nyquist: (1 + p) / 2 * 2 / (1 + p) = 1.
    highInputGain.store((1.0f + p) / 2.0f, std::memory_order_relaxed);
}

template <int32_t Chains>
void BasicReverbTail<Chains>::clear()
{
    for (ReverbDelayBank& chain : chains)
        chain.clear();
    fade.silence();
}

template <int32_t Chains>
template <bool Fading>
void BasicReverbTail<Chains>::run(float* const* io, int32_t frames)
{
    constexpr int32_t kSections = ReverbDelayBank::kSections;
    const float main = mainGain.load(std::memory_order_relaxed);
    const float lowCorrection = lowGain.load(std::memory_order_relaxed);
    const float highCorrection = highGain.load(std::memory_order_relaxed);
    const typename ChannelLowpass<Chains>::Coefficients lowCut = lowBand.coefficients();
    const float pH = highPole.load(std::memory_order_relaxed);
    const float kH = highInputGain.load(std::memory_order_relaxed);
    const float midW = midWeight.load(std::memory_order_relaxed);
    const float endW = endTapWeight.load(std::memory_order_relaxed);

    // The four chains run side by side, section by section, from locals.
    float* lines[kChains][kSections];
    int32_t delays[kChains][kSections];
    float gains[kChains][kSections];
    int32_t w[kChains], size[kChains], last[kChains];
    float offset[kChains];
    float o[kChains], prev[kChains], lo[kChains], hi[kChains], mid[kChains];
    // Chain and filter state is copied into locals so the per-sample loop touches no members; all
    // of it is stored back after the loop.
    for (int32_t j = 0; j < kChains; ++j) {
        const ReverbDelayBank& chain = chains[j];
        for (int32_t k = 0; k < kSections; ++k) {
            lines[j][k] = chain.data[k];
            delays[j][k] = chain.delays[k];
            gains[j][k] = chain.gains[k];
        }
        w[j] = chain.writeIndex;
        size[j] = chain.size;
        last[j] = chain.sizeMinusOne;
        offset[j] = chain.antiDenormal;
        o[j] = outputs[j];
        prev[j] = lowBand.previousInput[j];
        lo[j] = lowBand.previousOutput[j];
        hi[j] = high[j];
        mid[j] = chain.midTap;
    }

    for (int32_t i = 0; i < frames; ++i) {
        const float gain = Fading ? fade.next() : 1.0f;
        // Rotation of the last sample's chain outputs, then the bands.
        float m[kChains], x[kChains], v[kChains];
        Layout::rotate(o, m);
        Layout::feed(io, i, x);
#pragma GCC unroll 5
        for (int32_t j = 0; j < kChains; ++j) {
            // This is a one-pole highpass on m with pole pH. It uses prev[j] before
            // ChannelLowpass::step, which is handed prev[j] and lo[j] as its state.
            hi[j] = kH * (m[j] - prev[j]) + pH * hi[j];
            ChannelLowpass<Chains>::step(m[j], prev[j], lo[j], lowCut);
            float c = lo[j] * lowCorrection + m[j] * main + hi[j] * highCorrection + x[j];
            // While fading, both the fed-back sum and every delayed read in the sections are
            // scaled, so the whole network falls to 0.00001 before lengths change.
            if (Fading)
                c *= gain;
            v[j] = c + offset[j];
        }
#pragma GCC unroll 6
        for (int32_t k = 0; k < kSections; ++k) {
#pragma GCC unroll 5
            for (int32_t j = 0; j < kChains; ++j) {
                const int32_t read = ReverbDelayBank::readIndex(w[j], delays[j][k], size[j]);
                v[j] = ReverbDelayBank::section<Fading>(lines[j][k], w[j], read, gains[j][k], v[j], gain);
            }
            if (k == ReverbDelayBank::kMidSection)
                for (int32_t j = 0; j < kChains; ++j)
                    mid[j] = v[j];
        }
        for (int32_t j = 0; j < kChains; ++j)
            w[j] = ReverbDelayBank::nextWriteIndex(w[j], last[j]);
        // Last sample's chain ends with this sample's mid taps.
        Layout::emit(io, i, o, mid, endW, midW);
        // Only now does o take this sample's chain ends, after emit has used last sample's; they
        // feed the next sample's rotation.
        for (int32_t j = 0; j < kChains; ++j)
            o[j] = v[j];
    }

    for (int32_t j = 0; j < kChains; ++j) {
        chains[j].writeIndex = w[j];
        chains[j].midTap = mid[j];
        outputs[j] = o[j];
        lowBand.previousInput[j] = prev[j];
        lowBand.previousOutput[j] = lo[j];
        high[j] = hi[j];
    }
}

template <int32_t Chains>
void BasicReverbTail<Chains>::process(float* const* io, int32_t frames)
{
    // The fading variant runs only while a fade runs. A call with no frames still reaches
    // endBlock, so a waiting request can still start its fade or be swapped in.
    if (frames > 0)
        fade.isFading() ? run<true>(io, frames) : run<false>(io, frames);
    // The swap runs only at block end, once the fade-out ramp is exactly 0 and busy is clear; it
    // applies density first, then room size.
    fade.endBlock([this] {
        densityApplied = densityRequested.load(std::memory_order_relaxed);
        applyDensity();
        roomSizeApplied = roomSizeRequested.load(std::memory_order_relaxed);
        applyRoomSize();
    });
    for (int32_t j = 0; j < kChains; ++j) {
        if (std::fabs(lowBand.previousOutput[j]) < kFlushLevel)
            lowBand.previousOutput[j] = 0.0f;
        if (std::fabs(high[j]) < kFlushLevel)
            high[j] = 0.0f;
    }
}

// The member definitions live in this file, so these two chain counts are the only ones that link.
template class BasicReverbTail<4>;
template class BasicReverbTail<5>;

} // namespace Zel::Q2
