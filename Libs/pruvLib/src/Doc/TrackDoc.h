#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Doc/ClipDoc.h"
#include "Doc/MarkerListParent.h"
#include "File/ChannelBuffer.h"

class FadeClipDoc;

// Events of a track. All of them are sent after the track's mutex is
// released, so handlers may read the track.
class TrackNameChangedEvent : public Event {};
class TrackGainChangedEvent : public Event {};
class TrackPanChangedEvent : public Event {};
class TrackMuteChangedEvent : public Event {};
class TrackSoloChangedEvent : public Event {};
class TrackLengthChangedEvent : public Event {};
class TrackChannelsChangedEvent : public Event {};
class DuckingTrackEvent : public Event {
public:
    explicit DuckingTrackEvent(bool ducking) : ducking(ducking) {}
    bool ducking;
};

// Sent by tracks and by the clipboard; the clip stays alive with the event.
class AddedClipEvent : public Event {
public:
    AddedClipEvent(int32_t index, ref_ptr<ClipDoc> clip) : index(index), clip(std::move(clip)) {}
    int32_t index;
    ref_ptr<ClipDoc> clip;
};
// Sent while the clip is still at its index.
class RemoveClipEvent : public Event {
public:
    RemoveClipEvent(int32_t index, ref_ptr<ClipDoc> clip) : index(index), clip(std::move(clip)) {}
    int32_t index;
    ref_ptr<ClipDoc> clip;
};
class RemovedClipEvent : public Event {
public:
    explicit RemovedClipEvent(int32_t index) : index(index) {}
    int32_t index;
};
class ClipMovedEvent : public Event {
public:
    ClipMovedEvent(int32_t oldIndex, int32_t newIndex, int32_t locator)
        : oldIndex(oldIndex), newIndex(newIndex), locator(locator)
    {
    }
    int32_t oldIndex;
    int32_t newIndex;
    int32_t locator; // 0 from the clipboard
};
class DuckingClipEvent : public Event {
public:
    DuckingClipEvent(int32_t index, bool value) : index(index), value(value) {}
    int32_t index;
    bool value;
};
class FreezeClipEvent : public Event {
public:
    FreezeClipEvent(int32_t index, bool value) : index(index), value(value) {}
    int32_t index;
    bool value;
};
// The value of a clip entry at index changed.
class TrackClipEvent : public Event {
public:
    explicit TrackClipEvent(int32_t index) : index(index) {}
    int32_t index;
};
class TrackClipFadeinChangedEvent : public TrackClipEvent {
    using TrackClipEvent::TrackClipEvent;
};
class TrackClipFadeoutChangedEvent : public TrackClipEvent {
    using TrackClipEvent::TrackClipEvent;
};
class TrackClipDuckinChangedEvent : public TrackClipEvent {
    using TrackClipEvent::TrackClipEvent;
};
class TrackClipDuckoutChangedEvent : public TrackClipEvent {
    using TrackClipEvent::TrackClipEvent;
};
class TrackClipDuckDepthChangedEvent : public TrackClipEvent {
    using TrackClipEvent::TrackClipEvent;
};

// One clip placed on a track, with its crossfade and ducking values.
struct ClipData {
    ClipData(ref_ptr<ClipDoc> clip = nullptr, int32_t locator = 0);

    ref_ptr<ClipDoc> clip;
    int32_t Locator; // first frame of the clip on the track
    bool DuckMaster = false;
    bool Frozen = false;
    // Shares of the overlap with the clip before (fade-in) and after
    // (fade-out) used as crossfade.
    float fadeinLen = 1.0f;
    float fadeinStretchVer = 0.0f;
    float fadeinStretchHor = 0.0f;
    float fadeoutLen = 1.0f;
    float fadeoutStretchVer = 0.0f;
    float fadeoutStretchHor = 0.0f;
    // Ducking values: stored and saved, not used by the mix.
    float duckDepth = 0.5f;
    int32_t duckinStart = 0;
    int32_t duckinLength;  // frames; half the library's default rate
    float duckinStretchVer = 0.0f;
    float duckinStretchHor = 0.0f;
    int32_t duckoutEnd = 0;
    int32_t duckoutLength; // frames; half the library's default rate
    float duckoutStretchVer = 0.0f;
    float duckoutStretchHor = 0.0f;
};

// One track of an arrangement: clips at positions on the track's time axis,
// kept in ascending order of Locator, mixed with automatic crossfades where
// they overlap; name, gain, pan, mute, solo and ducking settings; the marker
// lists of every MarkerListParent. Written as "Track".
//
// The mutex guards the clip list (and the entry values the mix reads)
// against the audio reads; read and readEx hold it for the whole mix.
// Mutators run on the editing thread and send their events after the mutex
// is released; never call one with the mutex held.
class TrackDoc : public MarkerListParent, public Observer {
public:
    TrackDoc();
    // Removes the clips one by one from index 0, with their events.
    ~TrackDoc() override;

    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Track"; }
    void writeAttributes(XmlWriter& writer) override;
    // Clip entries are inserted in order without AddedClipEvent; entries
    // without a clip, or at a position _addClip would refuse, are skipped.
    void readXml(const Zel::Q2::XmlNode* element) override;
    // The clip at index; null outside the list.
    ref_ptr<DocumentObject> child(int index) override;
    int childCount() override;

