/*
 * Keeps a track's clip entries sorted by Locator and mixes the clips into a destination buffer on
 * read. Changes to the entry list and to entry values happen under _mutex, which read, readEx and
 * VolumeAt also take, and the events for them are sent outside the lock. The track observes each
 * clip it holds and recomputes its length and channel count whenever a clip reports a change.
 * Crossfade shares of an entry become a FadeClipDoc built per read from the neighbours overlapping
 * its start and end, and writeAttributes and readXml save and restore the values, entries with
 * nested clips and the three marker lists.
 */
#include "Doc/TrackDoc.h"

#include <QByteArray>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Doc/ClipXml.h"
#include "Doc/LibraryContext.h"
#include "Doc/SequenceClipDoc.h"
#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"

namespace {

// New entries get duck-in and duck-out lengths of half the default sample rate, e.g. 22050 frames
// at 44100.
int32_t halfDefaultRate() { return FileContext::instance().settings->defaultSampleRate / 2; }

// Floats differ when one is less or greater: NaN never counts as a change.
bool differs(float a, float b) { return a < b || a > b; }

// A missing clip counts as zero length, so such an entry adds nothing to fits, overlaps or the
// track length.
int64_t clipLength(const ClipDoc* clip) { return clip ? clip->Length() : 0; }

const char* boolText(bool value) { return value ? "True" : "False"; }

// overlap × share as a whole number of frames; nothing for a share that is
// not a positive number.
int32_t fadeFrames(int64_t overlap, float share)
{
    // Computed in double so a large overlap cannot overflow; e.g. overlap 200 and share 0.5 give
    // 100 frames, a negative or NaN share gives 0, and a product of 3e9 is capped at INT32_MAX.
    const double frames = double(overlap) * double(share);
    if (!(frames > 0.0))
        return 0;
    if (frames >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(frames);
}

} // namespace

ClipData::ClipData(ref_ptr<ClipDoc> clip, int32_t locator)
    : clip(std::move(clip)), Locator(locator), duckinLength(halfDefaultRate()), duckoutLength(halfDefaultRate())
{
}

// The mix buffer starts with one channel; _mixClips resizes it to the track's channel count on
// every read.
TrackDoc::TrackDoc() : MarkerListParent(false) { _mixBuffer.setChannels(1); }

TrackDoc::~TrackDoc()
{
    // Each pass removes entry 0 through _removeClip, which sends the remove events and detaches
    // the track from the clip once no entry holds it.
    while (!_clips.empty())
        _removeClip(0);
}

void TrackDoc::registerUids(CommandManager* manager)
{
    // The base part registers first, then every clip held by an entry; entries without a clip are
    // skipped.
    MarkerListParent::registerUids(manager);
    for (const ClipData& data : _clips)
        if (data.clip)
            data.clip->registerUids(manager);
}

ref_ptr<DocumentObject> TrackDoc::child(int index)
{
    // Child indices are entry indices, so children follow Locator order.
    if (!validIndex(index))
        return nullptr;
    return _clips[size_t(index)].clip;
}

int TrackDoc::childCount() { return int(_clips.size()); }

// The pointer points into the entry list and is good only until that list next changes.
const ClipData* TrackDoc::Clip(int32_t index) const { return validIndex(index) ? &_clips[size_t(index)] : nullptr; }

int32_t TrackDoc::indexOfClip(const ClipDoc* clip) const
{
    // Linear search returning the first entry holding the clip; the same clip may sit in several
    // entries, and -1 means none.
    for (size_t i = 0; i < _clips.size(); ++i)
        if (_clips[i].clip.get() == clip)
            return int32_t(i);
    return -1;
}

bool TrackDoc::fitsTrack(const ClipDoc* clip, int64_t pos)
{
    // A clip must start at 0 or later and end before INT32_MAX; e.g. with length 100 the last
    // allowed position is INT32_MAX - 101.
    return pos >= 0 && pos + clipLength(clip) < INT32_MAX;
}

// ---------------------------------------------------------------- derived values

bool TrackDoc::recomputeLengthLocked()
{
    // The length is the latest entry end, Locator plus clip length, clamped to 0..INT32_MAX; e.g.
    // entries at 0 of length 1000 and at 500 of length 2000 give 2500.
    int64_t length = 0;
    for (const ClipData& data : _clips)
        length = std::max(length, int64_t(data.Locator) + clipLength(data.clip.get()));
    const int32_t value = int32_t(std::clamp<int64_t>(length, 0, INT32_MAX));
    // Must run with _mutex held; returns true only on a real change, so callers send
    // TrackLengthChangedEvent only then.
    if (value == _length.load(std::memory_order_relaxed))
        return false;
    _length.store(value, std::memory_order_release);
    return true;
}

bool TrackDoc::recomputeChannelsLocked()
{
    // The widest clip sets the channel count; with no clips it drops to 0.
    int32_t channels = 0;
    for (const ClipData& data : _clips)
        if (data.clip)
            channels = std::max(channels, data.clip->Channels);
    if (channels == _channels.load(std::memory_order_relaxed))
        return false;
    _channels.store(channels, std::memory_order_release);
    return true;
}

void TrackDoc::observeClip(ClipDoc* clip)
{
    if (clip)
        clip->attach(this); // -999 when another entry holds it already
}

void TrackDoc::stopObservingClip(ClipDoc* clip)
{
    // Called after the entry is erased, so the track stays attached while another entry still
    // holds the same clip.
    if (clip && indexOfClip(clip) < 0)
        clip->detach(this);
}

// Any clip event may change its length or channels, so both are recomputed under the lock; events
// go out after the lock is released, so handlers may call back into the track, and the clip's own
// event is forwarded last as a ChildChangedEvent.
ErrorCode TrackDoc::handle(ObservedSubject* subject, Event* event)
{
    bool lengthChanged;
    bool channelsChanged;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        lengthChanged = recomputeLengthLocked();
        channelsChanged = recomputeChannelsLocked();
    }
    if (lengthChanged)
        notify(new TrackLengthChangedEvent);
    if (channelsChanged)
        notify(new TrackChannelsChangedEvent);
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

// ---------------------------------------------------------------- the clip list

int32_t TrackDoc::_insertClipData(const ClipData& data)
{
    int32_t index;
    bool lengthChanged;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // lower_bound keeps the list sorted and puts a new entry before existing ones at the same
        // Locator; e.g. locators 0, 500, 500, 900 and a new 500 give index 1.
        const auto at = std::lower_bound(_clips.begin(), _clips.end(), data.Locator,
                                         [](const ClipData& entry, int32_t locator) { return entry.Locator < locator; });
        index = int32_t(at - _clips.begin());
        _clips.insert(at, data);
        observeClip(data.clip.get());
        // The channel count is updated here, but only a length change is announced.
        recomputeChannelsLocked();
        lengthChanged = recomputeLengthLocked();
    }
    if (lengthChanged)
        notify(new TrackLengthChangedEvent);
    return index;
}

