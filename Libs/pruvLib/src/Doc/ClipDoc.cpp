/*
 * Holds a clip as an ordered list of owned regions together with its fade, gain, pan and
 * descriptive values, and checks every edit before applying it. Each region mutator first tries
 * the change on a clone of the region: the file range, the crossfit with its neighbours
 * (_checkRegionsXFade), the frames lost (_canDeleteRange) and the 32-bit length limit. It then
 * applies the change under _mutex and calls updateRegionsLocked, which recomputes the Locators,
 * the length and the file channel count and records which events are owed. _regionChanged sends
 * those events once the mutex is released. copyTo, copyAttributesTo, equals, reset and dropContent
 * copy, compare or clear the same set of values.
 */
#include "Doc/ClipDoc.h"

#include <QTime>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "Doc/LibraryContext.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"

// Failures of the clip's mutators, in the library's log-line form.
#define CLIP_FAILURE(method, expression, rc)                                                                     \
    logError("Libs/pruvLib/src/Doc/ClipDoc(%d):ClipDoc::%s(): %s fails with rc=%d", __LINE__, method, expression, \
             int(rc))

namespace {

// The colour that reset restores; the same value the Color field starts with.
constexpr uint32_t kOpaqueBlack = 0xff000000u;

// The creation time of a new clip: now, to the second (the stored form has
// no fractions).
QDateTime nowToTheSecond()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Removes the milliseconds: 12:00:05.730 minus 730 ms gives 12:00:05.000.
    return now.addMSecs(-now.time().msec());
}

// Stores value under the mutex; true when it differed.
template <class T>
bool storeChanged(std::mutex& mutex, T& field, const T& value)
{
    // The comparison and the store happen under one lock; a false answer lets the caller skip its
    // event.
    std::lock_guard<std::mutex> lock(mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

// Stores value under the mutex.
template <class T>
void store(std::mutex& mutex, T& field, const T& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    field = value;
}

// Callers add in 64 bits, so a total above INT32_MAX is caught here instead of wrapping around.
bool fitsInClip(int64_t total) { return total <= INT32_MAX; }

} // namespace

ClipDoc::ClipDoc() : MarkerListParent(true), Creation(nowToTheSecond()) {}

ClipDoc::~ClipDoc()
{
    // The clip owns the raw Region pointers, so each one is deleted here.
    for (::Region* rg : _regions)
        delete rg;
    _regions.clear();
}

ref_ptr<DocumentObject> ClipDoc::copy(ref_ptr<DocumentObject> target)
{
    return clone(ref_dynamic_cast<ClipDoc>(target));
}

// ---------------------------------------------------------------- derived values

int32_t ClipDoc::_calcChannels() const
{
    // Worked cases: a mono file with one pan point gives 2, an empty clip with pan 0.3 gives 2, a
    // 6-channel file with pan 0.3 gives 2, and a 6-channel file with pan 0 gives 6.
    if (_fileChannels <= 1 && PanMarkers()->MarkerCount() > 0)
        return 2;
    if (_pan != 0.0f)
        return 2;
    return _fileChannels;
}

void ClipDoc::updateRegionsLocked()
{
    // Lengths are summed in 64 bits. For example, regions of 100, 50 and 30 frames get Locators 0,
    // 100 and 150 and a length of 180. The file channel count is the largest over the regions, so
    // mono plus stereo gives 2.
    int64_t sum = 0;
    int32_t fileChannels = 0;
    for (::Region* rg : _regions) {
        rg->Locator = int32_t(std::min<int64_t>(sum, INT32_MAX));
        sum += rg->Length;
        fileChannels = std::max(fileChannels, rg->fileChannels());
    }
    const int32_t length = int32_t(std::clamp<int64_t>(sum, 0, INT32_MAX));
    if (length != _length) {
        _length = length;
        // The flags stay raised until _regionChanged takes them, so a change made under an earlier
        // lock still gets its event.
        _lengthEventDue = true;
    }
    if (fileChannels != _fileChannels) {
        _fileChannels = fileChannels;
        // Channels is refreshed here only when the file channel count moves; pan-driven changes go
        // through _updateChannels.
        Channels = _calcChannels();
        _channelsEventDue = true;
    }
}

void ClipDoc::_regionChanged(int32_t idx)
{
    bool lengthChanged;
    bool channelsChanged;
    {
        // The update, the reading of the flags and their clearing form one locked step, so each
        // owed event is sent exactly once.
        std::lock_guard<std::mutex> lock(_mutex);
        updateRegionsLocked();
        lengthChanged = std::exchange(_lengthEventDue, false);
        channelsChanged = std::exchange(_channelsEventDue, false);
    }
    // All events go out after the lock is released, so handlers can read the clip.
    if (lengthChanged)
        notify(new ClipLengthChangedEvent);
    if (channelsChanged)
        notify(new ClipChannelsChangedEvent);
    // Sent on every call, even when the length and channels stayed the same.
    notify(new RegionsChangedEvent(idx));
}

void ClipDoc::_updateChannels()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int32_t channels = _calcChannels();
        if (channels != Channels) {
            Channels = channels;
            changed = true;
        }
    }
    if (changed)
        notify(new ClipChannelsChangedEvent);
}

