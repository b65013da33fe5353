/*
 * Plays one note of the poly synth. start() fills every smoothed "...Now" value from the module's
 * AnalogueControls, so the first tick does not sweep, and binds _m and _module; it must run before
 * render(). render() runs tick() once every _tickSamples samples (about one millisecond), and
 * tick() updates the envelopes, LFOs, modulation routing, oscillator frequencies and filter
 * targets. Between ticks, the per-sample loop walks linear ramps towards those targets and adds
 * the stereo output into the caller's buffers. release() and kill() only change state, which
 * render() then follows. The voice shares the module's _random and raises its _meter.
 */
#include "AnaloguePolyVoice.h"

#include "AnaloguePoly.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

// Converts semitones to natural-log pitch: pitchOf returns semitones · ln2 / 12, so exp() of it is
// a frequency ratio.
constexpr float kPolyVoiceLn2 = 0.69314718f;
// Upper bound, applied through cap, for every oscillator frequency handed to the oscillators'
// render calls, including after audio-rate modulation.
constexpr float kMaxFrequency = 0.15f;
// Length of the doubler's delay line in samples; delayLine holds kLine + 1 floats because slot 0
// is a guard.
constexpr int32_t kLine = 10000;
// Per sub-oscillator log-pitch offsets, scaled by the detune amount; for example, 0.00504 · 0.5 =
// 0.00252 gives a ratio of about 1.0025 for osc 1's first voice.
constexpr float kQuadDetune1[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
constexpr float kQuadDetune2[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};

// Limits a frequency; a value that is not a number becomes the limit.
inline float cap(float f, float limit) { return f < limit ? f : limit; }

// One-pole step of fraction D towards target; with D = 1/44 (44.1 kHz ticks) a value covers about
// 2.3% of the distance per tick.
inline float smooth(float x, float target, float D) { return x + (target - x) * D; }

// Soft clipper: w is 2v clamped to ±2, and w(0.5 − w²/24) is about v for small v and levels off at
// ±2/3 with zero slope at the limit (w = 2 gives 2 · 1/3).
inline float svfSaturate(float v)
{
    const float w = std::fabs(v + 1.0f) - std::fabs(v - 1.0f);
    return w * (0.5f - w * w / 24.0f);
}

// Maps velocity 0..127 to 0..about 1: u = 0.618 at 127 gives 0.618 · 1.618 ≈ 1.0, and velocity 64
// gives about 0.408.
inline float velocityCurve(int32_t velocity)
{
    const float u = 0.0048664f * float(velocity);
    return (u + 1.0f) * u;
}

} // namespace

// Semitones from key 60 plus the note record's offsets and, when doubling, the doubling detune, in
// natural-log units; key 72 with zero offsets gives ln2, so exp() gives 2.
float AnaloguePolyVoice::pitchOf(int32_t k) const
{
    float p = float(_noteRecord.keyOffset + k - 60) + _noteRecord.pitchOffset;
    if (_doubling)
        p += _m->doublingDetune;
    return p * kPolyVoiceLn2 / 12.0f;
}

void AnaloguePolyVoice::setupDoubler()
{
    _dblRate = _m->doublerRate;
    const float f0 = 27.5f * std::exp2((float(_noteRecord.keyOffset + note - 9) + _noteRecord.pitchOffset -
                                        float(_m->doublingDetune)) /
                                       12.0f);
    // The loops run at most 64 times each, so a value that never reaches the range still ends.
    float d = f0 > 0.0f && std::isfinite(f0) ? 4.0f * _sr / f0 : 1000.0f;
    for (int i = 0; i < 64 && d < _sr / 88.2f; ++i)
        d *= 2.0f;
    for (int i = 0; i < 64 && d > _sr * 0.09070295f; ++i)
        d *= 0.5f;
    _dblTrigger = std::min(d, float(kLine - 2));
    _dblJump = _dblTrigger / 2.0f;
    _dblFadeStep = 4.0f / _sr;
}

