/*
 * Applies edits to the slice variations held in `edit.patterns` and keeps an undo history, a
 * published copy and a display buffer in step with them. `editOperation` and `subOperation` decode
 * `SliceEditRecord` commands against the edit variation. Each change first calls `beginEdit`,
 * which stores an undo base once and starts a new action. Then `commitEdit` sorts the events,
 * pushes history, publishes, requests a resync and rebuilds the display. Slice insert, delete and
 * move go through every variation, and undo, redo and recorded takes replace a variation's pattern
 * whole.
 */
#include "SliceSequencer.h"
#include "DefaultNoteLevel.h"
#include "PositionSort.h"

#include "Q2Patch.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;
using zel::fourCC;

namespace {

// Grids in beats, picked by `editGrid`; entry 0 turns snapping off, because `snapTo` leaves x
// unchanged when the grid is not above zero.
constexpr float kEditGrids[7] = {0.0f, 0.0625f, 0.125f, 0.25f, 0.0833f, 0.1667f, 0.3333f};

// The history stores and restores whole patterns as these raw bytes.
uint8_t* bytesOf(SlicePattern& p) { return reinterpret_cast<uint8_t*>(&p); }

// A float field taken as an integer, within the int32 range.
int32_t wholeOf(float x) { return int32_t(std::clamp(x, -1e9f, 1e9f)); }

// Rounds to the nearest grid line, e.g. x 1.3 on grid 0.25 gives round(5.2) × 0.25 = 1.25.
float snapTo(float x, float grid) { return grid > 0.0f ? std::round(x / grid) * grid : x; }

// Each event i plays slice i: the layout that slice edits move along.
bool playsOwnSlices(const SlicePattern& p)
{
    // An empty pattern counts as this layout.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].slice != i)
            return false;
    return true;
}

// Moves event `index` to its sorted place; answers its new index.
int32_t resort(SlicePattern& p, int32_t index)
{
    // The event is copied before the gap is closed. The scan then stops at the first remaining
    // event placed strictly later, so ties go after existing events: with [0, 1, 2] left and e at
    // 1, i stops at 2. Needs a count of at least 1 and an index in range.
    const SliceEvent e = p.events[index];
    std::memmove(p.events + index, p.events + index + 1, size_t(p.count - index - 1) * sizeof(SliceEvent));
    int32_t i = 0;
    while (i < p.count - 1 && p.events[i].position <= e.position)
        ++i;
    std::memmove(p.events + i + 1, p.events + i, size_t(p.count - 1 - i) * sizeof(SliceEvent));
    p.events[i] = e;
    return i;
}

// No bounds check; callers test the index first.
void removeEvent(SlicePattern& p, int32_t index)
{
    std::memmove(p.events + index, p.events + index + 1, size_t(p.count - index - 1) * sizeof(SliceEvent));
    --p.count;
}

} // namespace

float SliceSequencer::editGrid() const { return kEditGrids[std::clamp(int32_t(editGridOption), 0, 6)]; }

// Starts from the template, so its tag and other fields carry over; callers set the position.
SliceEvent SliceSequencer::defaultEvent(int32_t slice) const
{
    SliceEvent e = templ;
    e.slice = slice;
    e.level = defaultNoteLevel(const_cast<SliceSequencer*>(this));
    return e;
}

// The first call since `editing[v]` was cleared pushes the base snapshot, tagged -2. Every call
// raises `action`, which `pushEdit` stamps on the snapshots that follow.
void SliceSequencer::beginEdit(int32_t v)
{
    if (!editing[v]) {
        histories[v]->push(bytesOf(edit.patterns[v]), -2, v, true);
        editing[v] = true;
    }
    ++action;
}

void SliceSequencer::pushEdit(int32_t v) { histories[v]->push(bytesOf(edit.patterns[v]), action, v, false); }

void SliceSequencer::commitEdit(int32_t v)
{
    // Sorting comes first so the history, the published copy and the display all see ordered
    // events.
    sortByPosition(edit.patterns[v].events, edit.patterns[v].count);
    pushEdit(v);
    publish();
    resyncRequest.store(true);
    rebuildDisplay();
}

float SliceSequencer::shownValue(const SliceEvent& e, int32_t parameter) const
{
    switch (parameter) {
    case ShowPitch: return e.pitch;
    case ShowFilter: return e.filter;
    case ShowDecay: return e.decay;
    case ShowPan: return e.pan;
    // The reverse flag is shown as 0 or 1; any other parameter shows the level.
    case ShowReverse: return (e.flags & SliceEvent::Reverse) ? 1.0f : 0.0f;
    default: return e.level;
    }
}

