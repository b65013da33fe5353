/*
 * Runs a step sequencer whose lanes each loop over their own step range. Editor calls change
 * patterns and parameters and publish them; the audio side takes each published copy through
 * handover and queues one event per lane for its next step. When an event's frame comes,
 * onQueuedEvent plays the step's notes or marker, advances that lane and queues the next step, so
 * running lanes chain themselves. process() moves lane positions in quarters each block and acts
 * on the stop, speed, latch and all-notes-off flags raised by other calls. Notes in the base-key
 * octave pick the pattern to start, and notes at or above the split key set the root.
 */
#include "MonoStepSequencer.h"

#include "MidiFileReader.h"
#include "base/BarLength.h"
#include "qxSharedTypes.h"
#include "zelByteOrder.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

namespace MS = MonoStepParameters;
namespace MT = MonoStepTables;

namespace {
inline int32_t stepClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
constexpr int32_t kTextKind = int32_t(zel::fourCC("text"));
// Swing unit in quarters for groove modes 0..3, the 1/32 to 1/4 swing choices, passed to
// swingShape.
constexpr float kStepSwingUnits[4] = {0.125f, 0.25f, 0.5f, 1.0f};
// Groove curves for modes 4 and 5, read through grooveAt as 32-entry tables and scaled by 0.2.
constexpr float kStepLaidBack[32] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f,
                                 0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f,
                                 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};
constexpr float kStepAhead[32] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f, 0.3f, 0.15f,
                              0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f,
                              0.0f, 0.2f, 0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f, 0.0f, 0.2f};

const char* const kPattIds[12] = {"Patt1", "Patt2", "Patt3", "Patt4", "Patt5", "Patt6",
                                  "Patt7", "Patt8", "Patt9", "Patt10", "Patt11", "Patt12"};
const char* const kPattLabels[12] = {"Patt 1", "Patt 2", "Patt 3", "Patt 4", "Patt 5", "Patt 6",
                                     "Patt 7", "Patt 8", "Patt 9", "Patt 10", "Patt 11", "Patt 12"};
const char* const kStepNameIds[12] = {"PattName1", "PattName2", "PattName3", "PattName4", "PattName5", "PattName6",
                                  "PattName7", "PattName8", "PattName9", "PattName10", "PattName11", "PattName12"};
const char* const kStepNameLabels[12] = {"PattName 1", "PattName 2", "PattName 3", "PattName 4",
                                     "PattName 5", "PattName 6", "PattName 7", "PattName 8",
                                     "PattName 9", "PattName 10", "PattName 11", "PattName 12"};
const char* const kLaneActiveIds[8] = {"LaneActive1", "LaneActive2", "LaneActive3", "LaneActive4",
                                       "LaneActive5", "LaneActive6", "LaneActive7", "LaneActive8"};
const char* const kLaneActiveLabels[8] = {"Lane 1 Active", "Lane 2 Active", "Lane 3 Active", "Lane 4 Active",
                                          "Lane 5 Active", "Lane 6 Active", "Lane 7 Active", "Lane 8 Active"};
const char* const kLaneTypeIds[8] = {"LaneType1", "LaneType2", "LaneType3", "LaneType4",
                                     "LaneType5", "LaneType6", "LaneType7", "LaneType8"};
const char* const kLaneTypeLabels[8] = {"Lane 1 Type", "Lane 2 Type", "Lane 3 Type", "Lane 4 Type",
                                        "Lane 5 Type", "Lane 6 Type", "Lane 7 Type", "Lane 8 Type"};
} // namespace

// Step length in quarters for each rate, in kRateNames order; 0.25 quarters is one sixteenth.
const float MT::stepLengths[kRates] = {0.125f, 0.166667f, 0.25f, 0.333333f, 0.5f, 0.666667f};
// Gate length in quarters for each gate, in kGateNames order; playStep multiplies it by
// framesPerQuarter.
const float MT::gateLengths[kGates] = {0.0625f, 0.09375f, 0.083333f, 0.125f, 0.1875f, 0.166667f, 0.25f,
                                       0.375f,  0.333333f, 0.5f,     0.75f,  0.666667f, 1.0f,      1.5f,
                                       1.333333f, 2.0f,   3.0f,      2.666667f, 4.0f,  5.0f,      6.0f,
                                       7.0f,    8.0f,     12.0f,     16.0f};
