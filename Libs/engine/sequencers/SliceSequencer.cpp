/*
 * Holds the slice sequencer's parameter table, its variation properties and its editor-thread
 * upkeep. The constructor builds the undo and randomizer histories and applies each typed
 * parameter's default. It then names the variations, publishes the edit bank and copies it into
 * the audio bank, so both start out equal. setParameter clamps and stores a value, then turns it
 * into a member copy or a request flag that the audio thread acts on later. Property writes land
 * in the edit bank and are published whole; reads answer from that same bank. Idle carries out the
 * audio side's requests and notices, and the pattern model asks the edit variation's undo history
 * whether it can undo or redo.
 */
#include "SliceSequencer.h"
#include "DefaultNoteLevel.h"
#include "PositionSort.h"

#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelLogging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;

namespace {

// Marks a parameter as text in its descriptor; the variation names and the REX import path use it.
constexpr int32_t kSliceText = int32_t(zel::fourCC("text"));
// Indexed by the Speed option in label order, so option 2, "1/4 Note", gives 1.0.
constexpr float kSliceSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Grid steps in beats, indexed by the HQGrid option in the label order 1/32, 1/16T, 1/16, 1/8T.
constexpr float kSliceQuantizeGrids[4] = {0.125f, 0.1667f, 0.25f, 0.3333f};

// Descriptors keep pointers to these strings, so table() holds a single static instance. The
// longest id, "VARIATIONNAME12", takes 16 bytes and fits in 20.
struct NameTables {
    char variationIds[12][16], variationLabels[12][16], nameIds[12][20], nameLabels[12][24];
    NameTables()
    {
        for (int i = 0; i < 12; ++i) {
            std::snprintf(variationIds[i], sizeof variationIds[i], "VARIATION%d", i + 1);
            std::snprintf(variationLabels[i], sizeof variationLabels[i], "Variation %d", i + 1);
            std::snprintf(nameIds[i], sizeof nameIds[i], "VARIATIONNAME%d", i + 1);
            std::snprintf(nameLabels[i], sizeof nameLabels[i], "Variation Name %d", i + 1);
        }
    }
};

// Every float field must be finite for an incoming pattern to be accepted.
bool finite(const SliceEvent& e)
{
    return std::isfinite(e.position) && std::isfinite(e.level) && std::isfinite(e.pitch) && std::isfinite(e.pan) &&
           std::isfinite(e.filter) && std::isfinite(e.decay);
}

} // namespace

