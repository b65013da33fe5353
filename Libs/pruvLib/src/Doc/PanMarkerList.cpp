/*
 * Implements the pan envelope as a volume marker list whose point values are balances from 0 to 2,
 * with 1 giving both channels the same weight. Points added by editing must be type 0, stored
 * points may also be type 6. applyPanFrames walks the segments between consecutive points, with
 * implicit points of value 1 at 0 and at the parent's length; in raw mode it applies each segment
 * once to dst, otherwise once per channel, even channels weighted by the balance less the pan
 * offset and odd ones by 2 minus that. ValueAt samples one frame in raw mode, and _renderPan
 * weights display arrays the same way.
 */
#include "Doc/PanMarkerList.h"

#include <algorithm>
#include <cfloat>

#include "Doc/MarkerListParent.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"

namespace {
// Keeps a display factor in 0..1: a balance of 0.4 gives 0.4 on even channels and 1.6, clamped to
// 1, on odd ones.
inline float limit01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
} // namespace

PanMarkerList::PanMarkerList(MarkerListParent* parent) : VolumeMarkerList(parent) {}

PanMarkerList::~PanMarkerList() = default;

int32_t PanMarkerList::_addMarker(int32_t locator, float value, int32_t type)
{
    if (type != 0)
        return Err::InvalidArgument;
    return VolumeMarkerList::_addMarker(locator, value, type);
}

int32_t PanMarkerList::_addStoredMarker(int32_t locator, float gain, int32_t type)
{
    if (type != 0 && type != 6)
        return Err::InvalidArgument;
    // Stored points go straight into the sorted list, past the type check of _addMarker.
    return insertMarkerRecord(VolumeMarker(locator, gain, type));
}

ErrorCode PanMarkerList::_setPanType(int32_t index, int32_t type)
{
    if (type != 0 && type != 6)
        return Err::InvalidArgument;
    return _setMarkerType(index, type);
}

ErrorCode PanMarkerList::_setPanValue(int32_t index, float value)
{
    if (!(value >= 0.0f && value <= 2.0f))
        return Err::InvalidArgument;
    return _setMarkerGain(index, value);
}

float PanMarkerList::ValueAt(int32_t position) const
{
    // Outside the parent, or with none, the answer is 1.
    if (!_parent || position < 0 || position >= markerParentLength(_parent))
        return 1.0f;
    float sample = 1.0f;
    float* channel = &sample;
    if (applyPanFrames(position, 1, &channel, 0, 1, true, 0.0f) != 0)
        return 0.0f;
    return sample;
}

ErrorCode PanMarkerList::applyPan(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                  int32_t channels, bool raw, float pan) const
{
    if (!dstchannels)
        return Err::InvalidArgument;
    return applyPanFrames(start, length, dstchannels->data(), offset, std::min(channels, dstchannels->channels()),
                          raw, pan);
}

ErrorCode PanMarkerList::applyPanFrames(int32_t start, int32_t length, float* const* dst, int32_t offset,
                                        int32_t channels, bool raw, float pan) const
{
    ReadLock lock(*this);
    // With no points and no pan offset the buffer is left untouched, even without a parent.
    if (_markers.empty() && pan == 0.0f)
        return 0;
    if (!_parent)
        return Err::InvalidArgument;
    if (channels < 1)
        return 0;
    const int32_t parentLength = markerParentLength(_parent);
    if (start > parentLength)
        return 0;
    // Clips the run to the parent: with a parent length of 1000, start 900 and length 200 become
    // 100 frames.
    if (int64_t(start) + length > parentLength)
        length = parentLength - start;

    const VolumeMarker startPoint(0, 1.0f, 0);
    const VolumeMarker endPoint(parentLength, 1.0f, 0);
    const int32_t count = MarkerCount();
    const auto point = [&](int32_t i) -> const VolumeMarker& {
        return i < 0 ? startPoint : (i >= count ? endPoint : _markers[size_t(i)]);
    };

    // i is the last point at or before start, or -1 for the implicit start point: with points at
    // 100 and 200, start 150 and start 100 both give i = 0. The INT32_MAX test keeps start + 1
    // from overflowing.
    int32_t i = lowerBound(start == INT32_MAX ? start : start + 1) - 1;
    int32_t done = 0;
    while (done < length) {
        const VolumeMarker& left = point(i);
        const VolumeMarker& right = point(i + 1);
        const int32_t position = start + done;
        // Frames up to the next point or the end of the run: from 150 with the next point at 200
        // and 100 frames wanted, 50 now and 50 in the next segment.
        const int32_t n = std::min(right.Locator - position, length - done);
        if (raw) {
            const ErrorCode rc = left.apply(right, position, n, dst, offset + done, 1, FLT_MAX);
            if (rc != 0) {
                logError("Libs/pruvLib/src/Doc/PanMarkerList(%d):PanMarkerList::applyPan(): lMarker->apply( "
                         "rMarker, start + p, len, dstchannels, offset + p, 1 ) fails with rc=%d",
                         __LINE__, int(rc));
                return rc;
            }
        } else {
            // Balance less pan, mirrored for odd channels: gain 0.5 with pan 0 gives 0.5 on even
            // channels and 1.5 on odd ones.
            const float e0 = left.Gain - pan;
            const float e1 = right.Gain - pan;
            for (int32_t c = 0; c < channels; ++c) {
                const bool even = (c % 2) == 0;
                const VolumeMarker lvMarker(left.Locator, even ? e0 : 2.0f - e0, left.Type);
                const VolumeMarker rvMarker(right.Locator, even ? e1 : 2.0f - e1, right.Type);
                float* const channel = dst[c];
                const ErrorCode rc = lvMarker.apply(rvMarker, position, n, &channel, offset + done, 1, 1.0f);
                if (rc != 0) {
                    logError("Libs/pruvLib/src/Doc/PanMarkerList(%d):PanMarkerList::applyPan(): lvMarker.apply( "
                             "&rvMarker, start + p, len, dbuf, offset + p, 1, 1.0 ) fails with rc=%d",
                             __LINE__, int(rc));
                    return rc;
                }
            }
        }
        done += n;
        ++i;
    }
    return 0;
}

int32_t PanMarkerList::_renderPan(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                                  int32_t channels, int32_t origin, int32_t offset, int32_t unit, float pan) const
{
    ReadLock lock(*this);
    if (!_parent || !outputs || count <= 0 || stepDen <= 0)
        return 0;
    const int32_t parentLength = markerParentLength(_parent);
    const VolumeMarker startPoint(0, 1.0f, 0);
    const VolumeMarker endPoint(parentLength, 1.0f, 0);
    WindowWalker walker(*this, startPoint, endPoint, stepDen, stepNum, phase, origin, offset, unit);
    const auto factor = [&](int32_t c, float e) {
        // A single channel gets the balance unclamped.
        if (channels == 1)
            return e;
        return (c % 2) == 0 ? limit01(e) : limit01(2.0f - e);
    };
    for (int32_t e = 0; e < count; ++e) {
        const float balance = walker.next() - pan;
        // Once the walker is at its end the last factor covers every remaining entry and the loop
        // stops; count is answered either way.
        const int32_t last = walker.atEnd() ? count - 1 : e;
        for (int32_t c = 0; c < channels; ++c) {
            const float f = factor(c, balance);
            for (int32_t entry = e; entry <= last; ++entry)
                outputs[c][entry] *= f;
        }
        if (walker.atEnd())
            break;
    }
    return count;
}
