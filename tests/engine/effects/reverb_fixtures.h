#pragma once
#include "StereoReverb.h"
#include "zelPluginInterfaces.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Signals and runners shared by the reverb tests.
namespace reverb_test {

using Zel::Q2::StereoReverb;

inline std::string valueText(const qxParameterType& type, float x)
{
    char text[64];
    type.getValueText(text, sizeof text, x);
    return text;
}

inline std::vector<float> impulse(int32_t length, float height = 1.0f, int32_t at = 0)
{
    std::vector<float> signal(size_t(length), 0.0f);
    signal[size_t(at)] = height;
    return signal;
}

inline std::vector<float> noise(int32_t length, uint32_t seed, float level = 0.5f)
{
    zel::Random15 random(seed);
    std::vector<float> signal(static_cast<size_t>(length));
    for (float& s : signal)
        s = level * random.nextBipolar();
    return signal;
}

inline float peak(const std::vector<float>& signal, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = from; i < signal.size() && i < to; ++i)
        m = std::fmax(m, std::fabs(signal[i]));
    return m;
}

struct Stereo {
    std::vector<float> left, right;
};

// A stereo reverb prepared for a rate and block size, all parameters at
// their defaults unless set.
struct ReverbRig {
    qxStreamInfo info;
    StereoReverb reverb;

    explicit ReverbRig(float rate = 44100.0f, int32_t block = 512) : reverb(nullptr, prepared(info, rate, block))
    {
        reverb.prepare(&info);
    }

    static qxStreamInfo* prepared(qxStreamInfo& info, float rate, int32_t block)
    {
        info.setSampleRate(rate);
        info.setBlockSize(block);
        return &info;
    }

    // Sets the values, then applies them at once (as a patch load does).
    void set(std::initializer_list<std::pair<int32_t, float>> values)
    {
        for (const auto& [index, value] : values)
            reverb.setParameter(index, value);
        reverb.prepare(&info);
    }

    // Processes the input in place in blocks of `block` frames, each with
    // the given input flags; returns the output.
    Stereo run(Stereo signal, int32_t block, uint32_t inputFlags = 0)
    {
        const int32_t length = int32_t(signal.left.size());
        for (int32_t start = 0; start < length; start += block) {
            const int32_t frames = std::min(block, length - start);
            float* channels[2] = {signal.left.data(), signal.right.data()};
            uint32_t flags = inputFlags;
            reverb.process(channels, channels, frames, &flags, start);
        }
        return signal;
    }
};

} // namespace reverb_test
