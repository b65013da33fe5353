#pragma once
#include <cstdint>

namespace Zel::Q2 {

// A variable-speed read head on a backwards delay line: integer position
// and fraction. Every control tick it gets a rate that reaches the target
// delay linearly within the tick; the rate is never above 0, so the head
// never runs backwards and the delay grows by at most one sample per
// sample. Audio thread.
struct ReadHead {
    int32_t position = 100;
    float fraction = 0.0f;
    float rate = -1.0f;

    // Delay behind the write index; a difference below zero (or at or below
    // zero with atOrBelowZero) wraps by wrapLength.
    float delay(int32_t write, int32_t wrapLength, bool atOrBelowZero) const
    {
        int32_t d = position - write;
        if (d < 0 || (atOrBelowZero && d == 0))
            d += wrapLength;
        return float(d) + fraction;
    }
    void retarget(float target, float current, int32_t tickFrames)
    {
        const float r = (target - current) / float(tickFrames) - 1.0f;
        rate = r < 0.0f ? r : 0.0f;
    }
    // One sample's move; below index 0 the head jumps to lastIndex.
    void move(int32_t lastIndex)
    {
        fraction += rate;
        while (fraction < 0.0f) {
            if (--position < 0)
                position = lastIndex;
            fraction += 1.0f;
        }
    }
    void reset(int32_t at)
    {
        position = at;
        fraction = 0.0f;
        rate = -1.0f;
    }
};

} // namespace Zel::Q2
