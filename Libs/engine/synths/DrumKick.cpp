/*
 * Maps the kick module's normalised values to per-sample settings on the control side, then
 * renders one mono kick sample per frame. KickLayer::start copies the settings and turns
 * frequencies into cycle increments. frame() glides the body frequency and reads rumble noise at
 * that frequency. It also steps the drive, punch, rumble and start-fade state, runs three
 * skewed-sine oscillators and the shaper, and scales by frequency-dependent gains. wrapPhases() is
 * separate so phases can be folded back between blocks.
 */
#include "DrumKick.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

KickSettings deriveKickSettings(const float* v, float sr)
{
    using namespace DrumParams;
    const qxParameterDescriptor* rows = table();
    auto plain = [&](int32_t i) { return rows[i].type->getPlainValue(v[i]); };
    const float T = 1.0f / sr;
    KickSettings s;
    s.level = v[KLevel] * v[KLevel];
    s.holdTime = plain(KHold) * 0.001f;
    // Per-sample decay factor: a = 0 loses 0.3 * e^4.95 ≈ 42 per second, and a = 1 loses about 0.3
    // * e^0.55 ≈ 0.52.
    s.decay = std::exp(-0.3f * std::exp(4.95f - 4.4f * v[KDecay]) / sr);
    s.click = v[KClick];
    s.endFrequency = plain(KFreq);
    s.startFrequency = plain(KStartFreq);
    const float tweakA = v[KPitchSpeedTweak];
    // Glide exponent, from 1 at a = 0 to 2 at a = 1.
    s.tweak = tweakA * tweakA + 1.0f;
    s.tweakScale = (1.0f - tweakA) * 90.0f + 10.0f;
    const float a = v[KPitchSpeed];
    const float shaped = 1.0f - (1.0f - 0.42f * a) * (1.0f - 0.42f * a);
    // The shaped speed runs from 0 to 0.664. Multiplied by the tweak factor (1 to 1.7), it lowers
    // the rate constant, so larger speeds glide more slowly. At a = 0 and 44100 Hz, e^8.16 / 44100
    // ≈ 0.079, so glide ≈ 0.076.
    s.glide = 1.0f - std::exp(-T * std::exp(8.16f - 9.21f * shaped * (0.7f * (s.tweak - 1.0f) + 1.0f)));
    s.attack = v[KAttack] * v[KAttack];
    s.punch = v[KPunch] * v[KPunch];
    s.rumble = 1.8f * v[KRumble];
    s.drive = 0.9f * v[KDist];
    // A drive type at or below 0.5 picks the shaper with the extra term on the negative half.
    s.evenShaper = v[KDistType] <= 0.5f;
    s.harm2 = v[KHarm] * v[KHarm];
    s.harmTrack = v[KHarmTrack] > 0.5f;
    s.harmDecay = std::exp(-0.3f * std::exp(4.4f - 3.85f * v[KHarmDecay]) / sr);
    s.harm3 = v[KHarm05] * v[KHarm05];
    s.rumbleFadeInMs = 100.0f * v[KRumbleFadeIn];
    s.startFadeMs = 50.0f * v[KStartDec];
    return s;
}

void KickLayer::start(float T, const KickSettings& settings, float R, const int16_t* noise, int32_t noiseFrames,
                      int32_t noiseChannels)
{
    _T = T;
    _rate = 1.0f / T;
    _s = settings;
    // All three oscillators start 0.5 to 0.75 of a cycle in, set by click.
    _phase[0] = _phase[1] = _phase[2] = 0.5f + 0.25f * _s.click;
    _reader.start(noise, noiseFrames, noiseChannels);
    // The start frequency is not scaled by the pitch ratio R; the end frequency and both harmonics
    // are.
    _increment = T * _s.startFrequency;
    _endIncrement = R * _s.endFrequency * T;
    _harmIncrement[0] = 2.0f * R * _s.endFrequency * T;
    _harmIncrement[1] = 3.0f * R * _s.endFrequency * T;
    _harmLevel[0] = _s.harm2;
    _harmLevel[1] = _s.harm3;
    _drive = _s.drive;
    _punchDecay = 1.0f;
    _rumbleGain = _s.rumbleFadeInMs == 0.0f ? 1.0f : 0.0f;
    _rumbleStep = _s.rumbleFadeInMs > 0.0f ? 1.0f / (_s.rumbleFadeInMs * 0.001f * _rate) : 0.0f;
    const float n = _s.startFadeMs * 0.001f * _rate;
    // Frames in the start fade. If the fade is under one frame, it finishes on the first frame.
    // For example, 10 ms at 44100 Hz gives 441 frames, a step of 1/441.
    _startStep = n >= 1.0f ? 1.0f / n : 1.0f;
    _startGain = 1.0f;
    _lowFrequency = false;
    // Per-second factors of about 0.45 for the drive and 0.023 for the punch; they are applied
    // only once the glide is near its end.
    _driveFall = std::exp(-0.8073704f * T);
    _punchFall = std::exp(-3.7660515f * T);
}