// Rows for chords 1..26, read at chord - 1; each list ends at -1, and playStep adds each entry to
// pitchOffset - 12 + root.
const int8_t MT::chordRows[26][10] = {
    {36, 43, 48, 52, 55, 60, -1}, {36, 43, 48, 51, 55, 60, -1}, {36, 43, 46, 52, 55, 60, -1},
    {36, 43, 46, 51, 55, 60, -1}, {36, 43, 45, 52, 55, 60, -1}, {36, 43, 45, 51, 55, 60, -1},
    {36, 43, 47, 52, 55, 60, -1}, {36, 43, 47, 51, 55, 60, -1}, {36, 44, 48, 52, 56, 60, -1},
    {36, 44, 46, 52, 56, 60, -1}, {36, 42, 48, 52, 54, 60, -1}, {36, 42, 46, 51, 54, 60, -1},
    {36, 42, 47, 52, 54, 60, -1}, {36, 42, 48, 51, 54, 60, -1}, {36, 42, 45, 51, 54, 60, -1},
    {36, 43, 48, 53, 55, 60, -1}, {36, 43, 46, 53, 55, 60, -1}, {36, 43, 48, 50, 55, 60, -1},
    {36, 43, 46, 52, 55, 62, -1}, {36, 43, 46, 51, 55, 62, -1}, {36, 43, 48, 52, 55, 62, -1},
    {36, 43, 48, 51, 55, 62, -1}, {36, 43, 45, 52, 55, 62, -1}, {36, 43, 45, 51, 55, 62, -1},
    {36, 43, 47, 52, 55, 62, -1}, {36, 43, 46, 52, 55, 61, -1},
};
// One row per scale type 0..4; playStep adds the entry at its computed index to keys off the root.
const int8_t MT::scaleCorrections[5][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
    {0, 2, 1, 0, -1, 0, 0, 0, 2, 1, 0, -1},
};

// Lane 0 starts as a note lane and the others as automation, matching the LaneType defaults; rate
// 2 with end 16 gives a 16-step loop of 0.25-quarter steps.
MonoLane MT::defaultLane(int32_t l)
{
    MonoLane lane{};
    lane.type = l == 0 ? 0 : 1;
    lane.rate = 2;
    lane.end = 16;
    for (MonoStep& s : lane.steps)
        s = {0, 0, 100, 0, 6, 0.0f};
    return lane;
}

// Forces every field into the ranges used as table indexes, so rate, gate and chord lookups stay
// in bounds, and non-finite values become 0. Start is clamped before end, so end can be held at
// least start + 1.
void MT::sanitize(MonoPattern& pattern)
{
    for (MonoLane& lane : pattern.lanes) {
        lane.enabled = lane.enabled ? 1 : 0;
        lane.type = lane.type ? 1 : 0;
        lane.rate = stepClampInt(lane.rate, 0, kRates - 1);
        lane.pingPong = lane.pingPong ? 1 : 0;
        lane.start = stepClampInt(lane.start, 0, 63);
        lane.end = stepClampInt(lane.end, lane.start + 1, 64);
        for (MonoStep& s : lane.steps) {
            s.flags &= 1;
            s.pitchOffset = stepClampInt(s.pitchOffset, -24, 24);
            s.velocity = stepClampInt(s.velocity, 1, 127);
            s.chord = stepClampInt(s.chord, 0, kChords - 1);
            s.gate = stepClampInt(s.gate, 0, kGates - 1);
            s.value = std::isfinite(s.value) ? (s.value < -1.0f ? -1.0f : (s.value > 1.0f ? 1.0f : s.value)) : 0.0f;
        }
    }
}

