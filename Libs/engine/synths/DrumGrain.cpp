/*
 * Turns a Grain layer's normalised values into per-sample settings, then renders the layer one
 * stereo frame at a time. deriveGrainSettings runs on the control side. GrainNoiseLayer::start
 * copies its result and seeds the band reader, the grain generator and the filter chain. Each
 * later frame() reads noise, widens it, takes the envelope from grain(), filters, applies the
 * falling running gain and then the fade and spike. grain() is called only from frame(), and
 * frame() refreshes the filter coefficients that start() set up on every eighth frame.
 */
#include "DrumGrain.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

GrainSettings deriveGrainSettings(const float* v, int32_t first, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    auto a = [&](int32_t row) { return v[first + row]; };
    // Descriptor rows are always taken from MGnOn onward, whatever first is, so layer 2's values
    // are converted with layer 1's parameter types.
    auto plain = [&](int32_t row) { return rows[MGnOn + row].type->getPlainValue(a(row)); };
    auto index = [&](int32_t row) { return rows[MGnOn + row].type->getIndex(a(row)); };
    const float T = 1.0f / sr;
    GrainSettings s;
    s.level = 0.5f * a(1) * a(1);
    s.width = a(2);
    s.holdTime = plain(3) * 0.001f;
    // Per-sample decay factor: a = 0 gives exp(-e^5.5 / sr), a loss rate of about 245 per second,
    // and a = 1 gives exp(-1 / sr).
    s.decay = std::exp(-std::exp(5.5f - 5.5f * a(4)) / sr);
    s.release = std::exp(-std::exp(4.95f - 3.85f * a(5)) / sr);
    s.midCutoff = 0.6f * a(6) + 0.3f;
    s.bandMix = a(7);
    s.bandWidth = 0.65f * a(7) + 0.15f;
    s.clapCutoff = 0.6f * a(7) + 0.3f;
    s.resonance = 0.9f * a(8);
    s.filterAttack = 0.8f * a(9);
    s.filterDepth = 3.5f * a(10);
    // One-pole coefficient for the grain envelope's smoothing; the rate constant drops from e^9.1
    // to e^8.6 at a = 0.05. At a = 0 and 44100 Hz, 8955 / 44100 = 0.203, so the coefficient is 1 -
    // e^-0.203 ≈ 0.18.
    s.smoothing = 1.0f - std::exp(-T * std::exp((a(11) < 0.05f ? 9.1f : 8.6f) - 5.526f * a(11)));
    s.grainDecay = a(12);
    s.grainRate = plain(13);
    s.variation = a(14);
    s.rateDepth = 100.0f * a(15) * a(15);
    // Row 15 sets both the Env modes' starting rate boost and the Count mode's grain total: a = 0
    // gives 1 grain, a = 0.5 gives 5 and a = 1 gives 10.
    s.grainCount = 1 + int32_t(std::floor(9.0f * a(15)));
    s.rateCoefficient = 1.0f - std::exp(-T * std::exp(8.16f - 9.21f * (0.7f * a(16) + 0.15f)));
    s.countStepBase = 0.3f * a(16);
    s.bandPosition = a(17);
    s.bandSweep = 0.5f * a(18);
    s.sweepDecay = std::exp(-0.3f * std::exp(5.2f - 5.2f * a(19)) / sr);
    const float tune = a(20);
    // Piecewise tune factor, continuous at 0.5 where both sides give 1: it rises to 4 at a = 1 and
    // falls to 0.25 at a = 0.
    s.tune = tune > 0.5f ? (tune - 0.5f) * 6.0f + 1.0f : 1.0f - (0.5f - tune) * 1.5f;
    s.startGain = 600.0f - 599.0f * a(21);
    const float spike = a(23);
    // The upper half of row 23 gives a fade-in and no spike: b = 0.5 gives 20 ms, b = 1 gives 0.2
    // * 500 + 32 = 132 ms, and both branches meet at 32 ms for b = 0.8.
    if (spike >= 0.5f) {
        const float b = 2.0f * spike - 1.0f;
        s.spike = s.spikeCompensation = 1.0f;
        s.fadeInMs = b > 0.8f ? (b - 0.8f) * 500.0f + 32.0f : 40.0f * b;
        s.spikeCoefficient = 1.0f;
    } else {
        // The lower half gives a start boost that eases back to 1 while the compensation stays. At
        // spike = 0, h = 1, so the boost is 32 and the compensation 1/16: the first frame plays at
        // twice the level and the rest settle at 1/16 of it.
        const float h = (0.5f - spike) * 2.0f;
        s.spike = 31.0f * h * h * h + 1.0f;
        s.spikeCompensation = 1.0f / (15.0f * h * h * h + 1.0f);
        s.fadeInMs = 0.0f;
        s.spikeCoefficient = 1.0f - std::exp(-T * std::exp(8.16f - 9.21f * (0.4f * a(24) + 0.15f)));
    }
    s.bank = index(25);
    s.startMs = plain(26);
    // Clamped to the filter modes 0..5 and grain modes 0..2 that start() and grain() branch on.
    s.filterMode = std::clamp(index(27), 0, 5);
    s.extraGain = 4.0f * a(28) * a(28);
    s.grainMode = std::clamp(index(29), 0, 2);
    return s;
}