void SliceSequencer::setShown(SliceEvent& e, int32_t parameter, float value) const
{
    // Non-finite values are dropped, and every other value is clamped to its field's range.
    if (!std::isfinite(value))
        return;
    switch (parameter) {
    case ShowPitch: e.pitch = std::clamp(value, -1.0f, 1.0f); break;
    case ShowFilter: e.filter = std::clamp(value, 0.0f, 1.0f); break;
    case ShowDecay: e.decay = std::clamp(value, 0.0f, 1.0f); break;
    case ShowPan: e.pan = std::clamp(value, -1.0f, 1.0f); break;
    case ShowReverse:
        e.flags = value > 0.5f ? (e.flags | SliceEvent::Reverse) : (e.flags & ~SliceEvent::Reverse);
        break;
    default: e.level = std::clamp(value, 0.0f, 1.0f); break;
    }
}

void SliceSequencer::editOperation(const SliceEditRecord& r)
{
    const int32_t v = editVariation;
    SlicePattern& p = edit.patterns[v];
    const bool indexed = r.index >= 0 && r.index < p.count;
    const float grid = editGrid();
    const int32_t shown = shownParameter;
    // A non-finite a or b rejects every operation, including ending a drag. Cases that return skip
    // `commitEdit`, and cases that break commit.
    if (!std::isfinite(r.a) || !std::isfinite(r.b))
        return;
    switch (r.operation) {
    case 0: // begin a drag
        if (!indexed)
            return;
        // Records where the drag started; nothing is committed until the first move.
        dragIndex = r.index;
        dragPosition = p.events[r.index].position;
        dragTag = p.events[r.index].tag;
        dragValue = shownValue(p.events[r.index], shown);
        dragging.store(true);
        beginEdit(v);
        return;
    case 1: { // move the dragged event
        // A stale drag index falls back to the record's index, and the drag origin is taken
        // afresh.
        const int32_t i = dragIndex >= 0 && dragIndex < p.count ? dragIndex : r.index;
        if (i < 0 || i >= p.count)
            return;
        if (dragIndex != i) {
            dragIndex = i;
            dragPosition = p.events[i].position;
            dragTag = p.events[i].tag;
        }
        beginEdit(v);
        // a is an offset from the drag origin. With origin 2.0, a of 0.6 and grid 0.25, at is 2.6
        // and snaps to 2.5. Flag 2 skips snapping.
        float at = std::clamp(dragPosition + r.a, 0.0f, 15.95f);
        if (!(r.flags & 2))
            at = snapTo(at, grid);
        const int32_t tag = wholeOf(r.b);
        // A tag change with a move under half a grid (at least 0.1) keeps the old position, so a
        // tag change alone does not nudge the event.
        if (std::fabs(at - dragPosition) < std::max(grid * 0.5f, 0.1f) && tag != dragTag)
            at = dragPosition;
        p.events[i].position = at;
        p.events[i].tag = tag;
        // Follows the event to its sorted place so the next move edits the same one.
        dragIndex = resort(p, i);
        break;
    }
    case 3: { // draw the shown parameter
        // Flag 1 edits every event, so no index is needed.
        if (!indexed && !(r.flags & 1))
            return;
        beginEdit(v);
        // Flag 4 resets to the default, flag 2 steps by 0.01 in the sign of a, and flag 1 adds the
        // change since the last a; otherwise a is the value. The flags are checked in that order.
        const auto value = [&](const SliceEvent& e) {
            if (r.flags & 4)
                return shown == ShowLevel ? defaultNoteLevel(this) : shownValue(SliceEvent{}, shown);
            if (r.flags & 2)
                return shownValue(e, shown) + (r.a < 0.0f ? -0.01f : 0.01f);
            if (r.flags & 1)
                return shownValue(e, shown) + (r.a - dragValue);
            return r.a;
        };
        if (r.flags & 1) {
            for (int32_t i = 0; i < p.count; ++i)
                setShown(p.events[i], shown, value(p.events[i]));
            // Later calls add only their own delta: from 0.5 to 0.6, then to 0.7, each event gains
            // 0.1 twice.
            dragValue = r.a;
        } else {
            setShown(p.events[r.index], shown, value(p.events[r.index]));
        }
        break;
    }
    case 4: { // insert
        // a is the position, below length − 0.05, and b is the slice, 0 to 207.
        if (r.a < 0.0f || r.a > p.length - 0.05f || r.b < 0.0f || r.b >= float(SlicePattern::kMaxEvents))
            return;
        const float at = snapTo(r.a, grid);
        // An event within half a grid (at least 0.02) of the snapped spot is replaced, which also
        // works on a full pattern. New events are appended and sorted at commit.
        const float near = std::max(grid * 0.5f, 0.02f);
        int32_t replaced = -1;
        for (int32_t i = 0; i < p.count && replaced < 0; ++i)
            if (std::fabs(p.events[i].position - at) < near)
                replaced = i;
        if (replaced < 0 && p.count >= SlicePattern::kMaxEvents)
            return;
        beginEdit(v);
        SliceEvent e = defaultEvent(int32_t(r.b));
        e.position = at;
        if (replaced >= 0) {
            p.events[replaced] = e;
        } else {
            p.events[p.count++] = e;
        }
        break;
    }
    case 5: // delete
        if (!indexed)
            return;
        beginEdit(v);
        removeEvent(p, r.index);
        break;
    case 6:
    case 7:
        // Only sets the template tag, with no history or publish.
        templ.tag = wholeOf(r.b);
        return;
    case 9:
        // Commits on its own.
        subOperation(v, r);
        return;
    case 10:
        if (!indexed)
            return;
        beginEdit(v);
        p.events[r.index].flags ^= SliceEvent::Muted;
        break;
    case 11: { // loop start
        // a is a fraction of 16 beats, so 0.25 puts loop start at beat 4, which must be under the
        // length.
        const float at = r.a * 16.0f;
        if (at < 0.0f || at >= p.length)
            return;
        beginEdit(v);
        p.loopStart = at;
        break;
    }
    case 12: { // length
        const float length = r.a * 16.0f;
        // The length must be above zero, at most 16 and above loop start.
        if (!(length > 0.0f) || length > 16.0f || p.loopStart >= length)
            return;
        beginEdit(v);
        p.length = length;
        break;
    }
    case 13:
        // Ends the drag; raising `action` keeps the next edit apart from this drag's snapshots.
        dragIndex = -1;
        dragging.store(false);
        ++action;
        return;
    default:
        return;
    }
    commitEdit(v);
}

