#include "ReverbTail.h"

#include "ReverbCurves.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// Section time in seconds (samples at 48 kHz).
float sectionTime(int32_t chain, int32_t section)
{
    return float(ReverbTail::kChainSamples[chain][section]) / 48000.0f;
}

// trunc(n) within 0..limit; NaN gives 0.
int32_t truncWithin(float n, int32_t limit)
{
    if (!(n >= 0.0f))
        return 0;
    return n < float(limit) ? int32_t(n) : limit;
}

constexpr float kFlushLevel = 1e-15f;

} // namespace

ReverbTail::ReverbTail() : fade({0.00001f, 0.99999f, 1.0f, -0.99999f, true}) { init(44100.0f); }

void ReverbTail::init(float sampleRate)
{
    rate = sampleRate >= 32000.0f ? sampleRate : 32000.0f;
    constexpr int32_t last = ReverbDelayBank::kSections - 1;
    for (int32_t c = 0; c < kChains; ++c)
        chains[c].resize(2 + truncWithin(rate * sectionTime(c, last), 1 << 24));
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
    fade.setDeferred(true);
}

void ReverbTail::applyDensity()
{
    for (ReverbDelayBank& chain : chains)
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            chain.gains[k] = densityApplied * kSectionGains[k];
}

void ReverbTail::applyRoomSize()
{
    const float x = rate * (0.99f * roomSizeApplied + 0.01f);
    for (int32_t c = 0; c < kChains; ++c) {
        ReverbDelayBank& chain = chains[c];
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k) {
            const int32_t delay = 1 + truncWithin(x * sectionTime(c, k), chain.size);
            chain.delays[k] = delay < 1 ? 1 : (delay > chain.sizeMinusOne ? chain.sizeMinusOne : delay);
        }
    }
}

void ReverbTail::setRoomSize(float v)
{
    if (fade.deferred()) {
        fade.beginRequest();
        roomSizeRequested.store(v, std::memory_order_relaxed);
        fade.endRequest();
        return;
    }
    roomSizeRequested.store(v, std::memory_order_relaxed);
    roomSizeApplied = v;
    applyRoomSize();
}

void ReverbTail::setDensity(float v)
{
    if (fade.deferred()) {
        fade.beginRequest();
        densityRequested.store(v, std::memory_order_relaxed);
        fade.endRequest();
        return;
    }
    densityRequested.store(v, std::memory_order_relaxed);
    densityApplied = v;
    applyDensity();
}

void ReverbTail::updateDecayGains()
{
    const float r = mainDecay.load(std::memory_order_relaxed);
    // Band loop gain = main + correction: 0 at decay 0, 0.7 r at 0.5, 0.7 at 1.
    auto correction = [r](float band) {
        return band > 0.5f ? 0.7f * (1.0f - r) * (2.0f * band - 1.0f) : 0.7f * r * (2.0f * band - 1.0f);
    };
    mainGain.store(0.7f * r, std::memory_order_relaxed);
    lowGain.store(correction(lowDecay.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    highGain.store(correction(highDecay.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

void ReverbTail::setMainDecay(float v)
{
    mainDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void ReverbTail::setLowDecay(float v)
{
    lowDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void ReverbTail::setHighDecay(float v)
{
    highDecay.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void ReverbTail::setAmbience(float x)
{
    midWeight.store(reverbFadeLaw(x), std::memory_order_relaxed);
    endTapWeight.store(reverbFadeLaw(1.0f - x), std::memory_order_relaxed);
}

void ReverbTail::setLowCrossover(float w)
{
    const float p = reverbOnePolePole(double(w));
    lowPole.store(p, std::memory_order_relaxed);
    lowInputGain.store((1.0f - p) / 2.0f, std::memory_order_relaxed);
}

void ReverbTail::setHighCrossover(float w)
{
    const float p = reverbOnePolePole(double(w));
    highPole.store(p, std::memory_order_relaxed);
    highInputGain.store((1.0f + p) / 2.0f, std::memory_order_relaxed);
}

void ReverbTail::clear()
{
    for (ReverbDelayBank& chain : chains)
        chain.clear();
    fade.silence();
}

template <bool Fading>
void ReverbTail::run(float* a, float* b, int32_t frames)
{
    const float main = mainGain.load(std::memory_order_relaxed);
    const float lowCorrection = lowGain.load(std::memory_order_relaxed);
    const float highCorrection = highGain.load(std::memory_order_relaxed);
    const float pL = lowPole.load(std::memory_order_relaxed);
    const float kL = lowInputGain.load(std::memory_order_relaxed);
    const float pH = highPole.load(std::memory_order_relaxed);
    const float kH = highInputGain.load(std::memory_order_relaxed);
    const float mid = midWeight.load(std::memory_order_relaxed);
    const float end = endTapWeight.load(std::memory_order_relaxed);

    for (int32_t i = 0; i < frames; ++i) {
        const float gain = Fading ? fade.next() : 1.0f;
        const float o0 = outputs[0], o1 = outputs[1], o2 = outputs[2], o3 = outputs[3];
        const float m[kChains] = {o0 - o1, o2 - o3, -o2 - o3, o0 + o1};
        const float x[kChains] = {a[i], b[i], a[i], b[i]};
        float next[kChains];
        for (int32_t j = 0; j < kChains; ++j) {
            high[j] = kH * (m[j] - previous[j]) + pH * high[j];
            low[j] = kL * (m[j] + previous[j]) + pL * low[j];
            previous[j] = m[j];
            float c = low[j] * lowCorrection + m[j] * main + high[j] * highCorrection + x[j];
            if (Fading)
                c *= gain;
            next[j] = chains[j].tick<Fading>(c, gain);
        }
        a[i] = end * (o0 + o2) + mid * (chains[0].midTap + chains[2].midTap);
        b[i] = mid * (chains[1].midTap + chains[3].midTap) + end * (o1 + o3);
        for (int32_t j = 0; j < kChains; ++j)
            outputs[j] = next[j];
    }
}

void ReverbTail::process(float* a, float* b, int32_t frames)
{
    if (frames > 0)
        fade.isFading() ? run<true>(a, b, frames) : run<false>(a, b, frames);
    fade.endBlock([this] {
        densityApplied = densityRequested.load(std::memory_order_relaxed);
        applyDensity();
        roomSizeApplied = roomSizeRequested.load(std::memory_order_relaxed);
        applyRoomSize();
    });
    for (int32_t j = 0; j < kChains; ++j) {
        if (std::fabs(low[j]) < kFlushLevel)
            low[j] = 0.0f;
        if (std::fabs(high[j]) < kFlushLevel)
            high[j] = 0.0f;
    }
}

} // namespace Zel::Q2
