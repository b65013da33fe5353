#pragma once
// A delay module on its own stream information at 48 kHz, run block by
// block over signals made in the test, and the measurements the delay tests
// share: where a click comes back and how loud.

#include "EffectSignals.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace delaytest {

using Signal = std::vector<float>;

template <class E>
struct DelayRig {
    explicit DelayRig(float rate = 48000.0f, int32_t block = 512, double bpm = 120.0, int32_t outputs = 2)
        : block(block)
    {
        effecttest::setStream(info, rate, block);
        info.setTempo(bpm);
        info.setNumOutputs(outputs);
        fx = std::make_unique<E>(nullptr, &info);
        fx->prepare(&info);
    }

    // Values by index, then prepare again (the line is cleared and the
    // input fades in from nothing).
    void preset(std::initializer_list<std::pair<int32_t, float>> values)
    {
        for (auto [index, value] : values)
            fx->setParameter(index, value);
        fx->prepare(&info);
    }

    // Silence until the input fade-in and any crossfade are over.
    void settle(int32_t blocks = 60)
    {
        Signal l(size_t(blocks * block)), r(size_t(blocks * block));
        run(l, r);
    }

    // The signals through the module in place; returns them.
    void run(Signal& left, Signal& right, uint32_t flags = 0)
    {
        const int32_t frames = int32_t(left.size());
        for (int32_t at = 0; at < frames; at += block) {
            const int32_t n = std::min(block, frames - at);
            float* channels[2] = {left.data(), right.data()};
            uint32_t f = flags;
            fx->process(channels, channels, n, &f, at);
        }
    }

    qxStreamInfo info;
    int32_t block;
    std::unique_ptr<E> fx;
};

inline Signal click(int32_t frames, int32_t at = 0, float level = 1.0f)
{
    Signal s(size_t(frames), 0.0f);
    s[size_t(at)] = level;
    return s;
}

// First frame from `from` on whose magnitude exceeds the threshold; -1 for none.
inline int32_t firstAbove(const Signal& s, float threshold, int32_t from = 0)
{
    for (size_t i = size_t(from); i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold)
            return int32_t(i);
    return -1;
}

// Largest magnitude in s[from, to).
inline float peak(const Signal& s, int32_t from, int32_t to)
{
    float p = 0.0f;
    for (int32_t i = std::max(from, 0); i < std::min(to, int32_t(s.size())); ++i)
        p = std::max(p, std::fabs(s[size_t(i)]));
    return p;
}

// Largest step between neighbouring samples in s[from, to).
inline float largestStep(const Signal& s, int32_t from, int32_t to)
{
    float p = 0.0f;
    for (int32_t i = std::max(from, 1); i < std::min(to, int32_t(s.size())); ++i)
        p = std::max(p, std::fabs(s[size_t(i)] - s[size_t(i - 1)]));
    return p;
}

// The normalised value whose free squared delay time is `ms` on 1..4000 ms.
inline float squaredTime(float ms, float maximum = 4000.0f)
{
    return std::sqrt((ms - 1.0f) / (maximum - 1.0f));
}

} // namespace delaytest
