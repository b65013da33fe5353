#pragma once
#include "RenderAxes.h"
#include "SegmentReader.h"

// What a reader of each playback kind reads: references to the oscillator's
// readers (whose phases it advances) and the mixing values. The caller builds
// a record for each call; crossfade positions come back advanced.
namespace Pellory {

struct SegmentReadArgs {
    SegmentReader& reader;
};

struct SegmentGainReadArgs {
    SegmentReader& reader;
    float gain;
};

// t = position runs from 0 towards 1: the rising weight is the incoming
// reader's. equalPower scales the bulge added to both weights.
struct LoopXFadeReadArgs {
    SegmentReader& outgoing;
    SegmentReader& incoming;
    float position;
    float step;
    float equalPower;
};

struct XFadeReadArgs {
    SegmentReader& outgoing;
    SegmentReader& incoming;
    float position;
    float step;
    float equalPower;
    float incomingGain;
};

// A loop crossfade (outgoing, incoming) faded out against a third reader as
// thirdPosition runs from 0 towards 1.
struct XFade3ReadArgs {
    SegmentReader& outgoing;
    SegmentReader& incoming;
    float position;
    float step;
    float equalPower;
    SegmentReader& third;
    float thirdGain;
    float thirdPosition;
    float thirdStep;
};

template <Kind K>
struct ReadArgsOf;
template <>
struct ReadArgsOf<Kind::Segment> {
    using type = SegmentReadArgs;
};
template <>
struct ReadArgsOf<Kind::SegmentGain> {
    using type = SegmentGainReadArgs;
};
template <>
struct ReadArgsOf<Kind::LoopXFade> {
    using type = LoopXFadeReadArgs;
};
template <>
struct ReadArgsOf<Kind::XFade> {
    using type = XFadeReadArgs;
};
template <>
struct ReadArgsOf<Kind::XFade3> {
    using type = XFade3ReadArgs;
};

template <Kind K>
using ReadArgs = typename ReadArgsOf<K>::type;

// Frames a reader holds before its valid end: validEnd minus the whole part
// of the phase, in signed 32-bit arithmetic.
inline int32_t framesAvailable(const SegmentReader& r)
{
    return int32_t(uint32_t(r.validEnd) - uint32_t(fixedWhole(r.phase)));
}

inline int32_t minAvailable(int32_t a, int32_t b)
{
    return b < a ? b : a;
}

// The smallest availability over the readers of a kind.
inline int32_t framesAvailable(const SegmentReadArgs& a)
{
    return framesAvailable(a.reader);
}
inline int32_t framesAvailable(const SegmentGainReadArgs& a)
{
    return framesAvailable(a.reader);
}
inline int32_t framesAvailable(const LoopXFadeReadArgs& a)
{
    return minAvailable(framesAvailable(a.outgoing), framesAvailable(a.incoming));
}
inline int32_t framesAvailable(const XFadeReadArgs& a)
{
    return minAvailable(framesAvailable(a.outgoing), framesAvailable(a.incoming));
}
inline int32_t framesAvailable(const XFade3ReadArgs& a)
{
    return minAvailable(minAvailable(framesAvailable(a.outgoing), framesAvailable(a.incoming)),
                        framesAvailable(a.third));
}

// Upper bound of how far a whole phase index moves in `count` frames: each
// frame adds the increment's whole part and at most one carry. Formed in 64
// bits, so no increment overflows it.
inline int64_t framesNeeded(int32_t count, FixedPos increment)
{
    return int64_t(count) * (int64_t(fixedWhole(increment)) + 1);
}

} // namespace Pellory