int32_t ClipDoc::regionIndexAt(int32_t position) const
{
    int64_t start = 0;
    int32_t i = 0;
    // Walks the region starts until one lies past position, then answers the region before it.
    // With regions of 100 and 50 frames: position 0 gives 0, 100 gives 1, and 500 gives 1. A
    // negative position, or an empty list, gives -1.
    for (; i < RegionCount(); ++i) {
        if (start > position)
            break;
        start += _regions[size_t(i)]->Length;
    }
    return i - 1;
}

int32_t ClipDoc::SampleRate()
{
    // Only the first region decides, even when later regions use files with other rates.
    if (!_regions.empty() && _regions.front()->file)
        return _regions.front()->file->SampleRate();
    return FileContext::instance().settings->defaultSampleRate;
}

// A plain clip renders frame for frame, so its length and positions pass through unchanged.
double ClipDoc::renderedLength(const ReadOptions&) { return Length(); }

double ClipDoc::renderedPosition(double position, const ReadOptions&) { return position; }

QString ClipDoc::Title() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _title;
}

// ---------------------------------------------------------------- checks

ErrorCode ClipDoc::_checkRegionsXFade(const ::Region* prev, const ::Region* rg, const ::Region* next) const
{
    if (!rg)
        return Err::InvalidArgument;
    // prev's left crossfade needs that many frames of rg's file before rg's range, and prev's
    // right crossfade must fit inside rg's Length.
    if (prev && (rg->Firstsample < prev->XFade_leftLength || rg->Length < prev->XFade_rightLength))
        return Err::FadesDontFit;
    if (next) {
        // Frames left in rg's file after its range, in 64 bits. For example, a file of 1000 frames
        // with Firstsample 200 and Length 700 leaves 100, so a right crossfade of up to 100 frames
        // fits.
        const int64_t after = int64_t(rg->fileLength()) - rg->Firstsample - rg->Length;
        if (rg->Length < rg->XFade_leftLength || after < rg->XFade_rightLength)
            return Err::FadesDontFit;
    }
    return 0;
}

ErrorCode ClipDoc::_canDeleteRange(int32_t pos, int32_t diff) const
{
    const int64_t length = _length;
    // For example, a length of 1000 allows pos 800 with diff 200, but not pos 900 with diff 200.
    if (pos < 0 || diff < 0 || length < int64_t(pos) + diff)
        return Err::OutOfRange;
    const int64_t rest = length - diff;
    // Only the resulting length is tested against the fades, whatever pos is. Each fade's position
    // plus its length must stay within rest.
    if (rest < int64_t(FadeinLength) + FadeinPosition || rest < int64_t(FadeoutLength) + FadeoutPosition)
        return Err::FadesDontFit;
    // Markers keep their positions; none may lie after the new end (one at
    // the old end included).
    if (diff > 0 && hasMarkersAfter(int32_t(rest)))
        return Err::MarkersInRange;
    return 0;
}

