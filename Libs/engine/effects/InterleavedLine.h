#pragma once
// Positions in an interleaved stereo delay line (frame k at floats 2k and
// 2k + 1) and the end-of-block tail check the line delays share.

#include "zelPluginInterfaces.h"

#include <cmath>
#include <cstdint>

namespace Zel::Q2 {

// p wrapped into 0..length - 1, for p within one length of that range.
inline int32_t wrapLinePosition(int32_t p, int32_t length)
{
    return p < 0 ? p + length : (p >= length ? p - length : p);
}

// The position of the next frame's slot.
inline int32_t nextFramePosition(int32_t p, int32_t length)
{
    p += 2;
    return p >= length ? p - length : p;
}

// End of a processed block: clears the output-silent flag; with silent
// input, any output sample above 1e-6 in either channel restarts the tail.
inline void keepTailWhileSounding(uint32_t* flags, float** outputs, int32_t offset, int32_t frames,
                                  int32_t& tailCounter, int32_t tailLength)
{
    *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    if (!(*flags & zelPlugin::kProcessInputSilent))
        return;
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i)
            if (std::fabs(outputs[c][offset + i]) > 1e-6f) {
                tailCounter = tailLength;
                return;
            }
}

} // namespace Zel::Q2
