#pragma once
#include "FrameReaders.h"
#include "FrameReadersStereo.h"
#include "PartialRenderers.h"

#include <algorithm>
#include <iterator>

// Block drivers: render one playback state of one voice for `count` output
// frames from `start`, on the voice's 32-frame control grid. A lead-in up to
// the next multiple of 32 of the voice's frame count, whole 32-frame blocks,
// and a tail, with the family's control step after the lead-in and after
// every whole block (never after a tail or a block that stopped short).
// The result is the frames rendered; fewer than count means a reader reached
// its valid end. `increment` is read afresh for every block, so a control
// step that changes it applies from the next frame.
//
// Templates over the voice type (which derives from VoiceOutputState and
// provides the family's control update) and over the oscillator's readers
// and increment; they call only the instantiated readers, writers and
// partial blocks. Audio thread; nothing allocates.
namespace Pellory {

namespace detail {

// The availability a whole block needs: (whole part + 1) * 32, in 64 bits.
inline int64_t blockNeed(const FixedPos& increment)
{
    return (int64_t(fixedWhole(increment)) + 1) * kBlockFrames;
}

// Above this need a Silence block takes the Count writer; both forms give
// the same result.
constexpr int64_t kSilenceBlockLimit = 65536;

// The lead-in up to the voice's next grid point, rendered by
// render(at, frames), then the control step. False when it came back
// short of the grid point (the request or the data ended): the driver stops
// there without a control step.
template <class Family, class Voice, class Render>
bool leadIn(Voice& voice, int32_t& cursor, int32_t& remaining, Render&& render)
{
    const int32_t placed = voice._frameCount & (kBlockFrames - 1);
    if (placed == 0)
        return true;
    const int32_t lead = kBlockFrames - placed;
    const int32_t n = render(cursor, std::min(remaining, lead));
    cursor += n;
    remaining -= n;
    if (n < lead)
        return false;
    Family::controlStep(voice);
    return true;
}

// One whole block at `at` with `available` frames before the valid end:
// the fast read and the Block32 writer when the data certainly suffice,
// else the checked read (and Block32 when it got all 32 frames, the Count
// writer with fewer). The unfiltered stereo main output of one segment
// reads and writes in one pass. Returns the frames written.
template <Kind K, class Family, Route R, int N>
int32_t wholeBlock(const FixedPos& increment, const VoiceRenderContext& context, int32_t at, ReadArgs<K>& readers,
                   int32_t available)
{
    const bool fast = available >= blockNeed(increment);
    if constexpr (K == Kind::Segment && kStereoMainFours<Family, R, N>) {
        const SegmentReader& r = readers.reader;
        if (fast || framesBeforeEnd(r.phase, r.validEnd, increment, kBlockFrames) == kBlockFrames) {
            readWriteSegmentStereoMain(increment, readers, context, at);
            return kBlockFrames;
        }
    }
    FrameBlock<N> block;
    if (fast) {
        FrameReader<K, N>::fast(block, increment, kBlockFrames, readers);
        FrameWriter<Family, R, N>::block32(block, context, at);
        return kBlockFrames;
    }
    // The need is an upper bound: a checked read often gets all 32.
    const int32_t n = FrameReader<K, N>::checked(block, increment, kBlockFrames, readers);
    if (n == kBlockFrames)
        FrameWriter<Family, R, N>::block32(block, context, at);
    else
        FrameWriter<Family, R, N>::count(block, context, at, n);
    return n;
}

} // namespace detail

template <Kind K, class Family, Route R, int N, class Voice>
int32_t renderBlocks(const FixedPos& increment, const VoiceRenderContext& context, int32_t start, int32_t count,
                     ReadArgs<K>& readers)
{
    using Partial = PartialRenderer<K, Family, R, N>;
    Voice& voice = static_cast<Voice&>(*context.voice);
    int32_t cursor = start;
    int32_t remaining = count;
    if (!detail::leadIn<Family>(voice, cursor, remaining, [&](int32_t at, int32_t frames) {
            return Partial::render(increment, context, at, frames, readers);
        }))
        return cursor - start;
    while (remaining >= kBlockFrames) {
        const int32_t available = framesAvailable(readers);
        if (available <= 0)
            return cursor - start;
        const int32_t n = detail::wholeBlock<K, Family, R, N>(increment, context, cursor, readers, available);
        if (n < kBlockFrames)
            return cursor + n - start;
        Family::controlStep(voice);
        cursor += kBlockFrames;
        remaining -= kBlockFrames;
    }
    if (remaining > 0)
        cursor += Partial::render(increment, context, cursor, remaining, readers);
    return cursor - start;
}

// The Silence kind: zeros through the family's writers for the whole
// request, which always completes; the filter rings out, the ramps, the
// frame count and the control steps go on.
template <class Family, Route R, int N, class Voice>
int32_t renderSilenceBlocks(const FixedPos& increment, const VoiceRenderContext& context, int32_t start,
                            int32_t count)
{
    using Partial = PartialRenderer<Kind::Silence, Family, R, N>;
    using Writer = FrameWriter<Family, R, N>;
    Voice& voice = static_cast<Voice&>(*context.voice);
    int32_t cursor = start;
    int32_t remaining = count;
    if (!detail::leadIn<Family>(voice, cursor, remaining, [&](int32_t at, int32_t frames) {
            return Partial::render(increment, context, at, frames);
        }))
        return cursor - start;
    while (remaining >= kBlockFrames) {
        FrameBlock<N> block;
        std::fill(std::begin(block.samples), std::end(block.samples), 0.0f);
        if (detail::blockNeed(increment) > detail::kSilenceBlockLimit)
            Writer::count(block, context, cursor, kBlockFrames);
        else
            Writer::block32(block, context, cursor);
        Family::controlStep(voice);
        cursor += kBlockFrames;
        remaining -= kBlockFrames;
    }
    if (remaining > 0)
        cursor += Partial::render(increment, context, cursor, remaining);
    return cursor - start;
}

} // namespace Pellory
