/*
 * Defines the loop automator's 56-row parameter table and the editor-side half of the part.
 * Parameter changes store a copy and set a touched flag or bit, leaving the action to the audio
 * thread or to idle. Properties carry lane names, whole lane sets, edit commands and display
 * answers. Edits work on laneSet; publishSet hands a copy to the audio thread, and request queues
 * a stop or resynchronisation after publishing so the request acts on the current set. Display
 * results go out as notifications from idle or publishLanes.
 */
#include "LoopAutomator.h"

#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"

#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

namespace LA = LoopAutomatorParameters;
namespace AL = AutomatorLanes;
using zel::fourCC;

namespace {

constexpr int32_t kAutomatorNoAuto = kParameterNotAutomatable;
constexpr int32_t kAutomatorText = int32_t(fourCC("text"));
// Speed factors for the five speed choices, from index 0 (4×) down to index 4 (0.25×).
constexpr float kAutomatorSpeed[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};

// Twelve numbered texts "<prefix><n><suffix>", n from 1, in one of the
// table's text slots.
const char* const* numbered(int32_t slot, const char* prefix, const char* suffix)
{
    // Static buffers keep each text alive after the call, and each of the eight slots has its own
    // twelve texts, so a later call for another slot leaves earlier pointers intact; numbered(1,
    // "Lane ", " Active") gives "Lane 1 Active" … "Lane 12 Active".
    static char text[8][12][32];
    static const char* rows[8][12];
    for (int32_t n = 0; n < 12; ++n) {
        std::snprintf(text[slot][n], sizeof text[slot][n], "%s%d%s", prefix, n + 1, suffix);
        rows[slot][n] = text[slot][n];
    }
    return rows[slot];
}

} // namespace

const qxParameterDescriptor* LA::table()
{
    static const qxParameterDescriptor* rows = [] {
        static qxParameterDescriptor r[kCount];
        const qxParameterTypeOnOff* onOff = &EngineTypes::onOff();
        const char* const* activeIds = numbered(0, "LaneActive", "");
        const char* const* activeLabels = numbered(1, "Lane ", " Active");
        const char* const* modeIds = numbered(2, "LaneMode", "");
        const char* const* modeLabels = numbered(3, "Lane ", " Run Mode");
        const char* const* keyIds = numbered(4, "LaneKey", "");
        const char* const* keyLabels = numbered(5, "Lane ", " Trigger Key");
        const char* const* nameIds = numbered(6, "LaneName", "");
        const char* const* nameLabels = numbered(7, "Lane Name ", "");
        // Defaults step by about 1/11 from 0 to 1, one value per lane.
        static constexpr float kKeyDefault[12] = {0.0f,   0.091f, 0.182f, 0.273f, 0.364f, 0.455f,
                                                  0.546f, 0.637f, 0.728f, 0.819f, 0.909f, 1.0f};
        r[Active] = {Active, "Active", 0, 1.0f, "Modul Active", onOff, nullptr, 0};
        r[Speed] = {Speed, "Speed", 0, 0.5f, "Speed", &ModuleTypes::automatorSpeed(), nullptr, 0};
        r[Dummy1] = {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0};
        r[Dummy2] = {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0};
        r[Pattern] = {Pattern, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0};
        r[ViewLane] = {ViewLane, "ViewLane", 0, 0.0f, "View Lane", &ModuleTypes::automatorLaneView(), nullptr,
                       kAutomatorNoAuto};
        r[EditTool] = {EditTool, "EditTool", 0, 0.0f, "Edit Tool", &ModuleTypes::automatorEditTool(), nullptr,
                       kAutomatorNoAuto};
        r[Reset] = {Reset, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0};
        for (int32_t n = 0; n < 12; ++n) {
            r[LaneActive1 + n] = {LaneActive1 + n, activeIds[n], 0, 1.0f, activeLabels[n], onOff, nullptr, 0};
            r[LaneMode1 + n] = {LaneMode1 + n, modeIds[n], 0, 0.0f, modeLabels[n], &ModuleTypes::automatorLaneMode(),
                                nullptr, kAutomatorNoAuto};
            r[LaneKey1 + n] = {LaneKey1 + n, keyIds[n], 0, kKeyDefault[n], keyLabels[n],
                               &ModuleTypes::automatorTriggerKey(), nullptr, kAutomatorNoAuto};
            r[LaneName1 + n] = {LaneName1 + n, nameIds[n], kAutomatorText, 0.0f, nameLabels[n], nullptr, nullptr, 0};
        }
        return r;
    }();
    return rows;
}