// Built once on first call. Rows without a type, such as the dummies, variations and tags, get no
// default in the constructor.
const qxParameterDescriptor* SS::table()
{
    static const qxParameterTypeString speedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
    static const qxParameterTypeString syncType("Bar|Beat|1/16|Off");
    static const qxParameterTypeString grooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
    static const qxParameterTypeString gridType("1/32|1/16T|1/16|1/8T");
    static const qxParameterTypeString showType("Level|Pitch|Filter|Decay|Pan|Reverse");
    static const qxParameterTypeString editGridType("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
    static const qxParameterTypeString toolType("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
    static const qxParameterTypeString rangeType("Trigger Loop|Transp.Loop|Play Slices");
    static const qxParameterTypeInt variationType("%d", nullptr, 0, 11, 1);
    static const qxParameterTypeInt keyShiftType("%d", nullptr, 0, 42, 10);
    static const NameTables n;
    static const qxParameterDescriptor* rows = [] {
        const qxParameterType* onOff = &EngineTypes::onOff();
        const qxParameterType* percent = &EngineTypes::percent();
        // Rows in the brace list are placed by position, not by their first field, so they must
        // stay in Index order. The static array keeps the returned pointer valid.
        static qxParameterDescriptor r[kCount] = {
            {Active, "Active", 0, 1.0f, "Modul Active", onOff, nullptr, 3},
            {Latch, "Latch", 0, 0.0f, "Latch On/Off", onOff, nullptr, 2},
            {Speed, "Speed", 0, 0.5f, "Speed", &speedType, nullptr, 2},
            {Sync, "Sync", 0, 0.0f, "Sync Mode", &syncType, nullptr, 2},
            {Keytrack, "Keytrack", 0, 1.0f, "Keytracking", percent, nullptr, 0},
            {GrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", percent, nullptr, 0},
            {GrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &grooveType, nullptr, 2},
            {HQDepth, "HQDepth", 0, 0.0f, "Quantize Depth", percent, nullptr, 0},
            {HQGrid, "HQGrid", 0, 0.67f, "Quantize Grid", &gridType, nullptr, 2},
            {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
            {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
            {ViewVari, "ViewVari", 0, 0.0f, "Edit Variation", &variationType, nullptr, 3},
            {ViewShift, "ViewShift", 0, 0.0f, "Display Shift", percent, nullptr, 3},
            {ViewZoom, "ViewZoom", 0, 0.01f, "Display Zoom", percent, nullptr, 3},
            {ViewKey, "ViewKey", 0, 1.0f, "Keyboard Shift", &keyShiftType, nullptr, 3},
            {ViewParam, "ViewParam", 0, 0.0f, "Show Parameter", &showType, nullptr, 3},
            {AutoGrid, "AutoGrid", 0, 0.5f, "Edit Grid", &editGridType, nullptr, 3},
            {KeyFollow, "KeyFollow", 0, 1.0f, "KeyFollow", onOff, nullptr, 3},
            {PosFollow, "PosFollow", 0, 1.0f, "Position Follow", onOff, nullptr, 3},
            {EditTool, "EditTool", 0, 0.0f, "Edit Tool", &toolType, nullptr, 3},
            {RandParamDepth, "RandParamDepth", 0, 0.3f, "Zirbel Depth", percent, nullptr, 3},
            {RandParamReorder, "RandParamReorder", 0, 1.0f, "Zirbel Reorder", onOff, nullptr, 3},
            {RandParamLev, "RandParamLev", 0, 0.0f, "Zirbel Level", onOff, nullptr, 3},
            {RandParamPit, "RandParamPit", 0, 0.0f, "Zirbel Pitch", onOff, nullptr, 3},
            {RandParamFil, "RandParamFil", 0, 0.0f, "Zirbel Filter", onOff, nullptr, 3},
            {RandParamDec, "RandParamDec", 0, 0.0f, "Zirbel Decay", onOff, nullptr, 3},
            {RandParamPan, "RandParamPan", 0, 0.0f, "Zirbel Pan", onOff, nullptr, 3},
            {RandParamRev, "RandParamRev", 0, 0.0f, "Zirbel Reverse", onOff, nullptr, 3},
            {NoteRange, "NoteRange", 0, 0.0f, "Note Range", &rangeType, nullptr, 2},
        };
        // This fills ids 29–40 and 42–53. Together with the three rows below and the 29 listed
        // above, it covers all 56.
        for (int32_t i = 0; i < SliceSequencer::kVariations; ++i) {
            r[Variation1 + i] = {Variation1 + i, n.variationIds[i], 0, 0.0f, n.variationLabels[i], nullptr, nullptr, 0};
            r[VariationName1 + i] = {VariationName1 + i, n.nameIds[i], kSliceText, 0.0f, n.nameLabels[i],
                                     nullptr, nullptr, 0};
        }
        r[SliceTags] = {SliceTags, "SLICE_TAGS", 0, 0.0f, "Slice Tags", nullptr, nullptr, 0};
        r[ImportRexFile] = {ImportRexFile, "IMPORT_REXFILE", kSliceText, 0.0f, "Import RexFile", nullptr, nullptr, 0};
        r[ResetNonSaveable] = {ResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0};
        return r;
    }();
    return rows;
}

namespace {
// Forces the table to be built during static initialization instead of on first use.
[[maybe_unused]] const qxParameterDescriptor* const sliceTableAtLoad = SS::table();
} // namespace

// The first eight bytes are the count and the length. In compact form, count events follow and
// then the loop start, 12 + count · sizeof(SliceEvent) bytes in all.
bool readSlicePattern(const void* data, uint32_t size, SlicePattern& out)
{
    if (!data || size < 8)
        return false;
    // Working on a local copy leaves `out` untouched on every failure.
    SlicePattern p{};
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(&p.count, bytes, 4);
    std::memcpy(&p.length, bytes + 4, 4);
    if (p.count < 0 || p.count > SlicePattern::kMaxEvents)
        return false;
    const uint32_t events = uint32_t(p.count) * uint32_t(sizeof(SliceEvent));
    if (size == 12 + events) {
        std::memcpy(p.events, bytes + 8, events);
        std::memcpy(&p.loopStart, bytes + 8 + events, 4);
    } else {
        // For any other size, the data must hold at least count events. Bytes past
        // sizeof(SlicePattern) are ignored, and the loop start is set to 0.
        const uint32_t leading = std::min<uint32_t>(size, sizeof(SlicePattern));
        if (leading < 8 + events)
            return false;
        std::memcpy(p.events, bytes + 8, events);
        p.loopStart = 0.0f;
    }
    // The negated comparison rejects a length of zero or below as well as NaN.
    if (!std::isfinite(p.length) || !(p.length > 0.0f) || p.length > 16.0f || !std::isfinite(p.loopStart))
        return false;
    for (int32_t i = 0; i < p.count; ++i)
        if (!finite(p.events[i]))
            return false;
    if (p.loopStart < 0.1f || p.loopStart > 16.0f)
        p.loopStart = 0.0f;
    // Events are sorted so that later code can rely on ascending positions.
    sortByPosition(p.events, p.count);
    out = p;
    return true;
}

qxDSP* SliceSequencer::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new SliceSequencer(parent, streamInfo); }

SliceSequencer::SliceSequencer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    for (auto& h : histories)
        h = std::make_unique<PatternUndoHistory>(int32_t(sizeof(SlicePattern)));
    randomHistory = std::make_unique<RandomizerHistory>(10, int32_t(sizeof(SlicePattern)));
    writer = std::make_unique<MidiFileWriter>(65536);
    model = std::make_unique<SliceSequencerPatternModel>(this);
    // Reserving room for the most events keeps later fills from allocating.
    storedParams.reserve(SlicePattern::kMaxEvents);
    paramsAnswer.reserve(SlicePattern::kMaxEvents);
    bindParameterTable(SS::table(), SS::kPublic, SS::kCount);
    // Applying the defaults also posts the matching requests, such as speedChanged and
    // playFollowsEdit.
    for (int32_t i = 0; i < SS::kCount; ++i)
        if (table[i].type)
            setParameter(i, table[i].defaultValue);
    for (int32_t v = 0; v < kVariations; ++v)
        std::snprintf(names[v], sizeof names[v], "Variation %d", int(v + 1));
    // Publishing, taking the handover at once and then copying edit into audio makes the two banks
    // start equal.
    publish();
    handover.take();
    audio = edit;
    readTiming();
    rebuildDisplay();
}

SliceSequencer::~SliceSequencer() = default;

void SliceSequencer::setEditorClock(SecondsClock clock)
{
    // Fresh histories drop every undo step. The editing flags are cleared so that the next
    // beginEdit opens a new step.
    for (auto& h : histories)
        h = std::make_unique<PatternUndoHistory>(int32_t(sizeof(SlicePattern)), clock);
    for (bool& e : editing)
        e = false;
}

bool SliceSequencer::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // Each typed parameter is applied again so its derived copies and requests follow the new
    // stream. The dummy rows are skipped.
    for (int32_t i = 0; i < SS::kCount; ++i)
        if (i != SS::Dummy1 && i != SS::Dummy2 && table[i].type)
            setParameter(i, getParameter(i));
    readTiming();
    stop();
    return true;
}

void SliceSequencer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // The value is clamped before it is stored, so the stored value and its derived copies agree.
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    // The option is the value's index in a typed parameter's list, or 0 for an untyped row.
    const int32_t option = table[index].type ? table[index].type->getIndex(value) : 0;
    switch (index) {
    case SS::Active:
        active = value > 0.5f;
        break;
    case SS::Latch:
        latch = value > 0.5f;
        if (!latch)
            latchOffRequest.store(true);
        break;
    case SS::Speed:
        // Clamping guards the lookup even if getIndex returns an index outside the table.
        speedFactor = kSliceSpeedFactors[std::clamp(option, 0, 4)];
        speedChanged.store(true);
        break;
    case SS::Sync:
        syncMode = std::clamp(option, 0, 3);
        break;
    case SS::GrooveDepth:
        grooveDepth = value;
        grooveChanged.store(true);
        break;
    case SS::GrooveMode:
        grooveMode = std::clamp(option, 0, 7);
        grooveChanged.store(true);
        break;
    case SS::HQDepth:
        quantizeDepth = value;
        resyncRequest.store(true);
        break;
    case SS::HQGrid:
        quantizeGrid = kSliceQuantizeGrids[std::clamp(option, 0, 3)];
        resyncRequest.store(true);
        break;
    case SS::ViewVari:
        editVariation = std::clamp(option, 0, kVariations - 1);
        playFollowsEdit.store(true); // the playing variation too, while stopped
        break;
    case SS::ViewShift:
        displayShift = value;
        break;
    case SS::ViewZoom:
        displayZoom = value;
        break;
    case SS::ViewParam:
        shownParameter = std::clamp(option, 0, 5);
        break;
    case SS::AutoGrid:
        editGridOption = std::clamp(option, 0, 6);
        break;
    case SS::KeyFollow:
        keyFollow = value > 0.5f;
        break;
    case SS::PosFollow:
        positionFollow = value > 0.5f;
        break;
    case SS::NoteRange:
        noteRange = std::clamp(option, 0, 2);
        if (noteRange == PlaySlices)
            playSlicesRequest.store(true);
        break;
    default:
        break;
    }
}

void SliceSequencer::publish() { handover.publish(edit); }

void SliceSequencer::setVariation(int32_t v, const SlicePattern& p)
{
    // The incoming pattern becomes both the edit copy and the saved copy. Its open undo step is
    // closed, and if it is the edit variation, the next randomize restarts its history.
    edit.patterns[v] = saved[v] = p;
    editing[v] = false;
    if (v == editVariation)
        randomBase = false;
    publish();
    // The audio side resyncs once it adopts the published bank.
    resyncRequest.store(true);
    rebuildDisplay();
}

bool SliceSequencer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id >= uint32_t(SS::Variation1) && id < uint32_t(SS::Variation1 + kVariations)) {
        SlicePattern p;
        if (!readSlicePattern(data, size, p))
            return false;
        setVariation(int32_t(id) - SS::Variation1, p);
        return true;
    }
    if (id >= uint32_t(SS::VariationName1) && id < uint32_t(SS::VariationName1 + kVariations)) {
        // The length is bounded by size, so the data need not be terminated. A name must leave
        // room for the terminator: anything of 128 bytes or more is refused.
        const size_t n = data ? strnlen(static_cast<const char*>(data), size) : 0;
        if (!data || n >= sizeof names[0])
            return false;
        char* name = names[int32_t(id) - SS::VariationName1];
        std::memcpy(name, data, n);
        name[n] = 0;
        return true;
    }
    if (id == uint32_t(SS::SliceTags)) {
        // Only the exact size of the tag table is accepted.
        if (!data || size != sizeof edit.tags)
            return false;
        std::memcpy(edit.tags, data, sizeof edit.tags);
        publish();
        return true;
    }
    // This id goes to the base class before editProperty gets the rest.
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    return editProperty(id, data, size);
}

