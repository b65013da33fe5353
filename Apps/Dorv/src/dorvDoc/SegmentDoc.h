#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Doc/ClipDoc.h"
#include "Doc/VolumeMarkerList.h"
#include "dorvDoc/EffectStackDoc.h"
#include "dorvDoc/FreqMarkerList.h"
#include "dorvDoc/ReferenceObject.h"
#include "dorvDoc/TagInfo.h"
#include "realtime/DeferredReclaim.h"

class AudioFile;
class MergedSegmentDoc;

// Events a segment posts on itself.
class SegmentRangeChangedEvent : public Event {
public:
    explicit SegmentRangeChangedEvent(int32_t index) : index(index) {}
    int32_t index;
};
class SampleStartChangedEvent : public Event {
public:
    explicit SampleStartChangedEvent(double previous) : previous(previous) {}
    double previous;
};
class SampleCrossFadeChangedEvent : public Event {};
class SegmentMasterChannelsChangedEvent : public Event {
public:
    explicit SegmentMasterChannelsChangedEvent(uint64_t previous) : previous(previous) {}
    uint64_t previous;
};
class SegmentBasekeyChangedEvent : public Event {};
class SegmentLevelChangedEvent : public Event {};
// Posted by the loaders when a segment's load state changed.
class SegmentLoadStateChangedEvent : public Event {};

// One sample of a sampler program: a clip of audio-file regions with the
// five playback ranges of a sampled note, a loop crossfade, tags, three
// more envelopes, an effect stack and spectral markers. Also a referenced
// document with its own command manager and log.
//
// Edited on the GUI thread through commands, without a lock of its own
// (the marker lists have their locks). The loader thread reads the load
// state, which is atomic.
class SegmentDoc : public ClipDoc, public Observer, public ReferenceObject, public SpectralSource {
public:
    enum Range : int32_t { SampleRange = 0, AttackRange, SustainRange, ReleaseRange, LoopRange, RangeCount };

    struct LoopXFade {
        int32_t rightLength = 0; // frames after the loop end
        int32_t leftLength = 0;  // frames before the loop end, inside the loop
        double equalPower = 0.0;
        double steep = 0.0;     // 0..1
        double offCenter = 0.0; // -1..1
        bool operator==(const LoopXFade&) const = default;
    };
    struct RangeValue {
        double start = 0.0;
        double length = 0.0;
        bool operator==(const RangeValue&) const = default;
    };

    SegmentDoc();
    ~SegmentDoc() override;