// Built once, on the first call: the lambda fills a static array and every later call returns the
// same rows.
const qxParameterDescriptor* MS::table()
{
    static const qxParameterTypeString grooveType("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
    static const qxParameterTypeString pitchType("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
    static const qxParameterTypeString rootType("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
    static const qxParameterTypeString scaleType("From Master|Chromatic|Major|Minor|Major b7|Blues");
    static const qxParameterTypeString laneType("Notes|Automation");
    static const qxParameterTypeString speedType("Half|Normal|Double");
    static const qxParameterTypeString viewStepType("1-16|17-32|33-48|49-64");
    static const qxParameterTypeInt viewLaneType("%d", nullptr, 0, 4, 1);
    static const qxParameterTypeInt viewPatternType("%d", nullptr, 0, 12, 1);
    static const qxParameterDescriptor* rows = [] {
        const qxParameterTypeOnOff* onOff = &EngineTypes::onOff();
        const qxParameterTypePercent* percent = &EngineTypes::percent();
        static qxParameterDescriptor r[kCount] = {
            {Active, "Active", 0, 1.0f, "Modul Active", onOff, nullptr, 0},
            {Latch, "Latch", 0, 1.0f, "Latch", onOff, nullptr, 0},
            {MasterGrooveDepth, "MasterGrooveDepth", 0, 1.0f, "Master Groove", percent, nullptr, 0},
            {GrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &grooveType, nullptr, 0},
            {GrooveDepth, "GrooveDepth", 0, 0.0f, "Groove", percent, nullptr, 0},
            {HumanizeDepth, "HumanizeDepth", 0, 0.0f, "Humanize Depth", percent, nullptr, 0},
            {Pitch, "Pitch", 0, 0.0f, "Root Note", &pitchType, nullptr, 0},
            {ScaleRoot, "ScaleRoot", 0, 0.0f, "Scale Root", &rootType, nullptr, 0},
            {ScaleType, "ScaleType", 0, 0.0f, "Scale Type", &scaleType, nullptr, 0},
        };
        for (int32_t i = 0; i < 8; ++i) {
            r[LaneActive1 + i] = {LaneActive1 + i, kLaneActiveIds[i], 0, 1.0f, kLaneActiveLabels[i], onOff, nullptr, 0};
            r[LaneType1 + i] = {LaneType1 + i, kLaneTypeIds[i], 0, i == 0 ? 0.0f : 1.0f, kLaneTypeLabels[i], &laneType,
                                nullptr, 0};
        }
        r[Speed] = {Speed, "Speed", 0, 0.5f, "Speed", &speedType, nullptr, 0};
        for (int32_t i = 0; i < 12; ++i) {
            // Pattern rows have no type; their data moves through setProperty and getProperty
            // under the same ids. The name rows are of the text kind.
            r[Patt1 + i] = {Patt1 + i, kPattIds[i], 0, 0.0f, kPattLabels[i], nullptr, nullptr, 0};
            r[PattName1 + i] = {PattName1 + i, kStepNameIds[i], kTextKind, 0.0f, kStepNameLabels[i], nullptr, nullptr,
                                0};
        }
        r[ViewStep] = {ViewStep, "ViewStep", 0, 0.0f, "Edit Steps Select", &viewStepType, nullptr, 0};
        r[ViewLane] = {ViewLane, "ViewLane", 0, 0.0f, "View Lane", &viewLaneType, nullptr, 0};
        r[ViewPattern] = {ViewPattern, "ViewPattern", 0, 0.0f, "Edit Pattern Select", &viewPatternType, nullptr, 0};
        r[CurOutputs] = {CurOutputs, "CurOutputs", 0, 0.0f, "Current Outputs", nullptr, nullptr, 0};
        r[ResetNonSaveable] = {ResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0};
        return r;
    }();
    return rows;
}

namespace {
// Calls table() at load time, so the static rows exist before any instance binds them.
[[maybe_unused]] const qxParameterDescriptor* const stepTableAtLoad = MS::table();
} // namespace

qxDSP* MonoStepSequencer::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new MonoStepSequencer(parent, streamInfo);
}

// Resets every pattern to the defaults and turns on steps 0, 2, ... 14 of lane 0 in pattern 0;
// savedPatterns starts as the same copy, so Restore returns there. It then binds the parameters
// and reapplies the public values so the derived fields get set. Publishing and taking the
// handover at once gives the audio side data before the first block, and the loops are computed
// from it.
MonoStepSequencer::MonoStepSequencer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    for (MonoPattern& p : edit.patterns)
        for (int32_t l = 0; l < kLanes; ++l)
            p.lanes[l] = MT::defaultLane(l);
    MonoLane& first = edit.patterns[0].lanes[0];
    first.enabled = 1;
    for (int32_t s = 0; s < 16; s += 2)
        first.steps[s].flags = 1;
    std::memcpy(savedPatterns, edit.patterns, sizeof savedPatterns);
    for (int32_t i = 0; i < kPatterns; ++i)
        std::snprintf(names[i], kNameLength, "Pattern %d", int(i + 1));
    bindParameterTable(MS::table(), MS::kPublic, MS::kCount);
    for (int32_t i = 0; i < MS::kPublic; ++i)
        setParameter(i, getParameter(i));
    publish();
    handover.take();
    readTiming();
    for (int32_t l = 0; l < kLanes; ++l)
        computeLoop(l);
    buildTargetMenu();
    rebuildDisplay();
}

// Parameters

void MonoStepSequencer::setParameter(int32_t index, float value)
{
    // Stores the clamped value and updates the field the audio side reads; choice is the type's
    // index for choice-typed rows. Latch and Speed also raise flags that process() handles at its
    // next block.
    if (index < 0 || index >= totalCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    const int32_t choice = table[index].type ? table[index].type->getIndex(value) : 0;
    switch (index) {
    case MS::Active: active = value > 0.5f; break;
    case MS::Latch:
        latch = value > 0.5f;
        latchChanged.store(true, std::memory_order_release);
        break;
    case MS::MasterGrooveDepth: masterGroove = value; break;
    case MS::GrooveMode: grooveMode = choice; break;
    case MS::GrooveDepth: grooveDepth = value; break;
    case MS::HumanizeDepth: humanize = value; break;
    // Choice 0 and choice 1 both map to 0; choice 4 gives 3.
    case MS::ScaleRoot: scaleRoot = choice > 0 ? choice - 1 : 0; break;
    case MS::ScaleType: scale = choice > 0 ? choice - 1 : 0; break;
    case MS::Speed:
        // Half, Normal and Double become 0.5, 1 or 2, which readTiming applies to the timing.
        speed = choice == 0 ? 0.5f : (choice == 2 ? 2.0f : 1.0f);
        speedChanged.store(true, std::memory_order_release);
        break;
    default:
        if (index >= MS::LaneActive1 && index < MS::LaneActive1 + kLanes)
            laneActive[index - MS::LaneActive1] = value > 0.5f;
        break;
    }
    if (index >= MS::LaneType1 && index < MS::LaneType1 + kLanes) {
        // Written into the current pattern on the editor side.
        edit.patterns[stepClampInt(playingPattern, 0, kPatterns - 1)].lanes[index - MS::LaneType1].type =
            choice ? 1 : 0;
        publish();
    }
}

// Properties (editor side)

bool MonoStepSequencer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Dispatches by id: pattern and name ids first, then fixed ids, then four-character codes.
    // Pattern data must be exactly one MonoPattern; it is sanitized, stored as the saved copy that
    // Restore uses, then published.
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= uint32_t(MS::Patt1) && id < uint32_t(MS::Patt1 + kPatterns)) {
        if (!bytes || size != sizeof(MonoPattern))
            return false;
        MonoPattern& p = edit.patterns[id - MS::Patt1];
        std::memcpy(&p, bytes, sizeof p);
        MT::sanitize(p);
        savedPatterns[id - MS::Patt1] = p;
        publish();
        rebuildDisplay();
        return true;
    }
    if (id >= uint32_t(MS::PattName1) && id < uint32_t(MS::PattName1 + kPatterns)) {
        if (!bytes)
            return false;
        const size_t length = strnlen(reinterpret_cast<const char*>(bytes), size);
        // A name that leaves no room for a terminator is ignored but still reported as handled.
        if (length >= size_t(kNameLength))
            return true; // ignored
        char* name = names[id - MS::PattName1];
        std::memset(name, 0, kNameLength);
        std::memcpy(name, bytes, length);
        return true;
    }
    switch (id) {
    case MS::CurOutputs:
        // Lane targets, two per lane: A, then B.
        if (!bytes || size < sizeof edit.laneTargets)
            return false;
        std::memcpy(edit.laneTargets, bytes, sizeof edit.laneTargets);
        publish();
        return true;
    case MS::ResetNonSaveable:
        // resetFlag reads 1 until the next idle().
        resetFlag = 1;
        return true;
    case 56: {
        if (!bytes || size == 0)
            return false;
        std::vector<uint8_t> copy(bytes, bytes + size);
        MidiFileReader reader;
        if (reader.parse(copy.data(), int32_t(copy.size())))
            reader.mergeTracks();
        return true;
    }
    case 57: {
        if (!bytes || size == 0)
            return false;
        const std::string path(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
        MidiFileReader reader;
        if (reader.load(path.c_str()))
            reader.mergeTracks();
        return true;
    }
    case 59:
        // Missing or short data still returns true. Non-finite entries become 0, since grooveAt
        // interpolates the curve directly.
        if (!bytes || size < sizeof edit.grooveCurve)
            return true; // ignored
        std::memcpy(edit.grooveCurve, bytes, sizeof edit.grooveCurve);
        for (float& g : edit.grooveCurve)
            if (!std::isfinite(g))
                g = 0.0f;
        publish();
        return true;
    case 60:
        // An edit command packed as three little-endian 32-bit ints: command, x, y.
        if (!bytes || size < 12)
            return false;
        editCommand(int32_t(zel::loadLE32(bytes)), int32_t(zel::loadLE32(bytes + 4)), int32_t(zel::loadLE32(bytes + 8)));
        return true;
    case 61:
        // Only the pointer is stored, so the block must hold kTargetMenuSize bytes and stay valid
        // while fillLaneMenu may read it.
        if (!data || size < uint32_t(kTargetMenuSize))
            return false;
        targetMenu = data;
        return true;
    default:
        break;
    }
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    if (id == zel::fourCC("edit"))
        return setProperty(60, data, size);
    // Ids slA1+k and slB1+k for k 0..3 set target A or B of lane k from a little-endian int, and
    // ask process() to silence sounding notes.
    for (int32_t k = 0; k < 4; ++k)
        if (id == zel::fourCC("slA1") + uint32_t(k) || id == zel::fourCC("slB1") + uint32_t(k)) {
            if (!bytes || size < 4)
                return false;
            allNotesOffRequest.store(true, std::memory_order_release);
            const bool a = id == zel::fourCC("slA1") + uint32_t(k);
            edit.laneTargets[2 * k + (a ? 0 : 1)] = int32_t(zel::loadLE32(bytes));
            publish();
            return true;
        }
    // process() handles the request: it stops at once, or after the held keys are released.
    if (id == zel::fourCC("Q2zz")) {
        stopRequest.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

// Returns a pointer into member storage together with its size, without copying, so the contents
// follow later edits. Unknown ids give null and size 0.
void* MonoStepSequencer::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* out = nullptr;
    if (id >= uint32_t(MS::Patt1) && id < uint32_t(MS::Patt1 + kPatterns)) {
        out = &edit.patterns[id - MS::Patt1];
        n = int32_t(sizeof(MonoPattern));
    } else if (id >= uint32_t(MS::PattName1) && id < uint32_t(MS::PattName1 + kPatterns)) {
        out = names[id - MS::PattName1];
        n = int32_t(std::strlen(names[id - MS::PattName1]) + 1);
    } else if (id == uint32_t(MS::CurOutputs)) {
        out = edit.laneTargets;
        n = int32_t(sizeof edit.laneTargets);
    } else if (id == uint32_t(MS::ResetNonSaveable)) {
        out = &resetFlag;
        n = 1;
    } else if (id == zel::fourCC("CADi")) {
        out = cadi;
        n = int32_t(sizeof cadi);
    } else if (id == zel::fourCC("ele1")) {
        out = displayList;
        // The reported size leaves out the array's last slot.
        n = int32_t(sizeof displayList) - int32_t(sizeof(DisplayElement));
    } else if (id == zel::fourCC("ele2")) {
        buildPlayhead();
        out = playheadList;
        n = int32_t(sizeof playheadList) - int32_t(sizeof(DisplayElement));
    } else if (id == zel::fourCC("redr")) {
        out = &redrawCounter;
        n = int32_t(sizeof redrawCounter);
    } else if (id == zel::fourCC("menu")) {
        // A closed menu gives null and size 0.
        out = menuOpen ? &popup : nullptr;
        n = menuOpen ? int32_t(sizeof popup) : 0;
    } else {
        for (int32_t k = 0; k < 4; ++k)
            if (id == zel::fourCC("slA1") + uint32_t(k) || id == zel::fourCC("slB1") + uint32_t(k)) {
                const bool a = id == zel::fourCC("slA1") + uint32_t(k);
                MenuBuffer& menu = laneMenus[2 * k + (a ? 0 : 1)];
                fillLaneMenu(menu, k, a);
                out = &menu;
                n = int32_t(sizeof menu);
            }
    }
    if (size)
        *size = n;
    return out;
}

void MonoStepSequencer::idle()
{
    // Clearing here limits resetFlag to reading 1 only until the next idle.
    resetFlag = 0;
    Q2MidiPartArp::idle();
}

// Audio thread

void MonoStepSequencer::takeShared()
{
    // After a new published copy is taken, loop bounds may differ, so loops are recomputed and
    // running lanes are placed again from their current positions.
    if (!handover.take())
        return;
    for (int32_t l = 0; l < kLanes; ++l)
        computeLoop(l);
    if (running)
        placeLanes();
}

void MonoStepSequencer::readTiming()
{
    // Speed 2 doubles quarters per frame and halves frames per quarter. Zero or negative host
    // values keep the previous timing, and sampleRateShown hands the rate to the editor thread for
    // its scroll hold.
    if (!streamInfo)
        return;
    const double s = speed;
    if (streamInfo->getQuartersPerSample() > 0.0 && streamInfo->getSamplesPerQuarter() > 0.0) {
        quartersPerFrame = streamInfo->getQuartersPerSample() * s;
        framesPerQuarter = streamInfo->getSamplesPerQuarter() / s;
    }
    if (streamInfo->getSampleRate() > 0.0f)
        sampleRate = streamInfo->getSampleRate();
    sampleRateShown = float(sampleRate);
    if (streamInfo->getTempo() > 0.0)
        tempo = streamInfo->getTempo();
    barLength = foldBarLength(streamInfo->getBarLength());
}

bool MonoStepSequencer::prepare(qxStreamInfo* info)
{
    // Reapplies every typed parameter so the derived fields follow the restored values. The
    // pending speed flag is dropped because timing is read right here, and playback stops.
    qxDSP::prepare(info);
    for (int32_t i = 0; i < MS::kCount; ++i)
        if (table[i].type)
            setParameter(i, getParameter(i));
    handover.take();
    speedChanged = false;
    readTiming();
    stop();
    return true;
}

void MonoStepSequencer::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0)
        readTiming();
    if (flags & 2)
        stop();
}

