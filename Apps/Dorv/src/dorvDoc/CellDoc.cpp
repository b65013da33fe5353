/*
 * Holds one cell of a sampler document: a fixed table of named float parameters, an ordered list
 * of dimension ranges and an optional observed segment. It reads and writes them as XML, either in
 * full or as a difference against another cell. Setters compare before storing and post an event
 * through notify only on a real change. The segment is attached as an observed subject, so its
 * changes come back through handle. The names, defaults and name index are built at load and
 * shared; setCellDefaultParam changes the defaults seen by cells constructed later.
 */
#include "dorvDoc/CellDoc.h"

#include <algorithm>
#include <boost/container/flat_map.hpp>
#include <cmath>
#include <cstring>

#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/SegmentDoc.h"
#include "qxParameterType.h"
#include "qxSharedTypesBuild.h"
#include "zelNumberText.h"

// ---------------------------------------------------------------- table

namespace {

// A name's position is its parameter index in _params, in buildDefaults' rows and in
// cellOptionList's cases: 10 is "nLoopMode" and 46 is "FilterMode". The names are also the XML
// names of the values, so inserting one shifts every later index.
constexpr const char* kParamNames[CellDoc::kParamCount] = {
    "Rank", "Gain", "ReleaseGain", "ReleaseXFadeType", "ReleaseLoudnessFollow", "PitchOctave", "PitchSemitone",
    "Detune", "Mute", "Pitchtrack", "nLoopMode", "VariationMode", "Delay", "ZoneMuteGroup", "ChannelGain0",
    "ChannelGain1", "ChannelGain2", "ChannelGain3", "ChannelGain4", "ChannelGain5", "ChannelGain6", "ChannelGain7",
    "ChannelGain8", "ChannelGain9", "ChannelGain10", "ChannelGain11", "ChannelGain12", "ChannelGain13",
    "ChannelGain14", "ChannelGain15", "ChannelGain16", "ChannelGain17", "ChannelGain18", "ChannelGain19",
    "ChannelGain20", "ChannelGain21", "ChannelGain22", "ChannelGain23", "ChannelGain24", "ChannelGain25",
    "ChannelGain26", "ChannelGain27", "ChannelGain28", "ChannelGain29", "ChannelGain30", "ChannelGain31",
    "FilterMode", "Cutoff", "Resonance", "FilterRootKey", "FilterCutoffVelSens", "FilterCutoffKeySens",
    "FilterEnvDepth", "FilterEnvPolarity", "FiltEnvOn", "FiltInitLevel", "FiltAttack", "FiltAttackVel",
    "FiltAttackCurve", "FiltAttackLevel", "FiltHold", "FiltHoldVel", "FiltHoldCurve", "FiltHoldLevel", "FiltDecay",
    "FiltDecayVel", "FiltDecayCurve", "FiltSustain", "FiltSustainVel", "FiltRelease", "FiltReleaseVel",
    "FiltReleaseCurve", "FiltReleaseKey", "FiltKeytrack", "FiltVelSens", "FiltVelCurve", "FiltSync", "AmpLevel",
    "AmpPan", "AmpRootKey", "AmpKeySens", "AmpInitLevel", "AmpAttack", "AmpAttackVel", "AmpAttackCurve",
    "AmpAttackLevel", "AmpHold", "AmpHoldVel", "AmpHoldCurve", "AmpHoldLevel", "AmpDecay", "AmpDecayVel",
    "AmpDecayCurve", "AmpSustain", "AmpSustainVel", "AmpRelease", "AmpReleaseVel", "AmpReleaseCurve",
    "AmpReleaseKey", "AmpKeytrack", "AmpVelSens", "AmpVelCurve", "AmpSync", "AmpOverlap", "AmpOneShot", "ZoneLevel",
    "ZonePan", "ZoneOutputBus", "ZoneSend1On", "ZoneSend1Pre", "ZoneSend1Level", "ZoneSend2On", "ZoneSend2Pre",
    "ZoneSend2Level", "ZoneSend3On", "ZoneSend3Pre", "ZoneSend3Level", "ZoneSend4On", "ZoneSend4Pre",
    "ZoneSend4Level", "ZoneSendsOn",
};

// Every parameter starts at 0 except the listed rows; Detune (7) at 0.5 matches s_detuneParam(0).
std::array<float, CellDoc::kParamCount> buildDefaults()
{
    std::array<float, CellDoc::kParamCount> d{};
    // Key 60 on the 0 .. 127 key range, scaled to 0 .. 1, for FilterRootKey (49) and AmpRootKey
    // (79).
    const float key60 = 60.0f / 127.0f;
    const struct {
        int32_t index;
        float value;
    } rows[] = {
        {1, 0.5f},  {2, 0.5f},  {5, 0.5f},    {6, 0.5f},  {7, 0.5f},  {9, 1.0f},   {10, 1.0f},
        {49, key60}, {54, 1.0f}, {67, 1.0f},  {79, key60}, {93, 1.0f}, {105, 0.5f}, {106, 0.5f},
        {120, 1.0f},
    };
    for (const auto& r : rows)
        d[size_t(r.index)] = r.value;
    for (int32_t n = 0; n < 32; ++n)
        d[size_t(14 + n)] = 0.5f; // ChannelGain0 .. 31
    return d;
}

std::array<float, CellDoc::kParamCount>& defaults()
{
    // A mutable table: setCellDefaultParam writes into it, and the CellDoc constructor copies it.
    static std::array<float, CellDoc::kParamCount> table = buildDefaults();
    return table;
}

// Compares the text, not the pointers, so a name from an XML node finds the matching table entry.
struct CStringLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Sorted by strcmp for binary search; if a name appeared twice, emplace would keep the first
// index.
const boost::container::flat_map<const char*, int32_t, CStringLess>& nameIndex()
{
    static const auto map = [] {
        boost::container::flat_map<const char*, int32_t, CStringLess> m;
        m.reserve(CellDoc::kParamCount);
        for (int32_t i = 0; i < CellDoc::kParamCount; ++i)
            m.emplace(kParamNames[i], i);
        return m;
    }();
    return map;
}

// Builds both tables during static initialisation rather than on their first call.
[[maybe_unused]] const bool tablesAtLoad = (defaults(), nameIndex(), true);

// Shared option texts, used by several lists below.
constexpr const char* kOnZone = "Off|Zone|On";
constexpr const char* kVelCurve = "Inverse|Linear|Normal|Squared|Cubed|dB|Zone";

// Each list is reached through an accessor call in cellOptionList.
ZEL_SHARED_TYPE(qxParameterTypeString, cellLoopModeList, "Off|Loop until Rel|Loop in Rel")
ZEL_SHARED_TYPE(qxParameterTypeString, cellVariationModeList,
                "Always|Per-Key R.R.|Round Robin|Random|Random Excl.|Never")
ZEL_SHARED_TYPE(qxParameterTypeString, cellFilterModeList,
                "OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ BP24|HQ BP12|HQ HP24|"
                "HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Zone")
ZEL_SHARED_TYPE(qxParameterTypeString, cellFilterPolarityList, "+|Zone|-")
ZEL_SHARED_TYPE(qxParameterTypeString, cellFiltEnvOnList, kOnZone)
ZEL_SHARED_TYPE(qxParameterTypeString, cellFiltVelCurveList, kVelCurve)
ZEL_SHARED_TYPE(qxParameterTypeString, cellFiltSyncList, kOnZone)
ZEL_SHARED_TYPE(qxParameterTypeString, cellAmpVelCurveList, kVelCurve)
ZEL_SHARED_TYPE(qxParameterTypeString, cellAmpSyncList, kOnZone)
ZEL_SHARED_TYPE(qxParameterTypeString, cellAmpOneShotList, kOnZone)

// Less-or-greater: a NaN on either side counts as equal.
bool differs(float a, float b) { return a < b || a > b; }

const char* const kCellFile = "Apps/Dorv/src/dorvDoc/CellDoc";

// Returns rc unchanged and logs it only when it is non-zero.
ErrorCode logged(ErrorCode rc, int line, const char* expression)
{
    if (rc != 0)
        logError("%s(%d):CellDoc::setSegmentWithLoopAndDetune(): %s fails with rc=%d", kCellFile, line, expression,
                 int(rc));
    return rc;
}

} // namespace

