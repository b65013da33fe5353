#pragma once
#include "LoaderDocuments.h"
#include "dorvDoc/SegmentDoc.h"

// A segment document as the loader thread sees it: its load state, its
// merged segment (outdated when marked stale, busy while something besides
// the segment and the caller holds it) and the build of a new one through
// MergedSegmentDoc::createStreamSegment. Every view of one document is the
// same segment to the loader.
class LoaderSegmentDoc final : public LoaderSegment {
public:
    explicit LoaderSegmentDoc(ref_ptr<SegmentDoc> segment) : _segment(std::move(segment)) {}

    const void* document() const override { return _segment.get(); }
    const ref_ptr<SegmentDoc>& segment() const { return _segment; }

    int loadState() const override;
    void setLoadState(int state) override;
    bool hasMergedSegment() const override;
    bool mergedSegmentOutdated() const override;
    bool mergedSegmentBusy() const override;
    void dropMergedSegment() override;
    // An audio region, none of them an ".alg" placeholder.
    bool readyToLoad() const override;
    ErrorCode buildMergedSegment(float preloadFactor) override;

private:
    ref_ptr<SegmentDoc> _segment;
};