namespace {
// Building the table during static initialisation means the first constructor does not fill it.
[[maybe_unused]] const qxParameterDescriptor* const automatorTableAtLoad = LA::table();
} // namespace

qxDSP* LoopAutomator::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new LoopAutomator(parent, streamInfo); }

LoopAutomator::LoopAutomator(qxDSP* owner, qxStreamInfo* info)
    : Q2MidiPartArp(owner, info), history(std::make_unique<PatternUndoHistory>(AL::kSetSize))
{
    for (AutomationLane& lane : laneSet.lanes)
        AL::clearLane(lane);
    // Every snapshot and the audio side's live set start as the same cleared set, so the first
    // comparisons and exports see empty lanes.
    savedLaneSet = moveScratch = dragSnapshot = exportLaneSet = live = laneSet;
    for (int32_t l = 0; l < kLanes; ++l) {
        std::snprintf(laneNames[l], kNameSize, "Param %d", l + 1);
        // Step -1 means no step has been played yet.
        shownStep[l] = -1;
        updateLoopTimes(l);
    }
    // The cleared set is published before anything else, so the first block takes a valid set.
    toAudio.publish(laneSet);
    // The model holds a reference to this part and is created only after the lane sets are in
    // place.
    model = std::make_unique<LoopAutomatorPatternModel>(*this);
    bindParameterTable(LA::table(), LA::kPublic, LA::kCount);
    publishLanes();
}

LoopAutomator::~LoopAutomator() = default;

void LoopAutomator::setEditorClock(SecondsClock clock)
{
    // Replacing the history drops all undo steps; firstEditRecorded resets so the next edit is
    // recorded as a first edit.
    history = std::make_unique<PatternUndoHistory>(AL::kSetSize, std::move(clock));
    firstEditRecorded = false;
}

bool LoopAutomator::prepare(qxStreamInfo* info)
{
    if (info)
        streamInfo = info;
    qxDSP::prepare(info);
    // Any prepare asks the audio thread to stop all lanes at its next block.
    stopAllRequest = true;
    if (info) {
        takeTiming();
        shownSampleRate = float(sampleRate);
    }
    // Re-applying parameters refreshes every copy and touched flag; the two dummy rows are
    // skipped.
    for (int32_t i = 0; i < LA::kCount; ++i)
        if (i != LA::Dummy1 && i != LA::Dummy2)
            setParameter(i, getParameter(i));
    return true;
}

void LoopAutomator::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = zel::clamp01(x);
    qxDSP::setParameter(index, x);
    // i is the choice index of a typed row and 0 for untyped ones.
    const int32_t i = table[index].type ? table[index].type->getIndex(x) : 0;
    if (index == LA::Active) {
        active = x > 0.5f;
        activeTouched = true;
    } else if (index >= LA::LaneActive1 && index < LA::LaneActive1 + kLanes) {
        laneActive[index - LA::LaneActive1] = x > 0.5f;
        // Lane l sets bit l of the mask, so several lane changes made before the next block are
        // all seen.
        laneActiveTouched.fetch_or(1u << (index - LA::LaneActive1));
        laneUsePending = true;
    } else if (index == LA::Speed) {
        // An index outside 0..4 gives speed 1.
        speedFactor = i >= 0 && i < 5 ? kAutomatorSpeed[i] : 1.0f;
        speedTouched = true;
    } else if (index >= LA::LaneMode1 && index < LA::LaneMode1 + kLanes) {
        laneMode[index - LA::LaneMode1] = i;
        laneModeTouched.fetch_or(1u << (index - LA::LaneMode1));
    } else if (index >= LA::LaneKey1 && index < LA::LaneKey1 + kLanes) {
        laneKey[index - LA::LaneKey1] = i;
    } else if (index == LA::ViewLane) {
        // The view shows four lanes starting at viewLane, so 8 is the last start whose lanes 8..11
        // all exist; e.g. 10 is clamped to 8.
        viewLane = i < 0 ? 0 : (i > 8 ? 8 : i);
        // Display publishing waits for idle, since this call may come from the audio thread.
        publishPending = true;
    }
}

// Properties (editor thread)

