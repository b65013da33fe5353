#pragma once
#include <atomic>
#include <cmath>

namespace Zel::Q2 {

// One smoothed value of a modulation effect: the current value the signal
// path uses and its per-sample step for this block. The target lives with
// the module (written by the control thread, read once per block).
// Audio thread only.
struct SmoothedValue {
    float current = 0.0f;
    float delta = 0.0f;

    // Block start: delta = (target - current) * step; a step below 1e-6 in
    // magnitude lands on the target instead. True while the value moves.
    bool start(float target, float step)
    {
        delta = (target - current) * step;
        if (std::fabs(delta) < 1e-6f) {
            current = target;
            delta = 0.0f;
            return false;
        }
        return true;
    }
    void snap(float target)
    {
        current = target;
        delta = 0.0f;
    }
    void advance() { current += delta; }
};

// Delay times in samples keep ramping while they are further from their
// target than 0.1 % plus a tenth of a sample.
inline bool delayStillMoving(float target, float current)
{
    return std::fabs(target - current) > current * 0.001f + 0.1f;
}

// The smoothing-active flag. A parameter change sets it on its thread; the
// audio thread takes it at block start (clearing it) and sets it again while
// any value moves, so a change that arrives during a block is never lost.
class SmoothingFlag {
public:
    void set() { flag.store(true, std::memory_order_release); }
    bool take() { return flag.exchange(false, std::memory_order_acq_rel); }
    bool active() const { return flag.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag{false};
};

} // namespace Zel::Q2
