#pragma once
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/SamplePoolEntry.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/SegmentStreamSource.h"

// One sample of a merged segment: its data in a pool entry and the range
// played, with loops for the sustain sample.
struct MergedSample {
    struct Loop {
        SincPosition start = 0;
        SincPosition end = 0;
    };
    ref_ptr<SamplePoolEntry> entry;
    int32_t channels = 0;
    SincPosition start = 0;
    SincPosition end = 0;
    std::vector<Loop> loops; // sustain sample only
};

// The playable form of a segment: attack, sustain and release samples and
// the stream segment that plays them. Built by the loader thread, then
// handed over by counted reference; no lock.
class MergedSegmentDoc : public SampleBaseObject, public Observer, public MergedSegmentStreamHolder {
public:
    // Leaves its stream's list of merged segments.
    ~MergedSegmentDoc() override;

    const char* elementName() const override { return "MergedSegment"; }
    void writeAttributes(XmlWriter& writer) override;
    // -982 (thrown) for an empty "SamplePath" or a file neither pool reader
    // takes.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Builds the stream this merged segment plays through from the segment
    // (taken by reference count) with the preload factor: straight from its
    // sample file, or from its rendered merged audio. Loader thread. Defined
    // by the streaming layer, which the loader belongs to; -930 over the
    // preload budget, -985 when no stream can be built.
    ErrorCode createStreamSegment(ref_ptr<SegmentDoc> segment, float preloadFactor);

    const ref_ptr<MergedSegmentStream>& streamSegment() const { return _stream; }
    // Takes one reference on the stream (set by the stream's builder); a
    // stream it replaces loses this merged segment from its list.
    void setStream(MergedSegmentStream* stream) override;
    void markOutdated() override { stale.store(true, std::memory_order_release); }

    std::unique_ptr<MergedSample> attack;
    std::unique_ptr<MergedSample> sustain;
    std::unique_ptr<MergedSample> release;
    // Outdated: the loop of a segment sharing the stream changed, so the
    // loader builds this merged segment anew.
    std::atomic<bool> stale{false};

private:
    static void readSample(const Zel::Q2::XmlNode* element, std::unique_ptr<MergedSample>& slot, bool loops);

    ref_ptr<MergedSegmentStream> _stream;
};

// Whether the rendered file of path (empty: the segment's reference file
// name + ".merged") may be reused: its snapshot equals the segment apart
// from metadata, and every region's audio file is older than it.
bool isMergedFileCurrent(const ref_ptr<SegmentDoc>& segment, QString path);

// A segment document as the source of a stream: its first region, its
// ranges, base key and gain. Holds the segment.
class SegmentDocStreamSource final : public SegmentStreamSource {
public:
    explicit SegmentDocStreamSource(ref_ptr<SegmentDoc> segment) : _segment(std::move(segment)) {}
    bool isPlainSegment() const override;
    AudioFile* firstRegionFile() const override;
    int32_t firstRegionStart() const override;
    int32_t firstRegionFrames() const override;
    SegmentRanges ranges() const override;

private:
    ref_ptr<SegmentDoc> _segment;
};

// Segments made by the program importers.
class NewSegmentDoc : public SegmentDoc {};
// A snapshot read by isMergedFileCurrent.
class fakeFriendSegmentDoc : public SegmentDoc {};
