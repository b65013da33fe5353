/*
 * Implements a sample segment: a clip with five ranges (sample, attack, sustain, release, loop)
 * plus a loop crossfade, an alternate sample start, a level, master channel masks, tags, three
 * volume marker lists, an effect stack and frequency markers. A segment is built from an audio
 * file's header markers, from XML (readXml followed by clampAfterRead), or by copying. The
 * mutators check their arguments and then notify observers with a change event. The merged segment
 * pointer is shared between threads without a lock. XML is written either in full or, against a
 * base, only where values differ from base's copyDiffBaseTo.
 */
#include "dorvDoc/SegmentDoc.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Doc/ClipXml.h"
#include "Doc/SamplerLibrary.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"
#include "dorvBasic/MultiFile.h"
#include "dorvDoc/EffectStackControl.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/SincKernels.h"
#include "zelNumberText.h"

namespace {

// Indexed by range number, with the start attribute first and the length attribute second; readXml
// uses the same names at the same indices.
const char* const kRangeNames[SegmentDoc::RangeCount][2] = {
    {"SampleStart", "SampleLength"},   {"AttackStart", "AttackLength"}, {"SustainStart", "SustainLength"},
    {"ReleaseStart", "ReleaseLength"}, {"LoopStart", "LoopLength"},
};

// clamp(x, 0, limit); NaN gives 0.
double clampToClip(double x, double limit) { return x > 0.0 ? std::min(x, limit) : 0.0; }

bool validLocator(double locator) { return locator >= 0.0; } // false for NaN too

// Whole frames of a range value, saturated to [0, INT32_MAX]; NaN gives 0.
int32_t wholeFrames(double x) { return x > 0.0 ? int32_t(std::min(x, double(INT32_MAX))) : 0; }

// A decimal header value of the file (C locale); false when the file has
// none. Text that is not a finite number is refused and logged.
bool headerNumber(AudioFile* file, const char* key, double& value)
{
    char text[64] = {};
    // A nonzero result is taken to mean the key is absent. The last byte is then forced to 0, so
    // the text is terminated even when the buffer is full.
    if (file->getHeaderValue(key, text, int(sizeof text)) != 0)
        return false;
    text[sizeof text - 1] = 0;
    char* end = nullptr;
    const double v = zel::strtodC(text, &end);
    // Text with no number at its start is treated as absent and is not logged.
    if (end == text)
        return false;
    if (!std::isfinite(v)) {
        logError("Apps/Dorv/src/dorvDoc/SegmentDoc:SegmentDoc::createFromAudioFile(): header value %s \"%s\" "
                 "refused: not a finite number",
                 key, text);
        return false;
    }
    value = v;
    return true;
}

// An integer header value: the whole part of the number, which must lie in
// the int32 range; a value outside it is refused and logged.
bool headerInteger(AudioFile* file, const char* key, int32_t& value)
{
    double v = 0.0;
    if (!headerNumber(file, key, v))
        return false;
    // The value is truncated toward zero, so 60.9 gives 60 and -2.5 gives -2. A value such as 3e9
    // is refused.
    const double whole = std::trunc(v);
    if (whole < double(INT32_MIN) || whole > double(INT32_MAX)) {
        logError("Apps/Dorv/src/dorvDoc/SegmentDoc:SegmentDoc::createFromAudioFile(): header value %s %.17g "
                 "refused: outside the integer range",
                 key, v);
        return false;
    }
    value = int32_t(whole);
    return true;
}

// The default release hook drops the count the field held.
void releaseNow(MergedSegmentDoc* merged) { ref_base::release(merged); }

// Atomic so the hook can be swapped while another thread is releasing; setMergedReleaseHook puts
// back releaseNow when given null.
std::atomic<SegmentDoc::MergedReleaseHook> mergedReleaseHook{&releaseNow};

// The segment creator that registerSegmentDocumentHooks installs. It fills a new segment from the
// element and returns it through its ClipDoc base.
ref_ptr<DocumentObject> createSegmentFromXml(const Zel::Q2::XmlNode* element)
{
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    segment->readXml(element);
    return ref_ptr<DocumentObject>(static_cast<ClipDoc*>(segment.get()));
}

} // namespace

