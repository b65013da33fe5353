/*
 * Derives a Sample layer's settings from normalised module values, designs the biquad stages of
 * the "Swing" shaping, and renders one layer a frame at a time. start copies the settings and
 * resets the reader, filters, fade-in and spike, so it must run before the first frame. frame then
 * takes one interpolated stereo pair from read, applies fade-in and level inside the chosen
 * shaping, optionally runs the ladder pair, and scales by the decaying spike and output gain.
 */
#include "DrumSample.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {
constexpr float kPi = 3.14159265358979f;
// Biquads are designed below this fraction of the sample rate.
constexpr float kHighestDesign = 0.45f;
} // namespace

SampleSettings deriveSampleSettings(const float* v, int32_t layer, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    // Each layer's values sit 19 apart, so layer 1 starts at MSm1On + 19; the descriptors are
    // always taken from layer 0's rows, so all three layers share one set of value conversions.
    const int32_t first = MSm1On + 19 * std::clamp(layer, 0, 2);
    auto a = [&](int32_t row) { return v[first + row]; };
    auto plain = [&](int32_t row) { return rows[MSm1On + row].type->getPlainValue(a(row)); };
    auto index = [&](int32_t row) { return rows[MSm1On + row].type->getIndex(a(row)); };
    const float T = 1.0f / sr;
    SampleSettings s;
    s.sample = std::clamp(index(1), 0, 7);
    // Both halves give 1.0 at a = 0.5: a = 0.25 gives 0.75, a = 0.75 gives 1.5, a = 1 gives 2.
    s.speed = a(2) > 0.5f ? 2.0f * a(2) : a(2) + 0.5f;
    s.level = 16.0f * a(3) * a(3);
    s.fadeInMs = plain(4);
    // The spike starts between 1 and 32 (a = 1), and its compensation divides the output gain by
    // up to 16.
    s.spike = 31.0f * a(5) * a(5) + 1.0f;
    s.spikeCompensation = 1.0f / (15.0f * a(5) * a(5) + 1.0f);
    // One-pole coefficient for a rate of exp(8.16 - 5.526a) per second, about 3500/s at a = 0 and
    // about 14/s at a = 1.
    s.spikeCoefficient = 1.0f - std::exp(-T * std::exp(8.16f - 5.526f * a(6)));
    s.holdTime = plain(7) * 0.001f;
    // Per-sample decay factor for a rate of exp(5.5 - 5.5a) per second, from about 245/s at a = 0
    // down to 1/s at a = 1.
    s.decay = std::exp(-std::exp(5.5f - 5.5f * a(8)) / sr);
    s.linearStep = 1.0f / ((a(8) + 0.01f) * sr);
    s.holdDecay = std::exp(-std::exp(4.4f - 4.4f * a(9)) / sr);
    s.release = std::exp(-20.594007f / sr);
    s.swingBias = std::max(a(10), SampleLayer::kMinimumBias);
    s.width = a(11);
    s.filterCutoff = 1.1f * a(12);
    s.filterFrequency = a(12);
    s.filterResonance = a(13);
    s.extraGain = 4.0f * a(14) * a(14);
    // Truncating 2.9a picks "Normal" below about 0.345, "Clip" below about 0.69, and "Swing" above
    // that.
    s.shaping = std::clamp(int32_t(2.9f * a(15)), 0, 2);
    s.clipCutoff = a(16);
    const int32_t mode = std::clamp(index(17), 0, 3);
    // Mode 3 selects the linear decay and leaves the clip filter at tap 0; modes 0-2 become the
    // tap itself.
    s.linear = mode == 3;
    s.clipTap = s.linear ? 0 : mode;
    s.clipResonance = a(18);
    return s;
}

