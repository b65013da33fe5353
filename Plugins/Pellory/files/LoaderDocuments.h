#pragma once
#include "ErrorCode.h"
#include "RefCount.h"

// The segment document as the loader thread sees it: its load state, its
// merged segment (the playable form with its stream segment) and how a new
// one is built.
class LoaderSegment : public ref_base {
public:
    // Load states the loader writes.
    enum LoadState { kFailed = 0, kLoading = 1, kLoaded = 4, kOverBudget = 6, kUnreadable = 7 };

    // The document this stands for: views of one document are one segment
    // to the loader (one load entry, counted per request).
    virtual const void* document() const { return this; }
    virtual int loadState() const = 0;
    virtual void setLoadState(int state) = 0;
    virtual bool hasMergedSegment() const = 0;
    // The merged segment was marked outdated (a shared stream's loop changed).
    virtual bool mergedSegmentOutdated() const = 0;
    // Something besides the segment and its stream still holds the merged
    // segment (a voice plays it): it cannot be replaced yet.
    virtual bool mergedSegmentBusy() const = 0;
    virtual void dropMergedSegment() = 0;
    // The segment has an audio region and no placeholder files.
    virtual bool readyToLoad() const = 0;
    // A new merged segment creates its stream segment with the preload
    // factor and, on success, becomes this segment's. Its code otherwise.
    virtual ErrorCode buildMergedSegment(float preloadFactor) = 0;
};

// A loaded program as the loader thread sees it: its cells' segments.
class LoaderProgram : public ref_base {
public:
    virtual int cellCount() const = 0;
    virtual LoaderSegment* cellSegment(int cell) const = 0;
    virtual bool cellMergingDisabled(int cell) const = 0;
    virtual float preloadFactor() const = 0;
};