    // The marker-list parent (itself and the clip's lists), the three
    // segment lists, the tags, the effect stack, the frequency markers.
    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "Segment"; }
    void writeAttributes(XmlWriter& writer) override;
    // The reference's element: its identity, then writeAttributes.
    void writeXml(XmlWriter& writer) override { ReferenceObject::writeXml(writer); }
    // A SegmentDoc target gets the copy; any other target counts as none.
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Posts the child's event wrapped on the segment.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    int32_t VolumeMarkerListCount() override { return 5; }
    // 0 volume, 1 pan, 2 envelope, 3 pitch markers, 4 pitch envelope.
    ref_ptr<VolumeMarkerList> VolumeMarkers(int32_t kind) override;
    // The clip's title, then the reference's version label.
    QString Title() const override;
    // Ranges, tags, the segment's lists, effects, spectral markers, the
    // loop crossfade and the masks back to new; the clip part stays.
    void reset() override;
    void _regionChanged(int32_t idx) override;
    int32_t SampleRate() override { return ClipDoc::SampleRate(); }
    // The source frame heard at output position y; without resampling or
    // pitch maps y itself.
    double sourcePosition(double y, const ReadOptions& options) override;

    // Rendering. readEx runs the stages effect stack -> spectral markers ->
    // pitch maps and resampling -> clip volume and envelope, under the
    // render mutex (loader thread); count <= 0 answers count at once.
    int32_t read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset) override
    {
        return ClipDoc::read(start, length, dstchannels, offset);
    }
    int32_t readEx(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                   const ReadOptions& options) override;
    // The output length and the output position of source frame x.
    double renderedLength(const ReadOptions& options) override;
    double renderedPosition(double x, const ReadOptions& options) override;
    // The envelope (first switch), then the clip's volume processing.
    ErrorCode applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                          int32_t channels, bool volume, bool fadein, bool fadeout) override;
    ErrorCode _renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                               int32_t channels, int32_t origin, int32_t offset, int32_t unit) override;
    float VolumeAt(int32_t start, int32_t length) override;
    bool needsVolume() override;
    // N + extra frames (N = left + right loop crossfade length) into buffer
    // at offset: the loop-start material that plays from loop end - left
    // once the loop has jumped back, its first N frames crossfaded with the
    // material before the loop end. -971 when the crossfade does not fit
    // the loop or the clip, -980 for a short read.
    ErrorCode createLoopCrossfadeBuffer(ChannelBuffer* buffer, int32_t offset, int32_t extra,
                                        const ReadOptions& options);
    // Drops the effect states, the read cache and the spectral transform.
    void resetRenderCaches();
    // The interpolation sub-table for a source rate over a target rate.
    static int subTableFor(double ratio);

    ref_ptr<DocumentObject> Object() override { return ref_ptr<DocumentObject>(static_cast<ClipDoc*>(this)); }
    // These four close an open effect-parameter group first.
    void beforeChange() override;
    void afterChange() override;
    void _prepareSave() override;
    void _prepareRevert() override;

    // -971: a negative or NaN locator, or the loop's start below its left
    // crossfade. Keeps the end; SegmentRangeChangedEvent.
    ErrorCode _setRangeStart(int32_t idx, double locator);
    // -971: a negative or NaN locator, one past Length(), or the loop's end
    // with the right crossfade past Length().
    ErrorCode _setRangeEnd(int32_t idx, double locator);
    ErrorCode setRangeStartEnd(int32_t idx, double locator, double length);
    ErrorCode setLoopXFade(int32_t leftLength, int32_t rightLength, double equalPower, double steep,
                           double offCenter);
    // The room after the loop end, at most the loop's length.
    int32_t maxRightLength() const;
    ErrorCode setAltSampleStart(double start);
    ErrorCode setBaseKey(int32_t key);
    ErrorCode setMasterChannels(uint64_t mask);

    RangeValue range(int32_t idx) const { return idx >= 0 && idx < RangeCount ? _ranges[idx] : RangeValue(); }
    const LoopXFade& loopXFade() const { return _loopXFade; }
    double altSampleStart() const { return _altSampleStart; }
    uint64_t masterChannels() const { return _masterChannels; }
    uint64_t fileMasterChannels() const { return _fileMasterChannels; }
    const ref_ptr<TagInfo>& Tags() const { return _tags; }
    const ref_ptr<EffectStackDoc>& EffectStack() const { return _effects; }
    const ref_ptr<FreqMarkerListDoc>& FreqMarkers() const { return _freqMarkers; }
    const ref_ptr<VolumeMarkerList>& EnvelopeMarkers() const { return _envelopeMarkers; }
    const ref_ptr<VolumeMarkerList>& PitchMarkers() const { return _pitchMarkers; }
    const ref_ptr<VolumeMarkerList>& PitchEnvelope() const { return _pitchEnvelope; }

    // Copies everything but the identity and the render and load state into
    // target (a new segment when empty).
    ref_ptr<SegmentDoc> copyInto(ref_ptr<SegmentDoc> target) const;
    // What a difference element is read on top of: the clip's plain values,
    // the crossfade, tags, sample start, level, masks and ranges.
    ref_ptr<SegmentDoc> copyDiffBaseTo(ref_ptr<SegmentDoc> target) const;
    // The element content as a difference to base, written against what
    // the reader starts from (base's copyDiffBaseTo).
    void writeDiffAttributes(XmlWriter& writer, ref_ptr<SegmentDoc> base);
    bool equals(ref_ptr<SegmentDoc> other) const;
    // The values that do not change the sound: creation time, title, text,
    // level and the descriptive tags.
    void copyMetadataFrom(ref_ptr<SegmentDoc> other);

    // A segment over the file's frames firstSample .. +length (length < 0:
    // to the end) with ranges, base key and detune from its header values;
    // empty for a null file or a refused region.
    static ref_ptr<SegmentDoc> createFromAudioFile(AudioFile* file, int32_t firstSample, int32_t length);

    // Publishes the merged segment (null: none) with an atomic exchange and,
    // once no reader can still be taking the old one, hands it to the
    // release hook. Loader thread or the sampler part (never the audio
    // thread: it may wait for a reader's few instructions); posts nothing.
    void setMergedSegment(ref_ptr<MergedSegmentDoc> merged);
    // The merged segment now in place, counted; any thread but the audio
    // thread, which could end up dropping the last count.
    ref_ptr<MergedSegmentDoc> MergedSegment() const;
    // Calls f with the merged segment in place (or null) while it cannot be
    // freed; f takes its own counts on what it keeps. No count is taken on
    // the merged segment itself: the audio thread's way in. Never waits.
    template <class F>
    void withMergedSegment(F&& f) const
    {
        zel::WalkCounter::Walk walk(_mergedReaders);
        f(_merged.load(std::memory_order_acquire));
    }
    // Takes over one count of a replaced merged segment. The default
    // releases it at once; the streaming layer defers it past its readers.
    using MergedReleaseHook = void (*)(MergedSegmentDoc* merged);
    // Null restores the default; answers the hook replaced.
    static MergedReleaseHook setMergedReleaseHook(MergedReleaseHook hook);

    float level = -999.0f;
    // Written by the loaders: 1 building, 4 merged segment in place, 6 or 7
    // failed, 0 otherwise.
    std::atomic<int32_t> loadState{0};