SegmentDoc::SegmentDoc()
    : _tags(new TagInfo), _envelopeMarkers(new VolumeMarkerList(this)), _pitchMarkers(new VolumeMarkerList(this)),
      _pitchEnvelope(new VolumeMarkerList(this)), _effects(new EffectStackDoc), _freqMarkers(new FreqMarkerListDoc)
{
    // Attaches this segment to the tags, effects and frequency markers. Their events arrive at
    // handle and are passed on as ChildChangedEvent.
    _document = this;
    _tags->attach(this);
    _effects->attach(this);
    _freqMarkers->attach(this);
    _effects->setCommandManager(this);
}

SegmentDoc::~SegmentDoc()
{
    _tags->reset();
    // Each list is cleared and its parent set to null, so no list keeps a pointer to the segment
    // being destroyed.
    for (const ref_ptr<VolumeMarkerList>& list : {_envelopeMarkers, _pitchMarkers, _pitchEnvelope}) {
        list->clear();
        list->setParent(nullptr);
    }
    // Children are detached before the effects are released, so no event reaches a half-destroyed
    // segment.
    _tags->detach(this);
    _freqMarkers->detach(this);
    _effects->detach(this);
    _effects->release();
    _freqMarkers->freeTransform();
    _freqMarkers->reset();
    // Drops the merged segment through the release hook, after any reader still taking a count has
    // finished.
    setMergedSegment(nullptr);
}

void SegmentDoc::setMergedSegment(ref_ptr<MergedSegmentDoc> merged)
{
    MergedSegmentDoc* next = merged.get();
    // The field holds its own count, taken before publishing, so the pointer stays valid after the
    // argument goes away.
    if (next)
        next->addRef(); // the count the field holds
    MergedSegmentDoc* old = _merged.exchange(next, std::memory_order_acq_rel);
    if (!old)
        return;
    // A reader that loaded the old pointer takes its count first.
    _mergedReaders.waitForWalks();
    mergedReleaseHook.load()(old);
}

ref_ptr<MergedSegmentDoc> SegmentDoc::MergedSegment() const
{
    // The walk lasts until the return value is built, so the count on the loaded pointer is taken
    // inside it.
    zel::WalkCounter::Walk walk(_mergedReaders);
    return ref_ptr<MergedSegmentDoc>(_merged.load(std::memory_order_acquire));
}

SegmentDoc::MergedReleaseHook SegmentDoc::setMergedReleaseHook(MergedReleaseHook hook)
{
    return mergedReleaseHook.exchange(hook ? hook : &releaseNow);
}

void SegmentDoc::registerUids(CommandManager* manager)
{
    MarkerListParent::registerUids(manager);
    _envelopeMarkers->registerUids(manager);
    _pitchMarkers->registerUids(manager);
    _pitchEnvelope->registerUids(manager);
    _tags->registerUids(manager);
    _effects->registerUids(manager);
    _freqMarkers->registerUids(manager);
}

ErrorCode SegmentDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ref_ptr<VolumeMarkerList> SegmentDoc::VolumeMarkers(int32_t kind)
{
    // Kinds 2, 3 and 4 are this segment's own lists; every other kind goes to ClipDoc.
    switch (kind) {
    case 2:
        return _envelopeMarkers;
    case 3:
        return _pitchMarkers;
    case 4:
        return _pitchEnvelope;
    default:
        return ClipDoc::VolumeMarkers(kind);
    }
}

QString SegmentDoc::Title() const { return ClipDoc::Title() + versionLabel(); }

void SegmentDoc::_regionChanged(int32_t idx)
{
    ClipDoc::_regionChanged(idx);
    // The file master channel mask follows the regions, so it is recomputed after each region
    // change.
    _fileMasterChannels = masterChannelMask(*this);
}


// The effect parameter group is closed around every change, save and revert.
void SegmentDoc::beforeChange() { _effects->control()->closeEffectParamGroup(); }
void SegmentDoc::afterChange() { _effects->control()->closeEffectParamGroup(); }
void SegmentDoc::_prepareSave() { _effects->control()->closeEffectParamGroup(); }
void SegmentDoc::_prepareRevert() { _effects->control()->closeEffectParamGroup(); }