    int32_t Length() const override { return _length.load(std::memory_order_acquire); }
    // The mix without the clips' own volume, under the mutex.
    int32_t read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset) override;
    // The largest VolumeAt of the clips over their parts of the range, times
    // the track's own envelopes there; 0 (silence) where no clip lies.
    float VolumeAt(int32_t start, int32_t length) override;
    float Pan() override { return _pan; }
    void _updateChannels() override {}

    // The mix with the clips' volume, then the track's envelopes. Answers
    // the frames or the first failing envelope code.
    virtual int32_t readEx(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset);
    // Adds the clips' frames of start .. start + length - 1 into dstchannels
    // from frame offset. Answers length; 0 when a clip delivers fewer frames
    // or its crossfade fails (what was added stays), or for a range that
    // does not fit dstchannels. Call with the mutex held.
    virtual int32_t _mixClips(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                              bool clipVolume);

    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    ErrorCode _setName(const QString& name);
    ErrorCode _setGain(float gain);
    ErrorCode _setPan(float pan);
    ErrorCode _setMuted(bool muted);
    ErrorCode _setSolo(bool solo);
    // Always stored and announced.
    ErrorCode _setDuckingTrack(bool ducking);
    // -971 without a clip; -988 when it would start before 0 or end at or
    // beyond 2147483647 frames.
    ErrorCode _addClip(ref_ptr<ClipDoc> clip, int32_t pos);
    // The removed clip; null for an index outside the list.
    ref_ptr<ClipDoc> _removeClip(int32_t index);
    // -971 for a bad index; -988 as _addClip.
    ErrorCode _moveClip(int32_t index, int32_t pos);
    ErrorCode _setDuckingClip(int32_t index, bool value);
    ErrorCode _setFreezeClip(int32_t index, bool value);
    ErrorCode _setClipFadein(int32_t index, float fadeinLen, float fadeinStretchHor, float fadeinStretchVer);
    ErrorCode _setClipFadeout(int32_t index, float fadeoutLen, float fadeoutStretchHor, float fadeoutStretchVer);
    ErrorCode _setClipDuckDepth(int32_t index, float depth);
    ErrorCode _setClipDuckin(int32_t index, int32_t duckinStart, int32_t duckinLength, float duckinStretchHor,
                             float duckinStretchVer);
    ErrorCode _setClipDuckout(int32_t index, int32_t duckoutEnd, int32_t duckoutLength, float duckoutStretchHor,
                              float duckoutStretchVer);
    // Gives the entry at index every setting of settings (the flags and the
    // fade and duck values; not its clip or Locator), without events. -971
    // for a bad index.
    ErrorCode _setClipSettings(int32_t index, const ClipData& settings);

    // Inserts the entry before the first one whose Locator is not less, and
    // observes its clip. Answers the index. Sends TrackLengthChangedEvent
    // (after the mutex) when the length changed.
    int32_t _insertClipData(const ClipData& data);
    // Walks the entries after index (in/out) for another clip overlapping
    // [pos, pos + clip Length): 3 within the span, 2 covering it, 4 over its
    // start, 5 over its end; 0 at the end of the list.
    int32_t _findOverlap(int32_t& index, const ClipDoc* clip, int32_t pos) const;
    // The crossfade clip of the entry at index, or null when no neighbour
    // overlaps it with a share.
    ref_ptr<FadeClipDoc> _fadeClip(int32_t index) const;

    int32_t Channels() const { return _channels.load(std::memory_order_acquire); }
    // The first entry holding the clip, or -1.
    int32_t indexOfClip(const ClipDoc* clip) const;
    // The entry at index; null outside the list. Valid until the list
    // changes.
    const ClipData* Clip(int32_t index) const;

    const QString& Name() const { return _name; }
    float Gain() const { return _gain; }
    bool Muted() const { return _muted; }
    bool Solo() const { return _solo; }
    bool DuckingTrack() const { return _ducking; }

protected:
    mutable std::mutex _mutex;

private:
    // Mutex held: the largest Locator + clip Length; true when it changed.
    bool recomputeLengthLocked();
    // Mutex held: the largest clip Channels; true when it changed.
    bool recomputeChannelsLocked();
    // Observes a clip once however many entries hold it.
    void observeClip(ClipDoc* clip);
    void stopObservingClip(ClipDoc* clip);
    bool validIndex(int32_t index) const { return index >= 0 && index < int32_t(_clips.size()); }
    static bool fitsTrack(const ClipDoc* clip, int64_t pos);

    std::vector<ClipData> _clips;
    std::atomic<int32_t> _channels{0};
    std::atomic<int32_t> _length{0};
    bool _muted = false;
    bool _solo = false;
    bool _ducking = false;
    float _gain = 1.0f;
    float _pan = 0.0f;
    QString _name;
    ChannelBuffer _mixBuffer{1024};
};
