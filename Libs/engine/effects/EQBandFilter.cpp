/*
 * Designs biquad coefficients for seven filter types and runs one EQ band over two or kChannels
 * channels, crossfading whenever its design changes; SmoothedGain does the same for a plain gain.
 * setup and setGainDb limit the settings and design in double. Before init or reset finishes they
 * write the set directly; after that they publish it through pending. The audio-side run filters a
 * block with the current set, then takes a published design and fades toward it over the following
 * blocks. magnitudes draws the curve from a float design of the last settings.
 */
#include "EQBandFilter.h"

#include "FilterMath.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kPi = 3.1415927f;

// c0..c4 of a type in the precision R from the float angles of frequency a.
// False for a type without a design (c3 = c4 = 0, flat).
template <class R>
bool designInto(float a, float b, float gainDb, int32_t type, R c[5])
{
    // a = 1 puts omega at pi; the first-order and Peak designs use the half angle theta.
    const float omegaF = a * kPi;
    const float thetaF = omegaF * 0.5f;
    const R theta = R(thetaF);
    const R omega = R(omegaF);
    const R bb = R(b);
    const R one = R(1);
    const R two = R(2);
    switch (type) {
    case EQBandFilter::LowPass1:
    case EQBandFilter::HighPass1: {
        // Example: a = 0.5 gives theta pi/4, k = 0 and the low-pass y = 0.5x + 0.5x[n-1]; its DC
        // gain (1-k)/2 · 2/(1-k) is 1 for any k.
        const R k = (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
        if (type == EQBandFilter::LowPass1) {
            c[0] = c[1] = (one - k) / two;
        } else {
            c[0] = (one + k) / two;
            c[1] = -(one + k) / two;
        }
        c[2] = 0;
        c[3] = k;
        c[4] = 0;
        return true;
    }
    case EQBandFilter::LowPass2:
    case EQBandFilter::HighPass2: {
        // Damping b enters as alpha = b·sin(omega)/2. c3 and c4 are the negated, normalised
        // denominator terms, matching the + c3 y + c4 y of biquadStep. Example: a = 0.5 and b = 1
        // give K = -1/3, c3 = 0 and c0..c2 = 1/3, 2/3, 1/3, unity at DC.
        const R bs = bb * std::sin(omega);
        const R K = (bs - two) / (bs + two);
        c[4] = K;
        c[3] = std::cos(omega) * (one - K);
        if (type == EQBandFilter::LowPass2) {
            c[0] = (one - c[3] - K) / R(4);
            c[1] = two * c[0];
        } else {
            c[0] = (one + c[3] - K) / R(4);
            c[1] = -two * c[0];
        }
        c[2] = c[0];
        return true;
    }
    case EQBandFilter::Peak: {
        const R h = std::pow(R(10), R(gainDb) * R(0.05));
        const R t = bb * std::sin(theta);
        // Boost and cut pick different k. At 0 dB h is 1 and lift 0, so the set equals makeFlat's
        // and passes the input unchanged.
        const R k = h - one > 0 ? (t - one) / (t + one) : (t - h) / (h + t);
        const R lift = (one + k) * (h - one) / two;
        c[0] = one + lift;
        c[1] = -(one - k) * std::cos(omega);
        c[2] = -(lift + k);
        c[3] = (one - k) * std::cos(omega);
        c[4] = k;
        return true;
    }
    case EQBandFilter::LowShelf:
    case EQBandFilter::HighShelf: {
        // A is 10^(dB/40), the square root of the linear gain, and beta = sqrt(A)·b·sin(omega).
        const R A = std::pow(R(10), R(gainDb) * R(0.025));
        const R cw = std::cos(omega);
        const R beta = std::sqrt(A) * bb * std::sin(omega);
        if (type == EQBandFilter::LowShelf) {
            const R a0 = (A + one) + (A - one) * cw + beta;
            c[0] = A * ((A + one) - (A - one) * cw + beta) / a0;
            c[1] = two * A * ((A - one) - (A + one) * cw) / a0;
            c[2] = A * ((A + one) - (A - one) * cw - beta) / a0;
            c[3] = two * ((A - one) + (A + one) * cw) / a0;
            c[4] = -((A + one) + (A - one) * cw - beta) / a0;
        } else {
            const R a0 = (A + one) - (A - one) * cw + beta;
            c[0] = A * ((A + one) + (A - one) * cw + beta) / a0;
            c[1] = -two * A * ((A - one) + (A + one) * cw) / a0;
            c[2] = A * ((A + one) + (A - one) * cw - beta) / a0;
            c[3] = -two * ((A - one) - (A + one) * cw) / a0;
            c[4] = -((A + one) - (A - one) * cw - beta) / a0;
        }
        return true;
    }
    default:
        c[3] = 0;
        c[4] = 0;
        return false;
    }
}

// The flat set with the poles of c: numerator equal to the denominator.
template <class R>
void makeFlat(R c[5])
{
    // Keeping the poles means that when only the active state changes, the fade moves c0..c2
    // alone, and the flat set passes the input unchanged.
    c[0] = 1;
    c[1] = -c[3];
    c[2] = -c[4];
}

// A gain limited to -48..48 dB, with the dead band |dB| < 0.1 as 0.
float limitGainDb(float dB)
{
    if (std::isnan(dB))
        return 0.0f;
    dB = clampOrLow(dB, -48.0f, 48.0f);
    return (dB > -0.1f && dB < 0.1f) ? 0.0f : dB;
}

// y = c0 x + s0; s0 = c1 x + c3 y + s1; s1 = c2 x + c4 y, in double.
inline float biquadStep(float in, double& s0, double& s1, const EQBandFilter::Coefficients& k)
{
    const double x = in;
    const double y = double(k.c[0]) * x + s0;
    s0 = double(k.c[1]) * x + double(k.c[3]) * y + s1;
    s1 = double(k.c[2]) * x + double(k.c[4]) * y;
    return float(y);
}

// A band switched in stays active only with a design for its type and, for
// the level types, a gain.
bool activeFor(int32_t type, float gainDb, bool active)
{
    // The designed range relies on LowPass1..HighShelf being consecutive in the enum.
    const bool designed = type >= EQBandFilter::LowPass1 && type <= EQBandFilter::HighShelf;
    const bool level = type == EQBandFilter::Peak || type == EQBandFilter::LowShelf || type == EQBandFilter::HighShelf;
    return active && designed && !(level && gainDb == 0.0f);
}

// Rates below 32000 Hz count as 32000 for the fade and the curve; 22050 becomes 32000.
float bandRate(float rate) { return rate > 32000.0f ? rate : 32000.0f; }

} // namespace

