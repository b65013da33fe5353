/*
 * Derives a Modal tone layer's settings from one of two parameter blocks and renders the layer as
 * a left/right pair per sample. deriveModalSettings reads values from first onward but takes plain
 * conversions from the MKtOn descriptor rows, so both layers share one set of descriptors.
 * ModalToneLayer::start resets every oscillator, envelope and noise state and picks the render
 * state that matches the settings. frame dispatches to one of seven compute instantiations, and
 * endBlock, run between blocks, moves the state to variants without the partials, modulation or
 * shaper once their amounts fall below thresholds.
 */
#include "DrumModal.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

// Indexed [spectrum][start, goal][partial]: each entry is a partial's frequency ratio to the
// fundamental, and compute blends row 0 into row 1 as _morph rises.
constexpr float kSpectra[2][2][6] = {
    {{1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f}, {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}},
    {{1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f}, {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}},
};
// Right-channel ratio multipliers, blended in by width in start.
constexpr float kRightDetune[6] = {1.0f, 1.02f, 0.98f, 1.02f, 0.97f, 1.01f};
constexpr float kSilentPartials = 1e-4f;
constexpr float kSilentModulation = 1e-5f;
constexpr float kStopDecay = 1e-8f;

// The cubic shaper with pre-gain 1.5 at amount d.
inline float shape(float x, float d)
{
    // The gain factor is 1-6.6667d²(1-1.5|x|). With d=0.3, x=0.5 becomes 0.425, and x=1 becomes
    // 1.3, which is clamped to 1.
    return std::clamp(x * (1.0f - 6.6667f * d * d * (1.0f - 1.5f * std::fabs(x))), -1.0f, 1.0f);
}

} // namespace

ModalSettings deriveModalSettings(const float* v, int32_t first, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    auto a = [&](int32_t row) { return v[first + row]; };
    auto plain = [&](int32_t row) { return rows[MKtOn + row].type->getPlainValue(a(row)); };
    const float T = 1.0f / sr;
    // One-pole smoothing coefficient at rate exp(8.16-9.21x) per second: about 3500 at x=0, about
    // 0.35 at x=1.
    auto C = [&](float x) { return 1.0f - std::exp(-T * std::exp(8.16f - 9.21f * x)); };
    auto fall = [&](float x) { return std::exp(-0.3f * std::exp(5.5f - 5.5f * x) / sr); };
    ModalSettings s;
    s.level = 0.5f * a(1) * a(1);
    // "MKtFreqX10" reads the frequency in the 300..10000 Hz range.
    s.frequency = plain(2) * (a(3) > 0.5f ? 10.0f : 1.0f);
    s.decay = std::exp(-0.3f * std::exp(4.95f - 4.4f * a(4)) / sr);
    s.release = std::exp(-std::exp(4.95f - 3.85f * a(5)) / sr);
    // Values up to 0.9 give a pre-attack of up to 0.9 ms with no ramp. Above 0.9, the pre-attack
    // is fixed at 0.9 ms and a gain ramp of (a-0.9)×0.5 s follows, so a=1 gives 50 ms.
    if (a(6) < 0.90001f) {
        s.preAttack = 0.001f * a(6);
        s.attackRamp = 0.0f;
    } else {
        s.preAttack = 0.0009f;
        s.attackRamp = (a(6) - 0.9f) * 0.5f;
    }
    // a=1 gives a spike of 32, whose output is scaled by 1/16 through spikeCompensation.
    s.spike = 31.0f * a(7) * a(7) + 1.0f;
    s.spikeCompensation = 1.0f / (15.0f * a(7) * a(7) + 1.0f);
    s.spikeCoefficient = C(0.6f * a(8));
    s.partialLevel = a(9) * a(9);
    s.partialDecay = std::exp(-0.3f * std::exp(5.5f - 3.3f * a(10)) / sr);
    s.tilt = 1.0f - a(11) * a(11) / 2.0f;
    s.width = a(12);
    // Clamped so that it always selects one of the two kSpectra rows.
    s.spectrum = std::clamp(rows[MKtOn + 13].type->getIndex(a(13)), 0, 1);
    // Below 0.01 the coefficient is 0, so _morph stays 0 and the partials keep the start ratios.
    s.morphCoefficient = a(14) < 0.01f ? 0.0f : C(1.0f - a(14));
    s.pitchStart = 7.0f * a(15) + 1.0f;
    s.pitchCoefficient = C(0.65f * a(16));
    s.fm1Depth = 4.0f * a(17);
    s.fm1Ratio = plain(18);
    s.fm1Shape = a(19);
    s.fm1Decay = fall(a(20));
    s.fm1Track = a(21) > 0.5f;
    s.fm2Depth = 4.0f * a(22);
    s.fm2Ratio = plain(23);
    s.fm2Shape = a(24);
    s.fm2Decay = fall(a(25));
    s.fm2Track = a(26) > 0.5f;
    s.fm2IntoFm1 = a(27) > 0.5f;
    s.shaper = 2.0f * a(28);
    s.shaperDecay = fall(a(29));
    s.holdTime = plain(30) * 0.001f;
    return s;
}

