#pragma once
#include <cstdint>

#include "Doc/MarkerListParent.h"
#include "Doc/VolumeMarkerList.h"
#include "File/ErrorCode.h"

class ChannelBuffer;

// Parent of free-standing marker lists that need a length but no audio.
class SimpleMarkerListParent : public MarkerListParent {
public:
    explicit SimpleMarkerListParent(int32_t length);
    ~SimpleMarkerListParent() override;

    const char* elementName() const override { return "SimpleMarkerListParent"; }
    int32_t Length() const override { return _length; }
    int32_t read(int32_t, int32_t, ChannelBuffer*, int32_t) override { return 0; }

private:
    int32_t _length;
};

// A temporary volume list with its own values before the first point and at
// the parent's end (a fade-in starts at 0 and ends at 1, a fade-out the
// other way round). Never written to a document.
class FadeTmpVolumeMarkerList : public TmpVolumeMarkerList {
public:
    FadeTmpVolumeMarkerList(MarkerListParent* parent, float startValue, float endValue);
    ~FadeTmpVolumeMarkerList() override;

    float StartValue() const override { return _startValue; }
    float EndValue() const override { return _endValue; }

private:
    float _startValue;
    float _endValue;
};

// One fade of a clip. A fade-in runs from position to position + length with
// silence before it; a fade-out runs from clipLength - position - length to
// clipLength - position with silence after it. The curve is a volume-point
// curve of the given type, bent by the two stretches.
struct ClipFade {
    int32_t position = 0;
    int32_t length = 0;
    int32_t type = 0;
    float stretchHor = 0.0f;
    float stretchVer = 0.0f;
};

// Multiplies the frames offset .. offset + length - 1 of dstchannels, which
// hold the clip's frames start .. start + length - 1, by the fade-in: frames
// before it are cleared, frames after it untouched. -951 for a curve type
// outside 0..6.
ErrorCode applyClipFadeIn(const ClipFade& fade, int32_t start, int32_t length, ChannelBuffer* dstchannels,
                          int32_t offset, int32_t channels);
// The same for the fade-out of a clip of clipLength frames: frames after it
// are cleared, frames before it untouched.
ErrorCode applyClipFadeOut(const ClipFade& fade, int32_t clipLength, int32_t start, int32_t length,
                           ChannelBuffer* dstchannels, int32_t offset, int32_t channels);

// The fade-in and the fade-out of a clip of clipLength frames as temporary
// envelopes, multiplied into per-channel display arrays (the arguments of
// VolumeMarkerList::_renderEnvelope). A fade whose position + length is 0 is
// skipped.
void renderClipFades(const ClipFade& fadein, const ClipFade& fadeout, int32_t clipLength, int32_t stepDen,
                     int32_t stepNum, int32_t phase, int32_t count, float** outputs, int32_t channels,
                     int32_t origin, int32_t offset, int32_t unit);

// value passed through the fade-in at frame position of the clip, as a
// one-frame, one-channel block (0 before the fade).
float clipFadeInAt(const ClipFade& fade, int32_t position, float value);
// value passed through the fade-out of a clip of clipLength frames at frame
// position (0 after the fade).
float clipFadeOutAt(const ClipFade& fade, int32_t clipLength, int32_t position, float value);

// The level values of a clip besides its envelopes.
struct ClipLevels {
    ClipFade fadein;
    ClipFade fadeout;
    float gain = 1.0f;
    float pan = 0.0f;
    int32_t length = 0; // the clip's length in frames
};

// A clip's level changes on the frames offset .. offset + length - 1 of
// dstchannels, which hold the clip's frames start .. start + length - 1, in
// this order: the volume envelope and the extra one (volume), the fade-in
// (fadein), the fade-out (fadeout), the pan envelope with the pan value (more
// than one channel), the gain. The first failing step ends the sequence with
// its code, the steps before it having changed the buffer.
ErrorCode applyClipVolume(const MarkerListParent& lists, const ClipLevels& levels, int32_t start, int32_t length,
                          ChannelBuffer* dstchannels, int32_t offset, int32_t channels, bool volume, bool fadein,
                          bool fadeout);

// The same level curve multiplied into per-channel display arrays (the
// arguments of VolumeMarkerList::_renderEnvelope; count entries of channels
// arrays).
ErrorCode renderClipEnvelopes(const MarkerListParent& lists, const ClipLevels& levels, int32_t stepDen,
                              int32_t stepNum, int32_t phase, int32_t count, float** outputs, int32_t channels,
                              int32_t origin, int32_t offset, int32_t unit);

// The largest gain over the range: envelopeMax (the envelopes' largest value
// there) times the gain, through the fade-in at the range's last frame when
// the range ends inside it, and through the fade-out at its first frame when
// it starts inside it.
float clipVolumeAt(const ClipLevels& levels, float envelopeMax, int32_t start, int32_t length);

// Whether the clip changes the level at all.
bool clipNeedsVolume(const MarkerListParent& lists, const ClipLevels& levels);
