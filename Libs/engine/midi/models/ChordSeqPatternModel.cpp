/*
 * Shows the current chord pattern to a pattern editor as a list of chords and writes the editor's
 * changes back into the host's record. A chord is a start event paired with the next end event of
 * the same type code. rebuildEvents lists only starts, so every editor index is a chord ordinal,
 * which findChord maps back to event slots. Each edit runs beginEdit, changes the record, calls
 * settle and then endEdit, so the history holds a byte snapshot before and after. Edits the host
 * performs itself skip settle here. Randomize, undo and macros work on the same snapshots.
 */
#include "ChordSeqPatternModel.h"

#include "ChordSeqRandomize.h"
#include "PatternLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr const char* kMacroNames[] = {"Copy phrase to 4 bars", "Copy bar", "Paste bar"};
constexpr const char* kGroupNames[] = {"Arpeggio", "Velo", "Strum Type"};
enum Macro : int32_t { kFillFourBars = 0, kCopyBar = 1, kPasteBar = 2 };
constexpr int32_t kBarCount = 4;
constexpr float kBarBeats = 4.0f;

bool isStart(const ChordEvent& e) { return e.status == ChordEvent::kStart; }

// The first event after `from` with this type code: any status, or ends only.
int32_t nextOfType(const ChordRecord& r, int32_t from, int32_t code, bool endsOnly)
{
    // Scans forward only, from the slot after from, so -1 means no matching event follows.
    for (int32_t j = from + 1; j < r.count; ++j) {
        const ChordEvent& e = r.events[j];
        if (e.key == code && (e.status == ChordEvent::kEnd || (!endsOnly && e.status == ChordEvent::kStart)))
            return j;
    }
    return -1;
}

int32_t byteValue(float value, float scale, float offset, int32_t high)
{
    // Scales, clamps to 0..high and truncates. A velocity of 0.5 gives 63.6, so 63; a style of 0.5
    // gives 1.5, so 1.
    return int32_t(std::clamp(value * scale + offset, 0.0f, float(high)));
}

} // namespace

int32_t ChordSeqPatternModel::classOf(int32_t code)
{
    // Groups type codes into five classes: 8–9 is 0, 10–11 is 1, 12–13 is 2, 0–7 is 3 and 14–22 is
    // 4. Any other code gives -1.
    if (code == 8 || code == 9)
        return 0;
    if (code == 10 || code == 11)
        return 1;
    if (code == 12 || code == 13)
        return 2;
    if (code >= 0 && code <= 7)
        return 3;
    return code >= 14 && code <= 22 ? 4 : -1;
}

int32_t ChordSeqPatternModel::codeOfClass(int32_t chordClass)
{
    static constexpr int32_t kCodes[] = {8, 10, 12, 5, 14};
    // Each class maps back to one code of its group, so a round trip can change a code: 11 becomes
    // 10, and 3 becomes 5. Classes outside 1..4 give 8.
    return kCodes[chordClass >= 1 && chordClass <= 4 ? chordClass : 0];
}

int32_t ChordSeqPatternModel::classOfValue(float value)
{
    // The +0.1 absorbs float error, so class 3, listed as 3/127, reads back as 3.1, which gives 3.
    // Anything outside 1..4 counts as class 0.
    const float c = std::clamp(value * 127.0f + 0.1f, -1.0f, 127.0f);
    const int32_t k = int32_t(c);
    return k >= 1 && k <= 4 ? k : 0;
}

ChordSeqPatternModel::ChordSeqPatternModel(ChordSeqHost& host, SecondsClock clock)
    : ListedPatternModel(ChordRecord::kMaxEvents, ChordRecord::kMaxEvents), host(host), edits(int32_t(sizeof(ChordRecord)), std::move(clock))
{
    for (int32_t i = 0; i < 3; ++i)
        macros.push_back({kMacroNames[i], i});
}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

ChordRecord* ChordSeqPatternModel::current()
{
    const int32_t p = host.getCurrentPattern();
    // Answers no record when the host's current index is out of range, and every reader below then
    // does nothing.
    return PatternEditHistory::validPattern(p) ? &host.pattern(p) : nullptr;
}