ErrorCode TrackDoc::_addClip(ref_ptr<ClipDoc> clip, int32_t pos)
{
    // Both checks run before anything changes: no clip gives Err::InvalidArgument, a position
    // failing fitsTrack gives Err::OutOfRange.
    if (!clip)
        return Err::InvalidArgument;
    if (!fitsTrack(clip.get(), pos))
        return Err::OutOfRange;
    const int32_t index = _insertClipData(ClipData(clip, pos));
    // The event carries the sorted index the entry landed at.
    notify(new AddedClipEvent(index, clip));
    return 0;
}

ref_ptr<ClipDoc> TrackDoc::_removeClip(int32_t index)
{
    if (!validIndex(index))
        return nullptr;
    ref_ptr<ClipDoc> clip = _clips[size_t(index)].clip;
    // Sent while the entry is still in the list, so observers can still read it.
    notify(new RemoveClipEvent(index, clip));
    // A handler may have changed the list meanwhile.
    if (!validIndex(index) || _clips[size_t(index)].clip != clip)
        index = indexOfClip(clip.get());
    // When a handler already removed every entry of this clip, nothing is erased and null is
    // returned.
    if (index < 0)
        return nullptr;
    bool lengthChanged;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Erased before stopObservingClip, which detaches only when no other entry holds the clip.
        _clips.erase(_clips.begin() + index);
        stopObservingClip(clip.get());
        recomputeChannelsLocked();
        lengthChanged = recomputeLengthLocked();
    }
    if (lengthChanged)
        notify(new TrackLengthChangedEvent);
    // Reports the index the entry had when erased, which can differ from the one asked for.
    notify(new RemovedClipEvent(index));
    return clip;
}