void SegmentDoc::reset()
{
    // The level and title are left as they are.
    for (RangeValue& r : _ranges)
        r = RangeValue();
    _altSampleStart = 0.0;
    _tags->reset();
    for (const ref_ptr<VolumeMarkerList>& list : {_envelopeMarkers, _pitchMarkers, _pitchEnvelope})
        list->clear();
    _effects->reset();
    _freqMarkers->reset();
    _loopXFade = LoopXFade();
    _masterChannels = _fileMasterChannels = 0;
    // The merged segment is dropped as well, since it was built from the old state.
    setMergedSegment(nullptr);
}

// ---------------------------------------------------------------- mutators

ErrorCode SegmentDoc::_setRangeStart(int32_t idx, double locator)
{
    // The loop start may not be below the left crossfade length, because that fade lies before the
    // loop start.
    if (idx < 0 || idx >= RangeCount || !validLocator(locator) ||
        (idx == LoopRange && locator < _loopXFade.leftLength))
        return Err::InvalidArgument;
    RangeValue& r = _ranges[idx];
    // The end stays fixed. For example, start 100 with length 50 (end 150) moved to 120 gives
    // length 30.
    r.length = r.length + r.start - locator;
    r.start = locator;
    notify(new SegmentRangeChangedEvent(idx));
    return 0;
}

ErrorCode SegmentDoc::_setRangeEnd(int32_t idx, double locator)
{
    // The end may not pass the clip length, and for the loop the right crossfade must fit after
    // the end.
    if (idx < 0 || idx >= RangeCount || !validLocator(locator) || locator > Length() ||
        (idx == LoopRange && _loopXFade.rightLength + locator > Length()))
        return Err::InvalidArgument;
    _ranges[idx].length = locator - _ranges[idx].start;
    notify(new SegmentRangeChangedEvent(idx));
    return 0;
}

ErrorCode SegmentDoc::setRangeStartEnd(int32_t idx, double locator, double length)
{
    // The start is set first because the end is measured from the new start. When the end then
    // fails, the start stays moved.
    ErrorCode rc = _setRangeStart(idx, locator);
    if (rc != 0) {
        logError("Apps/Dorv/src/dorvDoc/SegmentDoc(1089):SegmentDoc::setRangeStartEnd(): _setRangeStart( idx, "
                 "locator ) fails with rc=%d",
                 int(rc));
        return rc;
    }
    rc = _setRangeEnd(idx, locator + length);
    if (rc != 0)
        logError("Apps/Dorv/src/dorvDoc/SegmentDoc(1090):SegmentDoc::setRangeStartEnd(): _setRangeEnd( idx, "
                 "locator + length ) fails with rc=%d",
                 int(rc));
    return rc;
}

int32_t SegmentDoc::maxRightLength() const
{
    const RangeValue& loop = _ranges[LoopRange];
    // The right fade is limited both by the loop length and by the frames after the loop end. With
    // length 1000 and a loop at 600 of length 300, the limit is min(300, 100) = 100.
    return std::min(wholeFrames(loop.length), wholeFrames(Length() - (loop.start + loop.length)));
}

ErrorCode SegmentDoc::setLoopXFade(int32_t leftLength, int32_t rightLength, double equalPower, double steep,
                                   double offCenter)
{
    // The negated range tests also refuse NaN for steep and offCenter; equalPower is not checked.
    if (leftLength < 0 || leftLength > wholeFrames(_ranges[LoopRange].length) || rightLength < 0 ||
        rightLength > maxRightLength() || !(steep >= 0.0 && steep <= 1.0) || !(offCenter >= -1.0 && offCenter <= 1.0))
        return Err::InvalidArgument;
    // The aggregate order puts rightLength first.
    _loopXFade = LoopXFade{rightLength, leftLength, equalPower, steep, offCenter};
    notify(new SampleCrossFadeChangedEvent);
    return 0;
}

ErrorCode SegmentDoc::setAltSampleStart(double start)
{
    const double previous = _altSampleStart;
    _altSampleStart = start;
    // The event carries the previous value and is sent even when the value is unchanged.
    notify(new SampleStartChangedEvent(previous));
    return 0;
}