float EqFade::coefficientFor(float sampleRate) { return kRateFactor / (sampleRate > 32000.0f ? sampleRate : 32000.0f); }

EQBandFilter::Design EQBandFilter::design(float a, float b, float gainDb, int32_t type, bool active)
{
    // The design is done in double and rounded to float once; a type without a design ends as {1,
    // 0, 0, 0, 0}.
    double c[5] = {1, 0, 0, 0, 0};
    designInto<double>(a, b, gainDb, type, c);
    Design d;
    d.active = activeFor(type, gainDb, active);
    if (!d.active)
        makeFlat(c);
    for (int k = 0; k < 5; ++k)
        d.set.c[k] = float(c[k]);
    return d;
}

EQBandFilter::Coefficients EQBandFilter::designSingle(float a, float b, float gainDb, int32_t type)
{
    Coefficients set;
    if (!designInto<float>(a, b, gainDb, type, set.c))
        makeFlat(set.c);
    return set;
}

EQBandFilter::Settings EQBandFilter::limited(float a, float b, float dB, int32_t newType, bool active)
{
    Settings s;
    s.gainDb = limitGainDb(dB);
    // Frequency is held to 1e-4..0.999 of the angle scale and damping to 4e-4..5.
    s.frequency = clampOrLow(a, 1e-4f, 0.999f);
    s.damping = clampOrLow(b, 4e-4f, 5.0f);
    s.type = newType;
    s.active = activeFor(newType, s.gainDb, active);
    return s;
}