// Full reset for a new note. Oscillators, mixer, cascade, SVF, amp and DC state are cleared, and
// each smoothed value starts at its current control. Env 1 and 2 start at 1e-6 aiming at 1.5 with
// a limit of 1.0. The overshooting target lets the attack (rate index 0) reach the limit in finite
// time, and tick() then switches to decay and sustain.
void AnaloguePolyVoice::start(const Note& n, AnaloguePoly* module, float cutoffAmount, float decayAmount,
                              float panValue, int32_t glideFromNote)
{
    const AnalogueControls& M = module->_m;
    _module = module;
    _m = &M;
    _noteRecord = n;
    _sr = module->_sampleRate;
    _lastLeft = _lastRight = 0.0f;
    _outGain = 0.5f;
    note = n.key + AnaloguePoly::kNoteOffset;
    pitchRatio = 1.0f;

    _firstTick = true;
    _tickCountdown = 1;
    _osc1Countdown = _osc2Countdown = 1;
    // One tick per millisecond of samples (44 at 44.1 kHz); rates below 1 kHz still get one tick
    // per sample.
    _tickSamples = std::max(1, int32_t(_sr * 0.001f));
    _tickStep = 1.0f / float(_tickSamples);
    _levelStepScale = 0.2f * _tickStep;

    // cutoffAmount 1 leaves the log cutoff unchanged; 0 subtracts 3, which scales the cutoff by
    // exp(−3) ≈ 0.05.
    _cutoffOffset = 3.0f * cutoffAmount - 3.0f;
    // Doubling needs both the control and an attached delay line; render checks delayLine again.
    _doubling = M.doubling && delayLine;
    _panBase = panValue;
    // Per-tick gain multiplier; amounts at 1 or above never decay. For example, amount 0 gives
    // exp(−0.0003 · e^5.5) ≈ 0.929 per tick, and amount 0.5 gives about 0.9953.
    _decayStep = decayAmount >= 1.0f ? 1.0f : std::exp(-0.0003f * std::exp(5.5f - 5.5f * decayAmount));
    _decayGain = 1.0f;

    _osc1ShapeNow = M.osc1Shape;
    _osc2ShapeNow = M.osc2Shape;
    _osc1EnvShapeNow = M.osc1EnvShape;
    _osc2EnvShapeNow = M.osc2EnvShape;
    _osc1PitchNow = M.osc1Pitch;
    _osc2PitchNow = M.osc2Pitch;
    _lpfEnvNow = M.filterEnv;
    _keyTrackNow = M.keyTrack;
    _satAmount = M.satAmount;
    _slopeNow = M.slope;
    _mod1DepthNow = M.mod1Depth;
    _mod2DepthNow = M.lfo2Depth;
    _ampShapeNow = M.ampShape;
    _drive = M.drive;
    _driveAsym = M.driveAsym;
    _osc1Detune = M.osc1QuadDetune;
    _osc2Detune = M.osc2QuadDetune;
    _quad1 = M.osc1Quad;
    _quad2 = M.osc2Quad;
    _width = M.width;

    _osc1.reset();
    _osc1Quad.reset();
    _osc2.reset();
    _osc2Quad.reset();
    _modAudioPrev = 0.0f;
    _lastOsc[0] = _lastOsc[1] = 0.0f;

    pitchTarget = pitchOf(note);
    // A negative glideFromNote means no glide; otherwise the pitch starts at that note and tick()
    // slides it to pitchTarget.
    pitchNow = glideFromNote < 0 ? pitchTarget : pitchOf(glideFromNote);

    // Depth fade per LFO. Values above 0.505 fade in from 0 by 2.5e-5/(v − 0.5) per tick (v = 1
    // takes 20000 ticks). The band 0.495..0.505 applies no fade. Lower values fade out from 1 by
    // 0.001/(slow · v²) per tick, with slow 40 for LFO 1 and 80 for LFO 2 (v = 0.25 on LFO 1 takes
    // 2500 ticks); v ≤ 0 drops to 0 at once.
    for (int l = 0; l < 2; ++l) {
        const float v = M.lfoDepthFade[l];
        const float slow = l == 0 ? 40.0f : 80.0f;
        if (v > 0.505f) {
            _lfoFading[l] = true;
            _lfoFade[l] = 0.0f;
            _lfoFadeTarget[l] = 1.0f;
            _lfoFadeStep[l] = std::min(2.5e-5f / (v - 0.5f), 1.0f);
        } else if (v >= 0.495f) {
            _lfoFading[l] = false;
            _lfoFade[l] = _lfoFadeTarget[l] = 1.0f;
            _lfoFadeStep[l] = 0.0f;
        } else {
            _lfoFading[l] = true;
            _lfoFade[l] = 1.0f;
            _lfoFadeTarget[l] = 0.0f;
            _lfoFadeStep[l] = v > 0.0f ? std::max(-0.001f / (slow * v * v), -1.0f) : -1.0f;
        }
    }

    _bendNow = M.pitchBend;
    _osc1Level = M.osc1Level;
    _osc2Level = M.osc2Level;
    _ringLevel = M.ringLevel;
    _osc1LevelStep = _osc2LevelStep = _ringLevelStep = 0.0f;
    _mixLow = 0.0f;
    _mixLowCoef = 3000.0f / _sr;
    _mixClipper = SlewClipper{1.0f, -0.0f, 0.5f};
    _shapeClipper = SlewClipper{-1.0f, 0.1f, 0.4f};
    _satClipper = SlewClipper{1.0f, -0.0f, 0.4f};
    _satEnv = _satPrev = 0.0f;
    _cutoffNow = M.cutoff;
    _cascade.clear();
    _svfBand = _svfLow = 0.0f;
    _svfGStep = _poleCoefStep = 0.0f;
    // 4398.23 equals 2π · 700, so this is a one-pole coefficient for about 700 Hz, used by the amp
    // shaper's low-pass; _dcCoef sets the DC tracker at about 100 Hz in the same way.
    _ampLowCoef = 4398.23f / _sr;
    _ampLow = 0.0f;
    dc = 0.0f;
    _dcCoef = 100.0f / _sr;

    // Rate index 0/1/2 selects the attack/decay/release row of M.envCoefficient.
    env1 = env2 = 1e-6f;
    _env1Limit = _env2Limit = 1.0f;
    _env1Target = _env2Target = 1.5f;
    _env1Rate = _env2Rate = 0;
    ++starts;

    // Velocity 127 gives 0 and velocity 0 gives −5; the value is scaled by velo2Lpf and added to
    // the log cutoff.
    velOffset = float(n.velocity) / 25.4f - 5.0f;
    velCurve = velocityCurve(n.velocity);

    const float s = M.env3StartLevel;
    // Signed square of the start level, so −0.5 starts at −0.25.
    _env3Value = s * std::fabs(s);
    // A zero start time skips the start phase and goes straight to the held slope.
    _env3Stage = M.env3StartTime == 0.0f ? 1 : 0;
    _env3Time = 0.0f;

    if (_doubling) {
        setupDoubler();
        // Clears the guard slot and all kLine samples, so the delayed signal starts silent.
        std::fill(delayLine, delayLine + kLine + 1, 0.0f);
        _writeIndex = 0;
        dblReadPos = _dblJumpPos = _dblFade = 0.0f;
        dblFading = false;
    }

    _env3Dest = M.env3Dest;
    std::fill(std::begin(_env3Mod), std::end(_env3Mod), 0.0f);
    _lfo1DepthNow = M.lfo1Depth;

    const float a = M.velo2Amp;
    // velo2Amp a blends the level between flat (a = 0) and the full velocity curve (a = 1).
    _ampLevelNow = M.ampLevelGain * (a * velCurve + 1.0f - a);
    _noteGain = n.gain;
    gain = _gainStep = 0.0f;
    _pan = _panNow = panValue;
    _panStep = 0.0f;

    // Each voice copies the module's LFO generators. A synced LFO takes its phase from the
    // transport; either way the phase is lowered by 1, and tick() wraps it back by 2 once it
    // passes 1.
    for (int l = 0; l < 2; ++l) {
        const AnalogueLfoGenerator& g = module->_lfo[l];
        _lfoSync[l] = M.lfoSyncOrDrift[l];
        _lfo[l] = g;
        _lfo[l].phase = (_lfoSync[l] ? module->transportPhase(M.lfoNoteLength[l], 0) : g.phase) - 1.0f;
        _driftLength[l] = std::max(1, int32_t(M.driftSegment[l]));
        _lfoDrift[l] = M.lfoDrift[l];
        _lfoValue[l] = 0.0f;
    }
    state = Sounding;
}