void ModalToneLayer::start(float T, const ModalSettings& settings, float R)
{
    _T = T;
    _s = settings;
    const float sr = 1.0f / T;
    // 1.
    _target = T * R * _s.frequency;
    // The pitch starts at 1 to 8 times the target (in cycles per sample) and glides down through
    // pitchCoefficient in compute.
    _current = _target * _s.pitchStart;
    _spike = _s.spike;
    _morph = _elapsed = _fm1Phase = _fm2Phase = _noise = 0.0f;
    _start = kSpectra[_s.spectrum][0];
    _goal = kSpectra[_s.spectrum][1];
    // 2.
    _left[0] = _right[0] = 0.75f;
    _amplitude[0] = 1.0f;
    float tilt = 1.0f;
    // Tilt compounds per partial: with tilt 0.5, partial 1 gets 0.5×partialLevel and partial 2
    // gets 0.25×partialLevel.
    for (int32_t k = 1; k < kPartials; ++k) {
        tilt *= _s.tilt;
        _left[k] = _right[k] = 0.0f;
        _amplitude[k] = _s.partialLevel * tilt;
    }
    _partialDecay = _s.partialDecay;
    // 3.
    // Limited to half the rate too: above it the smoothing would grow without bound.
    const float b = T * std::max(std::min({R * _s.frequency * _s.fm2Ratio, 22000.0f, 0.5f * sr}), 0.0f);
    _noiseCoefficient = ((b * b - b) * 17.7f + 2.0f * 3.14159265358979f) * b;
    // A fixed seed gives every note the same noise sequence.
    _random.seed(1);
    // 4.
    _fm1Amplitude = 7e-6f * sr * _s.fm1Depth * _s.fm1Depth;
    _fm2Amplitude = 7e-6f * sr * _s.fm2Depth * _s.fm2Depth;
    _fm1Decay = _s.fm1Decay;
    _fm2Decay = _s.fm2Decay;
    _shaper = _s.shaper;
    _shaperDecay = _s.shaperDecay;
    // 6.
    _attackGain = _s.attackRamp == 0.0f ? 1.0f : 0.0f;
    _attackStep = _s.attackRamp == 0.0f ? 0.0f : 1.0f / (_s.attackRamp * sr);
    _outputGain = _s.spikeCompensation * _s.level;
    for (int32_t k = 0; k < kPartials; ++k)
        _detune[k] = 1.0f + (kRightDetune[k] - 1.0f) * _s.width;
    // 7.
    const bool narrow = _s.width < 0.01f, quiet = _s.partialLevel < 0.01f;
    const bool noFm = _s.fm1Depth < 0.01f && _s.fm2Depth < 0.01f;
    // Example: width 0.5, partial level 0 and no FM gives quiet but not narrow, so the state is
    // kMono (or kMonoUnshaped if the shaper is below 0.01), not a no-FM state.
    _state = kFull;
    if (narrow || quiet)
        _state = kMono;
    if (narrow && quiet)
        _state = kFundamentalFm;
    if (narrow && noFm)
        _state = quiet ? kFundamental : kMonoNoFm;
    if (_state == kMono && _s.shaper < 0.01f)
        _state = kMonoUnshaped;
    if (_state == kFull && noFm)
        _state = kStereoNoFm;
}

void ModalToneLayer::wrapPhases()
{
    // Only the left phases are wrapped; _right, _fm1Phase and _fm2Phase are left as they are.
    for (float& p : _left)
        p = DrumDsp::wrapPhase(p);
}