void EQBandFilter::init(float rate)
{
    std::memset(states, 0, sizeof states);
    current = target = difference = Coefficients{};
    std::memset(difference.c, 0, sizeof difference.c);
    currentActive = targetActive = false;
    sampleRate = bandRate(rate);
    frequency = 0.5f;
    damping = 1.0f;
    gainDb = 0.0f;
    type = Flat;
    fade = EqFade{0.0f, EqFade::kRateFactor / sampleRate};
    pending.reset();
    // With initialised false, the setup below writes straight to current and target, so a fresh
    // band starts flat without a fade.
    initialised = false;
    setup(0.5f, 1.0f, 0.0f, Flat, false);
    initialised = true;
}

void EQBandFilter::setup(float a, float b, float dB, int32_t newType, bool active)
{
    const Settings kept = limited(a, b, dB, newType, active);
    gainDb = kept.gainDb;
    frequency = kept.frequency;
    damping = kept.damping;
    type = kept.type;
    Design d = design(frequency, damping, gainDb, type, active);
    latestActive = d.active;
    if (!initialised) {
        current = target = d.set;
        std::memset(difference.c, 0, sizeof difference.c);
        currentActive = targetActive = d.active;
        return;
    }
    // Once initialised, the design is only published; the audio thread applies it in run.
    pending.publish(d);
}

void EQBandFilter::filterSample(float* const* channels, int32_t N, int32_t i, const Coefficients& set)
{
    for (int32_t ch = 0; ch < N; ++ch)
        channels[ch][i] = biquadStep(channels[ch][i], states[2 * ch], states[2 * ch + 1], set);
}

template <int32_t N>
void EQBandFilter::run(float* const* channels, int32_t frames)
{
    if (fade.running) {
        for (int32_t i = 0; i < frames; ++i) {
            // current = target + m·difference is the old set at m = 1 and the target at m = 0; an
            // old c0 of 0.5, a new one of 0.3 and m = 0.5 give 0.4.
            const float m = fade.step();
            for (int k = 0; k < 5; ++k)
                current.c[k] = target.c[k] + m * difference.c[k];
            filterSample(channels, N, i, current);
        }
        // Only when fade.m reaches 0 does the band take the target's active state, so a band
        // turning off is still filtered until its fade ends.
        if (fade.m == 0.0f) {
            current = target;
            currentActive = targetActive;
            fade.running = false;
        }
    } else {
        // An inactive band leaves the samples untouched; the local state copies are written back
        // after each channel.
        if (currentActive) {
            for (int32_t ch = 0; ch < N; ++ch) {
                double s0 = states[2 * ch];
                double s1 = states[2 * ch + 1];
                float* x = channels[ch];
                for (int32_t i = 0; i < frames; ++i)
                    x[i] = biquadStep(x[i], s0, s1, current);
                states[2 * ch] = s0;
                states[2 * ch + 1] = s1;
            }
        }
        // A change made before or during this block fades in from the next.
        if (const Design* d = pending.take()) {
            // While a fade runs nothing is taken, so a newer design waits until a block starts
            // with the fade finished.
            target = d->set;
            targetActive = d->active;
            for (int k = 0; k < 5; ++k)
                difference.c[k] = current.c[k] - d->set.c[k];
            fade.m = 1.0f;
            fade.running = true;
        }
    }
    // States below 1e-15 are zeroed once per block, so a decaying tail reaches exact zero.
    flushStates();
}

void EQBandFilter::flushStates()
{
    for (double& s : states)
        if (std::fabs(s) < 1e-15)
            s = 0.0;
}

void EQBandFilter::process(float* left, float* right, int32_t frames)
{
    float* const channels[2] = {left, right};
    run<2>(channels, frames);
}

void EQBandFilter::processSurround(float* const* channels, int32_t frames) { run<kChannels>(channels, frames); }

