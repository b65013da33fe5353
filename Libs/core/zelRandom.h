#pragma once
#include <cstdint>

namespace zel {

// The classic 15-bit linear congruential generator (values 0..32767).
// One state per object; never shared between threads.
class Random15 {
public:
    static constexpr int kMax = 32767;

    explicit Random15(uint32_t seed = 1) : _state(seed) {}
    void seed(uint32_t s) { _state = s; }
    uint32_t state() const { return _state; }

    int next()
    {
        _state = _state * 214013u + 2531011u;
        return int((_state >> 16) & 0x7fff);
    }

    // Uniform in [0, 1].
    float nextUnit() { return float(next()) / float(kMax); }
    // Uniform in [-1, 1].
    float nextBipolar() { return 2.0f * nextUnit() - 1.0f; }

private:
    uint32_t _state;
};

} // namespace zel