double MonoStepSequencer::stepLength(int32_t l) const { return MT::stepLengths[lane(l).rate]; }

// Loop bounds in quarters: start 4 and end 12 at rate 2 give start 1.0, end 3.0 and length 2.0.
void MonoStepSequencer::computeLoop(int32_t l)
{
    const MonoLane& ln = lane(l);
    const double L = stepLength(l);
    LaneState& s = lanes[l];
    s.loopLength = double(ln.end - ln.start) * L;
    s.loopStart = double(ln.start) * L;
    s.loopEnd = double(ln.end) * L;
}

int32_t MonoStepSequencer::placeIndex(int32_t l) const
{
    // Forward lanes round up unless within 1% of a step, giving the next step not yet reached:
    // with L 0.25, position 0.5 gives 2 and 0.51 gives 3. Backward lanes truncate.
    const double L = stepLength(l);
    const LaneState& s = lanes[l];
    return int32_t(s.direction == 0 ? (s.position + 0.99 * L) / L : s.position / L);
}

void MonoStepSequencer::placeLanes()
{
    // Places every lane again after a start, a speed change or new data. Queued events other than
    // note-offs are cancelled, then each enabled lane's next step is found and scheduled; disabled
    // lanes are parked at -100.
    if (running) {
        const uint8_t cancel[3] = {kQueueControl, CancelAllButNoteOffs, 0};
        queueEvent(cancel);
    }
    for (int32_t l = 0; l < kLanes; ++l) {
        LaneState& s = lanes[l];
        const MonoLane& ln = lane(l);
        if (!ln.enabled) {
            s.position = -100.0;
            continue;
        }
        // A lane with no position, one just enabled, takes the position and direction of the first
        // enabled lane that has one; if none has, playback stops.
        if (s.position < -99.0) {
            int32_t ref = -1;
            for (int32_t k = 0; k < kLanes && ref < 0; ++k)
                if (lane(k).enabled && lanes[k].position >= -99.0)
                    ref = k;
            if (ref < 0) {
                stop();
                return;
            }
            s.position = lanes[ref].position;
            s.direction = lanes[ref].direction;
        }
        int32_t index = placeIndex(l);
        // One loop length of correction brings a position just past the end, or before the start,
        // back into the loop.
        if (index >= ln.end) {
            s.position -= s.loopLength;
            index = placeIndex(l);
        }
        if (index < ln.start) {
            s.position += s.loopLength;
            index = placeIndex(l);
        }
        if (index < 0) {
            stop();
            return;
        }
        s.stepIndex = index;
        laneSteps[l] = index;
        scheduleStep(l, 0);
    }
}

