/*
 * Forwards the loader's questions and commands to one segment document. The load state goes
 * through the document's atomic with acquire and release ordering, and the merged segment is read,
 * dropped or replaced through the document's own accessors.
 */
#include "LoaderSegmentDoc.h"

#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/ProgramFileHelpers.h"

int LoaderSegmentDoc::loadState() const { return _segment->loadState.load(std::memory_order_acquire); }

void LoaderSegmentDoc::setLoadState(int state) { _segment->loadState.store(state, std::memory_order_release); }

bool LoaderSegmentDoc::hasMergedSegment() const { return bool(_segment->MergedSegment()); }

bool LoaderSegmentDoc::mergedSegmentOutdated() const
{
    const ref_ptr<MergedSegmentDoc> merged = _segment->MergedSegment();
    return merged && merged->stale.load(std::memory_order_acquire);
}

bool LoaderSegmentDoc::mergedSegmentBusy() const
{
    // The segment's count, this reference and at most one more are not busy.
    const ref_ptr<MergedSegmentDoc> merged = _segment->MergedSegment();
    return merged && merged->refCount() > 3;
}

void LoaderSegmentDoc::dropMergedSegment() { _segment->setMergedSegment(nullptr); }

bool LoaderSegmentDoc::readyToLoad() const
{
    bool audio = false;
    // Any region with a file makes the segment audio; regions without one add nothing.
    for (int32_t i = 0; i < _segment->RegionCount(); ++i)
        audio = audio || _segment->Region(i)->file;
    return audio && countAlgFiles(*_segment) == 0;
}

ErrorCode LoaderSegmentDoc::buildMergedSegment(float preloadFactor)
{
    ref_ptr<MergedSegmentDoc> merged(new MergedSegmentDoc);
    const ErrorCode rc = merged->createStreamSegment(_segment, preloadFactor);
    // On failure the document keeps whatever it had, and the new merged segment is released with
    // this local reference.
    if (rc == Err::Ok)
        _segment->setMergedSegment(merged);
    return rc;
}
