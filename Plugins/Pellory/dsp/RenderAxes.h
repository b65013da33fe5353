#pragma once
#include <cstdint>

// The axes over which the voice render kernel is generated: playback kind,
// filter family (a policy type, FilterFamilies.h), route, channel count
// (1 to 8) and form.
namespace Pellory {

// Frames between two control updates of a voice, and the most any reader,
// writer or partial block handles in one call.
constexpr int32_t kBlockFrames = 32;
constexpr int32_t kMaxChannels = 8;
constexpr int32_t kMaxSends = 4;

enum class Kind { Segment, SegmentGain, LoopXFade, XFade, XFade3, Silence };

// Main output only, or main output and every send bus the voice feeds.
enum class Route { Main, Sends };

// Up to 32 frames of N interleaved channels (frame i, channel c at i * N + c),
// on the stack of whoever fills it.
template <int N>
struct FrameBlock {
    static_assert(N >= 1 && N <= kMaxChannels);
    float samples[kBlockFrames * N];
};

} // namespace Pellory
