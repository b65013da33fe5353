#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Doc/MarkerListParent.h"
#include "File/ErrorCode.h"

class AudioFile;
class ChannelBuffer;

// Events of a clip, sent to the clip's observers. Every one is sent after
// the clip's mutex is released, so handlers may read the clip.
class ClipFadeinChangedEvent : public Event {};
class ClipFadeoutChangedEvent : public Event {};
class ClipGainChangedEvent : public Event {};
class ClipPanChangedEvent : public Event {};
class ClipTitleChangedEvent : public Event {};
// The next five are sent by the commands that set these values directly.
class ClipTextChangedEvent : public Event {};
class ClipTextBeforeAudioChangedEvent : public Event {};
class ClipColorChangedEvent : public Event {};
class ClipCreationTimeChangedEvent : public Event {};
class ClipIsTakeChangedEvent : public Event {};
class ClipLengthChangedEvent : public Event {};
class ClipChannelsChangedEvent : public Event {};
class RegionsChangedEvent : public Event {
public:
    explicit RegionsChangedEvent(int32_t index) : index(index) {}
    int32_t index;
};
class RegionXFadeChangedEvent : public Event {
public:
    explicit RegionXFadeChangedEvent(int32_t index) : index(index) {}
    int32_t index;
};

// Options of every clip and segment read (ClipDoc::readEx). A plain clip
// reads only ApplyVolume; the other flags belong to segments.
struct ReadOptions {
    enum : int32_t {
        ApplyVolume = 0x01,      // the clip's volume
        SegmentEnvelope = 0x02,  // the segment's envelope
        PitchMarkers = 0x04,
        PitchEnvelope = 0x08,
        FrequencyMarkers = 0x10,
        EffectStack = 0x20,
        Resample = 0x40,         // to sampleRate
    };
    int32_t flags = 0;
    int32_t sampleRate = 0; // 0 or less: the library's rate
};

// One range of frames of an audio file, played as a piece of a clip, with
// the crossfade into the next region. Owned by exactly one clip. The region
// holds one registration of its file with the library's AudioFactory and
// gives it back when it is deleted or gets another file.
//
// Inside ClipDoc and its subclasses the name Region is the accessor
// ClipDoc::Region(idx); write the type there as ::Region.
struct Region {
    Region() = default;
    // Gives the file back.
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // Resolves the name (library switches), opens the file through the
    // factory and attaches it with the range (_setFile). -982 when no file
    // opens.
    ErrorCode _setFilename(const QString& filename, int32_t firstsample, int32_t length);
    // Takes over one registration of file with the range; length -1 runs to
    // the file's end, a range past the end is shortened. -988 for a negative
    // first frame or nothing left; the file is then not taken.
    ErrorCode _setFile(AudioFile* file, int32_t firstsample, int32_t length);
    // -964 without a file; -988 when the range would leave the file.
    ErrorCode _setFirstSample(int32_t firstsample);
    ErrorCode _setLength(int32_t length);
    // A new region with its own registration of the same file and the same
    // values (Locator included).
    ::Region* clone() const;
    // Same range, file name, gain, pitch, reverse and crossfade values.
    bool equals(const ::Region* other) const;
    // Gives the file back and deletes the region.
    void release();
    // Reads count frames from file frame position into dst at index, with
    // reverse, pitch and gain; answers the frames produced.
    int32_t read(int32_t position, int32_t count, ChannelBuffer* dst, int32_t index);

    // The registered name of the file; empty without one.
    QByteArray fileName() const;
    int32_t fileLength() const;
    int32_t fileChannels() const;

    AudioFile* file = nullptr;
    int32_t Firstsample = 0;
    int32_t Length = 0;
    float Gain = 1.0f;
    float Pitch = 1.0f; // 0.5 .. 2.0
    bool Reverse = false;
    int32_t Locator = 0; // first frame within the clip
    // Crossfade with the next region, centred on the border between them.
    int32_t XFade_rightLength = 0;
    int32_t XFade_leftLength = 0;
    double XFade_EqualPower = 0.0;
    double XFade_Steep = 0.0;
    double XFade_OffCenter = 0.0;
};