ErrorCode SegmentDoc::setBaseKey(int32_t key)
{
    // An unchanged key sends no event.
    if (key == _tags->baseKey)
        return 0;
    _tags->setBaseKey(key);
    notify(new SegmentBasekeyChangedEvent);
    return 0;
}

ErrorCode SegmentDoc::setMasterChannels(uint64_t mask)
{
    const uint64_t previous = _masterChannels;
    _masterChannels = mask;
    notify(new SegmentMasterChannelsChangedEvent(previous));
    return 0;
}

// ---------------------------------------------------------------- creation

ref_ptr<SegmentDoc> SegmentDoc::createFromAudioFile(AudioFile* file, int32_t firstSample, int32_t length)
{
    if (!file)
        return nullptr;
    // A negative length means the file's whole length.
    if (length < 0)
        length = file->Length();
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    const QString name = QString::fromUtf8(file->name);
    if (segment->_insertRegion(0, name, firstSample, length) != 0)
        return nullptr;
    // Header markers are file frames. They are moved to the region's origin and clamped to [0,
    // length]; with firstSample 1000 and length 5000, StartMarker 1200 gives 200 and EndMarker
    // 9000 gives 5000. A missing marker gives the stated default.
    const auto marker = [&](const char* key, double missing) {
        double v = 0.0;
        if (!headerNumber(file, key, v))
            return missing;
        return std::clamp(v - firstSample, 0.0, double(length));
    };
    const double s = marker("StartMarker", 0.0);
    const double e = marker("EndMarker", length);
    const double ls = marker("LoopStartMarker", 0.0);
    const double le = marker("LoopEndMarker", 0.0);
    // Attack runs from the start to the loop start, sustain runs from the loop start to the end,
    // and release is empty at the end. A loop start below the start counts as the start.
    const std::pair<double, double> ranges[RangeCount] = {
        {s, e}, {s, std::max(s, ls)}, {std::max(s, ls), e}, {e, e}, {ls, le},
    };
    // The setters' return values are not checked, so a refused value leaves that range as the
    // earlier setter left it.
    for (int32_t i = 0; i < RangeCount; ++i) {
        segment->_setRangeStart(i, ranges[i].first);
        segment->_setRangeEnd(i, ranges[i].second);
    }
    int32_t value = 0;
    if (headerInteger(file, "BaseKey", value))
        segment->setBaseKey(value);
    if (headerInteger(file, "Detune", value))
        segment->_tags->setDetune(value);
    segment->_setTitle(QFileInfo(name).completeBaseName());
    // A new segment counts as modified, since nothing has been saved yet.
    segment->setModified(true);
    return segment;
}

// ---------------------------------------------------------------- copies

ref_ptr<DocumentObject> SegmentDoc::copy(ref_ptr<DocumentObject> target)
{
    // copyInto makes a new segment when given none.
    ref_ptr<SegmentDoc> segment = copyInto(ref_dynamic_cast<SegmentDoc>(target));
    return ref_ptr<DocumentObject>(static_cast<ClipDoc*>(segment.get()));
}

// Copies only the scalar state: attributes, crossfade, tags, alternate start, level, masks and
// ranges. Regions, marker lists, effects and frequency markers are not copied. writeDiffAttributes
// compares against this result.
ref_ptr<SegmentDoc> SegmentDoc::copyDiffBaseTo(ref_ptr<SegmentDoc> target) const
{
    if (!target)
        target = new SegmentDoc;
    const_cast<SegmentDoc*>(this)->copyAttributesTo(ref_ptr<ClipDoc>(static_cast<ClipDoc*>(target.get())));
    target->_loopXFade = _loopXFade;
    _tags->copyTo(target->_tags);
    target->_altSampleStart = _altSampleStart;
    target->level = level;
    target->_masterChannels = _masterChannels;
    target->_fileMasterChannels = _fileMasterChannels;
    std::copy(std::begin(_ranges), std::end(_ranges), std::begin(target->_ranges));
    return target;
}