// Gives null outside 0 .. kParamCount - 1.
const char* cellParamName(int32_t index)
{
    return index >= 0 && index < CellDoc::kParamCount ? kParamNames[index] : nullptr;
}

// A null or unknown name gives -1.
int32_t cellParamIndex(const char* name)
{
    const auto& map = nameIndex();
    const auto it = name ? map.find(name) : map.end();
    return it == map.end() ? -1 : it->second;
}

const std::array<float, CellDoc::kParamCount>& cellDefaultParams() { return defaults(); }

// Out-of-range indices are ignored. Existing cells keep their own copies, so only cells made later
// see the change.
void setCellDefaultParam(int32_t index, float value)
{
    if (index >= 0 && index < CellDoc::kParamCount)
        defaults()[size_t(index)] = value;
}

// The case numbers are kParamNames positions; a parameter without a list of choices gives null.
const qxParameterTypeString* cellOptionList(int32_t index)
{
    switch (index) {
    case 10:
        return &cellLoopModeList();
    case 11:
        return &cellVariationModeList();
    case 46:
        return &cellFilterModeList();
    case 53:
        return &cellFilterPolarityList();
    case 54:
        return &cellFiltEnvOnList();
    case 75:
        return &cellFiltVelCurveList();
    case 76:
        return &cellFiltSyncList();
    case 101:
        return &cellAmpVelCurveList();
    case 102:
        return &cellAmpSyncList();
    case 104:
        return &cellAmpOneShotList();
    default:
        return nullptr;
    }
}