void DrumBiquad::lowPass(float f, float q, float T)
{
    *this = {};
    if (!(f > 0.0f))
        return;
    // Clamping to 0.45 of the sample rate keeps w below pi; every coefficient is divided by a0 = 1
    // + alpha.
    const float w = 2.0f * kPi * std::min(f * T, kHighestDesign), c = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * q), n = 1.0f + alpha;
    b0 = b2 = (1.0f - c) / 2.0f / n;
    b1 = (1.0f - c) / n;
    a1 = -2.0f * c / n;
    a2 = (1.0f - alpha) / n;
}

void DrumBiquad::highPass(float f, float q, float T)
{
    *this = {};
    if (!(f > 0.0f))
        return;
    const float w = 2.0f * kPi * std::min(f * T, kHighestDesign), c = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * q), n = 1.0f + alpha;
    b0 = b2 = (1.0f + c) / 2.0f / n;
    b1 = -(1.0f + c) / n;
    a1 = -2.0f * c / n;
    a2 = (1.0f - alpha) / n;
}

void DrumBiquad::firstOrderHighPass(float f, float T)
{
    *this = {};
    if (!(f > 0.0f))
        return;
    const float w = 2.0f * kPi * std::min(f * T, kHighestDesign);
    // At w = 0, k = 1, so b0 = 1, b1 = -1 and a1 = -1, which blocks DC; b2 and a2 stay zero from
    // the reset.
    const float k = std::sin(kPi / 4.0f - w / 2.0f) / std::sin(kPi / 4.0f + w / 2.0f);
    b0 = (1.0f + k) / 2.0f;
    b1 = -(1.0f + k) / 2.0f;
    a1 = -k;
}

void SampleLayer::start(float T, const SampleSettings& settings, const int16_t* data, int32_t frames,
                        int32_t channels)
{
    _T = T;
    _s = settings;
    const float sr = 1.0f / T;
    const bool mono = _s.width < 0.01f;
    // 1. Reader: samples 0-4 loop, 5 and 6 play once, 7 and above are silent.
    _data = _s.sample < 7 && frames > 0 ? data : nullptr;
    _frames = _data ? frames : 0;
    _stride = std::max(channels, 1);
    _loop = _s.sample < 5;
    // A looping sample wraps back to frame 0, so its end is the full length; a one-shot stops one
    // frame early so the interpolation's next frame stays inside the data (1000 frames: 1000
    // versus 999).
    _end = float(_loop ? _frames : _frames - 1);
    _ended = !_data || _end <= 0.0f;
    _position = 0.0f;
    // The step is relative to 44100 Hz: at 48000 Hz and speed 1 it is 0.91875 frames per output
    // frame.
    _speed = 44100.0f * T * _s.speed;
    _offset = 1e-8f;
    // 2-3. Filters.
    for (DrumDsp::DrumLadderFilter& f : _filterA) {
        f.setup(sr, 5, _s.filterCutoff, _s.filterResonance, 1.0f, 0.0f, mono, 1.0f);
        f.updateCoefficients();
    }
    _filterAOn = _s.filterCutoff > 0.0f;
    _filterC.setup(sr / 2.0f, _s.clipTap, _s.clipCutoff, _s.clipResonance, 0.0f, 0.0f, mono, 1.0f);
    _filterC.updateCoefficients();
    // 4.
    _fade = 0.0f;
    const float n = _s.fadeInMs * 0.001f * sr;
    // Fade-in length in frames, e.g. 0.1 ms at 48000 Hz is 4.8 frames, a step of about 0.208; a
    // zero or non-positive length starts at full level.
    _fadeStep = _s.fadeInMs == 0.0f || !(n > 0.0f) ? 1.0f : 1.0f / n;
    _spike = _s.spike;
    _outputGain = _s.extraGain * _s.level * _s.spikeCompensation;
    _previous[0] = _previous[1] = 0.0f;
    // 5. "Swing" chains.
    _thirdStage = _s.clipTap != 2;
    for (auto& chain : _swing) {
        // Low-pass from 5 to 15 kHz with Q 0.5 to 10.5; a filter frequency of 0 turns both
        // high-pass stages into pass-throughs.
        chain[0].lowPass(_s.clipCutoff * 10000.0f + 5000.0f, 10.0f * _s.clipResonance + 0.5f, T);
        chain[1].highPass(_s.filterFrequency * 10000.0f, 10.0f * _s.filterResonance + 0.5f, T);
        chain[2].firstOrderHighPass(_s.filterFrequency * 10000.0f, T);
    }
}