ref_ptr<SegmentDoc> SegmentDoc::copyInto(ref_ptr<SegmentDoc> target) const
{
    if (!target)
        target = new SegmentDoc;
    // A copy onto itself changes nothing.
    if (target.get() == this)
        return target;
    const_cast<SegmentDoc*>(this)->ClipDoc::copyTo(ref_ptr<ClipDoc>(static_cast<ClipDoc*>(target.get())));
    copyDiffBaseTo(target);
    _envelopeMarkers->copyTo(target->_envelopeMarkers);
    _pitchMarkers->copyTo(target->_pitchMarkers);
    _pitchEnvelope->copyTo(target->_pitchEnvelope);
    _effects->copyTo(target->_effects);
    // The target's frequency markers are reset first, so none of its own remain after the copy.
    target->_freqMarkers->reset();
    _freqMarkers->copyTo(target->_freqMarkers);
    return target;
}

bool SegmentDoc::equals(ref_ptr<SegmentDoc> other) const
{
    if (!other)
        return false;
    if (!ClipDoc::equals(ref_ptr<ClipDoc>(static_cast<ClipDoc*>(other.get()))) || !_tags->equals(other->_tags) ||
        !_envelopeMarkers->equals(other->_envelopeMarkers) || !_pitchMarkers->equals(other->_pitchMarkers) ||
        !_pitchEnvelope->equals(other->_pitchEnvelope) || !_effects->isEqual(*other->_effects) ||
        !_freqMarkers->equals(*other->_freqMarkers))
        return false;
    // _fileMasterChannels is not compared; _regionChanged derives it from the regions.
    return _loopXFade == other->_loopXFade && _altSampleStart == other->_altSampleStart && level == other->level &&
           _masterChannels == other->_masterChannels && std::equal(std::begin(_ranges), std::end(_ranges),
                                                                   std::begin(other->_ranges));
}

void SegmentDoc::copyMetadataFrom(ref_ptr<SegmentDoc> other)
{
    if (!other || other.get() == this)
        return;
    // Creation, title and text always send an event. Level, status, keywords and comment send one
    // only when they differ.
    Creation = other->Creation;
    notify(new ClipCreationTimeChangedEvent);
    // ClipDoc::Title is used because this class's Title adds a version label.
    _setTitle(other->ClipDoc::Title());
    notify(new ClipTitleChangedEvent);
    Text = other->Text;
    notify(new ClipTextChangedEvent);
    if (level != other->level) {
        level = other->level;
        notify(new SegmentLevelChangedEvent);
    }
    const TagInfo& from = *other->_tags;
    if (_tags->status != from.status) {
        _tags->status = from.status;
        _tags->notify(new TagInfoChangedEvent(TagInfoChangedEvent::Status));
    }
    _tags->setDynamicLevel(from.dynamicLevel);
    _tags->setPlaystyle(from.playstyle);
    _tags->setInstrument(from.instrument);
    if (_tags->keywords != from.keywords) {
        _tags->keywords = from.keywords;
        _tags->notify(new TagInfoChangedEvent(TagInfoChangedEvent::Keywords));
    }
    if (_tags->comment != from.comment) {
        _tags->comment = from.comment;
        _tags->notify(new TagInfoChangedEvent(TagInfoChangedEvent::Comment));
    }
}

bool isPlainSegment(const ref_ptr<SegmentDoc>& s)
{
    // True only for one region with no fades, no markers in any list, no effects and no frequency
    // markers; null gives false.
    return s && s->VolMarkers()->MarkerCount() == 0 && s->PanMarkers()->MarkerCount() == 0 &&
           s->RegionCount() == 1 && s->FadeinLength <= 0 && s->FadeoutLength <= 0 &&
           s->EnvelopeMarkers()->MarkerCount() == 0 && s->PitchMarkers()->MarkerCount() == 0 &&
           s->PitchEnvelope()->MarkerCount() == 0 && s->EffectStack()->EffectCount() == 0 &&
           s->FreqMarkers()->markerCount() == 0;
}

void registerSegmentDocumentHooks()
{
    // The program hooks are registered before the segment creator is installed.
    registerProgramDocumentHooks();
    samplerLibraryHooks().segmentCreator = &createSegmentFromXml;
}

