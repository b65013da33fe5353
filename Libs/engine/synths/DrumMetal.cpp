/*
 * Turns the Metal layer's normalized parameter values into per-sample settings, then renders the
 * layer one mono sample at a time. deriveMetalSettings runs on the control side, and its result
 * goes to MetalLayer::start, which resets the phases, gains, fade and both ladder filters before
 * any frame is rendered. Each frame mixes three decaying oscillators whose phase steps are scaled
 * by the noise reading. It then drives and clips the sum, passes it through both filters and
 * applies the fade-in.
 */
#include "DrumMetal.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

MetalSettings deriveMetalSettings(const float* v, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    auto a = [&](int32_t row) { return v[MRmOn + row]; };
    auto plain = [&](int32_t row) { return rows[MRmOn + row].type->getPlainValue(a(row)); };
    MetalSettings s;
    s.frequency[0] = plain(1);
    s.frequency[1] = plain(2) * s.frequency[0];
    s.frequency[2] = plain(3) * s.frequency[0];
    s.attack = 0.001f * a(4);
    for (int32_t k = 0; k < 3; ++k) {
        s.level[k] = a(5 + k) * a(5 + k);
        // Per-sample gain multiplier with time constant exp(7a-7) seconds: a=1 gives exp(-1/sr),
        // about one second at any rate; a=0 gives roughly 0.9 ms, since e^7 is about 1097.
        s.decay[k] = std::exp(-std::exp(7.0f - 7.0f * a(8 + k)) / sr);
    }
    // Cubic drive curve from 1 (a=0) to 10001 (a=1).
    s.drive = 10000.0f * a(11) * a(11) * a(11) + 1.0f;
    s.lowPass = a(12);
    s.linearStep = -1.0f / ((10.0f * a(13) * a(13) * a(13) + 0.0001f) * sr);
    s.highPass = a(14);
    s.noise = a(15);
    // Below 0.001 the step is 1, so the fade completes in one step. Otherwise the fade lasts
    // 0.05a²+0.0001 s: a=1 at 48000 Hz gives a step of about 1/2405.
    s.fadeStep = a(16) >= 0.001f ? 1.0f / ((0.05f * a(16) * a(16) + 0.0001f) * sr) : 1.0f;
    s.flam = 0.05f * a(17);
    // Halves every oscillator increment in start when the switch is above 0.5.
    s.scale = a(18) > 0.5f ? 0.5f : 1.0f;
    return s;
}

void MetalLayer::start(float T, const MetalSettings& settings, float R, const int16_t* noise, int32_t noiseFrames,
                       int32_t noiseChannels)
{
    _T = T;
    _s = settings;
    const float sr = 1.0f / T;
    _reader.start(noise, noiseFrames, noiseChannels);
    for (int32_t k = 0; k < 3; ++k) {
        _phase[k] = 0.75f;
        // Increment in cycles per sample, for example 1/44100 × 1 × 220 × 1 ≈ 0.00499.
        _increment[k] = T * R * _s.frequency[k] * _s.scale;
        _gain[k] = 1.0f;
    }
    _elapsed = 0.0f;
    _fade = 0.0f;
    _fadeStep = _s.fadeStep;
    _previous = 0.0f;
    // The low-pass is set up at half the rate because frame feeds it two samples per output
    // sample.
    _lowPass.setup(sr / 2.0f, 0, _s.lowPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    _highPass.setup(sr, 5, _s.highPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    _lowPass.updateCoefficients();
    _highPass.updateCoefficients();
}

void MetalLayer::wrapPhases()
{
    for (float& p : _phase)
        p = DrumDsp::wrapPhase(p);
}

float MetalLayer::frame(bool& attackDone)
{
    using DrumDsp::lookup;
    const float* W = DrumDsp::skewedSine();
    const float m = 1.0f + _reader.read(_s.frequency[0]) * _s.noise;
    const float attack = _s.attack;
    auto ramp = [&](float t) {
        const float r = 1.0f - t / attack;
        return 1.0f - r * r;
    };
    auto oscillate = [&](int32_t k) {
        const float y = lookup(W, _phase[k]) * _gain[k] * _s.level[k];
        _gain[k] *= _s.decay[k];
        if (_gain[k] < 1e-6f)
            _gain[k] = 0.0f;
        _phase[k] += m * _increment[k];
        return y;
    };
    // Oscillator 1, late by the flam.
    const float t1 = _elapsed - _s.flam;
    float sum = 0.0f;
    // Until the flam has elapsed, oscillator 1 adds nothing and its phase and gain stay frozen.
    if (t1 >= 0.0f)
        sum = t1 < attack ? ramp(t1) * _s.level[0] : oscillate(0);
    // Oscillators 2 and 3.
    const float t2 = _elapsed;
    if (t2 < attack)
        sum += ramp(t2) * (_s.level[1] + _s.level[2]);
    else
        sum += oscillate(1) + oscillate(2);
    attackDone = t1 >= attack && t2 >= attack;
    // Drive and the half and full steps of the low-pass, then the high-pass.
    const float g = sum * 0.25f * _s.drive;
    // The clipped midpoint of the previous and current driven samples is fed first as the extra
    // low-pass step; only v's filtered value reaches the output.
    float h = std::clamp((g + _previous) / 2.0f, -1.0f, 1.0f), unused = 0.0f;
    _lowPass.process(h, unused, true);
    float v = std::clamp(g, -1.0f, 1.0f);
    _lowPass.process(v, unused, true);
    _highPass.process(v, unused, true);
    _previous = g;
    _elapsed += _T;
    DrumDsp::stepFade(_fade, _fadeStep);
    return _fade * 3.0f * v;
}

} // namespace Zel::Q2
