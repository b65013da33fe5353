/*
 * Derives the Nine kick layer's settings and renders the layer one mono sample at a time.
 * NineKickLayer::start sets the glide target, the triangle and body phases, two soft clippers, the
 * noise filter and looped noise source, and the attack time. frame runs the attack or decay
 * envelopes, lets the body frequency fall toward the end frequency, mixes body, filtered noise and
 * pulse, and soft-clips the sum. The nine flag chooses between a triangle-and-sine body and a
 * shaped sine body with its own attack ramp, and gainByFrequency weights the output by frequency
 * band.
 */
#include "DrumNine.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {
constexpr float kNinePi = 3.14159265358979f;
constexpr float kNineTwoPi = 2.0f * kNinePi;
} // namespace

NineSettings deriveNineSettings(const float* v, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    auto plain = [&](int32_t i) { return rows[i].type->getPlainValue(v[i]); };
    auto sq = [&](int32_t i) { return v[i] * v[i]; };
    const float T = 1.0f / sr;
    NineSettings s;
    s.level = sq(MK9On + 1);
    s.bodyLevel = sq(MK9On + 2);
    s.holdTime = plain(MK9On + 3) * 0.001f;
    s.decay = std::exp(-0.3f * std::exp(4.95f - 4.4f * v[MK9On + 4]) / sr);
    s.endFrequency = plain(MK9Freq);
    s.outputKnee = v[MK9On + 6];
    s.startFrequency = plain(MK9On + 7);
    const float tweakA = v[MK9On + 9];
    s.tweak = tweakA * tweakA + 1.0f;
    const float a = v[MK9On + 8];
    const float shaped = 1.0f - (1.0f - 0.42f * a) * (1.0f - 0.42f * a);
    // a=1 gives shaped = 1-0.58² ≈ 0.664, and tweak stretches it by up to 1.7 times before the
    // same exponential-rate coefficient as in the other layers.
    s.glide = 1.0f - std::exp(-T * std::exp(8.16f - 9.21f * shaped * (0.7f * (s.tweak - 1.0f) + 1.0f)));
    s.highLevel = sq(MK9On + 10);
    s.midLevel = sq(MK9On + 11);
    const float sat = v[MK9On + 12];
    // The two branches meet at sat=0.5 with gain 3.5, rising from 1 at sat=0 to 103.5 at sat=1.
    s.bodyGain = sat >= 0.5f ? 100.0f * (2.0f * sat - 1.0f) * (2.0f * sat - 1.0f) + 3.5f : 10.0f * sat * sat + 1.0f;
    s.bodyKnee = v[MK9On + 13];
    s.noiseLevel = 4.0f * sq(MK9On + 14);
    s.noiseCutoff = v[MK9On + 15];
    s.noiseResonance = v[MK9On + 16];
    const float post = v[MK9On + 17];
    s.outputGain = 100.0f * post * post + 1.0f;
    // 1 when post is 0, falling to 0.6 when post is 1, to offset the output drive.
    s.outputCompensation = 1.0f - (1.0f - (1.0f - post) * (1.0f - post)) * 0.4f;
    s.noiseDecay = std::exp(-0.3f * std::exp(10.0f - 4.0f * v[MK9On + 18]) / sr);
    s.noiseAttack = plain(MK9On + 19) * 1e-6f;
    s.pulseLevel = 8.0f * sq(MK9On + 20);
    s.pulseDecay = std::exp(-0.3f * std::exp(12.0f - 9.6f * v[MK9On + 21]) / sr);
    s.attackFromFrequency = sq(MK9On + 22);
    s.startPhase = v[MK9On + 23];
    const float alpha = v[MK9On + 24];
    // 0..1 over the lower half and 1..4 over the upper half, continuous at 0.5.
    s.alpha = alpha > 0.5f ? (alpha - 0.5f) * 6.0f + 1.0f : 2.0f * alpha;
    const float alphaDecay = v[MK9On + 25];
    s.alphaDecay = alphaDecay > 0.99f ? 1.0f : std::exp(-0.3f * std::exp(7.0f - 7.0f * alphaDecay) / sr);
    const float mode = v[MK9On + 26];
    // f909 can only be set together with nine, and f808 only without it.
    s.nine = mode > 0.5f;
    s.f808 = mode > 0.2f && mode < 0.4f;
    s.f909 = mode > 0.6f && mode < 0.8f;
    s.unbalance = 1.0f - v[MK9On + 27];
    return s;
}