// ---------------------------------------------------------------- fades, gain, pan, title

ErrorCode ClipDoc::_setFadeinPosition(int32_t position)
{
    // Tested against the current length in 64 bits. With a length of 1000 and FadeinLength 300,
    // positions 0 to 700 are accepted.
    if (position < 0 || int64_t(_length) < int64_t(position) + FadeinLength)
        return Err::FadesDontFit;
    store(_mutex, FadeinPosition, position);
    notify(new ClipFadeinChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeinLength(int32_t length)
{
    if (length < 0 || int64_t(_length) < int64_t(FadeinPosition) + length)
        return Err::FadesDontFit;
    store(_mutex, FadeinLength, length);
    notify(new ClipFadeinChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeinType(int32_t type)
{
    // Type and stretch values are stored without any range check.
    store(_mutex, FadeinType, type);
    notify(new ClipFadeinChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeinStretchHor(float value)
{
    store(_mutex, FadeinStretchHor, value);
    notify(new ClipFadeinChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeinStretchVer(float value)
{
    store(_mutex, FadeinStretchVer, value);
    notify(new ClipFadeinChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeoutPosition(int32_t position)
{
    // Same rule as the fade-in; here the position counts back from the clip's end.
    if (position < 0 || int64_t(_length) < int64_t(position) + FadeoutLength)
        return Err::FadesDontFit;
    store(_mutex, FadeoutPosition, position);
    notify(new ClipFadeoutChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeoutLength(int32_t length)
{
    if (length < 0 || int64_t(_length) < int64_t(FadeoutPosition) + length)
        return Err::FadesDontFit;
    store(_mutex, FadeoutLength, length);
    notify(new ClipFadeoutChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeoutType(int32_t type)
{
    store(_mutex, FadeoutType, type);
    notify(new ClipFadeoutChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeoutStretchHor(float value)
{
    store(_mutex, FadeoutStretchHor, value);
    notify(new ClipFadeoutChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setFadeoutStretchVer(float value)
{
    store(_mutex, FadeoutStretchVer, value);
    notify(new ClipFadeoutChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setGain(float gain)
{
    // No event when the value is unchanged.
    if (storeChanged(_mutex, Gain, gain))
        notify(new ClipGainChangedEvent);
    return 0;
}

ErrorCode ClipDoc::_setPan(float pan)
{
    // The pan event goes out first; _updateChannels may then send a channels event. For example, a
    // mono clip whose pan goes from 0 to 0.5 becomes 2 channels.
    if (storeChanged(_mutex, _pan, pan)) {
        notify(new ClipPanChangedEvent);
        _updateChannels();
    }
    return 0;
}

ErrorCode ClipDoc::_setTitle(const QString& title)
{
    store(_mutex, _title, title);
    notify(new ClipTitleChangedEvent);
    return 0;
}

// ---------------------------------------------------------------- region list

ErrorCode ClipDoc::_insertRegion(int32_t idx, const QString& filename, int32_t firstsample, int32_t length)
{
    if (idx < 0 || idx > RegionCount())
        return Err::InvalidArgument;
    // The unique_ptr deletes the new region, and so gives back any file it opened, on every early
    // return.
    std::unique_ptr<::Region> rg(new ::Region);
    ErrorCode rc = rg->_setFilename(filename, firstsample, length);
    if (rc != 0) {
        CLIP_FAILURE("_insertRegion", "rg->_setFilename( filename, firstsample, length )", rc);
        return rc;
    }
    // The neighbours are the region at idx-1 and the region now at idx, which will follow the new
    // one.
    rc = _checkRegionsXFade(idx > 0 ? _regions[size_t(idx) - 1] : nullptr, rg.get(),
                            idx >= RegionCount() ? nullptr : _regions[size_t(idx)]);
    if (rc != 0) {
        CLIP_FAILURE("_insertRegion",
                     "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx >= RegionCount() ? 0 : "
                     "_regions.at( idx ) )",
                     rc);
        return rc;
    }
    // For example, a clip of INT32_MAX-10 frames cannot take an 11-frame region.
    if (!fitsInClip(int64_t(_length) + rg->Length)) {
        rc = Err::OutOfRange;
        CLIP_FAILURE("_insertRegion", "Length() + rg->Length() <= INT32_MAX", rc);
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Ownership passes to the list only after every check has passed.
        _regions.insert(_regions.begin() + idx, rg.release());
        updateRegionsLocked();
    }
    // Locators are already current, so the update inside _regionChanged finds no change. The flags
    // raised by the update above are still set, though, so the length and channel events still go
    // out.
    _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_removeRegion(int32_t idx)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    const int32_t count = RegionCount();
    // The frames lost are the region's whole span in the clip, from its Locator for Length frames.
    ErrorCode rc = _canDeleteRange(_regions[size_t(idx)]->Locator, _regions[size_t(idx)]->Length);
    if (rc != 0) {
        CLIP_FAILURE("_removeRegion", "_canDeleteRange( _regions.at(idx)->Locator(), _regions.at(idx)->Length() )",
                     rc);
        return rc;
    }
    // When a region follows, it becomes the neighbour of idx-1, so its crossfades are checked
    // against that new company. For example, with 3 regions and idx 0 the check is (none, region
    // 1, region 2). Removing the last region skips this check.
    if (count >= 2 && idx < count - 1) {
        rc = _checkRegionsXFade(idx < 1 ? nullptr : _regions[size_t(idx) - 1], _regions[size_t(idx) + 1],
                                idx + 2 >= count ? nullptr : _regions[size_t(idx) + 2]);
        if (rc != 0) {
            CLIP_FAILURE("_removeRegion",
                         "_checkRegionsXFade( idx < 1 ? 0 : _regions.at( idx - 1 ), _regions.at( idx + 1 ), idx+2 >= "
                         "RegionCount() ? 0 : _regions.at( idx + 2 ) )",
                         rc);
            return rc;
        }
    }
    ::Region* removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Taken out of the list under the lock, and deleted only once the lock is released.
        removed = _regions[size_t(idx)];
        _regions.erase(_regions.begin() + idx);
        updateRegionsLocked();
    }
    delete removed; // its file goes back to the factory
    _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_setRegionFilename(int32_t idx, const QString& filename, int32_t start, int32_t length)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    ::Region* current = _regions[size_t(idx)];
    // Every test runs on a copy; the copy's file is the one checked and, on
    // success, the one stored (length -1: to the end of that file).
    std::unique_ptr<::Region> rg(current->clone());
    ErrorCode rc = rg->_setFilename(filename, start, length);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionFilename", "rg->_setFilename( filename, start, length )", rc);
        return rc;
    }
    rc = _checkRegionsXFade(idx > 0 ? _regions[size_t(idx) - 1] : nullptr, rg.get(),
                            idx + 1 >= RegionCount() ? nullptr : _regions[size_t(idx) + 1]);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionFilename",
                     "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx + 1 >= RegionCount() ? 0 : "
                     "_regions.at( idx + 1 ) )",
                     rc);
        return rc;
    }
    // A shorter range loses frames at the region's end. For example, Locator 500, Length 300 and a
    // new length of 200 test _canDeleteRange(700, 100). A longer range must keep the total within
    // 32 bits.
    const int32_t newLength = rg->Length;
    if (newLength < current->Length) {
        rc = _canDeleteRange(newLength + current->Locator, current->Length - newLength);
        if (rc != 0) {
            CLIP_FAILURE("_setRegionFilename", "_canDeleteRange( pos, diff )", rc);
            return rc;
        }
    } else if (!fitsInClip(int64_t(_length) - current->Length + newLength)) {
        rc = Err::OutOfRange;
        CLIP_FAILURE("_setRegionFilename", "Length() - current + new length <= INT32_MAX", rc);
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The live region takes the clone's file and the clone takes the old one; the Locator is
        // left for updateRegionsLocked.
        std::swap(current->file, rg->file);
        current->Firstsample = rg->Firstsample;
        current->Length = rg->Length;
        updateRegionsLocked();
    }
    rg.reset(); // gives the previous file back
    _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_setRegionStart(int32_t idx, int32_t firstsample)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    ::Region* current = _regions[size_t(idx)];
    std::unique_ptr<::Region> rg(current->clone());
    // Only the start moves and the length stays the same, so no frames are lost and no length
    // check is needed.
    ErrorCode rc = rg->_setFirstSample(firstsample);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionStart", "rg->_setFirstSample( firstsample )", rc);
        return rc;
    }
    rc = _checkRegionsXFade(idx > 0 ? _regions[size_t(idx) - 1] : nullptr, rg.get(),
                            idx + 1 >= RegionCount() ? nullptr : _regions[size_t(idx) + 1]);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionStart",
                     "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx + 1 >= RegionCount() ? 0 : "
                     "_regions.at( idx + 1 ) )",
                     rc);
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The same change is applied to the live region; a failure here is logged and returned,
        // and no event is sent.
        rc = current->_setFirstSample(firstsample);
        if (rc == 0)
            updateRegionsLocked();
    }
    if (rc != 0) {
        CLIP_FAILURE("_setRegionStart", "_regions.at(idx)->_setFirstSample( firstsample )", rc);
        return rc;
    }
    _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_setRegionLength(int32_t idx, int32_t length)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    ::Region* current = _regions[size_t(idx)];
    // The length check and the lost-frames check work the same way as in _setRegionFilename.
    std::unique_ptr<::Region> rg(current->clone());
    ErrorCode rc = rg->_setLength(length);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionLength", "rg->_setLength( length )", rc);
        return rc;
    }
    rc = _checkRegionsXFade(idx > 0 ? _regions[size_t(idx) - 1] : nullptr, rg.get(),
                            idx + 1 >= RegionCount() ? nullptr : _regions[size_t(idx) + 1]);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionLength",
                     "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx + 1 >= RegionCount() ? 0 : "
                     "_regions.at( idx + 1 ) )",
                     rc);
        return rc;
    }
    if (length < current->Length) {
        rc = _canDeleteRange(length + current->Locator, current->Length - length);
        if (rc != 0) {
            CLIP_FAILURE("_setRegionLength", "_canDeleteRange( pos, diff )", rc);
            return rc;
        }
    } else if (!fitsInClip(int64_t(_length) - current->Length + length)) {
        rc = Err::OutOfRange;
        CLIP_FAILURE("_setRegionLength", "Length() - current + length <= INT32_MAX", rc);
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        rc = current->_setLength(length);
        if (rc == 0)
            updateRegionsLocked();
    }
    if (rc != 0) {
        CLIP_FAILURE("_setRegionLength", "_regions.at(idx)->_setLength( length )", rc);
        return rc;
    }
    _regionChanged(idx);
    return 0;
}

// ---------------------------------------------------------------- region attributes

ErrorCode ClipDoc::_setRegionXFade(int32_t idx, int32_t leftLength, int32_t rightLength, double equalPower,
                                   double steep, double offCenter)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    ::Region* current = _regions[size_t(idx)];
    // All five values go on the clone for the check; the live region gets them only after the
    // check passes.
    std::unique_ptr<::Region> rgc(current->clone());
    rgc->XFade_leftLength = leftLength;
    rgc->XFade_rightLength = rightLength;
    rgc->XFade_EqualPower = equalPower;
    rgc->XFade_Steep = steep;
    rgc->XFade_OffCenter = offCenter;
    const ErrorCode rc = _checkRegionsXFade(idx > 0 ? _regions[size_t(idx) - 1] : nullptr, rgc.get(),
                                            idx + 1 >= RegionCount() ? nullptr : _regions[size_t(idx) + 1]);
    if (rc != 0) {
        CLIP_FAILURE("_setRegionXFade",
                     "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rgc, idx + 1 >= RegionCount() ? 0 : "
                     "_regions.at( idx + 1 ) )",
                     rc);
        return Err::FadesDontFit;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        current->XFade_leftLength = leftLength;
        current->XFade_rightLength = rightLength;
        current->XFade_EqualPower = equalPower;
        current->XFade_Steep = steep;
        current->XFade_OffCenter = offCenter;
    }
    // Crossfades change no length or Locator, so only this event is sent, without _regionChanged.
    notify(new RegionXFadeChangedEvent(idx));
    return 0;
}

ErrorCode ClipDoc::_setRegionGain(int32_t idx, float gain)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    // _regionChanged, with its events, runs only when the gain actually changed.
    if (storeChanged(_mutex, _regions[size_t(idx)]->Gain, gain))
        _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_setRegionPitch(int32_t idx, float pitch)
{
    if (idx < 0 || idx >= RegionCount() || std::isnan(pitch))
        return Err::InvalidArgument;
    // NaN is refused above because clamping would let it through unchanged. For example, 3.0 is
    // stored as 2.0 and 0.1 as 0.5; storing 2.0 again sends nothing.
    if (storeChanged(_mutex, _regions[size_t(idx)]->Pitch, std::clamp(pitch, 0.5f, 2.0f)))
        _regionChanged(idx);
    return 0;
}

ErrorCode ClipDoc::_setRegionReverse(int32_t idx, bool reverse)
{
    if (idx < 0 || idx >= RegionCount())
        return Err::InvalidArgument;
    if (storeChanged(_mutex, _regions[size_t(idx)]->Reverse, reverse))
        _regionChanged(idx);
    return 0;
}

// ---------------------------------------------------------------- copying, comparing, resetting

ref_ptr<ClipDoc> ClipDoc::clone(ref_ptr<ClipDoc> target)
{
    if (!target)
        target = new ClipDoc;
    copyTo(target);
    return target;
}

void ClipDoc::copyTo(ref_ptr<ClipDoc> target)
{
    // Copying onto itself does nothing.
    if (!target || target.get() == this)
        return;
    VolMarkers()->copyTo(target->VolMarkers());
    PanMarkers()->copyTo(target->PanMarkers());
    TextMarkers()->copyTo(target->TextMarkers());

    std::vector<::Region*> regions;
    regions.reserve(_regions.size());
    // Clones are made before the target is locked; each holds its own registration of its file.
    for (const ::Region* rg : _regions)
        regions.push_back(rg->clone()); // keeps its Locator
    // The title is read under this clip's mutex before the target's mutex is taken, so the two are
    // never held together.
    const QString title = Title();

    std::vector<::Region*> previous;
    {
        std::lock_guard<std::mutex> lock(target->_mutex);
        // The target's old regions are moved out and deleted only after its lock is released.
        previous.swap(target->_regions);
        target->_regions = std::move(regions);
        target->FadeinPosition = FadeinPosition;
        target->FadeinLength = FadeinLength;
        target->FadeinType = FadeinType;
        target->FadeinStretchHor = FadeinStretchHor;
        target->FadeinStretchVer = FadeinStretchVer;
        target->FadeoutPosition = FadeoutPosition;
        target->FadeoutLength = FadeoutLength;
        target->FadeoutType = FadeoutType;
        target->FadeoutStretchHor = FadeoutStretchHor;
        target->FadeoutStretchVer = FadeoutStretchVer;
        target->Gain = Gain;
        target->_pan = _pan;
        target->_title = title;
        target->Text = Text;
        target->Color = Color;
        target->TextBeforeAudio = TextBeforeAudio;
        target->isTake = isTake;
        target->Channels = Channels;
        target->_length = _length;
        target->Creation = Creation;
        target->_fileChannels = _fileChannels;
        // The copied length and channel values are already current, so no event is owed for them.
        target->_lengthEventDue = false;
        target->_channelsEventDue = false;
    }
    for (::Region* rg : previous)
        delete rg;
}

ref_ptr<ClipDoc> ClipDoc::copyAttributesTo(ref_ptr<ClipDoc> target)
{
    if (!target)
        target = new ClipDoc;
    if (target.get() == this)
        return target;
    // Regions, markers, Length() and the channel counts of the target stay as they were.
    const QString title = Title();
    std::lock_guard<std::mutex> lock(target->_mutex);
    target->FadeinPosition = FadeinPosition;
    target->FadeinLength = FadeinLength;
    target->FadeinType = FadeinType;
    target->FadeinStretchHor = FadeinStretchHor;
    target->FadeinStretchVer = FadeinStretchVer;
    target->FadeoutPosition = FadeoutPosition;
    target->FadeoutLength = FadeoutLength;
    target->FadeoutType = FadeoutType;
    target->FadeoutStretchHor = FadeoutStretchHor;
    target->FadeoutStretchVer = FadeoutStretchVer;
    target->Gain = Gain;
    target->_pan = _pan;
    target->_title = title;
    target->Text = Text;
    target->Color = Color;
    target->TextBeforeAudio = TextBeforeAudio;
    target->isTake = isTake;
    target->Creation = Creation;
    return target;
}

bool ClipDoc::equals(ref_ptr<ClipDoc> other) const
{
    if (!other)
        return false;
    if (other.get() == this)
        return true;
    if (RegionCount() != other->RegionCount())
        return false;
    for (int32_t i = 0; i < RegionCount(); ++i) {
        // Regions are compared pairwise, in order.
        if (!_regions[size_t(i)]->equals(other->_regions[size_t(i)]))
            return false;
    }
    return VolMarkers()->equals(other->VolMarkers()) && PanMarkers()->equals(other->PanMarkers()) &&
           TextMarkers()->equals(other->TextMarkers()) && FadeinPosition == other->FadeinPosition &&
           FadeinLength == other->FadeinLength && FadeinType == other->FadeinType &&
           FadeinStretchHor == other->FadeinStretchHor && FadeinStretchVer == other->FadeinStretchVer &&
           FadeoutPosition == other->FadeoutPosition && FadeoutLength == other->FadeoutLength &&
           FadeoutType == other->FadeoutType && FadeoutStretchHor == other->FadeoutStretchHor &&
           FadeoutStretchVer == other->FadeoutStretchVer && Gain == other->Gain && _pan == other->_pan &&
           Title() == other->Title() && Text == other->Text && Color == other->Color &&
           TextBeforeAudio == other->TextBeforeAudio && isTake == other->isTake && Channels == other->Channels &&
           _fileChannels == other->_fileChannels && _length == other->_length && Creation == other->Creation;
}

void ClipDoc::dropContent()
{
    std::vector<::Region*> regions;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Length() and the channel counts are left as they were.
        regions.swap(_regions);
    }
    for (::Region* rg : regions)
        delete rg;
    VolMarkers()->clear();
    PanMarkers()->clear();
    // Emptied under the text list's writer lock, without announcements.
    ref_ptr<TextMarkerList> empty(new TextMarkerList(nullptr, TextMarkers()->isBounded()));
    empty->copyTo(TextMarkers());
}

void ClipDoc::reset()
{
    // Runs before this method takes the lock, because dropContent takes the same non-recursive
    // mutex itself.
    dropContent();
    std::lock_guard<std::mutex> lock(_mutex);
    FadeinPosition = FadeinLength = FadeinType = 0;
    FadeinStretchHor = FadeinStretchVer = 0.0f;
    FadeoutPosition = FadeoutLength = FadeoutType = 0;
    FadeoutStretchHor = FadeoutStretchVer = 0.0f;
    Gain = 1.0f;
    _pan = 0.0f;
    _title.clear();
    Text.clear();
    Color = kOpaqueBlack;
    TextBeforeAudio = false;
    isTake = false;
    Channels = 0;
    _fileChannels = 0;
    _length = 0;
    _lengthEventDue = false;
    _channelsEventDue = false;
    // A new clip's creation time, to the second.
    Creation = nowToTheSecond();
}

// No event is sent, and Length() and the channel counts keep their values.
void ClipDoc::clearContent() { dropContent(); }