void GrainNoiseLayer::start(float T, const GrainSettings& settings, const int16_t* const* bands,
                            const int32_t* bandFrames, const int32_t* bandChannels, bool looping, uint32_t seed)
{
    using DrumDsp::DrumLadderFilter;
    _T = T;
    _s = settings;
    const float sr = 1.0f / T;
    // 1. Reader.
    _sweep = _s.bandSweep;
    // The start position is given in frames from startMs. The reader advances 1.2 * tune band
    // frames per output frame, and the limit of 0 means the whole of the shortest band.
    _noise.start(bands, bandFrames, bandChannels, looping, 0, _s.startMs * 0.001f * sr, 1.2f * _s.tune);
    _noise.u = std::min(_s.bandPosition + _sweep, 1.0f);
    // 2. Grain generator.
    _raw = 1.0f;
    _smoothed = 0.0f;
    _rawDecay = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * _s.grainDecay));
    _phase = 0.0f;
    // Env modes start the grain rate at rateDepth + 1 times grainRate, and grain() eases it back
    // to 1; Count mode runs at the plain rate.
    _rateEnvelope = _s.grainMode == kCount ? 1.0f : _s.rateDepth + 1.0f;
    _rate = _rateEnvelope * _s.grainRate;
    // Count mode grows this by _countStep per grain, and a larger value gives a slower raw decay,
    // so later grains ring longer. For example, countStepBase 0.15 with 4 grains gives a step of
    // 0.45 / 5 = 0.09.
    _accumulator = _s.grainDecay;
    _countStep = _s.countStepBase * 3.0f / float(_s.grainCount + 1);
    // The first grain is the one started by _raw = 1 above, so it counts as fired.
    _fired = 1;
    // Only Env-Rand uses the caller's seed; the other modes restart the generator at 1234, so
    // their rate variation repeats on every hit.
    _generator = _s.grainMode == kEnvRandom ? seed : 1234u;
    // 3. Filters.
    const float cHi = std::clamp(_s.midCutoff + _s.bandWidth / 2.0f, 0.0f, 1.0f);
    const float cLo = std::clamp(_s.midCutoff - _s.bandWidth / 2.0f, 0.0f, 1.0f);
    const bool mono = _s.width < 0.01f;
    const float at = _s.filterAttack, depth = _s.filterDepth, res = _s.resonance, mid = _s.midCutoff;
    DrumLadderFilter* f = _filter;
    // Modes up to kClap run all three filters, kTwoBandPass runs the first two and kBandPass only
    // the first, matching the tests in frame(). In frame(), filter 2 takes filter 1's coefficients
    // rather than computing its own.
    switch (_s.filterMode) {
    case kLowHighResLow:
        f[0].setup(sr, 0, cHi, 0.0f, at, depth, mono, 1.0f);
        f[1].setup(sr, 5, cLo, res, at, depth, mono, 1.0f);
        f[2].setup(sr, 5, cLo, res, at, depth, mono, 1.0f);
        break;
    case kLowHighResHigh:
    case kSixLow:
        f[0].setup(sr, _s.filterMode == kSixLow ? 3 : 0, cHi, res, at, depth, mono, 1.0f);
        f[1].setup(sr, 5, cLo, 0.0f, at, depth, mono, 1.0f);
        f[2].setup(sr, 5, cLo, 0.0f, at, depth, mono, 1.0f);
        break;
    case kClap:
        f[0].setup(sr, 2, _s.clapCutoff, 0.0f, at, depth, mono, 1.0f);
        // The Clap mode's second and third filters get no cutoff envelope (depth 0), and the
        // second has a wet mix of 0.975.
        f[1].setup(sr, 4, mid, res, 1.0f, 0.0f, mono, 0.975f);
        f[2].setup(sr, 5, mid, 0.0f, 1.0f, 0.0f, mono, 1.0f);
        break;
    default: // the band-pass mixes
        f[0].setup(sr, 4, mid, res, at, depth, mono, _s.bandMix);
        f[1].setup(sr, 4, mid, res, at, depth, mono, _s.bandMix);
        break;
    }
    // 4.
    _filterStep = _s.filterMode != kClap;
    _gain = _s.startGain;
    _fade = _s.fadeInMs == 0.0f ? 1.0f : 0.0f;
    // Fade-in step per frame; for example, 40 ms at 44100 Hz is 1764 frames, a step of about
    // 0.00057.
    _fadeStep = _s.fadeInMs == 0.0f ? 0.0f : 1.0f / (_s.fadeInMs * 0.001f * sr);
    _outputGain = _s.spikeCompensation * _s.level * _s.extraGain;
    _spike = _s.spike;
    _counter = 0;
}