ErrorCode TrackDoc::_moveClip(int32_t index, int32_t pos)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    // Checked with the moved clip's own length; e.g. a 1000-frame clip may move to at most
    // INT32_MAX - 1001.
    if (!fitsTrack(_clips[size_t(index)].clip.get(), pos))
        return Err::OutOfRange;
    int32_t newIndex;
    bool lengthChanged;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The entry is taken out first so the search runs over the other entries; e.g. locators 0,
        // 300, 600 with entry 0 moved to 700 give newIndex 2.
        ClipData data = _clips[size_t(index)];
        _clips.erase(_clips.begin() + index);
        data.Locator = pos;
        const auto at = std::lower_bound(_clips.begin(), _clips.end(), pos,
                                         [](const ClipData& entry, int32_t locator) { return entry.Locator < locator; });
        newIndex = int32_t(at - _clips.begin());
        _clips.insert(at, std::move(data));
        // The set of clips stays the same, so only the length can change; channels and observation
        // are untouched.
        lengthChanged = recomputeLengthLocked();
    }
    if (lengthChanged)
        notify(new TrackLengthChangedEvent);
    // Observers get both the old and the new index, plus the new position.
    notify(new ClipMovedEvent(index, newIndex, pos));
    return 0;
}

// ---------------------------------------------------------------- track values

ErrorCode TrackDoc::_setName(const QString& name)
{
    // Each track value setter returns 0 and sends its event only when the value really changes.
    if (_name == name)
        return 0;
    _name = name;
    notify(new TrackNameChangedEvent);
    return 0;
}

ErrorCode TrackDoc::_setGain(float gain)
{
    // Since differs uses less and greater, -0.0 replacing 0.0 is not stored either.
    if (!differs(_gain, gain))
        return 0;
    _gain = gain;
    notify(new TrackGainChangedEvent);
    return 0;
}

ErrorCode TrackDoc::_setPan(float pan)
{
    if (!differs(_pan, pan))
        return 0;
    _pan = pan;
    notify(new TrackPanChangedEvent);
    return 0;
}

ErrorCode TrackDoc::_setMuted(bool muted)
{
    if (_muted == muted)
        return 0;
    _muted = muted;
    notify(new TrackMuteChangedEvent);
    return 0;
}

ErrorCode TrackDoc::_setSolo(bool solo)
{
    if (_solo == solo)
        return 0;
    _solo = solo;
    notify(new TrackSoloChangedEvent);
    return 0;
}

ErrorCode TrackDoc::_setDuckingTrack(bool ducking)
{
    // Unlike the other track setters, stores and announces even an unchanged value, carrying the
    // new state in the event.
    _ducking = ducking;
    notify(new DuckingTrackEvent(ducking));
    return 0;
}

// ---------------------------------------------------------------- entry values

// The entry values are stored under the mutex, since the mix reads them.

ErrorCode TrackDoc::_setDuckingClip(int32_t index, bool value)
{
    // An index outside the list gives Err::InvalidArgument; an unchanged value returns 0 from
    // inside the lock with no event.
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        if (data.DuckMaster == value)
            return 0;
        data.DuckMaster = value;
    }
    // The event is sent after the lock is released.
    notify(new DuckingClipEvent(index, value));
    return 0;
}

ErrorCode TrackDoc::_setFreezeClip(int32_t index, bool value)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        if (data.Frozen == value)
            return 0;
        data.Frozen = value;
    }
    notify(new FreezeClipEvent(index, value));
    return 0;
}

ErrorCode TrackDoc::_setClipFadein(int32_t index, float fadeinLen, float fadeinStretchHor, float fadeinStretchVer)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        // One differing value is enough to store all three and send a single event.
        if (!differs(data.fadeinLen, fadeinLen) && !differs(data.fadeinStretchHor, fadeinStretchHor) &&
            !differs(data.fadeinStretchVer, fadeinStretchVer))
            return 0;
        data.fadeinLen = fadeinLen;
        data.fadeinStretchHor = fadeinStretchHor;
        data.fadeinStretchVer = fadeinStretchVer;
    }
    notify(new TrackClipFadeinChangedEvent(index));
    return 0;
}

