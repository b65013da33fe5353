/*
 * EnvelopeParams keeps per-stage settings converted from normalised parameters. EnvelopeGenerator
 * runs one envelope through its stages. The output is _pos × _range + _target. Each stage sets a
 * target level, sets a range from the present level, resets _pos to 1, and gets a per-tick
 * multiplier and increment from setShape. start must come first, because it sets _params.
 * updateRates re-derives the running stage only when the params' change count differs from the one
 * the generator last saw.
 */
#include "zelEnvelope.h"

#include <cmath>

namespace Zel::Q2 {

namespace {
constexpr float kLn10000 = 9.2103405f;
constexpr float kMaxEnvelopeSeconds = 100.0f;
} // namespace

float envelopeTimeSeconds(float x, float maxSeconds)
{
    // x is clamped to 0..1, and the negated test also sends NaN to 0.
    if (!(x > 0.0f))
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    // The two branches meet at x = 0.5, where each gives 0.01 × maxSeconds. At x = 1, d = 0.5, the
    // exponent comes to 0 and the result is maxSeconds. At x = 0.25 the quadratic gives 0.0025 ×
    // maxSeconds.
    if (x >= 0.5f) {
        const float d = x - 0.5f;
        return std::exp((d * 12.42068f + 3.0f) * d - 4.60517f) * maxSeconds;
    }
    return maxSeconds * 0.04f * x * x;
}

EnvelopeParams::EnvelopeParams()
{
    _stages[Attack] = {0.0f, 0.0f, 0.5f, 1.0f};
    _stages[Hold] = {0.0f, 0.0f, 0.0f, 1.0f};
    _stages[Decay] = {0.5f, 0.0f, 0.0f, 0.0f};
    _stages[Sustain] = {0.0f, 0.0f, 0.0f, 0.0f};
    _stages[Release] = {0.1f, 0.0f, 0.0f, 0.0f};
    _stages[Fadeout] = {0.05f, 0.0f, 0.0f, 0.0f};
}

void EnvelopeParams::setParameter(int index, float x)
{
    touch();
    switch (index) {
    // Levels are stored squared, so 0.5 becomes 0.25.
    case 0: _initLevel = x * x; break;
    case 1: _stages[Attack].time = x; break;
    // Each sensitivity maps x = 0..1 onto +1..-1, with 0.5 giving none.
    case 2: _stages[Attack].timeVelSens = 1.0f - 2.0f * x; break;
    case 3: _stages[Attack].curve = x; break;
    case 4: _stages[Attack].level = x * x; break;
    case 5: _stages[Hold].time = x; break;
    case 6: _stages[Hold].timeVelSens = 1.0f - 2.0f * x; break;
    case 7: _stages[Hold].curve = x; break;
    case 8: _stages[Hold].level = x * x; break;
    case 9: _stages[Decay].time = x; break;
    case 10: _stages[Decay].timeVelSens = 1.0f - 2.0f * x; break;
    case 11: _stages[Decay].curve = x; break;
    case 12: _sustainLevel = x; break;
    case 13: _sustainVelSens = 1.0f - 2.0f * x; break;
    case 14: _stages[Release].time = x; break;
    case 15: _stages[Release].timeVelSens = 1.0f - 2.0f * x; break;
    case 16: _stages[Release].curve = x; break;
    case 17: _keyReleaseScale = 1.0f - 2.0f * x; break;
    case 18: _keyTimeScale = 1.0f - 2.0f * x; break;
    case 19:
        // x = 0 gives a log range of 0 and a minimum gain of 1, so velocity has no effect on gain.
        _velRangeLog = -11.0524f * x * x;
        _velMinGain = std::exp(_velRangeLog);
        break;
    // The truncation gives curves 0..5; x = 1 yields 5.
    case 20: _velCurve = int32_t(x * 5.9f); break;
    case 21: _syncOn = x >= 0.5f; break;
    // The fadeout time uses only half the parameter range.
    case 24: _stages[Fadeout].time = 0.5f * x; break;
    default: break;
    }
}

float EnvelopeParams::timeToTicks(float t)
{
    // The _minTimeOnce floor applies to a single conversion and is then cleared.
    if (t < _minTimeOnce)
        t = _minTimeOnce;
    _minTimeOnce = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    // The time is capped at 1 before conversion, so no stage exceeds kMaxEnvelopeSeconds before
    // the key and sync scaling.
    return envelopeTimeSeconds(t, kMaxEnvelopeSeconds) * _tickRate;
}

float EnvelopeGenerator::start(EnvelopeParams& params, float velocity, float key)
{
    _params = &params;
    _seenChange = params._changeCount;
    // The offset is 0 at full velocity, so time and sustain sensitivities only act below it.
    _velOffset = velocity - 1.0f;

    const float v = velocity;
    const float minGain = params._velMinGain;
    // blend maps k = 0..1 onto minGain..1.
    auto blend = [&](float k) { _velGain = k + (1.0f - k) * minGain; };
    switch (params._velCurve) {
    case EnvelopeParams::VelInverse: blend(1.0f - v * v); break;
    case EnvelopeParams::VelLinear: blend(v); break;
    // At v = 0.5 this gives k = 0.375.
    case EnvelopeParams::VelNormal: blend((v + 1.0f) * v * 0.5f); break;
    case EnvelopeParams::VelSquared: blend(v * v); break;
    case EnvelopeParams::VelCubed: blend(v * v * v); break;
    // At v = 1 the gain is 1, and at v = 0 it is exp(_velRangeLog), the same as _velMinGain.
    case EnvelopeParams::VelDecibel: _velGain = std::exp((1.0f - v) * params._velRangeLog); break;
    default: break; // unknown curve: the gain stays as it was
    }

    _keyTimeFactor = std::exp(key * params._keyTimeScale);
    _key = key;
    _oneShot = false;
    _gate = 1.0f;
    _target = params._initLevel * _velGain;
    enterStage(EnvelopeParams::Attack);
    // After Attack is entered, the returned value is the starting level: the initial level, or a
    // level moved toward the attack target when the attack is shorter than a tick.
    return _pos * _range + _target;
}

float EnvelopeGenerator::stageTicks(int stage)
{
    const EnvelopeStageSettings& s = _params->_stages[stage];
    // Velocity, base time and the per-stage offset are summed before timeToTicks clamps them. Key
    // scaling, and the sync factor when sync is on, are applied afterwards to the tick count.
    float n = _params->timeToTicks(_velOffset * s.timeVelSens + s.time + _timeOffset[stage]) * _keyTimeFactor;
    if (_params->_syncOn)
        n *= _params->_syncFactor;
    return n;
}

float EnvelopeGenerator::decayLevel() const
{
    // The sustain level is clamped to 0..1 and then squared, like the stage levels.
    const float l = _velOffset * _params->_sustainVelSens + _params->_sustainLevel;
    if (l < 0.0f)
        return 0.0f;
    if (l > 1.0f)
        return 1.0f;
    return l * l;
}

void EnvelopeGenerator::setShape(float curve, float ticks)
{
    // Curves within 0.475..0.525 count as linear, so _pos falls by 1/ticks each tick. Otherwise
    // _mult compounded over ticks steps gives exp(g). Curve 0 gives b = 1, g = -9.21 and a product
    // of 1/10000.
    const float b = (0.5f - curve) * 2.0f;
    if (b >= -0.05f && b <= 0.05f) {
        _mult = 1.0f;
        _add = -1.0f / ticks;
        return;
    }
    const float g = -kLn10000 * b;
    _mult = std::exp(g / ticks);
    _add = (_mult - 1.0f) / (std::exp(-g) - 1.0f);
}

void EnvelopeGenerator::reanchor(float level)
{
    // The present output level is kept by folding it into a new range above the new target.
    _range = (_pos * _range + _target) - level;
    _target = level;
    _pos = 1.0f;
}

void EnvelopeGenerator::setOff()
{
    _stage = EnvelopeParams::Off;
    _target = 0.0f;
    _range = 0.0f;
    _pos = 1.0f;
    _mult = 1.0f;
    _add = 0.0f;
}

void EnvelopeGenerator::enterStage(int stage)
{
    _stage = stage;
    // A negative stage, or no params, switches the generator off.
    if (stage < 0 || !_params) {
        setOff();
        return;
    }

    if (stage <= EnvelopeParams::Decay) {
        if (stage == EnvelopeParams::Hold) {
            const EnvelopeStageSettings& h = _params->_stages[EnvelopeParams::Hold];
            // A hold time of zero or less, or NaN, skips straight to Decay.
            if (!(_velOffset * h.timeVelSens + h.time + _timeOffset[EnvelopeParams::Hold] > 0.0f))
                _stage = stage = EnvelopeParams::Decay;
        }
        const float level = stage == EnvelopeParams::Decay ? decayLevel() : float(_params->_stages[stage].level);
        float from = _target;
        _target = level * _velGain;
        float n = stageTicks(stage);
        // For stages shorter than one tick, an attack's start moves (1 - n)² of the way to its
        // target; n = 0.5 moves it 25%. n is then set just below 1 for setShape.
        if (n < 1.0f) {
            if (stage == EnvelopeParams::Attack) {
                const float rest = 1.0f - n;
                from += (_target - from) * rest * rest;
            }
            n = 0.999f;
        }
        _range = from - _target;
        _pos = 1.0f;
        setShape(_params->_stages[stage].curve, n);
        return;
    }

    if (stage == EnvelopeParams::Sustain) {
        // Sustain holds at the target with no motion. A one-shot envelope, or a zero level, falls
        // through to Release.
        if (!_oneShot && _target > 0.0f) {
            _range = 0.0f;
            _pos = 1.0f;
            _mult = 1.0f;
            _add = 0.0f;
            return;
        }
        _stage = stage = EnvelopeParams::Release;
    }

    if (stage == EnvelopeParams::Release || stage == EnvelopeParams::Fadeout) {
        _gate = 0.0f;
        // The present level, with _pos floored at 0, becomes the range that falls to 0. A level of
        // zero or less, or NaN, ends the envelope.
        const float level = (_pos > 0.0f ? _pos : 0.0f) * _range + _target;
        if (!(level > 0.0f)) {
            setOff();
            return;
        }
        _range = level;
        _target = 0.0f;
        _pos = 1.0f;
        // The key factor is recomputed with the release scaling for both Release and Fadeout.
        _keyTimeFactor = std::exp(_params->_keyReleaseScale * _key);
        float n = stageTicks(stage);
        if (n < 1.0f)
            n = 1.0f;
        setShape(_params->_stages[stage].curve, n);
        return;
    }

    // Any stage past Fadeout ends the envelope.
    setOff();
}

void EnvelopeGenerator::updateRates()
{
    if (!_params || _params->_changeCount == _seenChange)
        return;
    _seenChange = _params->_changeCount;

    auto ticksAtLeastOne = [this](int stage) {
        const float n = stageTicks(stage);
        return n < 1.0f ? 1.0f : n;
    };

    // Attack and Release keep their position and only get new rates. Hold and Decay reanchor when
    // their target changed. A changed sustain level returns to Decay to glide there. Fadeout and
    // Off keep their rates.
    switch (_stage) {
    case EnvelopeParams::Attack:
    case EnvelopeParams::Release:
        setShape(_params->_stages[_stage].curve, ticksAtLeastOne(_stage));
        break;
    case EnvelopeParams::Hold:
    case EnvelopeParams::Decay: {
        const float level =
            (_stage == EnvelopeParams::Decay ? decayLevel() : float(_params->_stages[_stage].level)) * _velGain;
        if (level != _target)
            reanchor(level);
        setShape(_params->_stages[_stage].curve, ticksAtLeastOne(_stage));
        break;
    }
    case EnvelopeParams::Sustain: {
        const float level = decayLevel() * _velGain;
        if (level == _target)
            break;
        _stage = EnvelopeParams::Decay;
        reanchor(level);
        setShape(_params->_stages[EnvelopeParams::Decay].curve, ticksAtLeastOne(EnvelopeParams::Decay));
        break;
    }
    default: break;
    }
}

} // namespace Zel::Q2