// Returns the smoothed envelope from before this frame's update, so a newly fired grain is heard
// one frame later.
float GrainNoiseLayer::grain()
{
    const float value = _smoothed;
    // 1. Envelope.
    _raw *= _rawDecay;
    _smoothed += (_raw - _smoothed) * _s.smoothing;
    // Below 1e-6 the envelope, its decay factor and the smoothed value are all set to 0, so the
    // tail ends exactly.
    if (_raw < 1e-6f)
        _raw = _rawDecay = _smoothed = 0.0f;
    // 2. Grains.
    _phase += _T * _rate;
    // A grain fires when the phase passes 1. At 1000 Hz and 44100 Hz the step is 0.0227, so that
    // takes 45 frames. The phase then restarts at 0 rather than keeping the excess.
    if (_phase > 1.0f) {
        auto r = [&] {
            // A 16-bit linear congruential step mapped to -1..1: 65535 * 65537 / 2^31 is just
            // under 2, so the top state gives nearly 1.
            _generator = (13709u * _generator + 13849u) & 0xFFFFu;
            return float(_generator) * (65537.0f / 2147483648.0f) - 1.0f;
        };
        if (_s.grainMode == kCount) {
            // Once grainCount grains have fired, the rate is 0, the phase stops and no grain fires
            // again. The last grain gets a double accumulator step.
            if (_fired < _s.grainCount) {
                const bool last = _fired + 1 == _s.grainCount;
                _accumulator += last ? 2.0f * _countStep : _countStep;
                if (last)
                    _filterStep = true;
                _rawDecay = std::exp(-0.3f * _T * std::exp(8.0f - 8.0f * _accumulator));
                ++_fired;
                _raw = 1.0f;
                _rate = _s.grainRate * (1.0f + _s.variation * r());
            } else {
                _rate = 0.0f;
            }
        } else {
            _raw = 1.0f;
            _rate = _s.grainRate * (1.0f + _s.variation * r()) * _rateEnvelope;
        }
        _phase = 0.0f;
    }
    // 3.
    _rateEnvelope += (1.0f - _rateEnvelope) * _s.rateCoefficient;
    return value;
}

void GrainNoiseLayer::frame(float& left, float& right)
{
    const int32_t mode = _s.filterMode;
    // 1. Coefficients every eighth frame.
    if (_counter == 0) {
        _filter[0].updateCoefficients();
        if (mode <= kTwoBandPass)
            _filter[1].updateCoefficients();
        if (mode <= kClap)
            _filter[2].takeCoefficients(_filter[1]);
    }
    _counter = (_counter + 1) & 7;
    // 2. Noise and width.
    float l, r;
    _noise.read(l, r);
    // The sweep decays towards 0 each frame, moving the band position from bandPosition +
    // bandSweep down to bandPosition, never above 1.
    _sweep *= _s.sweepDecay;
    _noise.u = std::min(_s.bandPosition + _sweep, 1.0f);
    // Width blend: width 0 gives both channels l + r, and width 1 gives 2l and 2r.
    const float d = (l - r) * _s.width;
    const float sum = l + r;
    l = sum + d;
    r = sum - d;
    const float e = grain();
    // 3. Filter chain.
    _filter[0].process(l, r, _filterStep);
    if (mode <= kTwoBandPass)
        _filter[1].process(l, r, _filterStep);
    if (mode <= kClap)
        _filter[2].process(l, r, _filterStep);
    // 4. Running gain, lowered at every loud frame.
    l *= e * _gain;
    r *= e * _gain;
    // A frame whose peak exceeds 1 is scaled to peak 1, and the running gain is divided by the
    // same peak, so the gain never rises: a gain of 600 with a peak of 3 leaves a gain of 200.
    const float p = std::max(std::fabs(l), std::fabs(r));
    if (p > 1.0f) {
        _gain /= p;
        l /= p;
        r /= p;
    }
    // 5-6.
    DrumDsp::stepFade(_fade, _fadeStep);
    const float g = _fade * _outputGain * _spike;
    left = l * g;
    right = r * g;
    // The spike is updated after use, so the first frame carries the full spike.
    _spike += (1.0f - _spike) * _s.spikeCoefficient;
}

} // namespace Zel::Q2
