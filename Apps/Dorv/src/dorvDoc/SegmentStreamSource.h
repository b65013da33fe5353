#pragma once
#include <cstdint>

#include "File/RefCount.h"

class AudioFile;
class MergedSegmentStreamHolder;

// Told when a read of a file has completed: bytes is how many bytes the
// reader placed in the receiver's buffer.
class StreamReadCompletion {
public:
    virtual void readCompleted(int64_t bytes) = 0;

protected:
    ~StreamReadCompletion() = default;
};

// A segment document's ranges, in frames of its first region.
struct SegmentRanges {
    double attackStart = 0, attackLength = 0;
    double sustainStart = 0, sustainLength = 0;
    double releaseStart = 0, releaseLength = 0;
    double loopStart = 0, loopLength = 0;
    double loopXFadeLeft = 0, loopXFadeRight = 0;
    int32_t baseKey = 64; // from the segment's tags
    float gain = 1.0f;    // "Gain" of the clip
};

// The stream a merged segment plays through; several merged segments may
// share one. The streaming layer's stream segment implements it.
//
// Threads: add on the loader thread; remove where a merged segment is
// destroyed; setRegions and markOtherMergedSegments on the thread that
// handles the segment document's change.
class MergedSegmentStream : public ref_base {
public:
    virtual void addMergedSegment(MergedSegmentStreamHolder* merged) = 0;
    virtual void removeMergedSegment(MergedSegmentStreamHolder* merged) = 0;
    // The segment's ranges changed (loop, loop crossfade).
    virtual void setRegions(const SegmentRanges& ranges) = 0;
    // Marks every merged segment of this stream but `merged` outdated, after
    // `merged`'s loop changed. `merged` must play through this stream.
    virtual void markOtherMergedSegments(const MergedSegmentStreamHolder* merged) = 0;
};

// The merged segment's side: it keeps one reference on its stream (and
// leaves the stream's list when it goes) and can be marked outdated.
class MergedSegmentStreamHolder {
public:
    virtual void setStream(MergedSegmentStream* stream) = 0;
    virtual void markOutdated() = 0;

protected:
    ~MergedSegmentStreamHolder() = default;
};

// What a stream is built from: the segment document's first region, its
// ranges and whether it plays without rendering.
class SegmentStreamSource {
public:
    virtual bool isPlainSegment() const = 0;
    virtual AudioFile* firstRegionFile() const = 0;
    virtual int32_t firstRegionStart() const = 0;
    virtual int32_t firstRegionFrames() const = 0;
    virtual SegmentRanges ranges() const = 0;

protected:
    ~SegmentStreamSource() = default;
};