double MonoStepSequencer::grooveAt(double t, const float* curve, int32_t entries) const
{
    // Reads the curve at t measured in sixteenths within the bar and interpolates between
    // neighbouring entries. Example: t 1.375 in a 4-quarter bar gives c 5.5, half way between
    // entries 5 and 6. With 16 entries, entry 15 wraps to entry 0; 32-entry tables read entry 16.
    double c = std::fmod(std::fmod(t, barLength) * 4.0, 16.0);
    if (c < 0.0)
        c += 16.0;
    const int32_t i = int32_t(c);
    const double f = c - double(i);
    const float a = curve[i % entries];
    const float b = curve[(i + 1) % (entries == 32 ? 32 : 16)];
    return double(a) + (double(b) - double(a)) * f;
}

void MonoStepSequencer::scheduleStep(int32_t l, int32_t offset)
{
    (void)offset;
    // Queues the event for the lane's current step. The nominal time is stepIndex * L quarters,
    // moved by the master groove curve, by swing or the laid-back/ahead curves, and by humanize
    // noise. The delay in frames is the distance from the lane's position to that time. An on step
    // in an active lane queues a note or marker record; anything else queues a tick that only
    // advances the lane.
    if (!running)
        return;
    const MonoLane& ln = lane(l);
    if (!ln.enabled)
        return;
    LaneState& s = lanes[l];
    const double L = stepLength(l);
    const int32_t i = stepClampInt(s.stepIndex, 0, 63);
    double t = double(i) * L;
    t += grooveAt(t, handover.readable().grooveCurve, 16) * double(masterGroove);
    const int32_t mode = grooveMode;
    double swing = 0.0;
    if (mode < 4)
        swing = double(swingShape(float(t), kStepSwingUnits[mode]));
    else
        swing = 0.2 * grooveAt(t, mode == 4 ? kStepLaidBack : kStepAhead, 32);
    t += swing * double(grooveDepth);
    t += double(random.next()) * L * double(humanize) * 2.1362956e-5;
    // A lane that turned in this block: its position holds from the block's end on.
    const double turn = 2.0 * double(s.turnFrame) * quartersPerFrame;
    const double position = s.direction == 0 ? s.position - turn : s.position + turn;
    const double ahead = s.direction == 0 ? t - position : position - t;
    // The small epsilon keeps an exact frame count from truncating to one less.
    const int32_t due = int32_t(ahead * framesPerQuarter + 1e-6);
    const MonoStep& step = ln.steps[i];
    uint8_t r[44] = {};
    if ((step.flags & 1) && laneActive[l]) {
        if (ln.type == 0) {
            // Note record: step index at byte 1, velocity at 2, gain at 12, due frame at 32, lane
            // at 36; onQueuedEvent passes byte 1 to playStep as the step.
            r[0] = QueuedMidiEvent::EngineNote;
            r[1] = uint8_t(i);
            r[2] = uint8_t(step.velocity);
            r[3] = 1;
            const float gain = 1.0f;
            std::memcpy(r + 12, &gain, 4);
            zel::storeLE32(r + 32, uint32_t(due));
            zel::storeLE32(r + 36, uint32_t(l));
        } else {
            // Marker record: step at byte 1, due frame at 4, lane at 8, pitch offset at 16, value
            // at 20.
            r[0] = QueuedMidiEvent::Marker;
            r[1] = uint8_t(i);
            zel::storeLE32(r + 4, uint32_t(due));
            zel::storeLE32(r + 8, uint32_t(l));
            zel::storeLE32(r + 16, uint32_t(step.pitchOffset));
            std::memcpy(r + 20, &step.value, 4);
        }
    } else {
        r[0] = QueuedMidiEvent::WrappedMidi; // a tick: status 0
        zel::storeLE32(r + 8, uint32_t(due));
        zel::storeLE32(r + 12, uint32_t(l));
    }
    queueEvent(r);
}

