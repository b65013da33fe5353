/*
 * Supplies shared drum DSP pieces. Two tables, built once, hold a skewed sine and its cube.
 * fastPow computes a bit-level power approximation. BandNoiseReader crossfades between interleaved
 * int16 bands while stepping a fractional play position. DrumLadderFilter is a four-stage filter
 * with a selectable tap, a saturating feedback path and an attack envelope that moves the cutoff.
 * setup must run before process, and process leaves coefficient updates to updateCoefficients.
 */
#include "DrumDsp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Zel::Q2::DrumDsp {

namespace {

struct Tables {
    float sine[kTableSize];
    float cubed[kTableSize];
    Tables()
    {
        // Ten sine-harmonic weights are summed per table entry.
        static const double b[10] = {-0.998487, -0.012773, 0.002363, 0.001905, 0.00119,
                                     0.000756,  0.000502,  0.000347, 0.000249, 0.000185};
        for (int32_t i = 0; i < kTableSize; ++i) {
            double v = 0.0;
            for (int n = 1; n <= 10; ++n)
                v += b[n - 1] * std::sin(2.0 * M_PI * n * i / kTableSize);
            sine[i] = float(v);
        }
        // Exact odd symmetry: T[10000 - i] = -T[i], T[0] = T[5000] = 0.
        sine[0] = sine[kTableSize / 2] = 0.0f;
        // Mirroring the first half overwrites the computed second half, so the table is negated
        // exactly rather than approximately.
        for (int32_t i = 1; i < kTableSize / 2; ++i)
            sine[kTableSize - i] = -sine[i];
        for (int32_t i = 0; i < kTableSize; ++i)
            cubed[i] = sine[i] * sine[i] * sine[i];
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

// Referencing the tables here builds them during static initialization instead of on the first
// call.
[[maybe_unused]] const Tables& tablesAtLoad = tables();

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

const float* skewedSine() { return tables().sine; }
const float* cubedSkewedSine() { return tables().cubed; }

float fastPow(float x, float p)
{
    const uint32_t bits = bitsOf(x);
    const float m = floatOf((bits & 0x007FFFFFu) | 0x3F000000u);
    // The float's bit pattern scaled by 2^-23 gives a rough base-2 logarithm, and a mantissa term
    // refines it; the result is then multiplied by p.
    const float l = float(bits) * 1.1920928955078125e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (m + 0.35208872f);
    const float lp = l * p;
    const float y = std::max(lp, -126.0f);
    // trunc rounds toward zero, so a negative power leaves a negative fraction, which the next
    // step moves into 0..1.
    float z = y - std::trunc(y);
    if (lp < 0.0f)
        z += 1.0f;
    return floatOf(uint32_t(int32_t((y + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f)));
}

void BandNoiseReader::start(const int16_t* const* bands, const int32_t* bandFrames, const int32_t* channels,
                            bool looping, int32_t limit, float startPosition, float framesPerFrame)
{
    frames = bands ? INT32_MAX : 0;
    for (int32_t b = 0; bands && b < kBands; ++b) {
        data[b] = bands[b];
        stride[b] = std::max(channels[b], 1);
        // Any null band forces zero frames; otherwise the shortest band sets the length.
        frames = bands[b] ? std::min(frames, bandFrames[b]) : 0;
    }
    if (limit > 0)
        frames = std::min(frames, limit);
    loop = looping;
    speed = std::isfinite(framesPerFrame) ? std::max(framesPerFrame, 0.0f) : 0.0f;
    // A non-looping reader stops one frame early because interpolation reads frame i+1. With 100
    // frames, end is 99, so a start of 150 ends at once; a looping reader would start at 50.
    end = float(loop ? frames : frames - 1);
    offset = 1e-8f;
    position = std::isfinite(startPosition) ? std::max(startPosition, 0.0f) : 0.0f;
    ended = frames < 1 || (!loop && frames < 2);
    if (!ended && position >= end) {
        if (loop)
            position = std::fmod(position, end);
        else
            ended = true;
    }
}

void BandNoiseReader::read(float& left, float& right)
{
    if (ended) {
        // Once ended, each call outputs a tiny value whose sign flips, so the output averages to
        // zero.
        left = right = offset;
        offset = -offset;
        return;
    }
    // u picks the band pair. For u = 0.5, x = 5.5 and the reader blends bands 5 and 6 equally; the
    // upper index is clamped to the last band.
    const float x = std::clamp(u, 0.0f, 1.0f) * 11.0f;
    const int32_t j = std::min(int32_t(x), kBands - 1);
    const int32_t j2 = std::min(j + 1, kBands - 1);
    const float w = x - float(j);
    const int32_t i = std::min(int32_t(position), frames - 1);
    const float f = position - float(i);
    // Wrapping lets a looping reader interpolate from the last frame into the first.
    const int32_t i2 = (i + 1) % frames;
    auto at = [&](int32_t band, int32_t channel) {
        const int16_t* d = data[band];
        const int32_t s = stride[band];
        // A channel beyond a band's stride falls back to channel 0, so a mono band feeds both
        // outputs.
        const int32_t c = channel < s ? channel : 0;
        return float(d[i * s + c]) * (1.0f - f) + float(d[i2 * s + c]) * f;
    };
    left = ((1.0f - w) * at(j, 0) + w * at(j2, 0)) / 32768.0f;
    right = ((1.0f - w) * at(j, 1) + w * at(j2, 1)) / 32768.0f;
    position += speed;
    if (position >= end) {
        if (loop)
            position -= end;
        else
            ended = true;
    }
}

void DrumLadderFilter::setup(float r, int32_t tap, float cutoff, float resonance, float attack, float depth, bool mono,
                             float mix)
{
    _rate = r;
    _inverseRate = 1.0f / r;
    _logInverseRate = std::log(_inverseRate);
    _tap = std::clamp(tap, 0, 5);
    _offset = 1e-8f;
    _inputGain = 0.3166368f;
    std::memset(_previous, 0, sizeof _previous);
    std::memset(_stage, 0, sizeof _stage);
    // Adding log(1/r) makes exp of this value a cutoff relative to the sample rate.
    _logCutoff = 8.0f * cutoff + 3.1514f + _logInverseRate;
    _resonance = 1.06f * resonance;
    _mix = mix;
    _envelope = 1.0f;
    _mono = mono;
    _attack = true;
    _depth = depth;
    // This is a one-pole step factor: a larger attack value shrinks the exponent and slows the
    // envelope.
    _envelopeRate = 1.0f - std::exp(-std::exp(6.0f - 8.0f * attack) / r);
}

void DrumLadderFilter::updateCoefficients()
{
    // The cap keeps w at or below 0.5 however far depth times envelope pushes the cutoff.
    const float w = std::min(std::exp(_logCutoff + _depth * _envelope), 0.5f);
    _g = ((1.0f - w) * 0.8f + 1.0f) * w;
    const float t = (w - 0.366f) * (w - 0.366f);
    _k = ((20.0f * t + 7.0f) * t + 2.5f) * (1.0f - w) * _resonance;
}

float DrumLadderFilter::channel(int32_t c, float x)
{
    float* s = _stage[c];
    float u = x * _inputGain + _offset - _k * s[3];
    // The cubic u - u³/12 rises until |u| = 2, where it reaches about 1.333, so clamping first
    // keeps the curve monotone.
    if (std::fabs(u) >= 2.0f)
        u = u < 0.0f ? -2.0f : 2.0f;
    u = u - u * u * u / 12.0f;
    // Each stage steps by the gain times its current and previous input minus twice its own state.
    const float s1 = s[0] + _g * (u + _previous[c] - 2.0f * s[0]);
    const float s2 = s[1] + _g * (s[0] + s1 - 2.0f * s[1]);
    const float s3 = s[2] + _g * (s[1] + s2 - 2.0f * s[2]);
    const float s4 = s[3] + _g * (s[2] + s3 - 2.0f * s[3]);
    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
    s[3] = s4;
    _previous[c] = u;
    float tap = s4;
    switch (_tap) {
    case 1:
        tap = s3;
        break;
    case 2:
        tap = s2;
        break;
    case 3:
        tap = s1;
        break;
    case 4:
        tap = s4 - s2;
        break;
    case 5:
        tap = s1 - u;
        break;
    default:
        break;
    }
    // mix 0 returns the dry input, and mix 1 returns only the selected tap.
    return (1.0f - _mix) * x + _mix * tap;
}

void DrumLadderFilter::process(float& left, float& right, bool stepEnvelope)
{
    // The target is chosen before the flag is tested, so the step that clears attack still heads
    // toward 0.5; later steps decay toward 0.
    const float target = _attack ? 0.5f : 0.0f;
    if (_attack && _envelope > 0.2f)
        _attack = false;
    if (stepEnvelope)
        _envelope += (target - _envelope) * _envelopeRate;
    if (_mono) {
        // Mono uses only channel 0's state and copies its result to both sides.
        left = right = channel(0, left);
    } else {
        left = channel(0, left);
        right = channel(1, right);
    }
    if (_envelope < 1e-8f)
        _envelope = 0.0f;
    _offset = -_offset;
}

} // namespace Zel::Q2::DrumDsp