ErrorCode TrackDoc::_setClipFadeout(int32_t index, float fadeoutLen, float fadeoutStretchHor,
                                   float fadeoutStretchVer)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        if (!differs(data.fadeoutLen, fadeoutLen) && !differs(data.fadeoutStretchHor, fadeoutStretchHor) &&
            !differs(data.fadeoutStretchVer, fadeoutStretchVer))
            return 0;
        data.fadeoutLen = fadeoutLen;
        data.fadeoutStretchHor = fadeoutStretchHor;
        data.fadeoutStretchVer = fadeoutStretchVer;
    }
    notify(new TrackClipFadeoutChangedEvent(index));
    return 0;
}

ErrorCode TrackDoc::_setClipDuckDepth(int32_t index, float depth)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        if (!differs(data.duckDepth, depth))
            return 0;
        data.duckDepth = depth;
    }
    notify(new TrackClipDuckDepthChangedEvent(index));
    return 0;
}

ErrorCode TrackDoc::_setClipDuckin(int32_t index, int32_t duckinStart, int32_t duckinLength, float duckinStretchHor,
                                  float duckinStretchVer)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        // Start and length are whole numbers compared exactly; the stretch values go through
        // differs.
        if (data.duckinStart == duckinStart && data.duckinLength == duckinLength &&
            !differs(data.duckinStretchHor, duckinStretchHor) && !differs(data.duckinStretchVer, duckinStretchVer))
            return 0;
        data.duckinStart = duckinStart;
        data.duckinLength = duckinLength;
        data.duckinStretchHor = duckinStretchHor;
        data.duckinStretchVer = duckinStretchVer;
    }
    notify(new TrackClipDuckinChangedEvent(index));
    return 0;
}

ErrorCode TrackDoc::_setClipDuckout(int32_t index, int32_t duckoutEnd, int32_t duckoutLength,
                                   float duckoutStretchHor, float duckoutStretchVer)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ClipData& data = _clips[size_t(index)];
        if (data.duckoutEnd == duckoutEnd && data.duckoutLength == duckoutLength &&
            !differs(data.duckoutStretchHor, duckoutStretchHor) &&
            !differs(data.duckoutStretchVer, duckoutStretchVer))
            return 0;
        data.duckoutEnd = duckoutEnd;
        data.duckoutLength = duckoutLength;
        data.duckoutStretchHor = duckoutStretchHor;
        data.duckoutStretchVer = duckoutStretchVer;
    }
    notify(new TrackClipDuckoutChangedEvent(index));
    return 0;
}

// Copies every entry value from settings but keeps the entry's own clip and Locator, so the sort
// order and clip observation stay valid; no event is sent.
ErrorCode TrackDoc::_setClipSettings(int32_t index, const ClipData& settings)
{
    if (!validIndex(index))
        return Err::InvalidArgument;
    std::lock_guard<std::mutex> lock(_mutex);
    ClipData& data = _clips[size_t(index)];
    ClipData copy = settings;
    copy.clip = data.clip;
    copy.Locator = data.Locator;
    data = std::move(copy);
    return 0;
}

// ---------------------------------------------------------------- overlaps and crossfades

int32_t TrackDoc::_findOverlap(int32_t& index, const ClipDoc* clip, int32_t pos) const
{
    // Scans from the entry after index with a as the clip's start and m as its end: kind 3 when
    // the other lies within a..m, 2 when it covers a..m, 4 when it starts before a and ends after
    // a, 5 when it starts inside a..m. E.g. a = 1000, m = 1500 and an entry at 800 of length 400
    // give 4.
    const int64_t a = pos;
    const int64_t m = a + clipLength(clip);
    for (int32_t i = std::max(index + 1, 0); i < int32_t(_clips.size()); ++i) {
        const ClipData& other = _clips[size_t(i)];
        // Entries holding the same clip are skipped by pointer, not by index.
        if (other.clip.get() == clip)
            continue;
        const int64_t s = other.Locator;
        const int64_t e = s + clipLength(other.clip.get());
        int32_t kind = 0;
        if (s >= a && e <= m)
            kind = 3;
        else if (s <= a && e >= m)
            kind = 2;
        else if (s < a && a < e)
            kind = 4;
        else if (a < s && s < m)
            kind = 5;
        if (kind != 0) {
            // index is left at the match so the next call continues after it; with no match it
            // becomes the entry count.
            index = i;
            return kind;
        }
    }
    index = int32_t(_clips.size());
    return 0;
}