void SliceSequencer::subOperation(int32_t v, const SliceEditRecord& r)
{
    SlicePattern& p = edit.patterns[v];
    // Defaults come from `SliceEvent`, except the level, which uses `defaultNoteLevel`.
    const auto resetAll = [&](int32_t parameter) {
        SliceEvent d{};
        d.level = defaultNoteLevel(this);
        for (int32_t i = 0; i < p.count; ++i)
            setShown(p.events[i], parameter, shownValue(d, parameter));
    };
    switch (r.index) {
    case 0: // revert
        beginEdit(v);
        p = saved[v];
        randomBase = false;
        break;
    case 1:
        beginEdit(v);
        for (int32_t k = ShowLevel; k <= ShowReverse; ++k)
            resetAll(k);
        break;
    case 2:
        beginEdit(v);
        resetAll(shownParameter);
        break;
    case 3: case 4: case 5: case 6: case 7: case 8: {
        // Indexes 3-8 each reset one parameter.
        constexpr int32_t kParameter[6] = {ShowLevel, ShowDecay, ShowFilter, ShowPitch, ShowPan, ShowReverse};
        beginEdit(v);
        resetAll(kParameter[r.index - 3]);
        break;
    }
    case 9: { // double the loop
        // Copies of the events in [loopStart, length) are appended one span later, so with loop
        // start 1, length 4 and an event at 2, a copy lands at 5 and the length becomes 7. The
        // count limit of 104 keeps the copies within 208.
        const float span = p.length - p.loopStart;
        if (p.length * 2.0f > 16.0f || p.count > SlicePattern::kMaxEvents / 2 || !(span > 0.0f))
            return;
        beginEdit(v);
        // n is fixed so that copies are not copied again.
        const int32_t n = p.count;
        for (int32_t i = 0; i < n; ++i) {
            const SliceEvent& e = p.events[i];
            if (e.position >= p.loopStart && e.position < p.length) {
                p.events[p.count] = e;
                p.events[p.count++].position += span;
            }
        }
        p.length += span;
        break;
    }
    default:
        return;
    }
    commitEdit(v);
}

void SliceSequencer::insertSlice(int32_t s, float at)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        const bool layout = playsOwnSlices(p);
        // In the own-slices layout, the new event goes in at index s and later slices are
        // renumbered. Otherwise, slice numbers from s up are raised by one.
        if (layout && (s > p.count || p.count >= SlicePattern::kMaxEvents))
            continue;
        beginEdit(v);
        if (layout) {
            std::memmove(p.events + s + 1, p.events + s, size_t(p.count - s) * sizeof(SliceEvent));
            p.events[s] = defaultEvent(s);
            p.events[s].position = at;
            ++p.count;
            for (int32_t i = s + 1; i < p.count; ++i)
                p.events[i].slice = i;
        } else {
            for (int32_t i = 0; i < p.count; ++i)
                if (p.events[i].slice >= s)
                    ++p.events[i].slice;
        }
        commitEdit(v);
    }
}

