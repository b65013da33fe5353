#pragma once
// A rhythm effect on its own stream information at a tempo, run over a
// signal in blocks whose song position follows the samples, and an owner
// module that answers 'grve' with a groove table.

#include "qxDSP.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace rhythmtest {

template <class E>
struct TempoRig {
    explicit TempoRig(float rate = 44100.0f, int32_t block = 512, double bpm = 120.0, qxDSP* owner = nullptr)
    {
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setTempo(bpm);
        fx = std::make_unique<E>(owner, &info);
        fx->prepare(&info);
    }
    // Processes left and right in place in blocks of `block` frames, the
    // first starting at song position `start` (quarters); answers the
    // position after the last block.
    double run(std::vector<float>& left, std::vector<float>& right, double start, int32_t block,
               uint32_t flags = 0, uint32_t* flagsOut = nullptr)
    {
        const int32_t frames = int32_t(left.size());
        for (int32_t at = 0; at < frames; at += block) {
            const int32_t n = std::min(block, frames - at);
            info.setPosition(start + double(at) * info.getQuartersPerSample());
            float* channels[2] = {left.data() + at, right.data() + at};
            uint32_t f = flags;
            fx->process(channels, channels, n, &f, 0);
            if (flagsOut)
                *flagsOut = f;
        }
        return start + double(frames) * info.getQuartersPerSample();
    }
    qxStreamInfo info;
    std::unique_ptr<E> fx;
};

// An owner module that answers 'grve' with its table.
class GrooveOwner : public qxDSP {
public:
    GrooveOwner() : qxDSP(nullptr, nullptr) {}
    void* getProperty(uint32_t id, int32_t* size) override
    {
        if (id != zel::fourCC("grve")) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(sizeof table);
        return table;
    }
    float table[16] = {};
};

// Frequency from the rising zero crossings in x[from, to), interpolated.
inline double zeroCrossingFrequency(const std::vector<float>& x, int32_t from, int32_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int32_t count = 0;
    for (int32_t n = from; n + 1 < to; ++n) {
        const float a = x[size_t(n)], b = x[size_t(n) + 1];
        if (a < 0.0f && b >= 0.0f) {
            const double t = double(n) + double(a / (a - b));
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    }
    return count > 0 ? double(count) * rate / (last - first) : 0.0;
}

// Sines of one amplitude summed, at 44.1 kHz.
inline std::vector<float> tones(std::initializer_list<double> hz, int32_t frames, double amplitude)
{
    std::vector<float> x(static_cast<size_t>(frames), 0.0f);
    for (double f : hz)
        for (int32_t i = 0; i < frames; ++i)
            x[size_t(i)] += float(amplitude * std::sin(2.0 * 3.14159265358979323846 * f * double(i) / 44100.0));
    return x;
}

} // namespace rhythmtest
