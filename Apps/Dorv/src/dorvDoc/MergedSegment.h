#pragma once
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "Doc/SampleBaseObject.h"
#include "dorvDoc/SamplePoolEntry.h"
#include "dorvDoc/SegmentDoc.h"

class MergedSegmentDoc;

// What a merged segment needs of the stream segment that plays it: leaving
// its list of merged segments. The streaming layer's stream segment
// implements it.
class MergedSegmentStream : public ref_base {
public:
    virtual void removeMergedSegment(MergedSegmentDoc* segment) = 0;
};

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
class MergedSegmentDoc : public SampleBaseObject, public Observer {
public:
    ~MergedSegmentDoc() override;

    const char* elementName() const override { return "MergedSegment"; }
    void writeAttributes(XmlWriter& writer) override;
    // -982 (thrown) for an empty "SamplePath" or a file neither pool reader
    // takes.
    void readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    const ref_ptr<MergedSegmentStream>& streamSegment() const { return _stream; }
    void setStreamSegment(ref_ptr<MergedSegmentStream> stream) { _stream = std::move(stream); }

    std::unique_ptr<MergedSample> attack;
    std::unique_ptr<MergedSample> sustain;
    std::unique_ptr<MergedSample> release;
    // Set by the stream segment when another merged segment took it over.
    std::atomic<bool> stale{false};

private:
    static void readSample(const Zel::Q2::XmlNode* element, std::unique_ptr<MergedSample>& slot, bool loops);

    ref_ptr<MergedSegmentStream> _stream;
};

// Whether the rendered file of path (empty: the segment's reference file
// name + ".merged") may be reused: its snapshot equals the segment apart
// from metadata, and every region's audio file is older than it.
bool isMergedFileCurrent(const ref_ptr<SegmentDoc>& segment, QString path);

// Segments made by the program importers.
class NewSegmentDoc : public SegmentDoc {};
// A snapshot read by isMergedFileCurrent.
class fakeFriendSegmentDoc : public SegmentDoc {};