void MonoStepSequencer::playStep(int32_t l, int32_t stepIndex, int32_t offset)
{
    // Plays one step of lane l: builds keys from the root, the step's pitch offset, the chord row
    // and the lane's octave target (0..5 times 12). Keys off the root are corrected by scale, and
    // each key gets a note-off at offset plus the gate length in frames.
    const MonoLane& ln = lane(l);
    const MonoStep& step = ln.steps[stepClampInt(stepIndex, 0, 63)];
    const int32_t transposition = 12 * stepClampInt(handover.readable().laneTargets[2 * l + 1], 0, 5);
    int32_t keys[10];
    int32_t count = 0;
    if (step.chord == 0) {
        // Example: pitch offset 0, rootKey 4 and octave target 3 give 0 + 24 + 4 + 36 = key 64.
        keys[count++] = step.pitchOffset + 24 + rootKey + transposition;
    } else {
        for (int8_t e : MT::chordRows[stepClampInt(step.chord, 1, 26) - 1]) {
            if (e < 0)
                break;
            if (e != 0)
                keys[count++] = step.pitchOffset - 12 + rootKey + e + transposition;
        }
    }
    const int32_t sc = stepClampInt(scale, 0, 4);
    const int32_t sr = scaleRoot;
    // Keys on the root's pitch class stay; others move by the scale's entry at ((key - scaleRoot +
    // 3) mod 12), so key 62 with scaleRoot 0 uses index 5.
    for (int32_t k = 0; k < count; ++k)
        if ((keys[k] - rootKey) % 12 != 0)
            keys[k] += MT::scaleCorrections[sc][(((keys[k] - sr + 3) % 12) + 12) % 12];
    const int32_t gateFrames =
        int32_t(double(MT::gateLengths[stepClampInt(step.gate, 0, MT::kGates - 1)]) * framesPerQuarter);
    for (int32_t k = 0; k < count; ++k) {
        if (keys[k] < 0 || keys[k] > 127)
            continue; // not a key
        const uint8_t key = uint8_t(keys[k]);
        // An immediate note-off ends any sound on this key before it retriggers. Cancelling queued
        // note-offs for the key then keeps an earlier gate from cutting the new note; the new
        // note-offs are queued in the next loop, after every cancel, so they survive.
        const uint8_t off[3] = {0x80, key, 0};
        forward(off);
        uint8_t noteRecord[32] = {0x10, key, uint8_t(stepClampInt(step.velocity, 1, 127)), 1};
        const float gain = 1.0f;
        std::memcpy(noteRecord + 12, &gain, 4);
        forward(noteRecord);
        const uint8_t cancel[3] = {kQueueControl, CancelNoteOffsOfKey, key};
        queueEvent(cancel);
    }
    for (int32_t k = 0; k < count; ++k) {
        if (keys[k] < 0 || keys[k] > 127)
            continue;
        uint8_t r[16] = {QueuedMidiEvent::WrappedMidi, 0x80, uint8_t(keys[k]), 0};
        zel::storeLE32(r + 8, uint32_t(offset + gateFrames));
        // An all-ones lane field reads back as owner -1, so onQueuedEvent forwards this note-off
        // without advancing any lane.
        zel::storeLE32(r + 12, 0xFFFFFFFFu);
        queueEvent(r);
    }
}

