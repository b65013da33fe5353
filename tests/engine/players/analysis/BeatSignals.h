#pragma once
// Drum-like test signals on a tempo grid: clicks, decaying sine kicks, noise
// snares and hats, tone bursts; and samples that hold them.

#include "q2Sample.h"
#include "zelRandom.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace beattest {

constexpr double kPi = 3.14159265358979323846;

struct Hit {
    int32_t frame;
    bool kick; // else snare
};

// Adds a sine of `hz` from `at` with an exponential decay (time constant tau
// seconds) over `seconds`.
inline void addTone(std::vector<float>& x, double rate, int32_t at, double hz, double amp, double tau,
                    double seconds)
{
    const int32_t n = int32_t(seconds * rate);
    for (int32_t i = 0; i < n && at + i < int32_t(x.size()); ++i) {
        const double t = double(i) / rate;
        x[size_t(at + i)] += float(amp * std::exp(-t / tau) * std::sin(2.0 * kPi * hz * t));
    }
}

// Adds decaying white noise, high-passed by a first difference when `bright`.
inline void addNoise(std::vector<float>& x, double rate, int32_t at, double amp, double tau, double seconds,
                     bool bright, uint32_t seed)
{
    zel::Random15 random(seed);
    const int32_t n = int32_t(seconds * rate);
    float previous = 0.0f;
    for (int32_t i = 0; i < n && at + i < int32_t(x.size()); ++i) {
        const float r = random.nextBipolar();
        const float v = bright ? 0.5f * (r - previous) : r;
        previous = r;
        x[size_t(at + i)] += float(amp * std::exp(-double(i) / rate / tau)) * v;
    }
}

inline void addKick(std::vector<float>& x, double rate, int32_t at) { addTone(x, rate, at, 60.0, 0.9, 0.08, 0.3); }
inline void addSnare(std::vector<float>& x, double rate, int32_t at, uint32_t seed)
{
    addNoise(x, rate, at, 0.6, 0.05, 0.2, false, seed);
    addTone(x, rate, at, 190.0, 0.3, 0.04, 0.12);
}
inline void addHat(std::vector<float>& x, double rate, int32_t at, uint32_t seed)
{
    addNoise(x, rate, at, 0.25, 0.015, 0.05, true, seed);
}

// A rock beat: kick on 1 and 3, snare on 2 and 4, hats on the eighths.
// The kick and snare frames go to `hits` when given.
inline std::vector<float> rockLoop(double rate, double bpm, int bars, std::vector<Hit>* hits = nullptr)
{
    const double beat = 60.0 / bpm * rate;
    std::vector<float> x(size_t(double(bars) * 4.0 * beat + 0.5), 0.0f);
    uint32_t seed = 7;
    for (int b = 0; b < bars * 4; ++b) {
        const int32_t at = int32_t(double(b) * beat + 0.5);
        if (b % 2 == 0)
            addKick(x, rate, at);
        else
            addSnare(x, rate, at, ++seed);
        if (hits)
            hits->push_back({at, b % 2 == 0});
        addHat(x, rate, at, ++seed);
        addHat(x, rate, int32_t((double(b) + 0.5) * beat + 0.5), ++seed);
    }
    return x;
}

// A sample owning a copy of the values as interleaved data of one format:
// 32 (float), 24 (packed, host order) or 16.
inline Zel::Q2::Sample* makeSample(const std::vector<float>& interleaved, int channels, int bits, double rate)
{
    const size_t n = interleaved.size();
    const int bytes = bits == 32 ? 4 : bits == 24 ? 3 : 2;
    auto* data = static_cast<uint8_t*>(std::malloc(n * size_t(bytes) + 1));
    for (size_t i = 0; i < n; ++i) {
        const float v = interleaved[i];
        if (bits == 32) {
            std::memcpy(data + 4 * i, &v, 4);
        } else if (bits == 24) {
            const int32_t q = int32_t(std::lround(std::fmax(std::fmin(v, 1.0f), -1.0f) * 8388607.0f));
            std::memcpy(data + 3 * i, &q, 3); // little-endian host
        } else {
            const int16_t q = int16_t(std::lround(std::fmax(std::fmin(v, 1.0f), -1.0f) * 32767.0f));
            std::memcpy(data + 2 * i, &q, 2);
        }
    }
    auto* s = new Zel::Q2::Sample("loop.wav", data, int32_t(n * size_t(bytes)));
    s->channels = channels;
    s->frames = int32_t(n / size_t(channels));
    s->dataFormat = int8_t(bits);
    s->bitDepth = int8_t(bits);
    s->sampleRate = float(rate);
    return s;
}

// Both channels the same.
inline std::vector<float> stereo(const std::vector<float>& mono)
{
    std::vector<float> x(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i)
        x[2 * i] = x[2 * i + 1] = mono[i];
    return x;
}

} // namespace beattest
