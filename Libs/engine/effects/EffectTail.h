#pragma once
#include "zelPluginInterfaces.h"

#include <cmath>
#include <cstdint>

namespace Zel::Q2 {

// The tail rule of the modulation effects, on the process flags (bit 0 in:
// the input is silent; bit 1 out: the output is silent). Sounding input
// reloads the counter; silent input counts it down by the block; once it is
// spent the block is skipped (answer false, bit 1 set) unless keepGoing (a
// module still smoothing) asks to process anyway. Audio thread.
inline bool tailAllowsBlock(uint32_t* flags, int32_t frames, int32_t& counter, int32_t length, bool keepGoing)
{
    if (!flags)
        return true;
    if (*flags & zelPlugin::kProcessInputSilent) {
        if (counter > 0)
            counter -= frames;
        else if (!keepGoing) {
            *flags |= zelPlugin::kProcessOutputSilent;
            return false;
        }
    } else {
        counter = length;
    }
    *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return true;
}

// Output rescan after a block processed with silent input: a sample above
// 1e-6 in either channel reloads the tail.
inline void rescanTail(const float* left, const float* right, int32_t frames, int32_t& counter, int32_t length)
{
    for (int32_t i = 0; i < frames; ++i)
        if (std::fabs(left[i]) > 1e-6f || std::fabs(right[i]) > 1e-6f) {
            counter = length;
            return;
        }
}

} // namespace Zel::Q2