void MonoStepSequencer::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    // Plays or forwards the event, then advances its owner lane one step and queues the next,
    // which keeps the chain going. Forward lanes wrap to start, moving back one loop length, or
    // with ping-pong turn at the last step; backward lanes turn at start. turnFrame records where
    // the turn fell in the block, for process() and scheduleStep.
    const int32_t at = QueuedMidiEvent::ownerOffset(event.type());
    const int32_t owner = at ? int32_t(zel::loadLE32(event.bytes + at)) : -1;
    if (event.type() == QueuedMidiEvent::EngineNote && owner >= 0 && owner < kLanes)
        playStep(owner, event.bytes[1], offset);
    else if (event.type() == QueuedMidiEvent::WrappedMidi && event.bytes[1] != 0 && event.bytes[2] != 0)
        forward(event.bytes + 1);
    // Only lane-owned events advance, and only while running with that lane enabled.
    if (!running || owner < 0 || owner >= kLanes || !lane(owner).enabled)
        return;
    const MonoLane& ln = lane(owner);
    LaneState& s = lanes[owner];
    const double L = stepLength(owner);
    if (s.direction == 0) {
        if (++s.stepIndex >= ln.end) {
            if (ln.pingPong) {
                s.direction = 1;
                s.stepIndex = ln.end - 1;
                s.position += L;
                s.turnFrame = offset;
            } else {
                s.stepIndex = ln.start;
                s.position -= s.loopLength;
            }
        }
    } else if (--s.stepIndex < ln.start) {
        s.direction = 0;
        s.stepIndex = ln.start;
        s.position -= L;
        s.turnFrame = offset;
    }
    laneSteps[owner] = s.stepIndex;
    scheduleStep(owner, offset);
}