void KickLayer::wrapPhases()
{
    for (float& p : _phase)
        p = DrumDsp::wrapPhase(p);
}

float KickLayer::frame()
{
    using DrumDsp::lookup;
    const float* table = DrumDsp::skewedSine();
    float f = _increment * _rate;
    const float fe = _endIncrement * _rate;
    // 1. Glide towards the end frequency.
    if (f > fe) {
        // Glides by glide * (f - fe)^tweak. The test f > fe keeps fastPow's base positive, and the
        // max stops any undershoot. With glide 0.076 and tweak 1, a glide from 14000 Hz towards 45
        // Hz drops about 1060 Hz in the first frame; with tweak 2 the step exceeds the gap and f
        // lands on fe at once.
        f -= _s.glide * DrumDsp::fastPow(f - fe, _s.tweak);
        f = std::max(f, fe);
        _increment = f * _T;
    } else {
        _increment = _endIncrement;
        f = fe;
    }
    // 2-3. Band noise and rumble depth.
    const float noise = _reader.read(f);
    float r = _s.rumble;
    // Below 100 Hz the rumble depth scales down linearly: 1 at 100 Hz, 0.615 at 45 Hz.
    if (f < 100.0f)
        r *= 0.007f * f + 0.3f;
    // 4. Drive and punch fall once the glide is nearly done.
    if (_increment / _endIncrement < 1.5f) {
        _drive *= _driveFall;
        _punchDecay *= _punchFall;
    }
    // 5. Rumble fade-in.
    const float g0 = _rumbleGain;
    _rumbleGain = std::min(_rumbleGain + _rumbleStep, 1.0f);
    // 6. Harmonic increments.
    const float inc2 = _s.harmTrack ? 2.0f * _increment : _harmIncrement[0];
    const float inc3 = _s.harmTrack ? 3.0f * _increment : _harmIncrement[1];
    // 7. Oscillators.
    const float b = lookup(table, _phase[0]);
    const float hsum = lookup(table, _phase[1]) * _harmLevel[0] + lookup(table, _phase[2]) * _harmLevel[1];
    const float rumble = _punchDecay * std::max(r, 0.0f) * g0 * noise;
    // Rumble noise frequency-modulates the body only.
    _phase[0] += (rumble + 1.0f) * _increment;
    _phase[1] += inc2;
    _phase[2] += inc3;
    _harmLevel[0] *= _s.harmDecay;
    _harmLevel[1] *= _s.harmDecay;
    // 8. Shaper.
    const float x = 1.5f * b;
    const float u2 = _drive * _drive;
    float y;
    // With drive 0, both shapers reduce to y = b.
    if (_s.evenShaper) {
        const float s = x > 0.0f ? 0.0f : 4.708f * u2;
        y = ((s * x + u2 + 1.0f) * x - 0.25f * 4.708f * u2) / 1.5f;
    } else {
        y = x * (1.0f - 6.6667f * u2 + 6.6667f * u2 * std::fabs(x)) / 1.5f;
    }
    // Only the body is clamped; the harmonics are added afterwards.
    y = std::clamp(y, -1.0f, 1.0f);
    const float a = y + hsum;
    // 9. Frequency gains.
    float D = 1.0f;
    // Once f falls below 60 Hz the flag latches, and D stays 1 for the rest of the note.
    if (!_lowFrequency) {
        // The attack weight rises from 0 at 375 Hz to full at 750 Hz and above.
        if (f > 375.0f) {
            const float F = std::min(f / 375.0f - 1.0f, 1.0f);
            D = F * _s.attack + (1.0f - F);
        }
        if (f < 60.0f) {
            _lowFrequency = true;
        } else {
            float F = 1.0f;
            if (f > 750.0f) {
                F = std::max(1.0f - (f - 750.0f) / 375.0f, 0.0f);
                F *= F;
            } else if (f < 100.0f) {
                // The punch weight is full from 100 to 750 Hz and falls off squared on each side:
                // at 80 Hz it is 0.5^2 = 0.25, and it reaches 0 at 1125 Hz.
                F = std::min((f - 60.0f) * 0.025f, 1.0f);
                F *= F;
            }
            D *= F * _s.punch + (1.0f - F);
        }
    }
    // 10. Start fade.
    _startGain -= _startStep;
    if (_startGain <= 0.0f)
        _startGain = _startStep = 0.0f;
    // 11. Output.
    return ((1.0f - _startGain) * D + _startGain) * _s.level * a;
}

} // namespace Zel::Q2