bool ChordSeqPatternModel::findChord(int32_t ordinal, int32_t& start, int32_t& end)
{
    const ChordRecord* r = current();
    if (!r || ordinal < 0)
        return false;
    int32_t n = 0;
    // Ordinals count start events only. end is the next end event of the same code, or -1 if none
    // follows.
    for (int32_t i = 0; i < std::clamp(r->count, 0, ChordRecord::kMaxEvents); ++i) {
        if (!isStart(r->events[i]))
            continue;
        if (n++ == ordinal) {
            start = i;
            end = nextOfType(*r, i, r->events[i].key, true);
            return true;
        }
    }
    return false;
}

int32_t ChordSeqPatternModel::chordCount()
{
    const ChordRecord* r = current();
    if (!r)
        return 0;
    const int32_t n = std::clamp(r->count, 0, ChordRecord::kMaxEvents);
    return int32_t(std::count_if(r->events, r->events + n, isStart));
}

int32_t ChordSeqPatternModel::beginEdit()
{
    // Every edit clears randomizeBaselineSet, which randomize hands to the history.
    randomizeBaselineSet = false;
    const int32_t p = host.getCurrentPattern();
    edits.recordBaseline(p, host.pattern(p).bytes());
    // settle and endEdit use the returned index, so the record that got the baseline is the one
    // that gets the step.
    return p;
}

void ChordSeqPatternModel::endEdit(int32_t pattern) { edits.recordStep(pattern, host.pattern(pattern).bytes()); }

void ChordSeqPatternModel::settle(int32_t pattern)
{
    // The record is published before the notification, and the play position is resynced only
    // while playing.
    host.publishPattern(pattern);
    if (host.isPlaying())
        host.resyncPlayPosition();
    host.notifyPatternChanged();
}

// Listeners and caches.

void ChordSeqPatternModel::notifyDataChanged()
{
    markEventsStale();
    // Event changes call listeners with 1, while settings changes call them with 0.
    listeners.call(1);
}

void ChordSeqPatternModel::notifySettingsChanged()
{
    markSettingsStale();
    listeners.call(0);
}

void ChordSeqPatternModel::rebuildEvents()
{
    listedCount = 0;
    // Reset before the null check, so without a pattern the editor sees no chords and an empty
    // loop.
    laneInfo = {1.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0};
    const ChordRecord* r = current();
    if (!r)
        return;
    laneInfo.loopStart = r->loopStart;
    laneInfo.loopEnd = r->loopEnd;
    const int32_t n = std::clamp(r->count, 0, ChordRecord::kMaxEvents);
    for (int32_t i = 0; i < n; ++i) {
        const ChordEvent& e = r->events[i];
        if (!isStart(e))
            continue;
        const int32_t next = nextOfType(*r, i, e.key, false);
        // A chord lasts until the next start or end of its code, or until the loop end if none
        // follows. A negative length becomes 0.1 beat.
        float length = next < 0 ? r->loopEnd - e.position : r->events[next].position - e.position;
        if (length < 0.0f)
            length = 0.1f;
        PatternEvent& out = events[size_t(listedCount++)];
        out.position = e.position;
        out.length = length;
        // State 1 means sounding, and 2 means muted.
        out.state = (e.flags & ChordEvent::kMuted) + 1;
        out.values.count = 3;
        out.values.value[0] = float(classOf(e.key)) / 127.0f;
        out.values.value[1] = float(e.velocity) / 127.0f;
        // Values: the class over 127, the velocity over 127, and the style, 0, 1 or 2, as 0, 0.5
        // or 1.
        out.values.value[2] = float(e.mode) * 0.5f;
    }
}

void ChordSeqPatternModel::rebuildSettings()
{
    int8_t keys[kMarkedKeyCapacity] = {};
    // Clamped so that a host answer below 0 or above the capacity cannot overrun keys.
    const int32_t n = std::clamp(host.getMarkedKeys(keys, kMarkedKeyCapacity), 0, kMarkedKeyCapacity);
    markedKeys.assign(keys, keys + n);
}

int32_t ChordSeqPatternModel::getValueIndex(int32_t kind)
{
    switch (kind) {
    // Editor kinds 0, 2 and 6 map to the three value slots filled in rebuildEvents.
    case 0: return 0;
    case 2: return 1;
    case 6: return 2;
    default: return -1;
    }
}