void MonoStepSequencer::start(int32_t pattern)
{
    // Positions are zeroed only on a fresh start, so switching patterns while running keeps the
    // phase. A new pattern recomputes the loops; the same pattern while running changes nothing
    // more.
    const bool changed = pattern != currentPattern;
    currentPattern = pattern;
    playingPattern = pattern;
    if (!running)
        for (LaneState& s : lanes) {
            s.position = 0.0;
            s.direction = 0;
        }
    if (changed)
        for (int32_t l = 0; l < kLanes; ++l)
            computeLoop(l);
    if (!running || changed) {
        running = true;
        placeLanes();
    }
}

void MonoStepSequencer::stop()
{
    // Parks every lane at -100, meaning no position, clears the queue and forwards controller 123,
    // All Notes Off.
    running = false;
    stopOnRelease = false;
    for (LaneState& s : lanes)
        s.position = -100.0;
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    forward(allOff);
}

bool MonoStepSequencer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    // Takes published data first. Events pass to the base class when inactive, or when they are
    // not notes.
    takeShared();
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    const uint8_t kind = bytes[0] & 0xF0;
    const bool noteOn = (kind == 0x90 || kind == 0x10) && bytes[2] > 0;
    const bool noteOff = kind == 0x80 || ((kind == 0x90 || kind == 0x10) && bytes[2] == 0);
    if (!noteOn && !noteOff)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    const int32_t key = bytes[1] & 0x7F;
    // Keys at or above splitKey set the root pitch class, key 64 giving 4. The 12 keys from
    // baseKey pick pattern 0..11 and start it.
    if (noteOn && key >= splitKey) {
        rootKey = key % 12;
    } else if (noteOn && key >= baseKey && key < baseKey + 12) {
        held.addNote(key);
        start(key - baseKey);
    } else if (noteOff && key >= baseKey && key < baseKey + 12) {
        held.removeNote(key);
        // The last key released stops playback unless latched, or unless a stop request was
        // deferred until release.
        if (held.empty() && running && (!latch || stopOnRelease))
            stop();
    }
    return true;
}

int64_t MonoStepSequencer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Shared data and flags are handled before queued events, so events see current timing.
    // turnFrame is cleared first so only turns within this block count.
    takeShared();
    // A speed change moves every step time, so timing is read again and running lanes are placed
    // again.
    if (speedChanged.exchange(false, std::memory_order_acq_rel)) {
        readTiming();
        if (running)
            placeLanes();
    }
    // Turning latch off with no key held stops at once.
    if (latchChanged.exchange(false, std::memory_order_acq_rel) && !latch && running && held.empty())
        stop();
    if (stopRequest.exchange(false, std::memory_order_acq_rel) && running) {
        if (held.empty())
            stop();
        else
            stopOnRelease = true;
    }
    if (allNotesOffRequest.exchange(false, std::memory_order_acq_rel)) {
        const uint8_t allOff[3] = {0xB0, 0x7B, 0};
        forward(allOff);
    }
    for (LaneState& s : lanes)
        s.turnFrame = 0;
    processQueued(context, channels, frames, flags, offset);
    if (running)
        for (int32_t l = 0; l < kLanes; ++l) {
            if (!lane(l).enabled)
                continue;
            LaneState& s = lanes[l];
            // A lane that turned at frame f moved f one way and frames - f back, a net frames - 2f
            // in its new direction.
            const double move = double(frames - 2 * s.turnFrame) * quartersPerFrame;
            s.position += s.direction == 0 ? move : -move;
        }
    runningShown = running;
    int32_t hold = scrollHold.load(std::memory_order_relaxed);
    // Counts the scroll hold down by frames with compare-exchange, since the editor thread also
    // sets it; returns the frames still left.
    while (hold > 0 && !scrollHold.compare_exchange_weak(hold, hold > frames ? hold - frames : 0, std::memory_order_relaxed)) {
    }
    return hold > frames ? hold - frames : 0;
}

} // namespace Zel::Q2
