#pragma once
#include "FrameWriters.h"
#include "ReadArgs.h"

// Partial blocks: fewer than 32 frames of one kind, read into a FrameBlock
// on the stack and written with the family's Count writer. `render` takes
// the fast reader when every reader of the kind holds at least
// count * (whole part of the increment + 1) frames before its valid end,
// hands over to `renderChecked` when fewer, and renders nothing when none.
// Both return the frames rendered (0 to count); fewer than count means a
// reader reached its valid end. Audio thread; nothing allocates.
namespace Pellory {

template <Kind K, class Family, Route R, int N>
struct PartialRenderer {
    static int32_t render(const FixedPos& increment, const VoiceRenderContext& context, int32_t start, int32_t count,
                          ReadArgs<K>& args);
    static int32_t renderChecked(const FixedPos& increment, const VoiceRenderContext& context, int32_t start,
                                 int32_t count, ReadArgs<K>& args);
};

// Silence: count frames of zeros through the writer (which still runs the
// filter and moves the ramps and the frame count); returns the count, 0 for
// a count of 0 or less. Both forms do the same.
template <class Family, Route R, int N>
struct PartialRenderer<Kind::Silence, Family, R, N> {
    static int32_t render(const FixedPos& increment, const VoiceRenderContext& context, int32_t start, int32_t count);
    static int32_t renderChecked(const FixedPos& increment, const VoiceRenderContext& context, int32_t start,
                                 int32_t count);
};

} // namespace Pellory