// Edits.

int32_t ChordSeqPatternModel::setEventValue(int32_t, int32_t index, int32_t kind, float value)
{
    int32_t start = -1, end = -1;
    if (!findChord(index, start, end))
        return -1;
    // An unknown chord has already answered -1 above. An out-of-range kind or a non-finite value
    // answers the index without touching the record.
    if (kind < kClass || kind > kStyle || !std::isfinite(value))
        return index;
    const int32_t p = beginEdit();
    ChordEvent* e = host.pattern(p).events;
    if (kind == kClass) {
        const int32_t code = codeOfClass(classOfValue(value));
        e[start].key = uint8_t(code);
        // The end gets the new code too, so nextOfType still pairs it with its start.
        if (end >= 0)
            e[end].key = uint8_t(code);
    } else if (kind == kVelocity) {
        e[start].velocity = uint8_t(byteValue(value, 127.0f, 0.1f, 127));
    } else {
        e[start].mode = uint8_t(byteValue(value, 2.0f, 0.5f, 2));
    }
    settle(p);
    endEdit(p);
    return index;
}

bool ChordSeqPatternModel::setEventFlag(int32_t, int32_t index, int32_t kind, bool on)
{
    int32_t start = -1, end = -1;
    if (!findChord(index, start, end))
        return false;
    if (kind != kMutedFlagKind)
        return true;
    const int32_t p = beginEdit();
    ChordEvent* e = host.pattern(p).events;
    // Mute is kept on both events of the chord; a missing end, -1, is skipped.
    for (int32_t i : {start, end}) {
        if (i >= 0)
            e[i].flags = uint8_t(on ? e[i].flags | ChordEvent::kMuted : e[i].flags & ~ChordEvent::kMuted);
    }
    settle(p);
    endEdit(p);
    return true;
}

int32_t ChordSeqPatternModel::setEventLength(int32_t, int32_t index, float length)
{
    int32_t start = -1, end = -1;
    if (!findChord(index, start, end))
        return -1;
    if (!std::isfinite(length))
        return index;
    const int32_t p = beginEdit();
    ChordRecord& r = host.pattern(p);
    if (end >= 0) {
        const float a = r.events[start].position;
        float b = pattern_loop::kPatternBeats;
        for (int32_t j = 0; j < r.count; ++j)
            if (isStart(r.events[j]) && r.events[j].key == r.events[start].key && r.events[j].position > a) {
                b = r.events[j].position;
                break;
            }
        // The end goes 0.001 beat before the chord's nominal end, but is pulled back to 0.001
        // before the next start of the same code if it would reach it. For a = 4, length 2 and a
        // next start at 5, x = 5.999, so the end goes to 4.999.
        const float x = a + length - 0.001f;
        r.events[end].position = b <= x ? b - 0.001f : x;
        // Moving the end can break position order, so the host re-sorts; -1 passes no selection to
        // follow.
        host.sortEvents(p, -1);
    }
    settle(p);
    endEdit(p);
    return index;
}

int32_t ChordSeqPatternModel::setEventPosition(int32_t, int32_t, float)
{
    // Changes nothing in the record; it only clears the randomize baseline and answers -1.
    randomizeBaselineSet = false;
    return -1;
}

int32_t ChordSeqPatternModel::setEventPositionAndKey(int32_t, int32_t index, float position, int32_t skip, float key)
{
    int32_t start = -1, end = -1;
    if (!findChord(index, start, end))
        return -1;
    if (skip != 0 || !std::isfinite(position) || !std::isfinite(key))
        return index;
    const int32_t p = beginEdit();
    // The key value is read as a class, as in the events list, and converted to a code. The host
    // moves the chord's events itself.
    host.collectNotes(p, index, position, codeOfClass(classOfValue(key)));
    endEdit(p);
    return 0;
}

int32_t ChordSeqPatternModel::deleteEvent(int32_t, int32_t index)
{
    int32_t start = -1, end = -1;
    if (!findChord(index, start, end))
        return -1;
    const int32_t p = beginEdit();
    host.deleteNote(p, index);
    endEdit(p);
    // Answers -1 after a delete as well.
    return -1;
}