// A piece of audio: an ordered list of regions played one after the other,
// with a fade-in, a fade-out, gain, pan, volume and pan envelopes, text
// markers and descriptive attributes.
//
// Mutators (leading underscore) check their arguments, change the clip and
// answer an ErrorCode; a refused mutator leaves the clip as it was. They run
// on the editing thread. The mutex guards the region list, the region
// ranges and the level values against readers on other threads; events are
// always sent after it is released, so observers may read the clip in their
// handlers. Never call a mutator or _regionChanged with the mutex held.
class ClipDoc : public MarkerListParent {
public:
    ClipDoc();
    // Deletes the regions (giving their files back).
    ~ClipDoc() override;

    const char* elementName() const override { return "Clip"; }
    void writeAttributes(XmlWriter& writer) override;
    // A clip target gets everything (clone); any other target counts as none.
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override;
    void readXml(const Zel::Q2::XmlNode* element) override;

    int32_t Length() const override { return _length; }
    // Takes the mutex for the whole read.
    int32_t read(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset) override;
    ErrorCode _renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count, float** outputs,
                               int32_t channels, int32_t origin, int32_t offset, int32_t unit) override;
    bool needsVolume() override;
    float VolumeAt(int32_t start, int32_t length) override;
    float Pan() override { return _pan; }
    // Channels by the channel rule; ClipChannelsChangedEvent when it changed.
    void _updateChannels() override;

    // A plain clip ignores the options.
    virtual double renderedLength(const ReadOptions& options);
    virtual double renderedPosition(double position, const ReadOptions& options);
    virtual int32_t readEx(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                           const ReadOptions& options);
    // The first region's file's rate; the library's default rate without.
    virtual int32_t SampleRate();
    virtual ErrorCode applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                  int32_t channels, bool volume, bool fadein, bool fadeout);
    virtual QString Title() const;
    // Back to the values of a new clip (regions and markers dropped, a new
    // creation time). No event.
    virtual void reset();
    // Drops the regions and the markers; every other value stays. No event.
    virtual void clearContent();

    // idx = RegionCount() appends. -971 for a bad index; the region's own
    // codes (-982, -988); -962 when a crossfade would not fit.
    virtual ErrorCode _insertRegion(int32_t idx, const QString& filename, int32_t firstsample, int32_t length);
    // -971; -988/-962/-960 when the clip may not lose the frames; -962.
    virtual ErrorCode _removeRegion(int32_t idx);
    // length -1 runs to the file's end.
    virtual ErrorCode _setRegionFilename(int32_t idx, const QString& filename, int32_t start, int32_t length);
    virtual ErrorCode _setRegionStart(int32_t idx, int32_t firstsample);
    virtual ErrorCode _setRegionLength(int32_t idx, int32_t length);
    // Brings Locators, Length() and the channel counts up to date (under the
    // mutex), then sends ClipLengthChangedEvent and ClipChannelsChangedEvent
    // when they changed, and always RegionsChangedEvent(idx).
    virtual void _regionChanged(int32_t idx);

    int32_t RegionCount() const { return int32_t(_regions.size()); }
    // Null for an index outside the list.
    ::Region* Region(int32_t idx) const
    {
        return idx >= 0 && idx < RegionCount() ? _regions[size_t(idx)] : nullptr;
    }
    // The region whose span holds position; the last one at or after the
    // end; -1 without regions (or before the start).
    int32_t regionIndexAt(int32_t position) const;
    int32_t FileChannels() const { return _fileChannels; }

    // -962 when the crossfade on rg's left border (prev's) does not fit rg,
    // or, with a next region, rg's own crossfade does not fit rg and rg's
    // file.
    ErrorCode _checkRegionsXFade(const ::Region* prev, const ::Region* rg, const ::Region* next) const;
    // Whether the clip may become diff frames shorter by losing the frames
    // from pos on: -988 outside the clip, -962 when a fade would no longer
    // fit, -960 when a marker lies after the new end.
    ErrorCode _canDeleteRange(int32_t pos, int32_t diff) const;
    // 2 when panned (a pan point on a mono or empty clip, or Pan() not 0),
    // else the file channels.
    int32_t _calcChannels() const;

    // The fade and title setters store the value and send their event on
    // every call, changed or not; gain and pan only on change.
    // -962: position or length negative, or the fade would not fit Length().
    ErrorCode _setFadeinPosition(int32_t position);
    ErrorCode _setFadeinLength(int32_t length);
    ErrorCode _setFadeinType(int32_t type);
    ErrorCode _setFadeinStretchHor(float value);
    ErrorCode _setFadeinStretchVer(float value);
    ErrorCode _setFadeoutPosition(int32_t position);
    ErrorCode _setFadeoutLength(int32_t length);
    ErrorCode _setFadeoutType(int32_t type);
    ErrorCode _setFadeoutStretchHor(float value);
    ErrorCode _setFadeoutStretchVer(float value);
    ErrorCode _setGain(float gain);
    ErrorCode _setPan(float pan);
    ErrorCode _setTitle(const QString& title);
    // -971 for a bad index; -962 when the crossfade does not fit.
    ErrorCode _setRegionXFade(int32_t idx, int32_t leftLength, int32_t rightLength, double equalPower, double steep,
                              double offCenter);
    ErrorCode _setRegionGain(int32_t idx, float gain);
    // Clamped to 0.5 .. 2.0; -971 for a bad index or NaN.
    ErrorCode _setRegionPitch(int32_t idx, float pitch);
    ErrorCode _setRegionReverse(int32_t idx, bool reverse);

    // Apply the fades to audio of the clip's frames start .. start+length-1.
    ErrorCode _applyFadeIn(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                           int32_t channels);
    ErrorCode _applyFadeOut(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                            int32_t channels);

    // Crossfade rooms and reads at the border before region i.
    int32_t _xfadeLeftRoom(int32_t i) const;
    int32_t _xfadeRightRoom(int32_t i) const;
    ErrorCode _readXFadeIn(int32_t i, int32_t d, int32_t n, ChannelBuffer* dstchannels, int32_t o);
    ErrorCode _readXFadeOut(int32_t i, int32_t d, int32_t n, ChannelBuffer* dstchannels, int32_t o);

    // Writes "uid", then only the values that differ from reference, the
    // regions and the marker lists that are not empty.
    void writeChangedAttributes(XmlWriter& writer, ref_ptr<ClipDoc> reference);

    // Without a target a new plain ClipDoc is made (whatever this clip's
    // class); then copyTo. Answers the target.
    ref_ptr<ClipDoc> clone(ref_ptr<ClipDoc> target);
    // Makes target equal to this clip: envelopes, text markers, regions
    // (replacing the target's), every attribute, Length() and the channel
    // counts. No event.
    void copyTo(ref_ptr<ClipDoc> target);
    // Only the attributes: fades, gain, pan, title, text, colour, the flags
    // and the creation time. Without a target a new plain ClipDoc is made.
    ref_ptr<ClipDoc> copyAttributesTo(ref_ptr<ClipDoc> target);
    bool equals(ref_ptr<ClipDoc> other) const;

    // Output channel count (the channel rule).
    int32_t Channels = 0;

    int32_t FadeinPosition = 0; // frames from the clip's start
    int32_t FadeinLength = 0;
    int32_t FadeinType = 0; // curve type of a volume point
    float FadeinStretchHor = 0.0f;
    float FadeinStretchVer = 0.0f;
    int32_t FadeoutPosition = 0; // frames from the end of the fade-out to the clip's end
    int32_t FadeoutLength = 0;
    int32_t FadeoutType = 0;
    float FadeoutStretchHor = 0.0f;
    float FadeoutStretchVer = 0.0f;

    float Gain = 1.0f; // linear

    // The commands of these values store them directly and send the events.
    QString Text;
    uint32_t Color = 0xff000000u; // 0xAARRGGBB; opaque black
    bool TextBeforeAudio = false;
    bool isTake = false;
    QDateTime Creation; // local time, whole seconds

protected:
    // The reading core of readXml; a subclass passes a table of its own
    // children (null: none), which is consulted first.
    void readClipXml(const Zel::Q2::XmlNode* element, const XML::Handler* extraTable);

    // Recomputes the Locators, the length and the file channels; remembers
    // which events that calls for. Mutex held.
    void updateRegionsLocked();
    // Deletes every region (files given back) and empties the lists.
    void dropContent();

    mutable std::mutex _mutex;
    std::vector<::Region*> _regions;
    int32_t _fileChannels = 0;
    float _pan = 0.0f;
    int32_t _length = 0;
    QString _title;
    // Events owed by a region store, sent by the next _regionChanged.
    bool _lengthEventDue = false;
    bool _channelsEventDue = false;
};
