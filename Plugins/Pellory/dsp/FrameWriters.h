#pragma once
#include "FilterFamilies.h"

// Output writers: each sample of a FrameBlock through the family's filter,
// times the channel's gain ramp (left for even channels, right for odd),
// times the voice level into the main output, and on the Sends route times
// each send level (without the voice level) into every send bus fed. The
// ramps advance by one addition of their step per frame; the voice's frame
// count grows by the frames written. A count of 0 or less changes nothing.
// Block32 equals Count with 32, bit for bit. Audio thread.
namespace Pellory {

template <class Family, Route R, int N>
struct FrameWriter {
    static void count(const FrameBlock<N>& in, const VoiceRenderContext& context, int32_t start, int32_t count);
    static void block32(const FrameBlock<N>& in, const VoiceRenderContext& context, int32_t start);
};

} // namespace Pellory