ref_ptr<FadeClipDoc> TrackDoc::_fadeClip(int32_t index) const
{
    if (!validIndex(index))
        return nullptr;
    const ClipData& data = _clips[size_t(index)];
    const ClipDoc* clip = data.clip.get();
    const int64_t locator = data.Locator;
    const int64_t length = clipLength(clip);

    // The first clip over the start (4) and the first over the end (5).
    auto firstOfKind = [&](int32_t wanted) -> const ClipData* {
        // Each call moves at past the last match, so the loop walks all overlaps in list order
        // until the wanted kind or none is found.
        int32_t at = -1;
        for (;;) {
            const int32_t kind = _findOverlap(at, clip, data.Locator);
            if (kind == 0)
                return nullptr;
            if (kind == wanted)
                return &_clips[size_t(at)];
        }
    };
    const ClipData* before = firstOfKind(4);
    const ClipData* after = firstOfKind(5);
    // A fade is built only when a side has both a neighbour and a non-zero share; the other side
    // then still gets its fade, zero frames long when its share is 0.
    if (!((before && data.fadeinLen != 0.0f) || (after && data.fadeoutLen != 0.0f)))
        return nullptr;

    ref_ptr<FadeClipDoc> fade(new FadeClipDoc(int32_t(length)));
    if (before) {
        // The fade-in covers the overlap with the earlier clip times fadeinLen; e.g. this clip at
        // 1000 and a neighbour at 800 of length 400 overlap by 200, and 0.5 gives 100 frames.
        const int64_t overlap = int64_t(before->Locator) + clipLength(before->clip.get()) - locator;
        fade->_setFadeinLength(fadeFrames(overlap, data.fadeinLen));
        fade->_setFadeinType(0);
        fade->_setFadeinStretchHor(data.fadeinStretchHor);
        fade->_setFadeinStretchVer(data.fadeinStretchVer);
    }
    if (after) {
        // The overlap runs from the later clip's Locator to this clip's end; e.g. this clip
        // spanning 1000..1500 and a neighbour at 1300 give 200.
        const int64_t overlap = locator + length - after->Locator;
        fade->_setFadeoutLength(fadeFrames(overlap, data.fadeoutLen));
        fade->_setFadeoutType(0);
        fade->_setFadeoutStretchHor(data.fadeoutStretchHor);
        fade->_setFadeoutStretchVer(data.fadeoutStretchVer);
    }
    return fade;
}

// ---------------------------------------------------------------- reading

int32_t TrackDoc::_mixClips(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                            bool clipVolume)
{
    // Must run with _mutex held, as read and readEx ensure; returns 0 without a destination, for a
    // non-positive length or for a range past the destination's frames.
    if (!dstchannels || length <= 0 || offset < 0 || int64_t(offset) + length > dstchannels->frames())
        return 0;
    // Sized per call so every clip part fits: as many channels as the widest clip and as many
    // frames as the request.
    _mixBuffer.setChannels(Channels());
    if (_mixBuffer.setFrames(length) != 0)
        return 0;
    // With no clips the destination is left as it was and the whole length counts as read.
    if (_clips.empty())
        return length;

    const int64_t rangeEnd = int64_t(start) + length;
    for (int32_t i = 0; i < int32_t(_clips.size()); ++i) {
        const ClipData& data = _clips[size_t(i)];
        ClipDoc* clip = data.clip.get();
        if (!clip)
            continue;
        const int64_t clipStart = data.Locator;
        const int64_t clipEnd = clipStart + clip->Length();
        // g is where the range and the clip first meet, f how many frames they share; e.g. start
        // 1000, length 500 and a clip at 1200 of length 1000 give g = 1200 and f = 300, read from
        // clip frame 0 and placed at destination offset + 200.
        const int64_t g = std::max<int64_t>(start, clipStart);
        const int64_t f = std::min(rangeEnd, clipEnd) - g;
        const int32_t channels = clip->Channels;
        if (f <= 0 || channels < 1)
            continue;
        const int32_t local = int32_t(g - clipStart);
        const int32_t frames = int32_t(f);
        ReadOptions everything;
        everything.flags = ~0u;
        const int32_t got = clipVolume ? clip->readEx(local, frames, &_mixBuffer, 0, everything)
                                       : clip->read(local, frames, &_mixBuffer, 0);
        // A short read from any clip makes the whole call return 0.
        if (got < frames)
            return 0;
        // The entry's crossfade is applied to the clip's frames in the mix buffer before they
        // reach the destination.
        if (ref_ptr<FadeClipDoc> fade = _fadeClip(i)) {
            if (fade->applyVolume(local, frames, &_mixBuffer, 0, channels, true, true, true) != 0)
                return 0;
        }
        _mixBuffer.copyChannel0(channels, 0, frames);
        // Placed at the frame where the clip's part starts within the requested range.
        dstchannels->add(int32_t(g - start) + offset, _mixBuffer, 0, frames);
    }
    return length;
}

