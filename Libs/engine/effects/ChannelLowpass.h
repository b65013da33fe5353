#pragma once
#include "ReverbCurves.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// One-pole low-pass for Channels channels with one shared coefficient pair:
// y = K (x + previous x) + p previous y, K = (1 - p) / 2. The reverbs' high
// cut and the tails' low band.
//
// Threads: setCutoff() on the parameter side; coefficients(), the states and
// reset() on the audio side.
template <int32_t Channels>
class ChannelLowpass {
public:
    struct Coefficients {
        float pole;
        float gain;
    };

    // w = 2 f / rate, limited to 0.0004..0.999.
    void setCutoff(float w)
    {
        const float p = reverbOnePolePole(double(w));
        pole.store(p, std::memory_order_relaxed);
        gain.store((1.0f - p) / 2.0f, std::memory_order_relaxed);
    }

    Coefficients coefficients() const
    {
        return {pole.load(std::memory_order_relaxed), gain.load(std::memory_order_relaxed)};
    }

    // One sample of one channel's state pair.
    static float step(float x, float& previousInput, float& previousOutput, Coefficients c)
    {
        previousOutput = c.gain * (x + previousInput) + c.pole * previousOutput;
        previousInput = x;
        return previousOutput;
    }

    void reset()
    {
        for (int32_t k = 0; k < Channels; ++k)
            previousInput[k] = previousOutput[k] = 0.0f;
    }

    float previousInput[Channels] = {};
    float previousOutput[Channels] = {};

private:
    std::atomic<float> pole{0.0f};
    std::atomic<float> gain{0.5f};
};

using FiveChannelLowpass = ChannelLowpass<5>;

} // namespace Zel::Q2