// A detune of 300 gives a = 0.25 and b = 0.5, negated to -0.5, so the result is 0.25. A detune of
// 0 gives 0.5, and -1200 or below gives 1.
float s_detuneParam(int32_t detune)
{
    // In float: the magnitude of INT32_MIN has no int32.
    const float a = std::fabs(float(detune)) * 0.00083333335f;
    // Any a above 1 is capped at 1, so the result always lies in 0 .. 1.
    float b = a > 1.0f ? 1.0f : std::sqrt(a);
    if (detune >= 0)
        b = -b;
    return (b + 1.0f) * 0.5f;
}

// ---------------------------------------------------------------- range

void DimensionRange::writeXml(XmlWriter& writer) const
{
    // Every field is written, even one equal to its default.
    writer.writeAttribute("rangeMin", min);
    writer.writeAttribute("rangeMax", max);
    writer.writeAttribute("rangeFadeMin", fadeMin);
    writer.writeAttribute("rangeFadeMax", fadeMax);
    writer.writeAttribute("rangeName", xmlEscapedUtf8(name));
}

// Only fields that differ from base are written, so an equal range writes no attributes.
void DimensionRange::writeDiffXml(XmlWriter& writer, const DimensionRange& base) const
{
    if (min != base.min)
        writer.writeAttribute("rangeMin", min);
    if (max != base.max)
        writer.writeAttribute("rangeMax", max);
    if (fadeMin != base.fadeMin)
        writer.writeAttribute("rangeFadeMin", fadeMin);
    if (fadeMax != base.fadeMax)
        writer.writeAttribute("rangeFadeMax", fadeMax);
    if (name != base.name)
        writer.writeAttribute("rangeName", xmlEscapedUtf8(name));
}

