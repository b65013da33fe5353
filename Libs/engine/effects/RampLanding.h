#pragma once
#include "BlockRamp.h"

namespace Zel::Q2 {

// Block start of a smoothed value that also lands on its target when the
// step is too small to move the value at all (a float near 110 ignores
// steps below about 4e-6), so a ramp always ends. True while it moves.
// Audio thread.
inline bool startRamp(SmoothedValue& v, float target, float step)
{
    if (v.start(target, step) && v.current + v.delta == v.current)
        v.snap(target);
    return v.delta != 0.0f;
}

} // namespace Zel::Q2