// ---------------------------------------------------------------- XML

void SegmentDoc::writeValues(XmlWriter& writer, const SegmentDoc* base)
{
    // With no base every value is written, and the fallback values after "base ?" are never
    // compared.
    const auto differs = [&](auto mine, auto theirs) { return !base || mine != theirs; };
    if (differs(_altSampleStart, base ? base->_altSampleStart : 0.0))
        writer.writeAttribute("AltSampleStart", _altSampleStart);
    for (int32_t i = 0; i < RangeCount; ++i) {
        if (differs(_ranges[i].start, base ? base->_ranges[i].start : 0.0))
            writer.writeAttribute(kRangeNames[i][0], _ranges[i].start);
        if (differs(_ranges[i].length, base ? base->_ranges[i].length : 0.0))
            writer.writeAttribute(kRangeNames[i][1], _ranges[i].length);
    }
    if (differs(level, base ? base->level : 0.0f))
        writer.writeAttribute("SegmentLevel", double(level));
    // The mask is written as unsigned decimal text, which readMask reads back.
    if (differs(_masterChannels, base ? base->_masterChannels : 0))
        writer.writeAttribute("MasterChannels", QByteArray::number(qulonglong(_masterChannels)));
    const LoopXFade& x = _loopXFade;
    const LoopXFade b = base ? base->_loopXFade : LoopXFade();
    if (differs(x.rightLength, b.rightLength))
        writer.writeAttribute("LoopXFade_rightLength", x.rightLength);
    if (differs(x.leftLength, b.leftLength))
        writer.writeAttribute("LoopXFade_leftLength", x.leftLength);
    if (differs(x.equalPower, b.equalPower))
        writer.writeAttribute("LoopXFade_EqualPower", x.equalPower);
    if (differs(x.steep, b.steep))
        writer.writeAttribute("LoopXFade_Steep", x.steep);
    if (differs(x.offCenter, b.offCenter))
        writer.writeAttribute("LoopXFade_OffCenter", x.offCenter);
}

void SegmentDoc::writeLists(XmlWriter& writer, bool withPointsOnly)
{
    const std::pair<const char*, VolumeMarkerList*> lists[] = {
        {"EnvelopeMarkerList", _envelopeMarkers.get()},
        {"PitchMarkerList", _pitchMarkers.get()},
        {"PitchEnvelopeList", _pitchEnvelope.get()},
    };
    for (const auto& [name, list] : lists) {
        // In diff mode empty lists are skipped, since the base copy has no lists.
        if (withPointsOnly && list->MarkerCount() == 0)
            continue;
        writer.startElement(name);
        list->writeAttributes(writer);
        writer.endElement();
    }
}

void SegmentDoc::writeAttributes(XmlWriter& writer)
{
    ClipDoc::writeAttributes(writer);
    writeValues(writer, nullptr);
    writeLists(writer, false);
    _tags->writeXml(writer);
    _effects->writeXml(writer);
    _freqMarkers->writeXml(writer);
}

void SegmentDoc::writeDiffAttributes(XmlWriter& writer, ref_ptr<SegmentDoc> base)
{
    // With no base the whole segment is written.
    if (!base) {
        writeAttributes(writer);
        return;
    }
    // The reader rebuilds this segment on base's copyDiffBaseTo: no regions,
    // no segment lists, effects or spectral markers, the default fftWidth.
    const ref_ptr<SegmentDoc> start = base->copyDiffBaseTo(nullptr);
    writeChangedAttributes(writer, ref_ptr<ClipDoc>(static_cast<ClipDoc*>(start.get())));
    writeValues(writer, start.get());
    writeLists(writer, true);
    if (!_tags->equals(start->_tags)) {
        writer.startElement("TagInfo");
        _tags->writeDiffAttributes(writer, start->_tags);
        writer.endElement();
    }
    // Effects and frequency markers are written when present, because the base copy has none of
    // them. Frequency markers are also written when only the fftWidth differs.
    if (_effects->EffectCount() > 0)
        _effects->writeXml(writer);
    if (_freqMarkers->markerCount() > 0 || _freqMarkers->fftWidth() != start->_freqMarkers->fftWidth())
        _freqMarkers->writeXml(writer);
}

