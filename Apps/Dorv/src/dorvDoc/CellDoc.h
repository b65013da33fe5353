#pragma once
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Doc/SampleBaseObject.h"

class SegmentDoc;
class qxParameterTypeString;

// Events a cell posts on itself.
class CellDocParamChangedEvent : public Event {
public:
    CellDocParamChangedEvent(int32_t index, float oldValue, float newValue)
        : index(index), oldValue(oldValue), newValue(newValue)
    {
    }
    int32_t index;
    float oldValue;
    float newValue;
};
class DimensionRangeAddedEvent : public Event {
public:
    explicit DimensionRangeAddedEvent(int32_t index) : index(index) {}
    int32_t index;
};
class DimensionRangeChangedEvent : public Event {
public:
    explicit DimensionRangeChangedEvent(int32_t index) : index(index) {}
    int32_t index;
};
class SegmentChangedEvent : public Event {};

// Points slot at segment for an owner that observes its segment: stops
// observing the old one, observes the new one and tells the owner's
// observers (SegmentChangedEvent). Nothing happens when they are the same.
ErrorCode replaceObservedSegment(ObservedSubject& owner, Observer* observer, ref_ptr<SegmentDoc>& slot,
                                 ref_ptr<SegmentDoc> segment);

// A cell's place in one dimension of its program, named by the dimension.
struct DimensionRange {
    int32_t min = 0;
    int32_t max = 127;
    int32_t fadeMin = 0;
    int32_t fadeMax = 0;
    QString name;

    bool operator==(const DimensionRange&) const = default;
    // "rangeMin", "rangeMax", "rangeFadeMin", "rangeFadeMax", "rangeName".
    void writeXml(XmlWriter& writer) const;
    // Only the fields that differ from base.
    void writeDiffXml(XmlWriter& writer, const DimensionRange& base) const;
    // Missing children keep the current values.
    void readXml(const Zel::Q2::XmlNode* element);
};

// One cell of a cell-grid program: a segment to play, a range per program
// dimension and 121 normalised playback parameters. Built and edited on
// the program's thread; the sampler reads a published program's cells and
// sets the played flag on its audio thread.
class CellDoc : public SampleBaseObject, public Observer {
public:
    static constexpr int32_t kParamCount = 121;
    enum : int32_t { eCellDetune = 7, eCellLoopMode = 10 };

    CellDoc();
    // Detaches from the segment.
    ~CellDoc() override;

    const char* elementName() const override { return "Cell"; }
    // "uid", a "Dimension" per range, "Segment" (the segment's uid, when
    // set), "disableMerge" (only when set), "Params".
    void writeAttributes(XmlWriter& writer) override;
    // The same relative to the previous cell of the program.
    void writeDiffAttributes(XmlWriter& writer, const CellDoc& previous);
    // A cell saved on its own; "SegmentData" becomes its segment.
    void readXml(const Zel::Q2::XmlNode* element) override;
    // A cell written by writeDiffAttributes: ranges start from the
    // template's, "Segment" picks the first of segments with that uid.
    void readDiffXml(const Zel::Q2::XmlNode* element, const CellDoc* templateCell,
                     const std::vector<ref_ptr<SegmentDoc>>& segments);
    // Posts the segment's event wrapped in a ChildChangedEvent.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // -971 for an index outside 0 .. 120. An equal value (NaN on either
    // side counts as equal) changes nothing; else CellDocParamChangedEvent.
    ErrorCode setParam(int32_t index, float value);
    float param(int32_t index) const { return _params[size_t(index)]; }
    const std::array<float, kParamCount>& Params() const { return _params; }

    // index 0 .. count: inserts a copy, DimensionRangeAddedEvent, answers
    // the index; any other index answers -1.
    int32_t insertDimensionRange(int32_t index, const DimensionRange& range);
    // -971 for no such range; equal values post nothing. The name stays.
    ErrorCode setDimensionRange(int32_t index, int32_t min, int32_t max, int32_t fadeMin, int32_t fadeMax);
    ErrorCode setDimensionRangeMax(int32_t index, int32_t max);
    // The first range with this name (case-sensitive), or -1.
    int32_t findDimensionRange(const QString& name) const;
    const std::vector<DimensionRange>& Ranges() const { return _ranges; }

    const ref_ptr<SegmentDoc>& Segment() const { return _segment; }
    // Always 0; the current segment changes nothing, another one (or null)
    // moves the observer and posts SegmentChangedEvent.
    ErrorCode setSegment(ref_ptr<SegmentDoc> segment);
    // setSegment, then the loop mode from the segment's loop (a segment
    // without loop gets one over its whole length and mode 0) and the
    // detune from its detune tag. Failures are logged and returned.
    ErrorCode setSegmentWithLoopAndDetune(ref_ptr<SegmentDoc> segment);

    // Ranges appended to target (a new cell when empty), parameters copied
    // without events, a copy of the segment; the flags are not copied.
    ref_ptr<CellDoc> copyTo(ref_ptr<CellDoc> target) const;

    bool disableMerge = false;
    // Set by the sampler's note walk on the audio thread; not saved.
    std::atomic<bool> played{false};

private:
    static void readParams(const Zel::Q2::XmlNode* element, void* cell);
    static void readRange(const Zel::Q2::XmlNode* element, void* cell);
    static void readDiffRange(const Zel::Q2::XmlNode* element, void* reading);
    static void readSegmentData(const Zel::Q2::XmlNode* element, void* cell);
    void appendRange(const DimensionRange& range);
    void writeHead(XmlWriter& writer);

    ref_ptr<SegmentDoc> _segment;
    std::vector<DimensionRange> _ranges;
    std::array<float, kParamCount> _params;
};

// The detune value of a detune tag (cents): the cell's "Detune" for -d
// cents on its bi-squared scale, limited to +-1200.
float s_detuneParam(int32_t detune);

// The parameter table: names (the elements inside "Params"), the default
// values a new cell takes, and the name lookup (exact, case-sensitive).
const char* cellParamName(int32_t index);
int32_t cellParamIndex(const char* name);
const std::array<float, CellDoc::kParamCount>& cellDefaultParams();
// The sampler's start-up overwrites defaults from its parameter rows
// before any cell exists; not for later use.
void setCellDefaultParam(int32_t index, float value);
// The option list of parameter index (10, 11, 46, 53, 54, 75, 76, 101,
// 102, 104), built at load; null for the other indexes.
const qxParameterTypeString* cellOptionList(int32_t index);
