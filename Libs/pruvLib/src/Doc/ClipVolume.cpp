/*
 * Scales a clip's frames by its volume markers, extra volume markers, fade-in, fade-out, pan and
 * gain, and renders the same stages as envelope curves. The ClipDoc members at the end copy the
 * clip's fade, gain, pan and length fields into a ClipLevels through levelsOf, and pass it to free
 * functions together with the clip as the MarkerListParent holding the marker lists. Each fade is
 * applied as a pair of VolumeMarkers over the part of the block inside it, with silence cleared
 * outside it. For rendering, the fades become temporary marker lists under a
 * SimpleMarkerListParent. clipFadeInAt and clipFadeOutAt run the block code on a one-frame buffer.
 */
#include "Doc/ClipVolume.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "Doc/ClipDoc.h"
#include "Doc/VolumeMarker.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"

SimpleMarkerListParent::SimpleMarkerListParent(int32_t length) : MarkerListParent(true), _length(length) {}

SimpleMarkerListParent::~SimpleMarkerListParent() = default;

// Holds the values renderFadeList passes: 0 and 1 for a fade-in, 1 and 0 for a fade-out.
FadeTmpVolumeMarkerList::FadeTmpVolumeMarkerList(MarkerListParent* parent, float startValue, float endValue)
    : TmpVolumeMarkerList(parent), _startValue(startValue), _endValue(endValue)
{
}

FadeTmpVolumeMarkerList::~FadeTmpVolumeMarkerList() = default;

namespace {

// Where the fade-in ends and where the fade-out ends (the clip is silent
// after it), in 64 bits.
int64_t fadeInEnd(const ClipFade& fade) { return int64_t(fade.position) + fade.length; }
// The fade-out's position counts frames of silence from the clip's end. Example: clipLength 1000,
// position 100, length 200 gives silence from 900 and a fade from 700.
int64_t fadeOutEnd(const ClipFade& fade, int32_t clipLength) { return int64_t(clipLength) - fade.position; }

// A point position; values past the 32-bit range lie outside every clip
// anyway.
int32_t locatorOf(int64_t position) { return int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX)); }

} // namespace

ErrorCode applyClipFadeIn(const ClipFade& fade, int32_t start, int32_t length, ChannelBuffer* dstchannels,
                          int32_t offset, int32_t channels)
{
    // Stored fade values are read unchecked: positions in 64 bits.
    const int64_t p = fade.position;
    const int64_t end = fadeInEnd(fade);
    // Blocks wholly at or past the fade-in's end are left untouched, since the fade-in only lowers
    // frames before its end.
    if (start >= end || length <= 0)
        return 0;
    if (start < p) {
        // Silence before the fade-in starts.
        const int32_t n = int32_t(std::min<int64_t>(length, p - start));
        // Example: position 10, length 20 and a block at 0 of 50 frames clears frames 0 .. 9,
        // ramps frames 10 .. 29 and leaves 30 .. 49 alone.
        dstchannels->clear(offset, n);
        length -= n;
        if (length <= 0)
            return 0;
        start += n;
        offset += n;
        if (start >= end)
            return 0;
    }
    // A 0-gain marker at the fade's start carries its type and stretches; a 1-gain marker sits at
    // its end, and m stops the ramp there.
    const VolumeMarker left(fade.position, 0.0f, fade.type, fade.stretchHor, fade.stretchVer);
    const VolumeMarker right(locatorOf(end), 1.0f, 0);
    const int32_t m = int32_t(std::min<int64_t>(length, end - start));
    return left.apply(right, start, m, dstchannels, offset, channels, FLT_MAX);
}