private:
    void writeValues(XmlWriter& writer, const SegmentDoc* base);
    // The envelope, pitch-marker and pitch-envelope lists' elements.
    void writeLists(XmlWriter& writer, bool withPointsOnly);
    void clampAfterRead();
    static void readMask(const Zel::Q2::XmlNode* element, void* segment);
    static void readEqualPower(const Zel::Q2::XmlNode* element, void* segment);

    RangeValue _ranges[RangeCount];
    double _altSampleStart = 0.0;
    ref_ptr<TagInfo> _tags;
    ref_ptr<VolumeMarkerList> _envelopeMarkers;
    ref_ptr<VolumeMarkerList> _pitchMarkers;
    ref_ptr<VolumeMarkerList> _pitchEnvelope;
    ref_ptr<EffectStackDoc> _effects;
    ref_ptr<FreqMarkerListDoc> _freqMarkers;
    LoopXFade _loopXFade;
    uint64_t _fileMasterChannels = 0;
    uint64_t _masterChannels = 0;
    std::atomic<MergedSegmentDoc*> _merged{nullptr}; // holds one count
    mutable zel::WalkCounter _mergedReaders;          // readers between the load and their count

    // Render state, under _renderMutex.
    int32_t effectStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset, const ReadOptions& o);
    int32_t spectralStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                          const ReadOptions& o);
    int32_t resampleStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                          const ReadOptions& o);
    // The frames of pre from start (up to len) through the resampling
    // stage, the rest silent; the stage's result.
    int32_t readPreRoll(ChannelBuffer& pre, int32_t start, int32_t len, const ReadOptions& o);
    int32_t plainRead(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset, const ReadOptions& o);
    int32_t targetRate(const ReadOptions& o) const;

    std::mutex _renderMutex;
    std::unique_ptr<ChannelBuffer> _cache;
    int32_t _cacheStart = 0;
    int32_t _cacheCount = 0;
    int32_t _cachedFlags = -1;
    int32_t _cachedRate = -1;
    int32_t _cachedNotifications = -1;
    int32_t _nextEffectPosition = -1;
    int32_t _effectLatency = 0;
    EffectDelayStates _delayStates;
    int32_t _nextSpectralPosition = -1;
    int32_t _spectralLatency = 0;
};

// True when the segment can be streamed straight from its one audio file:
// no clip volume or pan points, one region, no fades, empty segment lists,
// no effects, no spectral markers.
bool isPlainSegment(const ref_ptr<SegmentDoc>& segment);

// The program documents' start-up hooks of this library: the multi-file
// types and the "Segment" document type.
void registerSegmentDocumentHooks();
