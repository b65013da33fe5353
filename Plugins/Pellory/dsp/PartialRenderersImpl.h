/*
 * Defines the partial-block bodies and the macros that instantiate them. render checks the
 * readers' room with framesAvailable and framesNeeded, reads through FrameReader's fast or checked
 * path into a FrameBlock on the stack, and hands only the frames read to the family's Count
 * writer. Silence skips the reader and zero-fills the block instead. The macros expand one family
 * into seven instantiations for each of the two routes and each channel count from 1 to 8, which
 * makes 112 per family.
 */
#pragma once
#include "FrameReaders.h"
#include "FrameWritersImpl.h"
#include "PartialRenderers.h"
#include "RenderInstances.h"

#include <cassert>

// Partial-block bodies; included only by the .cpp that instantiates a family.
namespace Pellory {

template <Kind K, class Family, Route R, int N>
int32_t PartialRenderer<K, Family, R, N>::render(const FixedPos& increment, const VoiceRenderContext& context,
                                                 int32_t start, int32_t count, ReadArgs<K>& args)
{
    // The count must fit the FrameBlock on the stack, which is sized by kBlockFrames.
    assert(count <= kBlockFrames);
    const int32_t available = framesAvailable(args);
    // When a reader is already at its valid end or the count is empty, nothing is rendered, not
    // even silence: the writer is not called, so its ramps and frame count stay where they are.
    if (available <= 0 || count <= 0)
        return 0;
    // For example, 20 frames at an increment of 1.5 need 20 * (1 + 1) = 40 frames. With 30
    // available, the checked reader is used, and it stops at the valid end.
    if (available < framesNeeded(count, increment))
        return renderChecked(increment, context, start, count, args);
    FrameBlock<N> block;
    // Only the n frames the reader returns reach the writer and the result.
    const int32_t n = FrameReader<K, N>::fast(block, increment, count, args);
    FrameWriter<Family, R, N>::count(block, context, start, n);
    return n;
}

template <Kind K, class Family, Route R, int N>
int32_t PartialRenderer<K, Family, R, N>::renderChecked(const FixedPos& increment, const VoiceRenderContext& context,
                                                        int32_t start, int32_t count, ReadArgs<K>& args)
{
    assert(count <= kBlockFrames);
    FrameBlock<N> block;
    // There is no room check here: the checked reader stops at the valid end itself, so n may be
    // less than count.
    const int32_t n = FrameReader<K, N>::checked(block, increment, count, args);
    FrameWriter<Family, R, N>::count(block, context, start, n);
    return n;
}

template <class Family, Route R, int N>
int32_t PartialRenderer<Kind::Silence, Family, R, N>::render(const FixedPos&, const VoiceRenderContext& context,
                                                             int32_t start, int32_t count)
{
    assert(count <= kBlockFrames);
    // A negative count becomes 0. The writer still runs with zero frames, and the result is 0.
    if (count < 0)
        count = 0;
    FrameBlock<N> block;
    // Only the first count * N samples are cleared, which matches the count of frames passed to
    // the writer.
    for (int32_t i = 0; i < count * N; ++i)
        block.samples[i] = 0.0f;
    FrameWriter<Family, R, N>::count(block, context, start, count);
    return count;
}

template <class Family, Route R, int N>
int32_t PartialRenderer<Kind::Silence, Family, R, N>::renderChecked(const FixedPos& increment,
                                                                    const VoiceRenderContext& context, int32_t start,
                                                                    int32_t count)
{
    // The increment is not used for silence, so the checked form makes the same call.
    return render(increment, context, start, count);
}

} // namespace Pellory

// Every writer and partial block of one family, route and channel count.
#define PELLORY_INSTANTIATE_ROUTE(F, R, N)                                                                   \
    template struct ::Pellory::FrameWriter<F, R, N>;                                                         \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::Segment, F, R, N>;                           \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::SegmentGain, F, R, N>;                       \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::LoopXFade, F, R, N>;                         \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::XFade, F, R, N>;                             \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::XFade3, F, R, N>;                            \
    template struct ::Pellory::PartialRenderer<::Pellory::Kind::Silence, F, R, N>;

// Pairs one channel count with both routes, Main and Sends.
#define PELLORY_INSTANTIATE_ROUTES(F, N)                                                                     \
    PELLORY_INSTANTIATE_ROUTE(F, ::Pellory::Route::Main, N)                                                  \
    PELLORY_INSTANTIATE_ROUTE(F, ::Pellory::Route::Sends, N)

// Every member of one family: both routes, N = 1 to 8.
#define PELLORY_INSTANTIATE_FAMILY(F)                                                                        \
    PELLORY_INSTANTIATE_ROUTES(F, 1)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 2)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 3)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 4)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 5)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 6)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 7)                                                                         \
    PELLORY_INSTANTIATE_ROUTES(F, 8)