ErrorCode applyClipFadeOut(const ClipFade& fade, int32_t clipLength, int32_t start, int32_t length,
                           ChannelBuffer* dstchannels, int32_t offset, int32_t channels)
{
    const int64_t silentFrom = fadeOutEnd(fade, clipLength); // the clip is silent after this
    const int64_t fadeFrom = silentFrom - fade.length;
    const int64_t blockEnd = int64_t(start) + length;
    // Nothing to do when the block is empty or ends at or before the fade starts.
    if (fadeFrom >= blockEnd || length <= 0)
        return 0;
    int32_t m = length;
    // Frames at or past silentFrom are cleared, and m keeps the frames before them. Example with
    // silence from 900: a block at 850 of 100 frames clears its last 50 frames and fades frames
    // 850 .. 899.
    if (silentFrom < blockEnd) {
        if (start >= silentFrom) {
            dstchannels->clear(offset, length);
            return 0;
        }
        const int32_t t = int32_t(std::min<int64_t>(length, blockEnd - silentFrom));
        dstchannels->clear(offset + length - t, t);
        m = length - t;
    }
    const VolumeMarker left(locatorOf(fadeFrom), 1.0f, fade.type, fade.stretchHor, fade.stretchVer);
    const VolumeMarker right(locatorOf(silentFrom), 0.0f, 0);
    // Frames of the block inside the fade-out.
    const int32_t a = int32_t(std::min<int64_t>(m, int64_t(start) + m - fadeFrom));
    if (a <= 0)
        return 0;
    return left.apply(right, start + m - a, a, dstchannels, offset + m - a, channels, FLT_MAX);
}

namespace {

// A one-frame, one-channel block holding value.
struct OneFrame {
    explicit OneFrame(float value) : buffer(1)
    {
        buffer.setChannels(1);
        buffer.channel(0)[0] = value;
    }
    float value() const { return buffer.channel(0)[0]; }
    ChannelBuffer buffer;
};

void renderFadeList(int32_t clipLength, float startValue, float endValue,
                    void (*addPoints)(VolumeMarkerList& list, const ClipFade& fade, int32_t clipLength),
                    const ClipFade& fade, int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count,
                    float** outputs, int32_t channels, int32_t origin, int32_t offset, int32_t unit)
{
    // The list goes before its parent.
    ref_ptr<SimpleMarkerListParent> parent(new SimpleMarkerListParent(clipLength));
    ref_ptr<FadeTmpVolumeMarkerList> list(new FadeTmpVolumeMarkerList(parent.get(), startValue, endValue));
    // addPoints draws one fade as markers before the list renders its envelope into outputs.
    addPoints(*list, fade, clipLength);
    list->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
}

// Adds a point with its stretches; points the list refuses (a second point
// at the same place) are left out.
void addPoint(VolumeMarkerList& list, int32_t locator, float gain, int32_t type, float stretchHor = 0.0f,
              float stretchVer = 0.0f)
{
    const int32_t index = list._addMarker(locator, gain, type);
    if (index < 0)
        return;
    if (stretchHor != 0.0f)
        list._setMarkerStretchHor(index, stretchHor);
    if (stretchVer != 0.0f)
        list._setMarkerStretchVer(index, stretchVer);
}

// Example: position 10, length 20, clipLength 100 adds 0 at frame 0, 0 at 10 with the fade's type
// and stretches, 1 at 30 and 1 at 31; with position 0 the point at frame 0 is left out.
void addFadeInPoints(VolumeMarkerList& list, const ClipFade& fade, int32_t clipLength)
{
    const int64_t end = fadeInEnd(fade);
    if (fade.position > 0)
        addPoint(list, 0, 0.0f, fade.type);
    addPoint(list, fade.position, 0.0f, fade.type, fade.stretchHor, fade.stretchVer);
    addPoint(list, locatorOf(end), 1.0f, 0);
    if (end < clipLength)
        addPoint(list, locatorOf(end + 1), 1.0f, 0);
}

// Example: clipLength 1000, position 100, length 200 adds 1 at 700 with the fade's type and
// stretches, 0 at 900 and 1 at 699. A zero length leaves out the start point, and a zero position
// leaves out the silent point.
void addFadeOutPoints(VolumeMarkerList& list, const ClipFade& fade, int32_t clipLength)
{
    const int64_t silentFrom = fadeOutEnd(fade, clipLength);
    const int64_t fadeFrom = silentFrom - fade.length;
    if (fade.length > 0)
        addPoint(list, locatorOf(fadeFrom), 1.0f, fade.type, fade.stretchHor, fade.stretchVer);
    if (fade.position > 0)
        addPoint(list, locatorOf(silentFrom), 0.0f, 0);
    if (int64_t(fade.position) + fade.length < clipLength)
        addPoint(list, locatorOf(fadeFrom - 1), 1.0f, 0);
}

} // namespace