bool EQBandFilter::getMagnitudes(const float* f, float* m, int32_t n) const
{
    magnitudes({frequency, damping, gainDb, type, latestActive}, sampleRate, f, m, n);
    return true;
}

void EQBandFilter::magnitudes(const Settings& s, float rate, const float* f, float* magnitudes, int32_t n)
{
    // Above 96000 Hz the band and each point f use the angle a·pi directly; at or below, both are
    // halved before designing and evaluating.
    const bool high = bandRate(rate) > 96000.0f;
    const Coefficients set = designSingle(high ? s.frequency : s.frequency * 0.5f, s.damping, s.gainDb, s.type);
    // f and magnitudes need n + 1 entries, since i runs from 0 to n inclusive.
    for (int32_t i = 0; i <= n; ++i) {
        const double phi = double(high ? kPi * f[i] : kPi * f[i] * 0.5f);
        const std::complex<double> z1 = std::polar(1.0, -phi);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> num = double(set.c[0]) + double(set.c[1]) * z1 + double(set.c[2]) * z2;
        // The denominator carries the minus signs that c3 and c4 leave out, the same convention
        // biquadStep uses.
        const std::complex<double> den = 1.0 - double(set.c[3]) * z1 - double(set.c[4]) * z2;
        magnitudes[i] = float(std::abs(num) / std::abs(den));
    }
}

// Gain stage.

void SmoothedGain::reset(float sampleRate)
{
    // With initialised false, setGainDb below sets current and base directly, so the stage starts
    // at unity gain with no fade.
    initialised = false;
    current = base = difference = 0.0f;
    currentActive = baseActive = false;
    pending.reset();
    fade = EqFade{0.0f, EqFade::coefficientFor(sampleRate)};
    setGainDb(0.0f);
    initialised = true;
}

void SmoothedGain::setGainDb(float dB)
{
    gainDb = limitGainDb(dB);
    Design d;
    // Example: 6 dB gives 1.995; 0.05 dB falls in the dead band and gives 0 dB, gain 1 and an
    // inactive stage.
    d.active = gainDb != 0.0f;
    d.gain = float(std::pow(10.0, double(gainDb * 0.05f)));
    if (!initialised) {
        current = base = d.gain;
        difference = 0.0f;
        currentActive = baseActive = d.active;
        return;
    }
    pending.publish(d);
}

void SmoothedGain::run(const float* const* in, float* const* out, int32_t n, int32_t frames)
{
    if (fade.running) {
        for (int32_t i = 0; i < frames; ++i) {
            const float gain = base + fade.step() * difference;
            for (int32_t ch = 0; ch < n; ++ch)
                out[ch][i] = in[ch][i] * gain;
        }
        if (fade.m == 0.0f) {
            current = base;
            currentActive = baseActive;
            fade.running = false;
        }
        return;
    }
    for (int32_t ch = 0; ch < n; ++ch) {
        if (!currentActive) {
            // An inactive stage copies input to output, skipping the copy when both are the same
            // buffer; memmove allows overlapping buffers.
            if (out[ch] != in[ch])
                std::memmove(out[ch], in[ch], sizeof(float) * size_t(frames));
            continue;
        }
        for (int32_t i = 0; i < frames; ++i)
            out[ch][i] = in[ch][i] * current;
    }
    if (const Design* d = pending.take()) {
        base = d->gain;
        baseActive = d->active;
        // An inactive stage's current is 1, because 0 dB gives gain 1, so fading it on starts from
        // unity without a jump.
        difference = current - d->gain;
        fade.m = 1.0f;
        fade.running = true;
    }
}

void SmoothedGain::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames)
{
    const float* const in[2] = {inLeft, inRight};
    float* const out[2] = {outLeft, outRight};
    run(in, out, 2, frames);
}

void SmoothedGain::processSurround(const float* const* inputs, float* const* outputs, int32_t frames)
{
    run(inputs, outputs, EQBandFilter::kChannels, frames);
}

} // namespace Zel::Q2