int32_t TrackDoc::read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset)
{
    // The lock is held for the whole mix, so no entry changes mid-read.
    std::lock_guard<std::mutex> lock(_mutex);
    return _mixClips(start, length, dstchannels, offset, false);
}

int32_t TrackDoc::readEx(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const int32_t n = _mixClips(start, length, dstchannels, offset, true);
    if (n <= 0)
        return n;
    // The track's volume markers, then any extra ones, scale the n mixed frames at the destination
    // offset; a failure returns its error code in place of a frame count.
    ErrorCode rc = VolMarkers()->applyVolume(start, n, dstchannels, offset, Channels());
    if (rc != 0) {
        logError("TrackDoc::readEx(): vl1->applyVolume( startsample, len, dstchannels, offset, Channels() ) fails "
                 "with rc=%d",
                 int(rc));
        return rc;
    }
    // The extra list is optional and skipped when absent.
    if (const ref_ptr<VolumeMarkerList> extra = ExtraVolumeMarkers()) {
        rc = extra->applyVolume(start, n, dstchannels, offset, Channels());
        if (rc != 0) {
            logError("TrackDoc::readEx(): vl2->applyVolume( startsample, len, dstchannels, offset, Channels() ) "
                     "fails with rc=%d",
                     int(rc));
            return rc;
        }
    }
    return n;
}

float TrackDoc::VolumeAt(int32_t start, int32_t length)
{
    // An empty or negative range is silent.
    if (length <= 0)
        return 0.0f;
    bool any = false;
    float loudest = 0.0f;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int64_t rangeEnd = int64_t(start) + length;
        for (const ClipData& data : _clips) {
            ClipDoc* clip = data.clip.get();
            if (!clip)
                continue;
            const int64_t clipStart = data.Locator;
            const int64_t g = std::max<int64_t>(start, clipStart);
            const int64_t f = std::min(rangeEnd, clipStart + clip->Length()) - g;
            if (f <= 0)
                continue;
            const float v = clip->VolumeAt(int32_t(g - clipStart), int32_t(f));
            loudest = any ? std::max(loudest, v) : v;
            any = true;
        }
    }
    if (!any)
        return 0.0f; // no clip: silence
    // The loudest overlapping clip is scaled by the track's own marker volume, asked after the
    // lock is released; e.g. clip volumes 0.3 and 0.8 with marker volume 0.5 give 0.4.
    return loudest * MarkerListParent::VolumeAt(start, length);
}

// ---------------------------------------------------------------- XML

void TrackDoc::writeAttributes(XmlWriter& writer)
{
    // Track values first, then one ClipData element per entry in Locator order with its clip
    // nested inside, then the text, volume and pan marker lists, under the names readXml reads
    // back.
    DocumentObject::writeAttributes(writer);
    writer.writeAttribute("muted", boolText(_muted));
    writer.writeAttribute("ducking", boolText(_ducking));
    writer.writeAttribute("solo", boolText(_solo));
    writer.writeAttribute("gain", double(_gain));
    writer.writeAttribute("pan", double(_pan));
    writer.writeAttribute("name", xmlEscapedUtf8(_name));
    for (const ClipData& data : _clips) {
        writer.startElement("ClipData");
        writer.writeAttribute("Locator", data.Locator);
        writer.writeAttribute("DuckMaster", boolText(data.DuckMaster));
        writer.writeAttribute("Frozen", boolText(data.Frozen));
        writer.writeAttribute("fadeinLen", double(data.fadeinLen));
        writer.writeAttribute("fadeinStretchVer", double(data.fadeinStretchVer));
        writer.writeAttribute("fadeinStretchHor", double(data.fadeinStretchHor));
        writer.writeAttribute("fadeoutLen", double(data.fadeoutLen));
        writer.writeAttribute("fadeoutStretchVer", double(data.fadeoutStretchVer));
        writer.writeAttribute("fadeoutStretchHor", double(data.fadeoutStretchHor));
        writer.writeAttribute("duckDepth", double(data.duckDepth));
        writer.writeAttribute("duckinStart", data.duckinStart);
        writer.writeAttribute("duckinLength", data.duckinLength);
        writer.writeAttribute("duckinStretchVer", double(data.duckinStretchVer));
        writer.writeAttribute("duckinStretchHor", double(data.duckinStretchHor));
        writer.writeAttribute("duckoutEnd", data.duckoutEnd);
        writer.writeAttribute("duckoutLength", data.duckoutLength);
        writer.writeAttribute("duckoutStretchVer", double(data.duckoutStretchVer));
        writer.writeAttribute("duckoutStretchHor", double(data.duckoutStretchHor));
        // An entry without a clip is written without a child, and readClipDataElement then drops
        // it on load.
        if (data.clip)
            data.clip->writeXml(writer);
        writer.endElement();
    }
    TextMarkers()->writeXml(writer);
    VolMarkers()->writeXml(writer);
    PanMarkers()->writeXml(writer);
}