void renderClipFades(const ClipFade& fadein, const ClipFade& fadeout, int32_t clipLength, int32_t stepDen,
                     int32_t stepNum, int32_t phase, int32_t count, float** outputs, int32_t channels,
                     int32_t origin, int32_t offset, int32_t unit)
{
    // Each fade is rendered only when its position plus length is above 0.
    if (fadeInEnd(fadein) > 0)
        renderFadeList(clipLength, 0.0f, 1.0f, &addFadeInPoints, fadein, stepDen, stepNum, phase, count, outputs,
                       channels, origin, offset, unit);
    if (int64_t(fadeout.position) + fadeout.length > 0)
        renderFadeList(clipLength, 1.0f, 0.0f, &addFadeOutPoints, fadeout, stepDen, stepNum, phase, count,
                       outputs, channels, origin, offset, unit);
}

// Runs the fade-in over one frame at position, so the answer is value times the curve there: 0
// before the fade starts, value at or after its end.
float clipFadeInAt(const ClipFade& fade, int32_t position, float value)
{
    OneFrame frame(value);
    applyClipFadeIn(fade, position, 1, &frame.buffer, 0, 1);
    return frame.value();
}

// The same for the fade-out: 0 at or past the silent point, value before the fade starts.
float clipFadeOutAt(const ClipFade& fade, int32_t clipLength, int32_t position, float value)
{
    OneFrame frame(value);
    applyClipFadeOut(fade, clipLength, position, 1, &frame.buffer, 0, 1);
    return frame.value();
}

namespace {

// Logs the failing call's text, the source line and the code under a fixed ClipDoc::applyVolume()
// prefix.
#define LOG_CLIP_VOLUME(expression, rc)                                                                          \
    logError("Libs/pruvLib/src/Doc/ClipDoc(%d):ClipDoc::applyVolume(): %s fails with rc=%d", __LINE__, expression, \
             int(rc))

} // namespace

ErrorCode applyClipVolume(const MarkerListParent& lists, const ClipLevels& levels, int32_t start, int32_t length,
                          ChannelBuffer* dstchannels, int32_t offset, int32_t channels, bool volume, bool fadein,
                          bool fadeout)
{
    // The stages run in a fixed order: volume lists, fade-in, fade-out, pan (for more than one
    // channel only), then gain over the whole block. The first stage that answers non-zero is
    // logged and its code returned, and the later stages are not applied.
    ErrorCode rc = 0;
    if (volume) {
        if ((rc = lists.VolMarkers()->applyVolume(start, length, dstchannels, offset, channels)) != 0) {
            LOG_CLIP_VOLUME("vl1->applyVolume( start, length, dstchannels, offset, channels )", rc);
            return rc;
        }
        const ref_ptr<VolumeMarkerList> extra = lists.ExtraVolumeMarkers();
        if (extra && (rc = extra->applyVolume(start, length, dstchannels, offset, channels)) != 0) {
            LOG_CLIP_VOLUME("vl2->applyVolume( start, length, dstchannels, offset, channels )", rc);
            return rc;
        }
    }
    if (fadein && (rc = applyClipFadeIn(levels.fadein, start, length, dstchannels, offset, channels)) != 0) {
        LOG_CLIP_VOLUME("_applyFadeIn( start, length, dstchannels, offset, channels )", rc);
        return rc;
    }
    if (fadeout &&
        (rc = applyClipFadeOut(levels.fadeout, levels.length, start, length, dstchannels, offset, channels)) != 0) {
        LOG_CLIP_VOLUME("_applyFadeOut( start, length, dstchannels, offset, channels )", rc);
        return rc;
    }
    if (channels > 1 &&
        (rc = lists.PanMarkers()->applyPan(start, length, dstchannels, offset, channels, false, levels.pan)) != 0) {
        LOG_CLIP_VOLUME("PanMarkers()->applyPan( start, length, dstchannels, offset, channels, false, Pan() )", rc);
        return rc;
    }
    if (levels.gain != 1.0f)
        dstchannels->scale(offset, length, levels.gain);
    return 0;
}

