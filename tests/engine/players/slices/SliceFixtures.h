#pragma once
// Loops for the slice tests: four hits a beat apart at 120 bpm, each a
// click and a decaying tone, in a mono float sample.

#include "SliceList.h"
#include "q2Sample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace slicetest {

constexpr double kPi = 3.14159265358979323846;

struct SampleDeleter {
    void operator()(Zel::Q2::Sample* s) const { s->release(); }
};
using SamplePtr = std::unique_ptr<Zel::Q2::Sample, SampleDeleter>;

inline SamplePtr makeMonoSample(const std::vector<float>& values, double rate, const char* path = "loop.wav")
{
    auto* data = static_cast<float*>(std::malloc(values.size() * sizeof(float) + 4));
    std::memcpy(data, values.data(), values.size() * sizeof(float));
    auto* s = new Zel::Q2::Sample(path, data, int32_t(values.size() * sizeof(float)));
    s->channels = 1;
    s->frames = int32_t(values.size());
    s->dataFormat = 32;
    s->bitDepth = 32;
    s->sampleRate = float(rate);
    return SamplePtr(s);
}

// Four beats at 120 bpm; beat n holds a click and a tone of tones[n] Hz.
inline std::vector<float> fourHitLoop(double rate, const double tones[4] = nullptr)
{
    static const double standard[4] = {220.0, 330.0, 440.0, 550.0};
    if (!tones)
        tones = standard;
    const int32_t beat = int32_t(rate * 0.5);
    std::vector<float> x(size_t(4 * beat), 0.0f);
    for (int n = 0; n < 4; ++n) {
        const int32_t at = n * beat;
        for (int32_t i = 0; i < 8; ++i)
            x[size_t(at + i)] += 0.9f * float(8 - i) / 8.0f;
        for (int32_t i = 0; i < beat; ++i) {
            const double t = double(i) / rate;
            x[size_t(at + i)] += float(0.5 * std::exp(-t / 0.1) * std::sin(2.0 * kPi * tones[n] * t));
        }
    }
    return x;
}

// A slice text of rows {uBeat, cue, start, end, rev, tail, tag, lev, mute}.
inline std::string sliceText(const std::vector<std::vector<int>>& rows, int total, int version = 30)
{
    std::string t = "v" + std::to_string(version) + " " + std::to_string(rows.size()) + " slices";
    if (total >= 0)
        t += " " + std::to_string(total) + " uBeats: uBeat cue start end rev tail tag lev mute path";
    for (const auto& r : rows) {
        t += "\r\n";
        for (size_t i = 0; i < r.size(); ++i)
            t += (i ? " " : "") + std::to_string(r[i]);
        t += "\tC:/Loops/other.wav";
    }
    return t;
}

} // namespace slicetest