template <bool Stereo, bool Partials, bool Fm, bool Shaper>
void ModalToneLayer::compute(float& left, float& right)
{
    using DrumDsp::lookup;
    const float* W = DrumDsp::skewedSine();
    auto S = [&](float x) { return Shaper ? shape(x, _shaper) : x; };
    float m = 1.0f;
    if constexpr (Fm) {
        const float fm2Base = _s.fm2Track ? _current : _target;
        const float fm1Base = _s.fm1Track ? _current : _target;
        const float w2 = lookup(W, _fm2Phase);
        // The draw is scaled by 2/32767 and shifted down by 1, then smoothed into _noise with
        // _noiseCoefficient.
        _noise += (2.0f * float(_random.next()) / 32767.0f - 1.0f - _noise) * _noiseCoefficient;
        const float mod2 = (1.0f - _s.fm2Shape) * w2 + _s.fm2Shape * _noise;
        _fm2Phase += fm2Base * _s.fm2Ratio;
        const float mod1 =
            (1.0f - _s.fm1Shape) * lookup(W, _fm1Phase) + _s.fm1Shape * lookup(DrumDsp::cubedSkewedSine(), _fm1Phase);
        // With fm2IntoFm1, mod2 changes FM1's rate and adds nothing to the carrier directly.
        _fm1Phase += fm1Base * _s.fm1Ratio * (_s.fm2IntoFm1 ? 1.0f + mod2 * _fm2Amplitude : 1.0f);
        m = 1.0f + mod1 * _fm1Amplitude + (_s.fm2IntoFm1 ? 0.0f : mod2 * _fm2Amplitude);
    }
    const float v0 = S(lookup(W, _left[0]));
    left = right = v0 * _spike * _amplitude[0];
    _left[0] += _current * m;
    if constexpr (Partials) {
        for (int32_t k = 1; k < kPartials; ++k) {
            const float inc = ((1.0f - _morph) * _start[k] + _morph * _goal[k]) * _current;
            // The left channel uses the amplitude before this sample's decay and the right channel
            // the amplitude after it.
            const float old = _amplitude[k];
            _amplitude[k] *= _partialDecay;
            left += S(lookup(W, _left[k])) * _spike * old;
            _left[k] += inc * m;
            if constexpr (Stereo) {
                right += S(lookup(W, _right[k])) * _spike * _amplitude[k];
                _right[k] += inc * _detune[k] * m;
            }
        }
        if constexpr (!Stereo)
            right = left;
    }
    // Each of these one-pole glides moves a fixed fraction toward its goal once per computed
    // sample, not during the pre-attack.
    _morph += (1.0f - _morph) * _s.morphCoefficient;
    _current += (_target - _current) * _s.pitchCoefficient;
    _spike += (1.0f - _spike) * _s.spikeCoefficient;
    _fm1Amplitude *= _fm1Decay;
    _fm2Amplitude *= _fm2Decay;
    _shaper *= _shaperDecay;
}

void ModalToneLayer::frame(float& left, float& right)
{
    // The pre-attack outputs 1-(1-t/p)² times the spike without advancing any oscillator. With
    // preAttack 0 this branch is never taken.
    if (_elapsed < _s.preAttack) {
        const float c = 1.0f - _elapsed / _s.preAttack;
        left = right = (1.0f - c * c) * _spike;
    } else {
        switch (_state) {
        case kFull:
            compute<true, true, true, true>(left, right);
            break;
        case kMono:
            compute<false, true, true, true>(left, right);
            break;
        case kMonoUnshaped:
            compute<false, true, true, false>(left, right);
            break;
        case kFundamentalFm:
            compute<false, false, true, true>(left, right);
            break;
        case kMonoNoFm:
            compute<false, true, false, true>(left, right);
            break;
        case kFundamental:
            compute<false, false, false, true>(left, right);
            break;
        // kStereoNoFm.
        default:
            compute<true, true, false, true>(left, right);
            break;
        }
    }
    _elapsed += _T;
    DrumDsp::stepFade(_attackGain, _attackStep);
    const float g = _attackGain * _outputGain;
    left *= g;
    right *= g;
}

void ModalToneLayer::endBlock()
{
    // The partial check is skipped in the states that already render only the fundamental.
    if (_state != kFundamentalFm && _state != kFundamental) {
        bool sounding = false;
        for (int32_t k = 1; k < kPartials; ++k)
            sounding = sounding || _amplitude[k] > kSilentPartials;
        if (!sounding) {
            _state = kFundamentalFm;
            // The state also falls to kFundamentalFm from kFull, so stereo spread is dropped along
            // with the partials.
            _partialDecay = 0.0f;
        }
    }
    const bool fmSilent = _fm1Amplitude < kSilentModulation && _fm2Amplitude < kSilentModulation;
    if (_state == kFundamentalFm && fmSilent)
        _state = kFundamental;
    if (_state == kMono && _shaper < kSilentModulation)
        _state = kMonoUnshaped;
    if (_state == kFull && fmSilent)
        _state = kStereoNoFm;
    // Setting a decay to 0 makes the next computed sample set that amount to exactly zero, where
    // it stays.
    if (_fm1Amplitude < kStopDecay)
        _fm1Decay = 0.0f;
    if (_fm2Amplitude < kStopDecay)
        _fm2Decay = 0.0f;
    if (_shaper < kStopDecay)
        _shaperDecay = 0.0f;
}

} // namespace Zel::Q2