void SliceSequencer::deleteSlice(int32_t s)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        beginEdit(v);
        // Walking backward keeps removals from skipping events. Every variation is committed even
        // when nothing matched.
        for (int32_t i = p.count - 1; i >= 0; --i) {
            if (p.events[i].slice == s)
                removeEvent(p, i);
            else if (p.events[i].slice > s)
                --p.events[i].slice;
        }
        commitEdit(v);
    }
}

void SliceSequencer::moveSlice(int32_t s, float at)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        // Only own-slices patterns move, and only for a shift under 0.25 beats.
        if (!playsOwnSlices(p) || s >= p.count || !(std::fabs(p.events[s].position - at) < 0.25f))
            continue;
        beginEdit(v);
        p.events[s].position = at;
        commitEdit(v);
    }
}

void SliceSequencer::stepHistory(bool forward)
{
    const int32_t v = editVariation;
    PatternUndoHistory& h = *histories[v];
    uint8_t* bytes = bytesOf(edit.patterns[v]);
    if (!(forward ? h.canRedo() && h.redo(bytes) : h.canUndo() && h.undo(bytes)))
        return;
    // Clearing `editing[v]` makes the next edit store a fresh undo base.
    editing[v] = false;
    randomBase = false;
    publish();
    resyncRequest.store(true);
    rebuildDisplay();
}

void SliceSequencer::takeRecorded()
{
    // Clears the pending flag even when nothing is taken. The recorded pattern enters history and
    // the display but is not published here.
    if (!recordedPending.exchange(false) || !recordedBack.take())
        return;
    const Recorded& r = recordedBack.readable();
    if (r.variation < 0 || r.variation >= kVariations)
        return;
    beginEdit(r.variation);
    edit.patterns[r.variation] = r.pattern;
    pushEdit(r.variation);
    rebuildDisplay();
}

void SliceSequencer::rebuildDisplay()
{
    fillDisplay();
    if (qxObserver* o = getObserver())
        o->notify(this, 5, int32_t(fourCC("vwpt")), 0.0f, nullptr, 0);
}

void SliceSequencer::fillDisplay()
{
    const SlicePattern& p = edit.patterns[editVariation];
    const int32_t shown = shownParameter;
    std::memset(display, 0, sizeof display);
    // Slices 0 and 3 give 4; an empty pattern gives 0.
    int32_t highest = 0;
    for (int32_t i = 0; i < p.count; ++i)
        highest = std::max(highest, p.events[i].slice + 1);
    // Header: bytes 0-3 zero, then count, slice span, length and loop start. From byte 20 come
    // five arrays of 208 four-byte entries: position, width, slice, value and muted flag.
    std::memcpy(display + 4, &p.count, 4);
    std::memcpy(display + 8, &highest, 4);
    std::memcpy(display + 12, &p.length, 4);
    std::memcpy(display + 16, &p.loopStart, 4);
    constexpr int32_t n = SlicePattern::kMaxEvents;
    for (int32_t i = 0; i < p.count; ++i) {
        const SliceEvent& e = p.events[i];
        const float width = 0.25f;
        const float x = shownValue(e, shown);
        const bool centred = shown == ShowPitch || shown == ShowPan;
        // Pitch and pan map -1..1 onto 0..100 (pan -0.5 gives 25), and other parameters are scaled
        // by 100 (level 0.78 gives 78).
        const auto value = int32_t(std::lround(centred ? (x + 1.0f) * 50.0f : x * 100.0f));
        const int32_t flags = e.flags & SliceEvent::Muted;
        std::memcpy(display + 20 + 4 * i, &e.position, 4);
        std::memcpy(display + 20 + 4 * (n + i), &width, 4);
        std::memcpy(display + 20 + 4 * (2 * n + i), &e.slice, 4);
        std::memcpy(display + 20 + 4 * (3 * n + i), &value, 4);
        std::memcpy(display + 20 + 4 * (4 * n + i), &flags, 4);
    }
}

void SliceSequencer::resetEditorParameters()
{
    for (int32_t i : {int32_t(SS::ViewShift), int32_t(SS::EditTool), int32_t(SS::ViewKey), int32_t(SS::ViewParam)})
        setParameter(i, table[i].defaultValue);
    // The zoom whose visible span is the edit variation's length.
    const float length = edit.patterns[editVariation].length;
    // Length 4 gives z2 ≈ 0.159 and a zoom of about 0.399. Length 16 gives z2 = 0, so the zoom
    // floors at 0.01.
    const float z2 = (0.8066667f / std::max(length, 0.01f) - 0.050416667f) / 0.94958335f;
    setParameter(SS::ViewZoom, std::max(z2 > 0.0f ? std::sqrt(z2) : 0.0f, 0.01f));
}

} // namespace Zel::Q2
