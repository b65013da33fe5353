#pragma once
// The tap engine of the multi-tap delays: one tap reading a backwards-written
// line with a gain per output channel, cross-fading from its old delay and
// gains to new ones, and the delay display type of their time rows.

#include "qxParameterType.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Master or tap delay in seconds or sixteenths. The maximum is the scale:
// the master's 4 s or 16 sixteenths, a tap's the master delay. Squared: the
// shown time grows with the square of the normalised value (free only).
class qxParameterTypeDelay : public qxParameterTypeFloat {
public:
    qxParameterTypeDelay() : qxParameterTypeFloat("%.2f", "s", 0.0f, 4.0f) {}

    // Synced "%.2f" sixteenths; free "%.2f" seconds from 0.9995 s, else
    // "%.0f" milliseconds.
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
    // A number above the maximum is read as milliseconds.
    float getValueFromText(const char* text, float current) const override;

    bool sync = false;
    bool squared = false;

private:
    float freeSeconds(float x) const { return x * (squared ? max * x : max); }
};

// Index of a delay d samples back from write index w in a line of length n
// (0 <= w < n, 0 <= d < n).
inline int32_t tapIndex(int32_t w, int32_t d, int32_t n)
{
    const int32_t i = w + d;
    return i >= n ? i - n : i;
}

// One tap with a gain per channel. The parameter threads set the target
// gains and then a pending delay; the audio thread takes both when it starts
// a fade. A pending delay that arrives during a fade waits for the next one.
template <int kChannels>
struct TapVoice {
    std::atomic<float> target[kChannels] = {};
    std::atomic<int32_t> pending{-1};

    int32_t delay = 0, fadeDelay = 0;
    float gain[kChannels] = {}, fadeGain[kChannels] = {};
    float position = 0.0f, step = 0.0f;

    bool fading() const { return position != 0.0f; }

    // Parameter thread: new gains and delay, always a fade.
    void set(const float* gains, int32_t newDelay)
    {
        for (int c = 0; c < kChannels; ++c)
            target[c].store(gains[c], std::memory_order_relaxed);
        pending.store(newDelay, std::memory_order_release);
    }

    // Audio thread: jump to the targets, no fade.
    void reset(float fadeStep)
    {
        const int32_t p = pending.exchange(-1, std::memory_order_acquire);
        if (p >= 0)
            delay = fadeDelay = p;
        for (int c = 0; c < kChannels; ++c)
            gain[c] = fadeGain[c] = target[c].load(std::memory_order_relaxed);
        position = 0.0f;
        step = fadeStep;
    }

    // Adds the tap over frames into out[c] from write index start.
    void render(const float* line, int32_t start, int32_t length, float* const* out, int32_t frames)
    {
        if (position == 0.0f) {
            const int32_t p = pending.exchange(-1, std::memory_order_acquire);
            if (p < 0) {
                renderSteady(line, start, length, out, frames);
                return;
            }
            fadeDelay = p;
            for (int c = 0; c < kChannels; ++c)
                fadeGain[c] = target[c].load(std::memory_order_relaxed);
            position = step;
        }
        float w = step;
        if (position + w * float(frames) > 1.0f)
            w = (1.0f - position) / float(frames);
        float g[kChannels], inc[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            g[c] = gain[c] + position * (fadeGain[c] - gain[c]);
            inc[c] = (fadeGain[c] - gain[c]) * w;
        }
        int32_t oldAt = tapIndex(start, delay, length);
        int32_t newAt = tapIndex(start, fadeDelay, length);
        float pos = position;
        for (int32_t k = 0; k < frames; ++k) {
            const float a = line[oldAt];
            const float s = a + (line[newAt] - a) * pos;
            pos += w;
            for (int c = 0; c < kChannels; ++c) {
                out[c][k] += g[c] * s;
                g[c] += inc[c];
            }
            oldAt = oldAt == 0 ? length - 1 : oldAt - 1;
            newAt = newAt == 0 ? length - 1 : newAt - 1;
        }
        position = pos;
        if (position > 0.99f) {
            delay = fadeDelay;
            for (int c = 0; c < kChannels; ++c)
                gain[c] = fadeGain[c];
            position = 0.0f;
        }
    }

private:
    void renderSteady(const float* line, int32_t start, int32_t length, float* const* out, int32_t frames)
    {
        const int32_t first = tapIndex(start, delay, length);
        if constexpr (kChannels == 2) {
            if (gain[0] == 0.0f && gain[1] == 0.0f)
                return;
            int32_t at = first;
            for (int32_t k = 0; k < frames; ++k) {
                const float s = line[at];
                out[0][k] += gain[0] * s;
                out[1][k] += gain[1] * s;
                at = at == 0 ? length - 1 : at - 1;
            }
        } else {
            // One pass per sounding channel; silent channels cost nothing.
            for (int c = 0; c < kChannels; ++c) {
                const float g = gain[c];
                if (g == 0.0f)
                    continue;
                int32_t at = first;
                for (int32_t k = 0; k < frames; ++k) {
                    out[c][k] += g * line[at];
                    at = at == 0 ? length - 1 : at - 1;
                }
            }
        }
    }
};

} // namespace Zel::Q2