// Reuses a sounding voice for a new note without resetting its oscillators, filters, envelopes,
// gain or pan. Only the note, the pitch target (pitchNow glides from where it is), the tick
// counters, the velocity values, the doubler sizes and the amp level change. Here velOffset is
// velocity/25.4 − 2.5, so 127 gives 2.5.
void AnaloguePolyVoice::retrigger(const Note& n)
{
    _noteRecord = n;
    note = n.key + AnaloguePoly::kNoteOffset;
    pitchRatio = 1.0f;
    _tickCountdown = 1;
    _osc1Countdown = _osc2Countdown = 1;
    _tickSamples = std::max(1, int32_t(_sr * 0.001f));
    _tickStep = 1.0f / float(_tickSamples);
    _levelStepScale = 0.2f * _tickStep;
    pitchTarget = pitchOf(note);
    _bendNow = _m->pitchBend;
    velOffset = float(n.velocity) / 25.4f - 2.5f;
    velCurve = velocityCurve(n.velocity);
    if (_doubling)
        setupDoubler();
    state = Sounding;
    const float a = _m->velo2Amp;
    _ampLevelNow = _m->ampLevelGain * (a * velCurve + 1.0f - a);
}

// Both envelopes head for 0 at the release rate. Their limits are left alone, so the limit check
// in tick() cannot fire while they fall. Env 3 starts its release slope from its current value.
void AnaloguePolyVoice::release()
{
    _env1Target = _env2Target = 0.0f;
    _env1Rate = _env2Rate = 2;
    state = Released;
    _env3Stage = 2;
    _env3ReleaseStart = _env3Value;
    _env3Time = 0.0f;
}

// From now on render() only fades the last output sample by fadeCoefficient each sample. Turning
// doubling off keeps a later start() from inheriting it unless it is enabled again.
void AnaloguePolyVoice::kill(float fadeCoefficient)
{
    state = Killed;
    _fadeCoef = fadeCoefficient;
    _doubling = false;
}

void AnaloguePolyVoice::shapes(float u, AnalogueShape& s)
{
    u = std::isfinite(u) ? std::clamp(u, -1.0f, 1.99f) : 0.0f;
    if (u < 0.0f) {
        s.mix = -u;
        s.sawAmount = 1.0f;
        s.pulseThreshold = 0.5f;
    } else if (u < 1.0f) {
        s.mix = 0.0f;
        s.sawAmount = 1.0f - u;
        s.pulseThreshold = 0.5f;
    } else {
        s.mix = 0.0f;
        s.sawAmount = 0.0f;
        s.pulseThreshold = u / 2.0f;
    }
}

// Linear interpolation between neighbouring slots; q must lie in [0, kLine) so that i + 1 ≤ kLine
// stays in the buffer. For example, q = 2.25 gives 0.75 · delayLine[2] + 0.25 · delayLine[3].
float AnaloguePolyVoice::readLine(float q) const
{
    const int32_t i = int32_t(q);
    const float f = q - float(i);
    // delayLine[0] is the guard (line index -1).
    return (1.0f - f) * delayLine[i] + f * delayLine[i + 1];
}

