#pragma once
#include "Q2StreamManager.h"
#include "SpliceRead.h"

#include <algorithm>
#include <cstdint>

namespace Zel::Q2 {

// Two splice rings (left, right) of length + 1 samples and their guards with
// one write index that moves down by 1 per stored frame. resize allocates
// (prepare); the rest belongs to the audio thread.
struct SplicePair {
    AudioBuffer left, right;
    int32_t length = 1; // n of spliceRead
    int32_t write = 0;

    void resize(int32_t n)
    {
        length = std::max(n, 2);
        left.resize(length + 1, 2);
        right.resize(length + 1, 2);
        clear();
    }
    void clear()
    {
        std::fill(left.data, left.data + left.size(), 0.0f);
        std::fill(right.data, right.data + right.size(), 0.0f);
        write = 0;
    }
    void push(float l, float r)
    {
        if (--write < 0) {
            write = length;
            refreshSpliceGuards(left.data, length);
            refreshSpliceGuards(right.data, length);
        }
        left.data[write] = l;
        right.data[write] = r;
    }
    // p samples behind the newest frame; 0 <= p < length (holds).
    float readLeft(float p, float width) const { return spliceRead(p, width, write, left.data, length); }
    float readRight(float p, float width) const { return spliceRead(p, width, write, right.data, length); }
    bool holds(float p) const { return p >= 0.0f && p < float(length); }
};

} // namespace Zel::Q2