bool LoopAutomator::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Ids 41..52 name lanes 0..11.
    if (id >= 41 && id <= 52) {
        const char* text = static_cast<const char*>(data);
        // A name is taken only when size is below 62 and a terminator lies inside the data, so at
        // most 61 characters are copied; the call returns true even when the text is refused.
        if (text && size < kMaxNameLength + 1 && strnlen(text, size) < size_t(kMaxNameLength + 1) &&
            strnlen(text, size) < size) {
            // Clearing the 64-byte slot first leaves the copied name terminated.
            std::memset(laneNames[id - 41], 0, kNameSize);
            std::memcpy(laneNames[id - 41], text, strnlen(text, size));
        }
        return true;
    }
    switch (id) {
    case 40:
        return loadSet(bytes, size);
    case 55:
        // Only a flag is set here; idle restores View Lane and Edit Tool to their defaults.
        resetPending = true;
        return true;
    case 57:
        if (!bytes || size < 64)
            return false;
        std::memcpy(property57, bytes, 64);
        return true;
    case 58:
    case fourCC("edit"):
        // Seven int32 values: the command and its six arguments; shorter data is ignored.
        if (bytes && size >= 28) {
            int32_t c[7];
            std::memcpy(c, bytes, sizeof c);
            applyEditCommand(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
        }
        return true;
    case 63:
        if (bytes && size >= 4) {
            int32_t r = 0;
            std::memcpy(&r, bytes, 4);
            switchConstantLanes(r);
        }
        return true;
    case 64:
        // Id 64 is accepted with no effect.
        return true;
    case fourCC("Q2zz"):
        stopAllRequest = true;
        return true;
    case fourCC("strt"):
        if (bytes && size == 4) {
            float p = 0.0f;
            std::memcpy(&p, bytes, 4);
            // p == p fails only for NaN, so a NaN start position is refused.
            if (p == p) {
                startPosition = p;
                startRequest = true;
            }
        }
        return true;
    case fourCC("Q2pc"):
        return Q2MidiPartArp::setProperty(id, data, size);
    default:
        return false;
    }
}

void* LoopAutomator::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // n aliases the caller's size or a local dummy, so the size can be written even when no
    // pointer was given.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= 41 && id <= 52) {
        n = int32_t(std::strlen(laneNames[id - 41])) + 1;
        return laneNames[id - 41];
    }
    switch (id) {
    case 40:
        // The export copy stays stable while the editor keeps changing laneSet after returning the
        // pointer.
        exportLaneSet = laneSet;
        n = AL::kSetSize;
        return &exportLaneSet;
    case 55:
        n = 1;
        return &answerByte;
    case 59:
        n = AL::kDisplaySize;
        return displayRecord;
    case 60:
        std::memcpy(answerRects, selection, sizeof(SelectionRect) * size_t(selectionCount));
        n = 16 * selectionCount;
        // Each rectangle is reported as 16 bytes; with no selection the answer is null.
        return selectionCount ? answerRects : nullptr;
    case 61:
        answerInts[0] = selectionCount;
        n = 4;
        return answerInts;
    case 62:
        n = 48;
        return shownSteps;
    case 65: {
        static_assert(sizeof(bool) == 1, "running flags are single bytes");
        for (int32_t l = 0; l < kLanes; ++l)
            reinterpret_cast<uint8_t*>(answerInts)[l] = shownRunning[l].load() ? 1 : 0;
        n = 12;
        return answerInts;
    }
    case 66:
        n = 16;
        return model.get();
    case fourCC("CADi"): {
        static const int32_t kCad[5] = {0, 0, 1, 1, 2};
        std::memcpy(answerInts, kCad, sizeof kCad);
        n = 20;
        return answerInts;
    }
    case fourCC("CADs"): {
        int32_t c = refreshCountdown.load();
        // The loop lowers the countdown by 2, not below 0, retrying when another thread changed
        // it; e.g. 5 becomes 3, which is also the answer, and 2 becomes 0.
        while (c > 0 && !refreshCountdown.compare_exchange_weak(c, c > 2 ? c - 2 : 0)) {
        }
        answerInts[0] = c > 2 ? c - 2 : 0;
        n = 4;
        return answerInts;
    }
    default:
        return nullptr;
    }
}