void AnaloguePolyVoice::tick()
{
    const AnalogueControls& M = *_m;
    const float D = _tickStep;
    // 1. LFO depth fades.
    for (int l = 0; l < 2; ++l) {
        if (_lfoFading[l]) {
            _lfoFade[l] += _lfoFadeStep[l];
            // A fade stops when it is within one step of its target, so overshoot is never kept.
            if (std::fabs(_lfoFade[l] - _lfoFadeTarget[l]) < std::fabs(_lfoFadeStep[l])) {
                _lfoFade[l] = _lfoFadeTarget[l];
                _lfoFading[l] = false;
            }
        } else {
            _lfoFade[l] = _lfoFadeTarget[l];
        }
    }
    // 2. Env 1 and Env 2.
    env1 += (_env1Target - env1) * M.envCoefficient[0][_env1Rate];
    if (env1 > _env1Limit) {
        env1 = _env1Limit;
        _env1Rate = 1;
        _env1Limit = 999.9f;
        _env1Target = M.envSustain[0];
    }
    env2 += (_env2Target - env2) * M.envCoefficient[1][_env2Rate];
    if (env2 > _env2Limit) {
        env2 = _env2Limit;
        _env2Rate = 1;
        _env2Limit = 999.9f;
        _env2Target = M.envSustain[1];
    }
    // 3. Note decay.
    _decayGain *= _decayStep;
    // 4. Env 3.
    const float startTime = M.env3StartTime;
    if (_env3Stage == 0 && startTime == 0.0f) {
        _env3Stage = 1;
        _env3Time = 0.0f;
    }
    if (_env3Stage == 0) {
        // startTime counts ticks. The value falls from level at t = 0 to level/6 at t = 0.5, then
        // goes linearly to 0 at t = 1; both pieces give level/6 at 0.5.
        _env3Time += 1.0f / startTime;
        const float level = M.env3StartLevel;
        _env3Value = _env3Time < 0.5f ? level / (10.0f * _env3Time + 1.0f) : level * (1.0f - _env3Time) / 3.0f;
        if (_env3Time >= 1.0f) {
            _env3Stage = 1;
            _env3Time = 0.0f;
        }
    } else {
        // Slope index 0 is used while held and 1 after release. Times of 30000 (held) or 10000
        // (release) ticks or more switch the slope off; the held value then stays 0, and the
        // release value stays where it is.
        const int n = _env3Stage == 1 ? 0 : 1;
        const float time = M.env3SlopeTime[n];
        if (time < (n == 0 ? 30000.0f : 10000.0f)) {
            // Exponential ramp: t = 1 gives 0.129. Time stops advancing once |t| reaches 20, which
            // bounds exp().
            float v = 0.075f * (std::exp(_env3Time) - 1.0f);
            if (M.env3SlopeDown[n])
                v = -v;
            _env3Value = n == 0 ? v : _env3ReleaseStart + v;
            if (std::fabs(_env3Time) < 20.0f)
                _env3Time += 1.0f / time;
        } else if (n == 0) {
            _env3Value = 0.0f;
        }
    }
    // Env 3 drives one slot, d − 1, and clears the rest. Slot 0 reaches both oscillator pitches, 1
    // osc 2 pitch, 2–3 the LFO rates, 4 osc 1 quad detune, 5–6 the shapes and 7–9 the mixer
    // levels. The weight multiplies slots 0–6; slots 7–9 take the value floored at −1.
    if (_env3Dest > 0) {
        static constexpr float kWeight[11] = {0.0f, 4.0f, 4.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 1.0f, 1.0f, 1.0f};
        std::fill(std::begin(_env3Mod), std::end(_env3Mod), 0.0f);
        const int d = std::clamp(_env3Dest, 1, 10);
        const float x = _env3Value;
        _env3Mod[d - 1] = d >= 8 ? std::max(x, -1.0f) : kWeight[d] * x;
    }
    // 5. LFOs.
    for (int l = 0; l < 2; ++l) {
        const float r = std::clamp(float(M.lfoRate[l]) + _env3Mod[2 + l], 0.0f, 1.0f);
        AnalogueLfoGenerator& g = _lfo[l];
        if (_lfoDrift[l]) {
            // Drift mode walks linearly between targets, drawing a new target when a segment ends.
            // Segment length is (1 − r)³ · sr/88.2 + 20 ticks: r = 1 gives 20 ticks, and r = 0 at
            // 44.1 kHz gives 520. The index is folded back and forth over 0..400 to pick each
            // target, which is scaled to 0..1.
            if (g.driftLeft <= 0) {
                const float u = 1.0f - r;
                _driftLength[l] = std::max(1, int32_t(u * u * u * _sr / 88.2f + 20.0f));
                g.driftPrev = g.driftTarget;
                int32_t a = g.driftIndex % 400;
                if (g.driftIndex % 800 > 400)
                    a = 400 - a;
                g.driftTarget = (parabolicSine(1000.0f * std::sqrt(float(a))) + 1.0f) / 2.0f;
                ++g.driftIndex;
                g.driftLeft = _driftLength[l];
            }
            const float H = float(_driftLength[l]);
            // At the segment's first tick (driftLeft = H) v has moved 1/H of the way; at its last
            // tick (driftLeft = 1) it reaches the target. The output is rescaled to −1..1.
            const float v = g.driftPrev + (H - float(g.driftLeft) + 1.0f) / H * (g.driftTarget - g.driftPrev);
            --g.driftLeft;
            _lfoValue[l] = 2.0f * v - 1.0f;
        } else {
            // Synced LFOs pick one of 20 note lengths by rounding 19r; free LFOs step 0.029r² +
            // 1.45e-5 per tick. Phase spans 2 per cycle, so r = 1 cycles in about 69 ticks.
            const float inc =
                _lfoSync[l] ? 0.032f * M.tempoFactor / AnaloguePoly::kNoteLengths[std::min(int(19.0f * r + 0.5f), 19)]
                            : 0.02901043f * r * r + 1.4512471e-5f;
            const float phi = g.phase;
            // Parabolic sine over phase −1..1: zero at −1, 0 and 1, with peaks ±1 at ±0.5.
            _lfoValue[l] = 4.0f * (1.0f - std::fabs(phi)) * phi;
            g.phase += inc;
            if (g.phase > 1.0f)
                g.phase -= 2.0f;
        }
    }
    // 6. Level and pan.
    _lfo1DepthNow = smooth(_lfo1DepthNow, M.lfo1Depth, D);
    // Modulation bus indexed by routing code. Slot 1 adds to both oscillator pitches, 2 and 3 to
    // the shapes, 4 and 5 to each oscillator's pitch, 6 to the log cutoff, 7 to osc 1 quad detune
    // and 8 to the amp gain, which starts at the note gain.
    float Q[10] = {};
    const int32_t lfo1Code = M.lfo1Code;
    const float lfo1Scale = M.lfo1Scale;
    Q[8] = lfo1Code == 8 ? _noteGain * (1.0f - _lfo1DepthNow) : _noteGain;
    // Pan code 9 moves the pan without the depth fade; a non-finite result centres it at 0.5.
    const float panValue = lfo1Code == 9 ? _panBase + _lfoValue[0] * lfo1Scale * _lfo1DepthNow * 0.7f : _panBase;
    _pan = std::isfinite(panValue) ? std::clamp(panValue, 0.0f, 1.0f) : 0.5f;
    // 7. Routing.
    const int32_t mod1Code = std::clamp(int32_t(M.mod1Code), 0, 9);
    const int32_t lfo2Code = std::clamp(int32_t(M.lfo2Code), 0, 9);
    Q[std::clamp(lfo1Code, 0, 9)] += _lfoValue[0] * lfo1Scale * _lfo1DepthNow * _lfoFade[0];
    const int32_t source = M.mod1Source;
    // Sources 1 and 2 are the envelopes. Sources 3 and 4 act at audio rate in render() and add
    // nothing here. The previous tick's smoothed depth is used, and then it is updated.
    Q[mod1Code] += _mod1DepthNow * (source == 1 ? env1 : source == 2 ? env2 : 0.0f);
    _mod1DepthNow = smooth(_mod1DepthNow, M.mod1Depth, D);
    Q[lfo2Code] += _mod2DepthNow * _lfoValue[1] * _lfoFade[1];
    _mod2DepthNow = smooth(_mod2DepthNow, M.lfo2Depth, D);
    // 8. Glide (a released voice keeps its pitch).
    if (state >= Held)
        pitchNow += (pitchTarget - pitchNow) * M.glide;
    // 9. Bend and oscillator pitches.
    _bendNow += (float(M.pitchBend) - _bendNow) * 2.0f * D;
    _osc1PitchNow = smooth(_osc1PitchNow, M.osc1Pitch, D);
    _osc2PitchNow = smooth(_osc2PitchNow, M.osc2Pitch, D);
    // 10-12. Frequencies, oscillator 1 and 2 on alternate ticks.
    const bool lo = M.osc2Lo;
    // In osc2Lo mode osc 2 ignores the played pitch, so its frequency depends only on the pitch
    // and modulation controls.
    float I = _bendNow + _osc2PitchNow + Q[1] + Q[5] + _env3Mod[0] + _env3Mod[1];
    if (!lo)
        I += pitchNow;
    // Both countdowns start at 1, so both oscillators update on the first tick and then together
    // on every second tick.
    if (--_osc1Countdown <= 0) {
        _osc1Countdown = 2;
        const float H = _osc1PitchNow + _bendNow + Q[1] + Q[4] + pitchNow + _env3Mod[0];
        if (_quad1) {
            const float j = _env3Mod[4] + float(M.osc1QuadDetune) + Q[7];
            // j = 0 gives detune 0.5, j = 0.5 gives 2.5 and j = 1 gives 8.5.
            _osc1Detune = std::clamp(8.0f * j * j + 0.5f, 0.5f, 8.5f);
            for (int k = 0; k < 4; ++k)
                osc1Freq[k] = cap(std::exp(H + kQuadDetune1[k] * _osc1Detune) * pitchRatio, kMaxFrequency);
        } else {
            const float f = cap(std::exp(H) * pitchRatio, kMaxFrequency);
            for (float& v : osc1Freq)
                v = f;
        }
    }
    if (--_osc2Countdown <= 0) {
        _osc2Countdown = 2;
        // In osc2Lo mode noise runs at four times osc 2's frequency from the previous update,
        // since osc2Freq is rewritten below; otherwise it runs at 20000/sr.
        const float noiseRate = lo ? 4.0f * osc2Freq[0] : 20000.0f / _sr;
        _osc2.noise.rate = _osc2Quad.noise.rate = noiseRate;
        if (_quad2) {
            _osc2Detune = std::clamp(float(M.osc2QuadDetune), 0.5f, 2.5f);
            for (int k = 0; k < 4; ++k)
                osc2Freq[k] = cap(std::exp(I + kQuadDetune2[k] * _osc2Detune) * pitchRatio, kMaxFrequency);
        } else {
            const float f = cap(std::exp(I) * pitchRatio, kMaxFrequency);
            for (float& v : osc2Freq)
                v = f;
        }
    }
    // 13. Shapes.
    _osc1ShapeNow = smooth(_osc1ShapeNow, M.osc1Shape, D);
    _osc1EnvShapeNow = smooth(_osc1EnvShapeNow, M.osc1EnvShape, D);
    // Kept for render(), where audio-rate modulation code 2 offsets this sum per sample.
    _osc1ShapeSum = _osc1EnvShapeNow * env1 + _osc1ShapeNow + Q[2] + _env3Mod[5];
    shapes(_osc1ShapeSum, _osc1.shape);
    _osc1Quad.shape = _osc1.shape;
    _osc2ShapeNow = smooth(_osc2ShapeNow, M.osc2Shape, D);
    _osc2EnvShapeNow = smooth(_osc2EnvShapeNow, M.osc2EnvShape, D);
    shapes(_osc2EnvShapeNow * env1 + _osc2ShapeNow + Q[3] + _env3Mod[6], _osc2.shape);
    _osc2Quad.shape = _osc2.shape;
    // 14. Mixer levels.
    auto levelTarget = [](float e, float base) {
        // A positive env 3 value e adds e², and a negative one scales the base by (e + 1)²; base
        // 0.5 gives 0.75 at e = 0.5 and 0.125 at e = −0.5. The result is clamped to 0..2, and
        // non-finite values become 0.
        const float t = (e > 0.0f ? e * e + base : base * (e + 1.0f) * (e + 1.0f)) + 1e-8f;
        return std::isfinite(t) ? std::clamp(t, 0.0f, 2.0f) : 0.0f;
    };
    const float targets[3] = {levelTarget(_env3Mod[7], M.osc1Level), levelTarget(_env3Mod[8], M.osc2Level),
                              levelTarget(_env3Mod[9], M.ringLevel)};
    float* levels[3] = {&_osc1Level, &_osc2Level, &_ringLevel};
    float* steps[3] = {&_osc1LevelStep, &_osc2LevelStep, &_ringLevelStep};
    for (int k = 0; k < 3; ++k) {
        const float diff = targets[k] - *levels[k];
        // The step is diff · 0.2 / tickSamples, so each tick's ramp covers 20% of the gap. The
        // first tick and tiny gaps jump straight to the target.
        if (!_firstTick && std::fabs(diff) > 1e-4f) {
            *steps[k] = diff * _levelStepScale;
        } else {
            *levels[k] = targets[k];
            *steps[k] = 0.0f;
        }
    }
    // 15. Drive, width and filter values.
    const float drive = M.drive;
    // Drive and its asymmetry are smoothed only while drive differs, and both snap once within
    // 1e-6.
    if (_drive != drive) {
        if (std::fabs(_drive - drive) < 1e-6f) {
            _drive = drive;
            _driveAsym = M.driveAsym;
        } else {
            _drive = smooth(_drive, drive, D);
            _driveAsym = smooth(_driveAsym, M.driveAsym, D);
        }
    }
    _width = smooth(_width, M.width, D);
    _cutoffNow = smooth(_cutoffNow, M.cutoff, D);
    _lpfEnvNow = smooth(_lpfEnvNow, M.filterEnv, D);
    _keyTrackNow = smooth(_keyTrackNow, M.keyTrack, D);
    // 16. Cutoff.
    const float P = std::exp(_keyTrackNow * pitchNow + _cutoffNow + _lpfEnvNow * env1 + Q[6] +
                             float(M.velo2Lpf) * velOffset + _cutoffOffset);
    // P − 0.044P³ reaches 1.3515 at P = 1.5, so the held value above that is continuous.
    _svfGTarget = P > 1.5f ? 1.3515f : P - 0.044f * P * P * P;
    _svfDamping = M.damping;
    _svfInGain = (float(M.satGain) - _svfDamping) / 2.0f;
    // Damping 0 allows g up to 1.95 and damping 1 up to 1.0. The test is written negated so that a
    // NaN target also takes the limit, and the current g is pulled under a lowered limit as well.
    _svfGLimit = 1.95f - 0.95f * _svfDamping;
    if (!(_svfGTarget < _svfGLimit))
        _svfGTarget = _svfGLimit;
    if (_svfG > _svfGLimit)
        _svfG = _svfGLimit;
    float P2 = P * M.cascadeScale;
    // Both pieces meet at 0.862 when P2 = 0.4: 0.4 · ((0.16 − 0.4) · 17.2 + 2π) = 0.862. The
    // result is then capped at 1, which a NaN also gets.
    P2 = P2 > 0.4f ? (P2 - 0.4f) * 0.22f + 0.862f : P2 * ((P2 * P2 - P2) * 17.2f + 6.2831855f);
    _poleCoefTarget = P2 < 1.0f ? P2 : 1.0f;
    // 17. Slope and saturation.
    _slopeNow = smooth(_slopeNow, M.slope, D);
    if (M.satAmount > 0.0f)
        _satAmount = smooth(_satAmount, M.satAmount, D);
    // 18. Amplifier gain.
    const float a = M.velo2Amp;
    _ampLevelNow = smooth(_ampLevelNow, M.ampLevelGain * (a * velCurve + 1.0f - a), D);
    // Negative amp modulation floors at 0. Below 1e-6 the gain drops to 0 at once; otherwise it
    // ramps linearly to g over one tick.
    const float g = std::max(Q[8], 0.0f) * _ampLevelNow * env2 * _decayGain;
    if (g >= 1e-6f) {
        _gainStep = (g - gain) * D;
        if (std::fabs(_gainStep) < 1e-8f) {
            gain = g;
            _gainStep = 0.0f;
        }
    } else {
        gain = _gainStep = 0.0f;
    }
    // 19. Pan.
    if (_firstTick) {
        _panNow = _pan;
        _panStep = 0.0f;
    } else {
        _panStep = (_pan - _panNow) * D;
        if (std::fabs(_panStep) < 1e-8f) {
            _panNow = _pan;
            _panStep = 0.0f;
        }
    }
    // 20. Amplifier shape.
    const float s = M.ampShape;
    if (_ampShapeNow != s) {
        _ampShapeNow = std::fabs(s - _ampShapeNow) < 1e-6f ? s : _ampShapeNow + (s - _ampShapeNow) * 0.3f * D;
        // Shapes up to 0.5 use 2.0833; above that the coefficient falls linearly to 0 at shape 1,
        // and both pieces agree at 0.5.
        _shapeCubic = _ampShapeNow <= 0.5f ? 2.0833333f : 4.1666665f - 4.1666665f * _ampShapeNow;
        _shapeOffset = 0.1f - 0.001f * _shapeCubic;
    }
    // 21. First tick: oscillator 2 start phases; the filter jumps to its targets.
    if (_firstTick) {
        // Quad osc 2 gets random start phases from the module's generator; single osc 2 starts at
        // the Osc2Phase control.
        if (_quad2)
            _osc2Quad.randomizePhases(_module->_random);
        else
            _osc2.setPhase(M.osc2Phase);
        _svfG = _svfGTarget;
        _poleCoef = _poleCoefTarget;
    }
    // 22. Ramps to the next tick.
    _svfGStep = (_svfGTarget - _svfG) * D;
    _poleCoefStep = (_poleCoefTarget - _poleCoef) * D;
    _firstTick = false;
}

