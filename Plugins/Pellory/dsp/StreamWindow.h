#pragma once
#include "RenderAxes.h"
#include "SegmentReader.h"

#include <cstdint>

class StreamSegment;

namespace Pellory {

// A SegmentReader that keeps its window filled from a stream segment: up to
// 96 frames from absolute frame `bufferStart` on, the read position relative
// to it, and the region being played. The render kernel sees only the
// SegmentReader part. Audio thread; nothing allocates.
struct StreamWindow : SegmentReader {
    static constexpr int32_t kKeepFrames = 32; // fewer ahead re-bases the window
    static constexpr int32_t kWrapFrames = 16; // loop-start frames held behind a wrapping end

    enum Flags : uint8_t {
        kWrap = 1,        // reads across regionEnd continue at loopStart
        kStop = 2,        // an underrun happened
        kRegionMoved = 4, // the region end was just changed; the next underrun is tolerated
    };

    int32_t bufferStart = 0;
    int32_t bufferCount = 0;
    int32_t channels = 2;
    int32_t capacity = kCapacityFrames;
    StreamSegment* stream = nullptr; // the oscillator holds the reference
    FixedPos regionEnd = 0;
    FixedPos loopStart = 0;
    uint8_t flags = 0;

    // The state a voice leaves a reader in before each note.
    void clear();
    // Takes the segment's channel count, at most 8, when it is not null.
    void setStream(StreamSegment* segment);
    // Negative values become 0; clears (setRegion) or sets (setLoopRegion)
    // the wrap; then seeks to begin.
    void setRegion(FixedPos begin, FixedPos end);
    void setLoopRegion(FixedPos begin, FixedPos end, FixedPos loopFrom);
    // Moves the window to hold `position`, recomputes phase and validEnd,
    // and on an underrun zero-fills the rest of the window and sets kStop
    // (unless kRegionMoved was set; that flag clears).
    void seek(FixedPos position);
    void moveWindow(int32_t start);
    // Reads `count` frames from absolute frame `start` into window frame
    // `dest`, wrapping to loopStart (at most 16 frames) when kWrap is set;
    // answers the frames delivered.
    int32_t fill(int32_t dest, int32_t start, int32_t count);

    FixedPos absolute() const { return phase + fixedFromParts(bufferStart, 0); }
    // The whole absolute position, unsigned, at or past regionEnd's whole part.
    bool atRegionEnd() const { return uint32_t(fixedWhole(absolute())) >= uint32_t(fixedWhole(regionEnd)); }
    bool stopped() const { return (flags & kStop) != 0; }

private:
    int32_t readStream(int32_t dest, int32_t start, int32_t count);
};

} // namespace Pellory