float TriangleOscillator::tick(float frequency)
{
    // Phase 0 gives 1, π gives -1 and 2π gives 1 again.
    const float out = 2.0f * std::fabs(phase / kNinePi - 1.0f) - 1.0f;
    phase += frequency * kNineTwoPi / rate;
    if (phase >= kNineTwoPi) {
        phase -= kNineTwoPi;
        // A second wrap covers steps larger than a whole cycle.
        if (phase >= kNineTwoPi)
            phase = std::fmod(phase, kNineTwoPi);
    }
    return out;
}

float SoftClipper::process(float x) const
{
    const float gain = x >= 0.0f ? positiveGain : negativeGain;
    const float sign = x >= 0.0f ? 1.0f : -1.0f;
    const float h = knee;
    const float d = std::fabs(gain * x);
    // Between 1-h and 1+h a quadratic joins the linear part to ±1 and matches both ends. With knee
    // 0.5, a magnitude of 1 comes out as 0.875.
    if (d > 1.0f + h)
        return sign;
    if (d > 1.0f - h)
        return sign * ((-d / (4.0f * h) + (1.0f / h + 1.0f) / 2.0f) * d + (2.0f - h - 1.0f / h) / 4.0f);
    return gain * x;
}

void NineKickLayer::start(float T, const NineSettings& settings, float R, const int16_t* const* bands,
                          const int32_t* bandFrames, const int32_t* bandChannels)
{
    _T = T;
    _s = settings;
    const float sp = _s.startPhase;
    // 1-2.
    _end = _glideTarget = R * _s.endFrequency;
    _glideCoefficient = 1.0f;
    _triangle.rate = 1.0f / T;
    _triangle.phase = _s.nine ? sp * kNinePi / 2.0f + 3.0f * kNinePi / 2.0f : sp * kNinePi / 4.0f;
    _bodyPhase = _s.nine ? 0.25f * sp + 0.5f : 0.125f * sp + 0.75f;
    // 3.
    _bodyClip = {_s.bodyGain, _s.bodyGain, _s.bodyKnee};
    // The negative side's drive is pulled toward 1 as unbalance falls to 0.
    _outClip = {_s.outputGain, (_s.outputGain - 1.0f) * _s.unbalance + 1.0f, _s.outputKnee};
    // 4.
    _filter.setup(1.0f / T, 2, _s.noiseCutoff, _s.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    _filter.updateCoefficients();
    // 5. The last band, looped (at its own length when shorter).
    _noise.start(bands, bandFrames, bandChannels, true, kLoopFrames, 0.0f, 1.2f);
    _noise.u = 1.0f;
    // 6-7.
    _noiseEnv = 1.0f;
    _elapsed = 0.0f;
    const float S = _s.startFrequency;
    _increment = T * S;
    const float F = _s.attackFromFrequency;
    // Blends the set attack time with a quarter period of the start frequency: F=1 at 100 Hz gives
    // 2.5 ms.
    _attackTime = (1.0f - F) * _s.noiseAttack + F * 0.25f / S;
    // 8.
    _alpha = _s.alpha;
    _startGain = 0.0f;
    // Without nine, the attack ramp's level is the band gain at the frequency one glide step after
    // the start.
    if (!_s.nine) {
        const float fe = R * _s.endFrequency;
        const float J = S > fe ? DrumDsp::fastPow(S - fe, _s.tweak) : 0.0f;
        _startGain = gainByFrequency(std::max(S - J * _s.glide, _s.endFrequency));
    }
    _shaped = false;
    // Because the sine starts at 1/_v, the shaped body in frame, v²s²+ws, begins at exactly 1.
    _v = _s.nine ? 1.0f : 1.0f / DrumDsp::lookup(DrumDsp::skewedSine(), _bodyPhase);
    // 9.
    _lowFrequency = false;
    // The pulse only sounds in nine mode.
    _pulse = _s.nine ? _s.pulseLevel : 0.0f;
    _outputGain = _s.outputCompensation * _s.level;
    _highBoost = 1.0f;
}

float NineKickLayer::gainByFrequency(float f)
{
    float a = 1.0f;
    // Above 375 Hz, nine mode blends toward highLevel and reaches it fully at 750 Hz.
    if (f > 375.0f && _s.nine) {
        const float b = std::min(f / 375.0f - 1.0f, 1.0f);
        a = b * _s.highLevel + (1.0f - b);
    }
    float b;
    // Once a frequency below 60 Hz is seen, _lowFrequency stays set and frame then uses a gain of
    // 1. Between 60 and 100 Hz the blend is squared, so 80 Hz gives 0.25. Above 750 Hz it falls to
    // 0 at 1125 Hz.
    if (f < 60.0f) {
        _lowFrequency = true;
        b = 0.0f;
    } else if (f >= 100.0f) {
        b = 1.0f;
        if (f > 750.0f) {
            b = std::max(1.0f - (f - 750.0f) / 375.0f, 0.0f);
            b *= b;
        }
    } else {
        b = std::min((f - 60.0f) * 0.025f, 1.0f);
        b *= b;
    }
    return (b * _s.midLevel + (1.0f - b)) * a;
}

float NineKickLayer::frame()
{
    const float* table = DrumDsp::skewedSine();
    // 1. Attack or decay of the noise, pulse and body fade.
    _elapsed += _T;
    const bool attack = _elapsed < _attackTime;
    float e = 1.0f, d = 0.0f;
    if (attack) {
        const float c = _elapsed / _attackTime;
        const float r = 1.0f - c;
        _noiseEnv = c * c;
        e = c * c * c;
        if (_s.f808)
            d = 1.0f - r * r * r * r;
        else if (_s.f909)
            d = r;
        else
            d = ((1.0f - r * r * r) + (1.0f - r * r)) / 2.0f;
        // d shapes only the non-nine attack output below.
        d *= _startGain;
    } else {
        _noiseEnv *= _s.noiseDecay;
        if (_noiseEnv < 1e-10f)
            _noiseEnv = 0.0f;
        _pulse *= _s.pulseDecay;
    }
    // 2. Glide of the end frequency between notes.
    _end += (_glideTarget - _end) * _glideCoefficient;
    // 3. Frequency.
    float f = _s.startFrequency;
    if (!attack) {
        // The previous frequency falls by (f-end)^tweak × glide. With tweak 1 and glide 0.01, 200
        // Hz toward 50 Hz becomes 198.5 Hz.
        f = _increment / _T;
        if (f > _end)
            f -= DrumDsp::fastPow(f - _end, _s.tweak) * _s.glide;
        f = std::max(f, _end);
    }
    _increment = _T * f;
    // 4. Body.
    float b = 0.0f;
    if (_s.nine) {
        const float m = _bodyClip.process(_triangle.tick(f));
        const float s = DrumDsp::lookup(table, _bodyPhase);
        _bodyPhase += _increment;
        // Alpha blends from the sine toward the clipped triangle, and values above 1 push past the
        // triangle.
        b = (m - s) * _alpha + s;
        _alpha *= _s.alphaDecay;
    } else if (!attack) {
        const float s = DrumDsp::lookup(table, _bodyPhase);
        _bodyPhase += _T * f;
        float w = 1.0f;
        // The positive half of the sine is shaped until its first negative sample, after which
        // shaping stays off.
        if (_shaped) {
            b = s;
        } else if (s >= 0.0f) {
            w = 1.0f - _v * s;
            b = (_v * _v * s + w) * s;
        } else {
            _shaped = true;
            b = s;
        }
        const float m = _bodyClip.process(_triangle.tick(f));
        b += (m - s) * _alpha * w;
        _alpha *= _s.alphaDecay;
    }
    // 5. Body, noise and pulse.
    float o;
    // During the non-nine attack only the body ramp sounds; the noise is not read and the filter
    // is not run.
    if (!_s.nine && attack) {
        o = d * _s.bodyLevel;
    } else {
        const float gf = _lowFrequency ? 1.0f : gainByFrequency(_increment / _T);
        float n, unused;
        _noise.read(n, unused);
        float x = 4.0f * _s.noiseLevel * n + _pulse;
        float y = 0.0f;
        _filter.process(x, y, true);
        o = e * _s.bodyLevel * b * gf + x * _noiseEnv;
    }
    // 6-7.
    o = _outClip.process(o);
    // _highBoost starts at 1 and decays with the pulse, so early samples get an extra highLevel
    // share of gain.
    const float result = (_highBoost * _s.highLevel + 1.0f) * o * _outputGain;
    _highBoost *= _s.pulseDecay;
    return result;
}

} // namespace Zel::Q2