bool AnaloguePolyVoice::render(float* left, float* right, int32_t frames)
{
    // Killed voices (and any state ordered below) only fade their last output by _fadeCoef each
    // sample. They return false once both channels are below 1e-6; coefficient 0.99 shrinks the
    // output to about 4e-5 of its level after 1000 samples.
    if (state <= Killed) {
        if (std::fabs(_lastLeft) < 1e-6f && std::fabs(_lastRight) < 1e-6f)
            return false;
        for (int32_t i = 0; i < frames; ++i) {
            _lastLeft *= _fadeCoef;
            _lastRight *= _fadeCoef;
            left[i] += _lastLeft;
            right[i] += _lastRight;
        }
        return std::fabs(_lastLeft) >= 1e-6f || std::fabs(_lastRight) >= 1e-6f;
    }
    const AnalogueControls& M = *_m;
    // Block start.
    if (std::fabs(_bendNow) < 1e-6f)
        _bendNow = 0.0f;
    auto settle = [](float& x, float target) {
        if (std::fabs(x - target) < 1e-6f)
            x = target;
    };
    settle(pitchNow, pitchTarget);
    settle(_osc1EnvShapeNow, M.osc1EnvShape);
    settle(_osc2EnvShapeNow, M.osc2EnvShape);
    settle(_osc1PitchNow, M.osc1Pitch);
    settle(_osc2PitchNow, M.osc2Pitch);
    settle(_lpfEnvNow, M.filterEnv);
    settle(_keyTrackNow, M.keyTrack);
    settle(_satAmount, M.satAmount);
    settle(_mod1DepthNow, M.mod1Depth);
    settle(_mod2DepthNow, M.lfo2Depth);
    settle(_width, M.width);
    // After the attack (limit raised) and before release (target still positive), sustain edits
    // are picked up each block.
    if (_env1Limit > 1.0f && _env1Target > 0.0f)
        _env1Target = M.envSustain[0];
    if (_env2Limit > 1.0f && _env2Target > 0.0f)
        _env2Target = M.envSustain[1];
    // Recomputed each block because tick() does this only while the shape is changing.
    _shapeCubic = _ampShapeNow <= 0.5f ? 2.0833333f : 4.1666665f - 4.1666665f * _ampShapeNow;
    _shapeOffset = 0.1f - 0.001f * _shapeCubic;
    _quad1 = M.osc1Quad;
    _quad2 = M.osc2Quad;
    const int32_t source = M.mod1Source;
    // Sources 3 and 4 use osc 1 or osc 2 output as a per-sample modulator, and only with a
    // non-zero depth.
    const bool audioRate = (source == 3 || source == 4) && M.mod1Depth != 0.0f;
    const int32_t modCode = M.mod1Code;
    const bool sync = M.osc2Sync;
    const bool saturating = M.satAmount > 0.0f;
    zel::Random15& random = _module->_random;
    const bool doubling = _doubling && delayLine;
    // line skips the guard, so line[k] is delayLine[k + 1].
    float* line = doubling ? delayLine + 1 : nullptr;

    for (int32_t i = 0; i < frames; ++i) {
        // Per-sample noise centred on 0, shared by the osc 2 noise, the SVF input and the output
        // dither.
        const float n = float(random.next()) / 32767.0f - 0.5f;
        // _tickCountdown is 1 after start(), so the first sample runs tick() before anything is
        // rendered.
        if (--_tickCountdown <= 0) {
            tick();
            _tickCountdown = _tickSamples;
        }
        _svfG += _svfGStep;
        _poleCoef += _poleCoefStep;
        float f1[4] = {osc1Freq[0], osc1Freq[1], osc1Freq[2], osc1Freq[3]};
        float f2[4] = {osc2Freq[0], osc2Freq[1], osc2Freq[2], osc2Freq[3]};
        float poleCoef = _poleCoef;
        float svfG = _svfG;
        // E is the chosen oscillator's last two outputs times depth times 0.125, and F =
        // fastExp(E) scales local copies. Code 1 scales both oscillators, 4 osc 1, 5 osc 2 and 6
        // both filter coefficients; code 2 offsets osc 1's shape; other codes do nothing. The
        // ramped values themselves stay untouched.
        if (audioRate) {
            const float s = _lastOsc[source - 3];
            const float E = (_modAudioPrev + s) * _mod1DepthNow * 0.125f;
            _modAudioPrev = s;
            const float F = fastExp(E);
            switch (modCode) {
            case 1:
                for (int k = 0; k < 4; ++k) {
                    f1[k] = cap(f1[k] * F, kMaxFrequency);
                    f2[k] = cap(f2[k] * F, kMaxFrequency);
                }
                break;
            case 4:
                for (float& f : f1)
                    f = cap(f * F, kMaxFrequency);
                break;
            case 5:
                for (float& f : f2)
                    f = cap(f * F, kMaxFrequency);
                break;
            case 6:
                poleCoef = cap(poleCoef * F, 1.0f);
                svfG = cap(svfG * F, _svfGLimit);
                break;
            case 2:
                shapes(_osc1ShapeSum + E, _osc1.shape);
                _osc1Quad.shape = _osc1.shape;
                break;
            default: break;
            }
        }
        float restart[4];
        float o1;
        if (_quad1) {
            o1 = _osc1Quad.render(f1[0], f1[1], f1[2], f1[3], &restart[0], &restart[1], &restart[2], &restart[3]);
        } else {
            o1 = _osc1.render(f1[0], &restart[0]);
            restart[1] = restart[2] = restart[3] = restart[0];
        }
        // With sync off, −1 tells osc 2 not to restart; otherwise osc 1's reported restart points
        // reset it.
        if (!sync)
            restart[0] = restart[1] = restart[2] = restart[3] = -1.0f;
        const float o2 = _quad2 ? _osc2Quad.render(f2[0], f2[1], f2[2], f2[3], n, restart[0], restart[1],
                                                   restart[2], restart[3])
                                : _osc2.render(f2[0], n, restart[0]);
        _lastOsc[0] = o1;
        _lastOsc[1] = o2;

        _osc1Level += _osc1LevelStep;
        _osc2Level += _osc2LevelStep;
        _ringLevel += _ringLevelStep;
        // Ring modulation is folded in as o1 scaling part of osc 2's term.
        const float P = o1 * _osc1Level + o2 * (_osc2Level + o1 * _ringLevel);

        // The drive path shapes a low-passed copy of the mix through a polynomial and clipper,
        // removes the asymmetry offset d and adds the result to the dry mix before the cascade.
        _mixLow += (P + 1e-8f - _mixLow) * _mixLowCoef;
        const float d = _mixLow * _driveAsym;
        const float q = _mixClipper.process((10.0f * _mixLow * _mixLow + 10.0f * d + _mixLow) * _drive) - d;

        const float y = _cascade.process(P + q, poleCoef, _slopeNow);

        // The state-variable stage runs two passes per sample with a saturated band integrator;
        // its band output is added back to the cascade output.
        const float u = (y + 1e-4f * n) * _svfInGain;
        for (int pass = 0; pass < 2; ++pass) {
            const float b = svfSaturate(_svfBand + (u - _svfDamping * _svfBand - _svfLow) * svfG);
            _svfBand = b;
            _svfLow += b * svfG;
        }
        const float z = 2.0f * (y + _svfBand) + 2e-4f * n;
        if (saturating) {
            // The saturated band goes into the cascade input after this
            // sample's filtering; the next input replaces it unread.
            float G = _svfBand * _satAmount;
            // _satEnv follows how fast G changes, and while above 1 it divides G down, limiting
            // the feedback.
            _satEnv += (std::fabs(G - _satPrev) * _sr * 1.3e-4f + 0.5f - _satEnv) * 300.0f / _sr;
            _satPrev = G;
            if (_satEnv > 1.0f)
                G /= _satEnv;
            _cascade.stage[0] += _satClipper.process(G + 0.2f) - 0.2f;
        }

        gain += _gainStep;
        _panNow += _panStep;
        const float x = z * gain;
        // The amp shaper low-passes x at about 700 Hz, clips it and blends a cubic of the result
        // in by _ampShapeNow. dc follows m at about 100 Hz, and subtracting it high-passes the
        // output.
        _ampLow += (x + 1e-8f - _ampLow) * _ampLowCoef;
        const float c3 = _shapeClipper.process(5.0f * _ampLow - 0.1f);
        const float m =
            (_shapeOffset - _shapeCubic * c3 * c3 * c3 + c3 - _ampLow) * _ampShapeNow + x - dc;
        dc += m * _dcCoef;

        const float l = _panNow;
        float w2;
        if (!doubling) {
            w2 = m * (1.0f - l);
        } else {
            // Each sample is written after the guard, and the guard copies the last slot, so reads
            // between positions 0 and 1 interpolate across the wrap.
            line[_writeIndex] = m;
            delayLine[0] = line[kLine - 1];
            _writeIndex = (_writeIndex + 1) % kLine;
            _dblDistance = std::fmod(float(_writeIndex) - dblReadPos + float(kLine), float(kLine));
            // Once the read head falls _dblTrigger behind the writer, a second head starts
            // _dblJump further ahead. The two heads crossfade linearly over sr/4 samples, and then
            // the main head takes the second head's place.
            if (!dblFading && _dblDistance >= _dblTrigger) {
                _dblJumpPos = std::fmod(dblReadPos + _dblJump, float(kLine));
                dblFading = true;
                _dblFade = 0.0f;
            }
            if (dblFading) {
                dblReadPos += _dblRate;
                if (dblReadPos >= float(kLine))
                    dblReadPos -= float(kLine);
                _dblJumpPos += _dblRate;
                if (_dblJumpPos >= float(kLine))
                    _dblJumpPos -= float(kLine);
                w2 = (readLine(dblReadPos) * (1.0f - _dblFade) + readLine(_dblJumpPos) * _dblFade) * (1.0f - l);
                _dblFade += _dblFadeStep;
                if (_dblFade >= 1.0f) {
                    dblReadPos = _dblJumpPos;
                    dblFading = false;
                }
            } else {
                // Outside a crossfade the head reads at 0.995 of the write speed, so its distance
                // grows by 0.005 per sample until the next crossfade.
                dblReadPos += 0.995f;
                if (dblReadPos >= float(kLine)) {
                    dblReadPos -= float(kLine);
                    delayLine[0] = line[kLine - 1];
                }
                w2 = readLine(dblReadPos) * (1.0f - l);
            }
        }
        const float w1 = m * l;
        // Mid/side with _outGain 0.5: width 1 sends w1 left and w2 right, and width 0 sends their
        // average to both.
        const float mid = (w1 + w2) * _outGain;
        const float side = (w1 - w2) * _outGain * _width;
        _lastLeft = mid + side;
        _lastRight = mid - side;
        left[i] += _lastLeft;
        right[i] += _lastRight;
    }
    if (std::fabs(dc) < 1e-8f)
        dc = 0.0f;
    // Raises the module's meter to this voice's gain, boosted by the AmpShape parameter and capped
    // at 1.
    const float shown = std::min((4.0f * _module->values[AnaloguePoly::AmpShape] + 1.0f) * gain, 1.0f);
    if (shown > _module->_meter)
        _module->_meter = shown;
    // Publishes state, stamp and env2 summed in level.
    level = float(state) + stamp + env2;
    // The voice keeps rendering while its envelope or DC tracker is still above 1e-6.
    return std::fabs(dc) + env2 >= 1e-6f;
}

} // namespace Zel::Q2