int32_t ChordSeqPatternModel::insertEvent(int32_t, float position, int32_t key)
{
    const ChordRecord* r = current();
    // A chord needs two free slots, one for the start and one for the end, so more than 510 events
    // refuse the insert.
    if (!r || r->count > ChordRecord::kMaxEvents - 2 || !std::isfinite(position))
        return -1;
    const int32_t p = beginEdit();
    // key is a class here, converted to a code as in setEventValue.
    const int32_t ordinal = host.findOverlap(p, position, codeOfClass(key));
    endEdit(p);
    return ordinal;
}

void ChordSeqPatternModel::editState(int32_t command)
{
    randomizeBaselineSet = false;
    ChordRecord* r = current();
    if (!r)
        return;
    switch (command) {
    // Command 0 snapshots the record into the host's scratch, and command 1 restores that snapshot
    // and publishes it. Command 4 starts a new undo gesture, and any other command does nothing.
    case 0:
        host.editScratch() = *r;
        buffering = true;
        break;
    case 1:
        *r = host.editScratch();
        settle(host.getCurrentPattern());
        break;
    case 4: edits.newGesture(); break;
    default: break;
    }
}

void ChordSeqPatternModel::setLoopStart(float position)
{
    ChordRecord* r = current();
    if (!r || std::isnan(position))
        return;
    randomizeBaselineSet = false;
    // The new start is worked out against the current end, and the end below against the current
    // start.
    r->loopStart = pattern_loop::startFor(position, r->loopEnd);
    settle(host.getCurrentPattern());
}

void ChordSeqPatternModel::setLoopEnd(float position)
{
    ChordRecord* r = current();
    if (!r || std::isnan(position))
        return;
    randomizeBaselineSet = false;
    r->loopEnd = pattern_loop::endFor(position, r->loopStart);
    settle(host.getCurrentPattern());
}

float ChordSeqPatternModel::getPlayPosition()
{
    const ChordRecord* r = current();
    if (!host.isPlaying() || !r)
        return -1.0f;
    // Answers -1 when stopped or without a pattern; otherwise the host position as a fraction of
    // the loop.
    return pattern_loop::fraction(host.getPlayPosition(), r->loopStart, r->loopEnd);
}

std::vector<float> ChordSeqPatternModel::getLoopRange()
{
    const ChordRecord* r = current();
    if (!r)
        return {0.0f, 0.0f};
    // Loop bounds are given as fractions of the pattern length.
    return {r->loopStart / pattern_loop::kPatternBeats, r->loopEnd / pattern_loop::kPatternBeats};
}

// Undo and randomize.

bool ChordSeqPatternModel::canUndo() { return edits.canUndo(host.getCurrentPattern()); }

bool ChordSeqPatternModel::canRedo() { return edits.canRedo(host.getCurrentPattern()); }

void ChordSeqPatternModel::undo()
{
    randomizeBaselineSet = false;
    ChordRecord* r = current();
    const int32_t p = host.getCurrentPattern();
    // settle runs only when the history actually changed the record.
    if (r && edits.undo(p, r->bytes()))
        settle(p);
}

void ChordSeqPatternModel::redo()
{
    randomizeBaselineSet = false;
    ChordRecord* r = current();
    const int32_t p = host.getCurrentPattern();
    if (r && edits.redo(p, r->bytes()))
        settle(p);
}

void ChordSeqPatternModel::randomize()
{
    ChordRecord* r = current();
    if (!r)
        return;
    const int32_t p = host.getCurrentPattern();
    // The first lambda makes the variation: a fresh pattern first when regeneratePattern is set,
    // then vary in every case. The second lambda publishes it.
    edits.randomize(
        p, r->bytes(), randomizeBaselineSet,
        [&] {
            ChordSeqRandomize& randomizer = host.getRandomizer();
            if (randomizer.regeneratePattern)
                randomizer.apply(*r);
            randomizer.vary(*r);
        },
        [&] { settle(p); });
}

void ChordSeqPatternModel::stepRandomize(bool forward)
{
    ChordRecord* r = current();
    if (!r)
        return;
    const uint8_t* stored = edits.stepRandomize(forward);
    // A stored record with no events is not restored.
    if (stored && reinterpret_cast<const ChordRecord*>(stored)->count > 0) {
        std::memcpy(r->bytes(), stored, sizeof(ChordRecord));
        settle(host.getCurrentPattern());
    }
}

