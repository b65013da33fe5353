// Reading a clip's audio: region reads with reversal, pitch and gain, the
// clip read that joins the regions, and the crossfades at their borders.

#include <algorithm>
#include <mutex>

#include "Doc/ClipDoc.h"
#include "Doc/ClipResampler.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"

int32_t Region::read(int32_t position, int32_t count, ChannelBuffer* dst, int32_t index)
{
    if (!file)
        return 0;
    FileFrameSource<AudioFile> source(*file);
    return readRegionFrames(&source, {Firstsample, Length, Gain, Pitch, Reverse}, position, count, dst, index);
}

int32_t ClipDoc::read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset)
{
    if (start < 0 || start > Length() || !dstchannels)
        return 0;
    std::lock_guard<std::mutex> lock(_mutex);
    int32_t i = regionIndexAt(start);
    if (i < 0)
        return 0;
    int32_t done = 0;
    while (i < RegionCount() && done < length) {
        ::Region* r = _regions[size_t(i)];
        const int32_t d = start - r->Locator; // offset into the region
        const int32_t n = std::min(r->Locator + r->Length - start, length - done);
        const int32_t o = offset + done;
        const int32_t got = r->read(d + r->Firstsample, n, dstchannels, o);
        if (got < n)
            break;
        dstchannels->copyChannel0(r->fileChannels(), o, got);
        if (i > 0 && _readXFadeIn(i, d, n, dstchannels, o) != 0)
            break;
        if (i + 1 < RegionCount() && _readXFadeOut(i, d, n, dstchannels, o) != 0)
            break;
        start += got;
        done += got;
        ++i;
    }
    return done;
}

int32_t ClipDoc::readEx(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                        const ReadOptions& options)
{
    const int32_t n = read(start, length, dstchannels, offset);
    if ((options.flags & ReadOptions::ApplyVolume) &&
        applyVolume(start, n, dstchannels, offset, Channels, true, true, true) != 0)
        return 0;
    return n;
}

namespace {

// Crossfade lengths come from stored documents unchecked: a room or length
// below 0 is none, so a negative length never reaches the curve.
int32_t roomOf(int64_t frames) { return int32_t(std::clamp<int64_t>(frames, 0, INT32_MAX)); }

} // namespace

int32_t ClipDoc::_xfadeLeftRoom(int32_t i) const
{
    if (i <= 0 || i >= RegionCount())
        return 0;
    const ::Region* before = _regions[size_t(i) - 1];
    const int64_t usedBefore = i >= 2 ? _regions[size_t(i) - 2]->XFade_rightLength : 0;
    return roomOf(std::min<int64_t>(before->Length - usedBefore, _regions[size_t(i)]->Firstsample));
}

int32_t ClipDoc::_xfadeRightRoom(int32_t i) const
{
    if (i <= 0 || i >= RegionCount())
        return 0;
    const ::Region* before = _regions[size_t(i) - 1];
    const ::Region* region = _regions[size_t(i)];
    const int64_t usedAfter = i + 1 < RegionCount() ? region->XFade_leftLength : 0;
    return roomOf(std::min<int64_t>(region->Length - usedAfter,
                                    int64_t(before->fileLength()) - before->Firstsample - before->Length));
}

namespace {

// The crossfade at the border before region i: region i-1's lengths as far
// as the rooms allow, and its shape values.
XFade borderCurve(const ::Region& before, int32_t leftRoom, int32_t rightRoom)
{
    XFade curve;
    curve.leftLength = std::max(std::min(before.XFade_leftLength, leftRoom), 0);
    curve.rightLength = std::max(std::min(before.XFade_rightLength, rightRoom), 0);
    curve.equalPower = before.XFade_EqualPower;
    curve.steep = before.XFade_Steep;
    curve.offCenter = before.XFade_OffCenter;
    return curve;
}

} // namespace

ErrorCode ClipDoc::_readXFadeIn(int32_t i, int32_t d, int32_t n, ChannelBuffer* dstchannels, int32_t o)
{
    if (i <= 0 || i >= RegionCount())
        return 0;
    ::Region* before = _regions[size_t(i) - 1];
    const XFade curve = borderCurve(*before, _xfadeLeftRoom(i), _xfadeRightRoom(i));
    const int32_t right = curve.rightLength;
    if (right <= 0 || d >= right)
        return 0;
    const int32_t m = std::min(n, right - d);
    if (m <= 0)
        return 0;
    // Region i-1's frames after its end, faded out over the start of region i.
    ChannelBuffer tail(right);
    tail.setChannels(std::max(Channels, before->fileChannels()));
    if (before->read(before->Firstsample + before->Length + d, m, &tail, 0) < m)
        return Err::ShortClipRead;
    tail.copyChannel0(before->fileChannels(), 0, m);
    const int32_t p = d + curve.leftLength;
    const int32_t total = curve.leftLength + curve.rightLength;
    curve.apply(XFade::Out, tail, tail, p, total, m, 0, 0);
    curve.apply(XFade::In, *dstchannels, *dstchannels, p, total, m, o, o);
    dstchannels->addFrom(o, tail, m);
    return 0;
}

ErrorCode ClipDoc::_readXFadeOut(int32_t i, int32_t d, int32_t n, ChannelBuffer* dstchannels, int32_t o)
{
    if (i < 0 || i + 1 >= RegionCount())
        return 0;
    ::Region* region = _regions[size_t(i)];
    ::Region* after = _regions[size_t(i) + 1];
    const XFade curve = borderCurve(*region, _xfadeLeftRoom(i + 1), _xfadeRightRoom(i + 1));
    const int32_t left = curve.leftLength;
    if (left <= 0 || region->Length >= d + left + n)
        return 0; // the block ends before the crossfade starts
    const int32_t w0 = region->Length - left; // where the crossfade starts in region i
    const int32_t s = std::max(w0, d);
    const int32_t m = std::min(region->Length, d + n) - s;
    if (m <= 0)
        return 0;
    // Region i+1's frames before its first frame, faded in over the end of
    // region i.
    ChannelBuffer lead(left);
    lead.setChannels(std::max(Channels, after->fileChannels()));
    if (after->read(after->Firstsample + s - region->Length, m, &lead, 0) < m)
        return Err::ShortClipRead;
    lead.copyChannel0(after->fileChannels(), 0, m);
    const int32_t p = s - w0;
    const int32_t total = curve.leftLength + curve.rightLength;
    const int32_t at = o + s - d;
    curve.apply(XFade::In, lead, lead, p, total, m, 0, 0);
    curve.apply(XFade::Out, *dstchannels, *dstchannels, p, total, m, at, at);
    dstchannels->addFrom(at, lead, m);
    return 0;
}