ErrorCode renderClipEnvelopes(const MarkerListParent& lists, const ClipLevels& levels, int32_t stepDen,
                              int32_t stepNum, int32_t phase, int32_t count, float** outputs, int32_t channels,
                              int32_t origin, int32_t offset, int32_t unit)
{
    // Empty lists are not rendered. Pan is rendered when it has markers or a non-zero pan value,
    // and only for more than one channel.
    if (lists.VolMarkers()->MarkerCount() > 0)
        lists.VolMarkers()->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
    const ref_ptr<VolumeMarkerList> extra = lists.ExtraVolumeMarkers();
    if (extra && extra->MarkerCount() > 0)
        extra->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
    if ((lists.PanMarkers()->MarkerCount() > 0 || levels.pan != 0.0f) && channels > 1)
        lists.PanMarkers()->_renderPan(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit,
                                       levels.pan);
    renderClipFades(levels.fadein, levels.fadeout, levels.length, stepDen, stepNum, phase, count, outputs, channels,
                    origin, offset, unit);
    // Gain multiplies the first count entries of each output row directly; the answer is always 0.
    if (levels.gain != 1.0f)
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t e = 0; e < count; ++e)
                outputs[c][e] *= levels.gain;
    return 0;
}

// Bounds the clip's volume over start .. start + length - 1 from the envelope maximum: first the
// gain, then each fade at the frame where it is largest.
float clipVolumeAt(const ClipLevels& levels, float envelopeMax, int32_t start, int32_t length)
{
    float g = envelopeMax * levels.gain;
    // The fade-in rises: its largest factor in the range is at the last frame.
    if (int64_t(start) + length < fadeInEnd(levels.fadein))
        g = clipFadeInAt(levels.fadein, locatorOf(int64_t(start) + length - 1), g);
    // The fade-out falls: its largest factor is at the first frame.
    if (fadeOutEnd(levels.fadeout, levels.length) - levels.fadeout.length < start)
        g = clipFadeOutAt(levels.fadeout, levels.length, start, g);
    return g;
}

// False only when every marker list is empty or absent, gain is 1, pan is 0 and neither fade's
// position plus length is above 0.
bool clipNeedsVolume(const MarkerListParent& lists, const ClipLevels& levels)
{
    const ref_ptr<VolumeMarkerList> extra = lists.ExtraVolumeMarkers();
    return !(lists.PanMarkers()->MarkerCount() == 0 && lists.VolMarkers()->MarkerCount() == 0 &&
             (!extra || extra->MarkerCount() == 0) && levels.gain == 1.0f && levels.pan == 0.0f &&
             fadeInEnd(levels.fadein) < 1 && int64_t(levels.fadeout.position) + levels.fadeout.length < 1);
}

// ---------------------------------------------------------------- the clip's operations

namespace {

// Built afresh on every call, so each ClipDoc member below works with the clip's current field
// values.
ClipLevels levelsOf(ClipDoc& clip)
{
    ClipLevels levels;
    levels.fadein = {clip.FadeinPosition, clip.FadeinLength, clip.FadeinType, clip.FadeinStretchHor,
                     clip.FadeinStretchVer};
    levels.fadeout = {clip.FadeoutPosition, clip.FadeoutLength, clip.FadeoutType, clip.FadeoutStretchHor,
                      clip.FadeoutStretchVer};
    levels.gain = clip.Gain;
    levels.pan = clip.Pan();
    levels.length = clip.Length();
    return levels;
}

} // namespace

ErrorCode ClipDoc::applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                               int32_t channels, bool volume, bool fadein, bool fadeout)
{
    return applyClipVolume(*this, levelsOf(*this), start, length, dstchannels, offset, channels, volume, fadein,
                           fadeout);
}

ErrorCode ClipDoc::_applyFadeIn(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                int32_t channels)
{
    return applyClipFadeIn(levelsOf(*this).fadein, start, length, dstchannels, offset, channels);
}

ErrorCode ClipDoc::_applyFadeOut(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                 int32_t channels)
{
    return applyClipFadeOut(levelsOf(*this).fadeout, Length(), start, length, dstchannels, offset, channels);
}

ErrorCode ClipDoc::_renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                                    int32_t channels, int32_t origin, int32_t offset, int32_t unit)
{
    return renderClipEnvelopes(*this, levelsOf(*this), stepDen, stepNum, phase, count, outputs, channels, origin,
                               offset, unit);
}

float ClipDoc::VolumeAt(int32_t start, int32_t length)
{
    return clipVolumeAt(levelsOf(*this), MarkerListParent::VolumeAt(start, length), start, length);
}

bool ClipDoc::needsVolume()
{
    return clipNeedsVolume(*this, levelsOf(*this));
}