void SegmentDoc::readMask(const Zel::Q2::XmlNode* element, void* segment)
{
    auto* self = static_cast<SegmentDoc*>(segment);
    // Missing text reads as empty. Text starting with "-" or not in decimal gives mask 0; " 12 "
    // gives 12.
    const QByteArray text = QByteArray(element && element->text ? element->text : "").trimmed();
    bool ok = false;
    const qulonglong value = text.startsWith('-') ? 0 : text.toULongLong(&ok, 10);
    self->_masterChannels = ok ? uint64_t(value) : 0;
}

void SegmentDoc::readEqualPower(const Zel::Q2::XmlNode* element, void* segment)
{
    auto* self = static_cast<SegmentDoc*>(segment);
    readEqualPowerText(QByteArray(element && element->text ? element->text : ""), self->_loopXFade.equalPower);
}

void SegmentDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // The attribute names match kRangeNames and the names written by writeValues and writeLists.
    const XML::Handler table[] = {
        XML::Handler::float64("AltSampleStart", &_altSampleStart),
        XML::Handler::float64("SampleStart", &_ranges[0].start),
        XML::Handler::float64("SampleLength", &_ranges[0].length),
        XML::Handler::float64("AttackStart", &_ranges[1].start),
        XML::Handler::float64("AttackLength", &_ranges[1].length),
        XML::Handler::float64("SustainStart", &_ranges[2].start),
        XML::Handler::float64("SustainLength", &_ranges[2].length),
        XML::Handler::float64("ReleaseStart", &_ranges[3].start),
        XML::Handler::float64("ReleaseLength", &_ranges[3].length),
        XML::Handler::float64("LoopStart", &_ranges[4].start),
        XML::Handler::float64("LoopLength", &_ranges[4].length),
        XML::Handler::float32("SegmentLevel", &level),
        XML::Handler::call("MasterChannels", &SegmentDoc::readMask, this),
        XML::Handler::int32("LoopXFade_rightLength", &_loopXFade.rightLength),
        XML::Handler::int32("LoopXFade_leftLength", &_loopXFade.leftLength),
        XML::Handler::call("LoopXFade_EqualPower", &SegmentDoc::readEqualPower, this),
        XML::Handler::float64("LoopXFade_Steep", &_loopXFade.steep),
        XML::Handler::float64("LoopXFade_OffCenter", &_loopXFade.offCenter),
        XML::Handler::call("EnvelopeMarkerList", &DocumentObject::readObjectXml, _envelopeMarkers.get()),
        XML::Handler::call("PitchMarkerList", &DocumentObject::readObjectXml, _pitchMarkers.get()),
        XML::Handler::call("PitchEnvelopeList", &DocumentObject::readObjectXml, _pitchEnvelope.get()),
        XML::Handler::call("TagInfo", &DocumentObject::readObjectXml, _tags.get()),
        XML::Handler::call("EffectStack", &DocumentObject::readObjectXml, _effects.get()),
        XML::Handler::call("FreqMarkerList", &DocumentObject::readObjectXml, _freqMarkers.get()),
        XML::Handler::end(),
    };
    readClipXml(element, table);
    // Read values are not checked by the handlers, so they are clamped to the clip afterwards.
    clampAfterRead();
}

void SegmentDoc::clampAfterRead()
{
    // The start is clamped to [0, length], then the end is clamped and the length recomputed. With
    // length 1000, start 900 and length 300 give an end of 1000 and a length of 100.
    const double length = Length();
    for (RangeValue& r : _ranges) {
        r.start = clampToClip(r.start, length);
        r.length = clampToClip(r.start + r.length, length) - r.start;
    }
    // The crossfade is trimmed after the ranges because maxRightLength reads the clamped loop
    // range.
    _loopXFade.rightLength = std::min(maxRightLength(), _loopXFade.rightLength);
    _loopXFade.leftLength = std::min(wholeFrames(_ranges[LoopRange].length), _loopXFade.leftLength);
    _altSampleStart = clampToClip(_altSampleStart, length);
}