void DimensionRange::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("rangeName", &readTextValue, &name),
        XML::Handler::int32("rangeMin", &min),
        XML::Handler::int32("rangeMax", &max),
        XML::Handler::int32("rangeFadeMin", &fadeMin),
        XML::Handler::int32("rangeFadeMax", &fadeMax),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

// ---------------------------------------------------------------- cell

CellDoc::CellDoc() : _params(defaults()) {}

// Detaches so the segment no longer reports to a destroyed cell.
CellDoc::~CellDoc()
{
    if (_segment)
        _segment->detach(this);
}

// Forwards any event of the observed segment to this cell's own observers, wrapped with its
// source.
ErrorCode CellDoc::handle(ObservedSubject* subject, Event* event)
{
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode CellDoc::setParam(int32_t index, float value)
{
    // The unsigned cast rejects negative and too-large indices in one test: -1 becomes 4294967295.
    if (uint32_t(index) >= uint32_t(kParamCount))
        return -971;
    const float old = _params[size_t(index)];
    // Equal values, or a NaN on either side, count as no change: nothing is stored and no event is
    // posted.
    if (!differs(old, value))
        return 0;
    _params[size_t(index)] = value;
    notify(new CellDocParamChangedEvent(index, old, value));
    return 0;
}

int32_t CellDoc::insertDimensionRange(int32_t index, const DimensionRange& range)
{
    // index may equal the size, which appends; outside 0 .. size it returns -1 and changes
    // nothing.
    if (index < 0 || index > int32_t(_ranges.size()))
        return -1;
    _ranges.insert(_ranges.begin() + index, range);
    notify(new DimensionRangeAddedEvent(index));
    return index;
}

void CellDoc::appendRange(const DimensionRange& range) { insertDimensionRange(int32_t(_ranges.size()), range); }

ErrorCode CellDoc::setDimensionRange(int32_t index, int32_t min, int32_t max, int32_t fadeMin, int32_t fadeMax)
{
    if (index < 0 || index >= int32_t(_ranges.size()))
        return -971;
    DimensionRange& r = _ranges[size_t(index)];
    // Only the four bounds are compared and set; the name is left untouched.
    if (r.min == min && r.max == max && r.fadeMin == fadeMin && r.fadeMax == fadeMax)
        return 0;
    r.min = min, r.max = max, r.fadeMin = fadeMin, r.fadeMax = fadeMax;
    notify(new DimensionRangeChangedEvent(index));
    return 0;
}

ErrorCode CellDoc::setDimensionRangeMax(int32_t index, int32_t max)
{
    if (index < 0 || index >= int32_t(_ranges.size()))
        return -971;
    const DimensionRange& r = _ranges[size_t(index)];
    // Keeps the other three bounds and goes through setDimensionRange for its change check and
    // event.
    return setDimensionRange(index, r.min, max, r.fadeMin, r.fadeMax);
}

// Gives the first range with this exact name, or -1.
int32_t CellDoc::findDimensionRange(const QString& name) const
{
    for (size_t i = 0; i < _ranges.size(); ++i)
        if (_ranges[i].name == name)
            return int32_t(i);
    return -1;
}

ErrorCode replaceObservedSegment(ObservedSubject& owner, Observer* observer, ref_ptr<SegmentDoc>& slot,
                                 ref_ptr<SegmentDoc> segment)
{
    // The same segment again posts no event.
    if (segment == slot)
        return 0;
    // The old segment is detached before the new one is attached, so the cell never listens to
    // both.
    if (slot)
        slot->detach(observer);
    slot = std::move(segment);
    if (slot)
        slot->attach(observer);
    // Posted also when the segment is cleared to null.
    owner.notify(new SegmentChangedEvent);
    return 0;
}

ErrorCode CellDoc::setSegment(ref_ptr<SegmentDoc> segment)
{
    return replaceObservedSegment(*this, this, _segment, std::move(segment));
}

// The segment is set first, then the loop mode and detune follow from it; the first non-zero code
// is logged and returned, and the later steps are skipped.
ErrorCode CellDoc::setSegmentWithLoopAndDetune(ref_ptr<SegmentDoc> seg)
{
    if (ErrorCode rc = logged(setSegment(seg), 637, "setSegment( seg )"))
        return rc;
    // A null segment only clears the cell's segment.
    if (!seg)
        return 0;
    // A segment with a loop turns loop mode on; otherwise its loop range becomes the whole segment
    // and loop mode is turned off.
    if (seg->range(SegmentDoc::LoopRange).length > 0) {
        if (ErrorCode rc = logged(setParam(eCellLoopMode, 1.0f), 641, "setParam( eCellLoopMode, 1.0 )"))
            return rc;
    } else {
        if (ErrorCode rc = logged(seg->setRangeStartEnd(SegmentDoc::LoopRange, 0, seg->Length()), 644,
                                  "seg->setRangeStartEnd( SegmentDoc::LoopRange, 0, seg->Length() )"))
            return rc;
        if (ErrorCode rc = logged(setParam(eCellLoopMode, 0.0f), 645, "setParam( eCellLoopMode, 0.0 )"))
            return rc;
    }
    // Detune comes from the segment's tag through s_detuneParam.
    return logged(setParam(eCellDetune, s_detuneParam(seg->Tags()->detune)), 648,
                  "setParam( eCellDetune, s_detuneParam( seg->Tags()->Detune() ) )");
}

ref_ptr<CellDoc> CellDoc::copyTo(ref_ptr<CellDoc> target) const
{
    // A null target gets a new cell.
    if (!target)
        target = new CellDoc;
    // Ranges are inserted at positions 0, 1, …, so they come before any ranges the target already
    // has.
    for (size_t i = 0; i < _ranges.size(); ++i)
        target->insertDimensionRange(int32_t(i), _ranges[i]);
    // Parameters are assigned directly, so no change events are posted for them.
    target->_params = _params;
    // The segment is deep-copied into a new SegmentDoc, so both cells can be changed on their own.
    if (_segment)
        target->setSegment(_segment->copyInto(ref_ptr<SegmentDoc>(new SegmentDoc)));
    return target;
}

// ---------------------------------------------------------------- XML

void CellDoc::writeHead(XmlWriter& writer)
{
    // The segment is written as a reference by its uid, not as its contents.
    if (_segment)
        writeUidAttribute(_segment->ClipDoc::uid, "Segment", writer);
    if (disableMerge)
        writer.writeAttribute("disableMerge", flagText(true));
}

void CellDoc::writeAttributes(XmlWriter& writer)
{
    // Written in order: base attributes, each range, the segment reference and flag, then every
    // parameter.
    DocumentObject::writeAttributes(writer);
    for (const DimensionRange& r : _ranges) {
        writer.startElement("Dimension");
        r.writeXml(writer);
        writer.endElement();
    }
    writeHead(writer);
    writer.startElement("Params");
    for (int32_t i = 0; i < kParamCount; ++i)
        writer.writeAttribute(kParamNames[i], double(_params[size_t(i)]));
    writer.endElement();
}

// Ranges beyond the previous cell's count are written in full; parameters appear only where they
// differ.
void CellDoc::writeDiffAttributes(XmlWriter& writer, const CellDoc& previous)
{
    DocumentObject::writeAttributes(writer);
    for (size_t i = 0; i < _ranges.size(); ++i) {
        // Every range gets an element even when unchanged, because readDiffRange pairs the n-th
        // element with the template's n-th range.
        writer.openElement("Dimension"); // "<Dimension/>" when equal
        if (i < previous._ranges.size())
            _ranges[i].writeDiffXml(writer, previous._ranges[i]);
        else
            _ranges[i].writeXml(writer);
        writer.endElement();
    }
    writeHead(writer);
    writer.openElement("Params");
    for (int32_t i = 0; i < kParamCount; ++i)
        if (differs(_params[size_t(i)], previous._params[size_t(i)]))
            writer.writeAttribute(kParamNames[i], double(_params[size_t(i)]));
    writer.endElement();
}

// Unknown names are skipped. Each known value goes through setParam, so change events fire, and
// missing text is read as "".
void CellDoc::readParams(const Zel::Q2::XmlNode* element, void* cell)
{
    for (const Zel::Q2::XmlNode* child = element ? element->firstChild : nullptr; child; child = child->next) {
        if (child->isAttribute || !child->name)
            continue;
        const int32_t index = cellParamIndex(child->name);
        if (index >= 0)
            static_cast<CellDoc*>(cell)->setParam(index, float(zel::strtodC(child->text ? child->text : "")));
    }
}

// Ranges are appended in document order.
void CellDoc::readRange(const Zel::Q2::XmlNode* element, void* cell)
{
    DimensionRange range;
    range.readXml(element);
    static_cast<CellDoc*>(cell)->appendRange(range);
}

// An embedded segment is read into a new SegmentDoc and becomes the cell's segment.
void CellDoc::readSegmentData(const Zel::Q2::XmlNode* element, void* cell)
{
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    segment->readXml(element);
    static_cast<CellDoc*>(cell)->setSegment(segment);
}

namespace {

struct DiffReading {
    CellDoc* cell;
    const CellDoc* templateCell;
};

} // namespace

void CellDoc::readDiffRange(const Zel::Q2::XmlNode* element, void* reading)
{
    auto& r = *static_cast<DiffReading*>(reading);
    const size_t at = r.cell->_ranges.size();
    DimensionRange range;
    // The range is seeded from the template's range at the same position, then overwritten by what
    // the element holds.
    if (r.templateCell && at < r.templateCell->_ranges.size())
        range = r.templateCell->_ranges[at];
    range.readXml(element);
    r.cell->appendRange(range);
}

void CellDoc::readXml(const Zel::Q2::XmlNode* element)
{
    Uid segmentUid;
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("Dimension", &CellDoc::readRange, this),
        XML::Handler::boolean("disableMerge", &disableMerge),
        XML::Handler::call("Params", &CellDoc::readParams, this),
        XML::Handler::call("Segment", &DocumentObject::readUidAttribute, &segmentUid),
        XML::Handler::call("SegmentData", &CellDoc::readSegmentData, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
}

// Diff reading uses the template for ranges, and takes the segment from segments by uid.
void CellDoc::readDiffXml(const Zel::Q2::XmlNode* element, const CellDoc* templateCell,
                          const std::vector<ref_ptr<SegmentDoc>>& segments)
{
    Uid segmentUid;
    bool hasSegment = false;
    DiffReading reading{this, templateCell};
    // Records whether a Segment element was present, as well as its uid.
    struct SegmentRead {
        Uid* uid;
        bool* seen;
        static void read(const Zel::Q2::XmlNode* element, void* self)
        {
            auto& s = *static_cast<SegmentRead*>(self);
            DocumentObject::readUidAttribute(element, s.uid);
            *s.seen = true;
        }
    } segmentRead{&segmentUid, &hasSegment};
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("Dimension", &CellDoc::readDiffRange, &reading),
        XML::Handler::boolean("disableMerge", &disableMerge),
        XML::Handler::call("Params", &CellDoc::readParams, this),
        XML::Handler::call("Segment", &SegmentRead::read, &segmentRead),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    ref_ptr<SegmentDoc> found;
    // The first segment with a matching uid is taken.
    if (hasSegment)
        for (const auto& s : segments)
            if (s && s->ClipDoc::uid == segmentUid) {
                found = s;
                break;
            }
    // With no Segment element, or no matching uid, the cell's segment is cleared.
    setSegment(found);
}