void* SliceSequencer::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* out = nullptr;
    if (id >= uint32_t(SS::Variation1) && id < uint32_t(SS::Variation1 + kVariations)) {
        const SlicePattern& p = edit.patterns[int32_t(id) - SS::Variation1];
        // Mirrors readSlicePattern's compact form: count, length and events, then the loop start,
        // 12 + events bytes. The shared buffer is overwritten on each call.
        const int32_t events = p.count * int32_t(sizeof(SliceEvent));
        std::memcpy(compact, &p, size_t(8 + events));
        std::memcpy(compact + 8 + events, &p.loopStart, 4);
        n = 12 + events;
        out = compact;
    } else if (id >= uint32_t(SS::VariationName1) && id < uint32_t(SS::VariationName1 + kVariations)) {
        char* name = names[int32_t(id) - SS::VariationName1];
        // The size includes the terminator.
        n = int32_t(std::strlen(name)) + 1;
        out = name;
    } else if (id == uint32_t(SS::SliceTags)) {
        n = int32_t(sizeof edit.tags);
        out = edit.tags;
    } else {
        // editAnswer sets the size itself.
        return editAnswer(id, size);
    }
    if (size)
        *size = n;
    return out;
}

void SliceSequencer::idle()
{
    // The audio side only flags a blocked double trigger; the message is printed here.
    if (blockedLine.exchange(false))
        q2Print(0x80, "SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]", blockedVariation.load(),
                blockedEvent.load());
    // The requested variation is scaled to the parameter range as v/11; the current variation is
    // left alone.
    if (const int32_t v = followRequest.exchange(-1); v >= 0 && v != editVariation)
        setParameter(SS::ViewVari, float(v) / float(kVariations - 1));
    // Exchanging with −1 marks the display-shift request as taken.
    if (const float shift = shiftRequest.exchange(-1.0f); shift >= 0.0f)
        setParameter(SS::ViewShift, shift);
    // Refreshed on every idle for recordStep on the audio thread.
    recordLevel = defaultNoteLevel(this);
    takeRecorded();
    if (resetPending) {
        resetPending = false;
        resetEditorParameters();
    }
    if (qxObserver* o = getObserver()) {
        // Each exchange clears its notice, so every notice is sent only once.
        if (eventNotice.exchange(false))
            o->notify(this, 5, int32_t(zel::fourCC("crev")), 0.0f, nullptr, 0);
        if (runNotice.exchange(false))
            o->notify(this, 5, int32_t(zel::fourCC("tran")), 0.0f, nullptr, 0);
        if (variationNotice.exchange(false))
            o->notify(this, 5, int32_t(zel::fourCC("patt")), 0.0f, nullptr, 0);
    }
    // The base class's idle runs after this class's own work.
    Q2MidiPartArp::idle();
}

bool SliceSequencerPatternModel::canUndo()
{
    return part->undoHistory(part->editVariationIndex()).canUndo();
}

bool SliceSequencerPatternModel::canRedo()
{
    return part->undoHistory(part->editVariationIndex()).canRedo();
}

} // namespace Zel::Q2
