#pragma once
#include <algorithm>
#include <cstdint>

#include "StreamSegment.h"

// What a voice asks its segment for on a refill, by playback mode (the
// cell oscillator's prefetch): 0 attack, 1 and 2 sustain, 7 release, 8
// release through the second reader; other modes ask for nothing. p and q
// are the first and second reader's frames relative to the segment's
// start. Each request fetch(start, count) is cut to the look-ahead; the
// first that reports false ends the refill with false. 16 frames more on
// every request cover the readers' interpolation and crossfade reach.
struct PrefetchVoice {
    int32_t p = 0;
    int32_t q = 0;
    bool loops = false;
};

template <class Fetch>
bool prefetchFrames(const StreamRegions& r, int32_t lookAhead, int mode, PrefetchVoice v, Fetch&& fetch)
{
    constexpr int32_t kReach = 16;
    int32_t a = lookAhead;
    int32_t p = v.p;
    const int32_t attackEnd = wholeFrames(r.attackEnd);
    const int32_t sustainStart = wholeFrames(r.sustainStart), sustainEnd = wholeFrames(r.sustainEnd);
    const int32_t releaseStart = wholeFrames(r.releaseStart), releaseEnd = wholeFrames(r.releaseEnd);
    const int32_t loopStart = wholeFrames(r.loopStart), loopEnd = wholeFrames(r.loopEnd);
    const int32_t xfade = r.loopXFadeLength;
    auto request = [&](int32_t start, int32_t count) { return fetch(start, std::min(count, a)); };
    // Release head first, so that a key release can always start from memory.
    auto releaseHead = [&] {
        return releaseEnd <= releaseStart || request(releaseStart, releaseEnd - releaseStart + kReach);
    };
    switch (mode) {
    case 0:
        if (!releaseHead() || !request(p, attackEnd - p + kReach))
            return false;
        if (p + a <= attackEnd)
            return true;
        a -= attackEnd - p;
        p = sustainStart;
        [[fallthrough]];
    case 1:
    case 2:
        if (!releaseHead())
            return false;
        if (v.loops && loopEnd > loopStart) {
            if (!request(p, loopEnd + xfade - p + kReach))
                return false;
            if (p + a <= loopEnd - xfade)
                return true;
            const int32_t back = p - (loopEnd - loopStart);
            return request(back, loopEnd + xfade - back + kReach);
        }
        if (!request(p, sustainEnd - p + kReach))
            return false;
        if (p + a <= sustainEnd)
            return true;
        a -= sustainEnd - p;
        return request(releaseStart, releaseEnd - releaseStart + kReach);
    case 7:
        return request(p, releaseEnd - p + kReach);
    case 8:
        return request(v.q, releaseEnd - v.q + kReach);
    default:
        return true;
    }
}