void ChordSeqPatternModel::randomizeBack() { stepRandomize(false); }

void ChordSeqPatternModel::randomizeForward() { stepRandomize(true); }

std::vector<RandomizeGroup> ChordSeqPatternModel::getRandomizeGroups()
{
    std::vector<RandomizeGroup> groups;
    for (int32_t i = 0; i < kGroupCount; ++i)
        groups.push_back({kGroupNames[i], i, host.getParameter(kFirstGroupParameter + i) > 0.5f ? 1.0f : 0.0f});
    return groups;
}

void ChordSeqPatternModel::setRandomizeGroup(int32_t index, float value)
{
    if (index < 0 || index >= kGroupCount)
        return;
    // The sequencer resets the series when the option changes.
    host.setParameter(kFirstGroupParameter + index, value);
}

int32_t ChordSeqPatternModel::getRandomizeStepCount(bool forward) { return edits.getRandomizeSteps(forward); }

// Macro actions.

std::vector<MacroAction> ChordSeqPatternModel::getMacroActions() { return macros; }

void ChordSeqPatternModel::copyBar(int32_t bar)
{
    ChordBarClipboard& clip = host.barClipboard();
    // Cleared first, so a missing pattern leaves an empty clipboard.
    clip.count = 0;
    const ChordRecord* r = current();
    if (!r)
        return;
    const float from = kBarBeats * float(bar);
    const int32_t n = std::clamp(r->count, 0, ChordRecord::kMaxEvents);
    for (int32_t i = 0; i < n && clip.count < ChordBarClipboard::kCapacity; ++i) {
        const ChordEvent& e = r->events[i];
        // Events are read in record order, so the scan stops at the first event at or past the
        // bar's end. Bar 1 takes the starts in [4, 8).
        if (e.position >= from + kBarBeats)
            break;
        // Starts with code 0 are not copied.
        if (!isStart(e) || e.key == 0 || e.position < from)
            continue;
        const int32_t end = nextOfType(*r, i, e.key, true);
        // The length runs to the matching end, or to the loop end if there is none.
        const float endTime = end >= 0 ? r->events[end].position : r->loopEnd;
        clip.notes[clip.count++] = {e.position - from, endTime - e.position, e.key, e.velocity, e.mode, e.flags};
    }
}

void ChordSeqPatternModel::performMacroAction(int32_t id, float value)
{
    // Every macro starts a new gesture and clears the randomize baseline, even when it then does
    // nothing.
    edits.newGesture();
    randomizeBaselineSet = false;
    ChordRecord* r = current();
    if (!r)
        return;
    const int32_t p = host.getCurrentPattern();
    // The +0.1 absorbs float error before truncation, so 2.0 gives bar 2. Non-finite values give
    // -1, which no macro accepts.
    const int32_t bar = std::isfinite(value) ? int32_t(std::clamp(value + 0.1f, -1.0f, 8.0f)) : -1;
    switch (id) {
    case kFillFourBars:
        // Fill and paste are bracketed by baseline and step, so each undoes as one change. Copy
        // leaves the history alone.
        edits.recordBaseline(p, r->bytes());
        host.fillLoopTo16(p);
        edits.recordStep(p, r->bytes());
        break;
    case kCopyBar:
        if (bar >= 0 && bar < kBarCount)
            copyBar(bar);
        break;
    case kPasteBar:
        if (bar < 0 || bar >= kBarCount)
            break;
        edits.recordBaseline(p, r->bytes());
        host.pasteBar(p, bar);
        edits.recordStep(p, r->bytes());
        break;
    default: break;
    }
}

void ChordSeqPatternModel::restoreSavedPattern()
{
    randomizeBaselineSet = false;
    ChordRecord* r = current();
    if (!r)
        return;
    const int32_t p = host.getCurrentPattern();
    edits.recordBaseline(p, r->bytes());
    *r = host.savedPattern(p);
    // Restoring the saved copy is published and recorded like an edit, so it can be undone.
    settle(p);
    edits.recordStep(p, r->bytes());
}

} // namespace Zel::Q2