void LoopAutomator::idle()
{
    // Each pending flag is cleared as it is read, so a request made while idle runs is handled on
    // the next call.
    if (publishPending.exchange(false))
        publishLanes();
    if (resetPending.exchange(false)) {
        setParameter(LA::ViewLane, table[LA::ViewLane].defaultValue);
        setParameter(LA::EditTool, table[LA::EditTool].defaultValue);
    }
    if (laneUsePending.exchange(false))
        notify(fourCC("lnct"));
    if (stepsPending.exchange(false))
        publishCurrentSteps();
    Q2MidiPartArp::idle();
}

void LoopAutomator::notify(uint32_t id)
{
    // The observer is told with code 5 and the id as its value.
    if (observer)
        observer->notify(this, 5, int32_t(id), 0.0f, nullptr, 0);
}

// Editor side of the lanes

void LoopAutomator::request(LaneRequest::Kind kind, int32_t lane, bool restart)
{
    publishSet(); // the request acts on the set as it is now
    requests.push(LaneRequest{kind, int8_t(lane), restart});
}

void LoopAutomator::publishSet() { toAudio.publish(laneSet); }

bool LoopAutomator::loadSet(const uint8_t* data, uint32_t size)
{
    // A set that readSet refuses leaves the history and the audio side unchanged.
    if (!AL::readSet(data, size, laneSet))
        return false;
    // The loaded set becomes the saved state with an empty history, then it is published, every
    // lane is resynchronised and the display refreshed.
    savedLaneSet = laneSet;
    history->clear();
    firstEditRecorded = false;
    publishSet();
    request(LaneRequest::Resync, -1);
    publishLanes();
    return true;
}

void LoopAutomator::resyncPlayPosition()
{
    // Publishing first makes the resynchronisation use the set as edited so far.
    publishSet();
    request(LaneRequest::Resync, -1);
}

void LoopAutomator::clearPendingPoints()
{
    selectionCount = 0;
    lastAddedStep = -1;
    dragMode = false;
}

void LoopAutomator::switchConstantLanes(int32_t r)
{
    // r below 100 switches lane r only; r from 100 switches all constant lanes with lane r − 100
    // as reference, e.g. 103 uses lane 3.
    const bool all = r >= 100;
    const int32_t reference = all ? r - 100 : r;
    if (reference < 0 || reference >= kLanes)
        return;
    // The reference state is read once, so all lanes in an all-lanes switch go the same way even
    // as their own states change.
    const bool wasRunning = shownRunning[reference].load();
    for (int32_t l = all ? 0 : reference; l < (all ? kLanes : reference + 1); ++l) {
        // Only lanes in run mode 0 (constant) are switched.
        if (!laneConstant(l))
            continue;
        // A running reference stops and deactivates the lanes; otherwise they are restarted and
        // activated.
        if (wasRunning) {
            request(LaneRequest::Stop, l);
            setParameter(LA::LaneActive1 + l, 0.0f);
        } else {
            request(LaneRequest::Resync, l, true);
            setParameter(LA::LaneActive1 + l, 1.0f);
        }
    }
}

void LoopAutomator::publishLanes()
{
    // The display record is built from the editor's set and the current view lane.
    AL::fillDisplay(laneSet, viewLane, displayRecord);
    publishCurrentSteps();
    notify(fourCC("disp"));
}

void LoopAutomator::publishCurrentSteps()
{
    const int32_t v = viewLane;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t l = v + k;
        const int32_t s = l < kLanes ? shownStep[l].load() : -1;
        // A lane shows its step only when it has points, is running and has played a step;
        // otherwise -1.
        shownSteps[k] = l < kLanes && laneSet.lanes[l].hasPoints && shownRunning[l].load() && s >= 0 ? s : -1;
    }
    notify(fourCC("crst"));
}

int32_t LoopAutomator::getSelection(SelectionRect* out) const
{
    // out must have room for selectionCount rectangles.
    std::memcpy(out, selection, sizeof(SelectionRect) * size_t(selectionCount));
    return selectionCount;
}

void LoopAutomator::setSelection(const SelectionRect* rects, int32_t count)
{
    // The count is clamped to 0..kMaxRects, so a negative count copies nothing and a larger one
    // copies only the first kMaxRects.
    selectionCount = count < 0 ? 0 : (count > AL::kMaxRects ? AL::kMaxRects : count);
    std::memcpy(selection, rects, sizeof(SelectionRect) * size_t(selectionCount));
}

} // namespace Zel::Q2