namespace {

// A "ClipData" child while it is read.
struct ClipDataReading {
    ClipData data;
};

// Any element that is not a value: a clip when its name is a registered
// document type that makes clips; a later one replaces an earlier one.
void readClipElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* reading = static_cast<ClipDataReading*>(argument);
    if (ref_ptr<ClipDoc> clip = createRegisteredClip(element))
        reading->data.clip = clip;
}

void readClipDataElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* track = static_cast<TrackDoc*>(argument);
    ClipDataReading reading;
    ClipData& d = reading.data;
    const XML::Handler table[] = {
        XML::Handler::int32("Locator", &d.Locator),
        XML::Handler::boolean("DuckMaster", &d.DuckMaster),
        XML::Handler::boolean("Frozen", &d.Frozen),
        XML::Handler::float32("fadeinLen", &d.fadeinLen),
        XML::Handler::float32("fadeinStretchVer", &d.fadeinStretchVer),
        XML::Handler::float32("fadeinStretchHor", &d.fadeinStretchHor),
        XML::Handler::float32("fadeoutLen", &d.fadeoutLen),
        XML::Handler::float32("fadeoutStretchVer", &d.fadeoutStretchVer),
        XML::Handler::float32("fadeoutStretchHor", &d.fadeoutStretchHor),
        XML::Handler::float32("duckDepth", &d.duckDepth),
        XML::Handler::int32("duckinStart", &d.duckinStart),
        XML::Handler::int32("duckinLength", &d.duckinLength),
        XML::Handler::float32("duckinStretchVer", &d.duckinStretchVer),
        XML::Handler::float32("duckinStretchHor", &d.duckinStretchHor),
        XML::Handler::int32("duckoutEnd", &d.duckoutEnd),
        XML::Handler::int32("duckoutLength", &d.duckoutLength),
        XML::Handler::float32("duckoutStretchVer", &d.duckoutStretchVer),
        XML::Handler::float32("duckoutStretchHor", &d.duckoutStretchHor),
        XML::Handler::any(&readClipElement, &reading),
        XML::Handler::end(),
    };
    // The handlers carry their own targets, so no context is passed.
    XML::readHandlers(element, table, nullptr);
    // Stored positions are checked as _addClip checks them.
    if (!d.clip || d.Locator < 0 || int64_t(d.Locator) + d.clip->Length() >= INT32_MAX)
        return;
    // Inserted through _insertClipData, so loading also sorts the entry in, starts observing its
    // clip and may announce a length change.
    track->_insertClipData(d);
}

} // namespace

void TrackDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // Marker lists are read into the lists the track already holds; ClipData elements are inserted
    // as they arrive and end up sorted whatever their order in the file.
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("ClipData", &readClipDataElement, this),
        XML::Handler::call("TextMarkerList", &DocumentObject::readObjectXml, TextMarkers().get()),
        XML::Handler::call("VolumeMarkerList", &DocumentObject::readObjectXml, VolMarkers().get()),
        XML::Handler::call("PanMarkerList", &DocumentObject::readObjectXml, PanMarkers().get()),
        XML::Handler::boolean("muted", &_muted),
        XML::Handler::boolean("ducking", &_ducking),
        XML::Handler::boolean("solo", &_solo),
        XML::Handler::float32("gain", &_gain),
        XML::Handler::float32("pan", &_pan),
        XML::Handler::call("name", &readTextValue, &_name),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}