void SampleLayer::read(float& left, float& right)
{
    if (_ended) {
        left = right = _offset;
        // Once ended, the reader gives a tiny value that flips sign every frame.
        _offset = -_offset;
        return;
    }
    const int32_t i = std::min(int32_t(_position), _frames - 1);
    const float f = _position - float(i);
    // For a loop, the frame after the last is frame 0; a one-shot never reaches that point because
    // it ends at frames - 1.
    const int32_t i2 = (i + 1) % _frames;
    // Mono data reads channel 0 for both sides.
    const int32_t c = _stride > 1 ? 1 : 0;
    const float L = (float(_data[i2 * _stride]) * f + float(_data[i * _stride]) * (1.0f - f)) / 32768.0f;
    const float R = (float(_data[i2 * _stride + c]) * f + float(_data[i * _stride + c]) * (1.0f - f)) / 32768.0f;
    if (_s.width >= 0.01f) {
        // Mid/side width: at width 1 left and right equal L and R, and smaller widths pull both
        // toward (L + R) / 2.
        left = ((L + R) + _s.width * (L - R)) / 2.0f;
        right = ((L + R) - _s.width * (L - R)) / 2.0f;
    } else {
        left = right = L;
    }
    _position += _speed;
    if (_position >= _end) {
        if (_loop)
            _position -= _end;
        else
            _ended = true;
    }
}

bool SampleLayer::frame(float level, float& left, float& right)
{
    float L, R;
    read(L, R);
    // 2. Fade-in.
    DrumDsp::stepFade(_fade, _fadeStep);
    const float g = _fade * level;
    // 3. Shaping.
    switch (_s.shaping) {
    case 0:
        L *= g;
        R *= g;
        break;
    case 1: {
        // A half step and a full step per frame through the clip filter at sr / 2.
        float hL = (_previous[0] + L) / 2.0f > 0.0f ? g : 0.0f;
        float hR = (_previous[1] + R) / 2.0f > 0.0f ? g : 0.0f;
        _filterC.process(hL, hR, true);
        _previous[0] = L;
        _previous[1] = R;
        L = L > 0.0f ? g : 0.0f;
        R = R > 0.0f ? g : 0.0f;
        _filterC.process(L, R, true);
        break;
    }
    default: {
        const float e = _s.swingBias;
        auto swing = [&](float x, DrumBiquad* chain) {
            // The shaper u / sqrt(1 + (u/e)^2) tends to ±e, so y lies between 0 and 2e before the
            // gain, and x = 0 gives about 0.293e; e is at least kMinimumBias, so it never divides
            // by zero.
            const float u = 2.5f * x - e;
            float y = (u / std::sqrt(1.0f + (u / e) * (u / e)) + e) * g;
            y = chain[1].process(chain[0].process(y));
            return _thirdStage ? chain[2].process(y) : y;
        };
        L = swing(L, _swing[0]);
        R = swing(R, _swing[1]);
        break;
    }
    }
    // The ladder pair is skipped for "Swing" and while the filter cutoff is zero.
    if (_s.shaping != 2 && _filterAOn) {
        _filterA[0].process(L, R, true);
        _filterA[1].process(L, R, true);
    }
    // 4. Output.
    left = L * _spike * _outputGain;
    right = R * _spike * _outputGain;
    // The spike moves toward 1 by its coefficient each frame.
    _spike += (1.0f - _spike) * _s.spikeCoefficient;
    return _fade == 1.0f;
}

} // namespace Zel::Q2
