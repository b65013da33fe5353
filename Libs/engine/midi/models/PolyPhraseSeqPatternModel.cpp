/*
 * Presents the host's current phrase to a listed-event editor. rebuildEvents lists each live note
 * as an event with six values, and the set and insert edits wrap their change in beginEdit and
 * endEdit, so the edit history stores a baseline and a step for each pattern as raw record bytes.
 * After a change, settle, or an inline sequence like it, finds the next note, publishes the phrase
 * and resyncs playback while the host is playing. Between editState commands 0 and 3 the model is
 * buffering: overlap cleanup is deferred and notes are only flagged. Most edits clear
 * randomizeBaselineSet, which randomize passes on to the history.
 */
#include "PolyPhraseSeqPatternModel.h"

#include "PatternLoop.h"
#include "PolyPhraseRandomize.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// The macro ids index this table and PhraseMacro, so both must keep the same order.
constexpr const char* kPhraseMacroNames[PolyPhraseSeqPatternModel::kMacroCount] = {
    "Quantize phrase as grid",
    "Fix event length as grid",
    "Move 1 octave up",
    "Move 1 octave down",
    "Transpose events to minor triad",
    "Transpose events to major triad",
    "Fix phrase as current transposition",
    "Copy Phrase to 4 Bars",
};

constexpr const char* kPhraseGroupNames[PolyPhraseSeqPatternModel::kGroupCount] = {"Phrase", "Level", "Cutoff", "Decay",
                                                                             "Pan"};

// Position of each value kind in an event's values.
constexpr int32_t kValuePosition[] = {0, 2, 1, 3, 4, 5};

enum PhraseMacro : int32_t {
    kQuantize = 0,
    kFixLength,
    kOctaveUp,
    kOctaveDown,
    kMinorTriad,
    kMajorTriad,
    kBakeTransposition,
    kPhraseFillFourBars,
};

} // namespace

// The history is sized to one PhraseRecord, so undo, redo and randomize steps copy whole records.
PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PhraseSeqHost& host, SecondsClock clock)
    : ListedPatternModel(PhraseRecord::kMaxNotes, 64), host(host), edits(int32_t(sizeof(PhraseRecord)), std::move(clock))
{
    for (int32_t i = 0; i < kMacroCount; ++i)
        macros.push_back({kPhraseMacroNames[i], i});
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

// Returns null when the host's current pattern is out of range. Every caller checks for that
// before editing.
PhraseRecord* PolyPhraseSeqPatternModel::current()
{
    const int32_t p = host.getCurrentPattern();
    return PatternEditHistory::validPattern(p) ? &host.phrase(p) : nullptr;
}

PhraseNote* PolyPhraseSeqPatternModel::editedNote(int32_t index)
{
    PhraseRecord* phrase = current();
    // The index is bounded by both count and kMaxNotes, so a count above capacity cannot index
    // past the array.
    if (!phrase || index < 0 || index >= std::min(phrase->count, PhraseRecord::kMaxNotes))
        return nullptr;
    return &phrase->notes[index];
}

int32_t PolyPhraseSeqPatternModel::beginEdit()
{
    // Each edit clears randomizeBaselineSet, so the next randomize passes false to the history.
    randomizeBaselineSet = false;
    const int32_t p = host.getCurrentPattern();
    edits.recordBaseline(p, host.phrase(p).bytes());
    return p;
}

void PolyPhraseSeqPatternModel::endEdit(int32_t pattern) { edits.recordStep(pattern, host.phrase(pattern).bytes()); }

int32_t PolyPhraseSeqPatternModel::cleanUp(int32_t pattern, int32_t index, bool resort)
{
    // While buffering, the note is only flagged kUnchecked and keeps its index. editState command
    // 2 later sorts the phrase and removes overlaps in one pass.
    if (buffering) {
        host.phrase(pattern).notes[index].flags |= PhraseNote::kUnchecked;
        return index;
    }
    // Only position edits resort, because key and length edits leave the start unchanged. The
    // returned index is the one the host reports for the edited note after overlaps are removed.
    if (resort)
        index = host.sortPhraseNotes(host.phrase(pattern), index);
    return host.removeOverlappingNotes(pattern, index);
}

void PolyPhraseSeqPatternModel::resyncWhenPlaying()
{
    if (host.isPlaying())
        host.resyncPlayPosition();
}

void PolyPhraseSeqPatternModel::settle(int32_t pattern, bool notifyModel)
{
    host.findNextNote(pattern);
    host.publishPhrase(pattern);
    resyncWhenPlaying();
    // With notifyModel true the caches are marked stale and listeners are called. With false, only
    // the host is told.
    if (notifyModel)
        notifyDataChanged();
    else
        host.notifyPatternChanged();
}

int32_t PolyPhraseSeqPatternModel::keyFromValue(float value) const
{
    // Maps a 0..1 value to a key in 0..127. The 0.1 absorbs float error: 60/127 scaled back by 127
    // can land just under 60, and the added 0.1 makes it truncate to 60 rather than 59.
    // Out-of-range values clamp to 0 or 127.
    const float key = std::clamp(value * 127.0f + 0.1f, 0.0f, 127.0f);
    return int32_t(key);
}

// Caches.

void PolyPhraseSeqPatternModel::notifyDataChanged()
{
    // A data change stales both caches and calls listeners with 1, while a settings change stales
    // only the settings and calls them with 0.
    markEventsStale();
    markSettingsStale();
    listeners.call(1);
}

void PolyPhraseSeqPatternModel::notifySettingsChanged()
{
    markSettingsStale();
    listeners.call(0);
}

void PolyPhraseSeqPatternModel::rebuildEvents()
{
    // With no current phrase, the list is left empty and the lane info keeps its defaults.
    listedCount = 0;
    laneInfo = {kGrid, kGrid, 0.0f, 0.0f, 0.0f, 0};
    const PhraseRecord* phrase = current();
    if (!phrase)
        return;
    laneInfo.loopStart = phrase->loopStart;
    laneInfo.loopEnd = phrase->loopEnd;
    const int32_t n = std::clamp(phrase->count, 0, PhraseRecord::kMaxNotes);
    for (int32_t i = 0; i < n; ++i) {
        const PhraseNote& note = phrase->notes[i];
        // Notes whose keys are at or past kFirstDeletedKey are not listed.
        if (note.key >= PhraseNote::kFirstDeletedKey)
            continue;
        PatternEvent& e = events[size_t(listedCount++)];
        e.position = note.start;
        e.length = note.length;
        // The state is one plus the masked muted flag, so an unmuted note gets 1.
        e.state = int32_t(note.flags & PhraseNote::kMuted) + 1;
        e.values.count = 6;
        e.values.value[kValuePosition[kKey]] = float(note.key) / 127.0f;
        // The scaled key comes from the host's scaleKey. setEventValue ignores writes to it.
        e.values.value[kValuePosition[kScaledKey]] = float(host.scaleKey(note.key)) / 127.0f;
        e.values.value[kValuePosition[kLevel]] = note.velocity;
        e.values.value[kValuePosition[kCutoff]] = note.param2;
        e.values.value[kValuePosition[kDecay]] = note.param3;
        e.values.value[kValuePosition[kPan]] = note.param1;
    }
}

void PolyPhraseSeqPatternModel::rebuildSettings()
{
    int32_t keys[kMarkedKeyCapacity] = {};
    // The host's count is clamped, so a negative result or one above capacity cannot overrun keys.
    const int32_t n = std::clamp(host.getMarkedKeys(keys, kMarkedKeyCapacity), 0, kMarkedKeyCapacity);
    markedKeys.assign(keys, keys + n);
}

int32_t PolyPhraseSeqPatternModel::getValueIndex(int32_t kind)
{
    return kind >= kKey && kind <= kPan ? kValuePosition[kind] : -1;
}

int32_t PolyPhraseSeqPatternModel::getCurrentPattern() { return host.getCurrentPattern(); }

// Event edits.

int32_t PolyPhraseSeqPatternModel::setEventValue(int32_t, int32_t index, int32_t kind, float value)
{
    PhraseNote* note = editedNote(index);
    if (!note)
        return -1;
    // Scaled-key writes, unknown kinds and non-finite values change nothing and return the index
    // unchanged, without touching the history.
    if (kind < kKey || kind > kPan || kind == kScaledKey || !std::isfinite(value))
        return index;
    const int32_t p = beginEdit();
    switch (kind) {
    case kKey:
        note->key = keyFromValue(value);
        // Only a key change can make a note collide with another note of the same key, so only
        // this case cleans up. No resort is needed because the start is unchanged.
        index = cleanUp(p, index, false);
        break;
    case kLevel: note->velocity = value; break;
    case kCutoff: note->param2 = value; break;
    case kDecay: note->param3 = value; break;
    // The remaining kind is kPan, which is stored in param1.
    default: note->param1 = value; break;
    }
    host.publishPhrase(p);
    host.notifyPatternChanged();
    resyncWhenPlaying();
    endEdit(p);
    return index;
}

bool PolyPhraseSeqPatternModel::setEventFlag(int32_t, int32_t index, int32_t kind, bool on)
{
    PhraseNote* note = editedNote(index);
    if (!note)
        return false;
    // Flag kinds other than muted are accepted and ignored, returning true.
    if (kind != kMutedFlagKind)
        return true;
    const int32_t p = beginEdit();
    note->flags = on ? note->flags | PhraseNote::kMuted : note->flags & ~PhraseNote::kMuted;
    settle(p, false);
    endEdit(p);
    return true;
}

int32_t PolyPhraseSeqPatternModel::setEventLength(int32_t, int32_t index, float length)
{
    PhraseNote* note = editedNote(index);
    if (!note)
        return -1;
    const int32_t p = beginEdit();
    // The end is clamped to the phrase length. A resulting length below the edit grid is rejected:
    // with grid 0.25, a request for 0.1 leaves the length as it was, although cleanup and the
    // history step still run.
    const float end = std::min(note->start + length, PhraseRecord::kLength);
    if (end - note->start >= host.getEditGrid())
        note->length = end - note->start;
    index = cleanUp(p, index, false);
    host.publishPhrase(p);
    host.notifyPatternChanged();
    resyncWhenPlaying();
    endEdit(p);
    return index;
}

int32_t PolyPhraseSeqPatternModel::setEventPosition(int32_t lane, int32_t index, float position)
{
    PhraseNote* note = editedNote(index);
    if (!note)
        return -1;
    if (!std::isfinite(position))
        return index;
    // The note's current key is passed back in normalized form, and keyFromValue's 0.1 bias maps
    // it back to the same key.
    return setEventPositionAndKey(lane, index, position, 0, float(note->key) / 127.0f);
}

int32_t PolyPhraseSeqPatternModel::setEventPositionAndKey(int32_t, int32_t index, float position, int32_t skip,
                                                          float key)
{
    PhraseNote* note = editedNote(index);
    if (!note)
        return -1;
    // A nonzero skip returns the index without editing.
    if (skip != 0 || !std::isfinite(position) || !std::isfinite(key))
        return index;
    const int32_t p = beginEdit();
    note->start = position;
    note->key = keyFromValue(key);
    index = cleanUp(p, index, true);
    settle(p, false);
    endEdit(p);
    return index;
}

int32_t PolyPhraseSeqPatternModel::deleteEvent(int32_t, int32_t index)
{
    if (!editedNote(index))
        return -1;
    const int32_t p = beginEdit();
    host.deleteNote(p, index);
    endEdit(p);
    // Always returns −1, whether or not the host deleted the note.
    return -1;
}

int32_t PolyPhraseSeqPatternModel::insertEvent(int32_t, float position, int32_t key)
{
    const PhraseRecord* phrase = current();
    if (!phrase)
        return -1;
    // A full phrase returns 0, while the other rejections return −1.
    if (phrase->count >= PhraseRecord::kMaxNotes)
        return 0;
    if (!std::isfinite(position) || key < 0 || key >= PhraseNote::kFirstDeletedKey)
        return -1;
    const int32_t p = beginEdit();
    const int32_t index = host.insertNote(p, key, position, -1.0f, !buffering, -1.0f, true);
    endEdit(p);
    return index;
}

// Commands: 0 copies the phrase to the scratch record and starts buffering, 1 restores the scratch
// copy, 2 sorts the phrase and removes overlaps, 3 ends buffering, 4 starts a new history gesture.
// Command 1 does not end buffering.
void PolyPhraseSeqPatternModel::editState(int32_t command)
{
    randomizeBaselineSet = false;
    PhraseRecord* phrase = current();
    const int32_t p = host.getCurrentPattern();
    switch (command) {
    case 0:
        if (!phrase)
            return;
        host.editScratch() = *phrase;
        buffering = true;
        break;
    case 1:
        if (!phrase)
            return;
        *phrase = host.editScratch();
        settle(p, true);
        break;
    case 2:
        if (!phrase)
            return;
        host.sortPhraseNotes(*phrase, -1);
        host.removeOverlappingNotes(p, -1);
        settle(p, false);
        break;
    case 3: buffering = false; break;
    case 4: edits.newGesture(); break;
    default: break;
    }
}

void PolyPhraseSeqPatternModel::setLoopStart(float position)
{
    PhraseRecord* phrase = current();
    if (!phrase || std::isnan(position))
        return;
    randomizeBaselineSet = false;
    phrase->loopStart = pattern_loop::startFor(position, phrase->loopEnd);
    settle(host.getCurrentPattern(), true);
}

void PolyPhraseSeqPatternModel::setLoopEnd(float position)
{
    PhraseRecord* phrase = current();
    if (!phrase || std::isnan(position))
        return;
    randomizeBaselineSet = false;
    phrase->loopEnd = pattern_loop::endFor(position, phrase->loopStart);
    settle(host.getCurrentPattern(), true);
}

void PolyPhraseSeqPatternModel::startPreviewNote(int32_t key) { host.requestPreviewNoteOn(key); }

void PolyPhraseSeqPatternModel::stopPreviewNote(int32_t key) { host.requestPreviewNoteOff(key); }

float PolyPhraseSeqPatternModel::getPlayPosition()
{
    // Returns −1 while stopped. Otherwise it returns the position as a fraction of the playing
    // phrase's loop, which may differ from the phrase being edited.
    if (!host.isPlaying())
        return -1.0f;
    const PhraseRecord& playing = host.getPlayingPhrase();
    return pattern_loop::fraction(host.getPlayPosition(), playing.loopStart, playing.loopEnd);
}

std::vector<float> PolyPhraseSeqPatternModel::getLoopRange()
{
    const PhraseRecord* phrase = current();
    if (!phrase)
        return {0.0f, 0.0f};
    // Loop bounds are normalized by the phrase length.
    return {phrase->loopStart / PhraseRecord::kLength, phrase->loopEnd / PhraseRecord::kLength};
}

int32_t PolyPhraseSeqPatternModel::getKeyLimit()
{
    int32_t limit = 0;
    // The host-link answer is used only when it fills exactly one int32. Otherwise the base class
    // limit applies.
    if (host.askHostLink(zel::fourCC("keyr"), &limit, int32_t(sizeof limit)) == int32_t(sizeof limit))
        return limit;
    return AbstractPatternDataModel::getKeyLimit();
}

// Macro actions.

std::vector<MacroAction> PolyPhraseSeqPatternModel::getMacroActions() { return macros; }

void PolyPhraseSeqPatternModel::performMacroAction(int32_t id, float)
{
    // A new gesture starts even when the id or phrase is rejected just below.
    edits.newGesture();
    randomizeBaselineSet = false;
    PhraseRecord* phrase = current();
    if (id < 0 || id >= kMacroCount || !phrase)
        return;
    const int32_t p = host.getCurrentPattern();
    edits.recordBaseline(p, phrase->bytes());
    switch (id) {
    case kQuantize: {
        const float g = host.getEditGrid();
        if (g > 0.0f && std::isfinite(g)) {
            const int32_t n = std::clamp(phrase->count, 0, PhraseRecord::kMaxNotes);
            for (int32_t i = 0; i < n; ++i) {
                PhraseNote& note = phrase->notes[i];
                // Start and end are each rounded to the nearest grid line. With grid 0.25, a note
                // at 1.1 of length 0.3 becomes start 1.0 (floor(4.9)·0.25) and end 1.5
                // (floor(6.1)·0.25), giving length 0.5. A note shorter than half a grid can end up
                // with length 0.
                const float start = std::floor((note.start + g / 2.0f) / g) * g;
                const float end = std::floor((note.start + note.length + g / 2.0f) / g) * g;
                note.start = start;
                note.length = end - start;
            }
        }
        host.findNextNote(p);
        host.publishPhrase(p);
        resyncWhenPlaying();
        host.removeOverlappingNotes(p, -1);
        notifyDataChanged();
        break;
    }
    case kFixLength:
        host.findNextNote(p);
        resyncWhenPlaying();
        host.removeOverlappingNotes(p, -1);
        host.notifyPatternChanged();
        break;
    case kOctaveUp:
    case kOctaveDown: host.transposeOctave(p, id == kOctaveDown); break;
    case kMinorTriad:
    case kMajorTriad: host.rearrangeOctaves(p, id == kMajorTriad); break;
    case kBakeTransposition:
        // The current transposition is folded into the notes and then reset to 0.
        host.snapNotesToScale(*phrase, host.getTransposition(), true);
        host.setTransposition(0);
        host.publishPhrase(p);
        resyncWhenPlaying();
        host.notifyPatternChanged();
        break;
    // The remaining id, kPhraseFillFourBars, goes to quantizePhrase.
    default: host.quantizePhrase(p); break;
    }
    // Every valid macro records a step, including those where the host made the whole change.
    edits.recordStep(p, phrase->bytes());
}

void PolyPhraseSeqPatternModel::restoreSavedPattern()
{
    randomizeBaselineSet = false;
    PhraseRecord* phrase = current();
    if (!phrase)
        return;
    const int32_t p = host.getCurrentPattern();
    *phrase = host.savedPhrase(p);
    settle(p, false);
}

// Undo and randomize.

bool PolyPhraseSeqPatternModel::canUndo() { return edits.canUndo(host.getCurrentPattern()); }

bool PolyPhraseSeqPatternModel::canRedo() { return edits.canRedo(host.getCurrentPattern()); }

void PolyPhraseSeqPatternModel::undo()
{
    randomizeBaselineSet = false;
    PhraseRecord* phrase = current();
    const int32_t p = host.getCurrentPattern();
    // The phrase settles only when the history actually wrote a stored record.
    if (phrase && edits.undo(p, phrase->bytes()))
        settle(p, false);
}

void PolyPhraseSeqPatternModel::redo()
{
    randomizeBaselineSet = false;
    PhraseRecord* phrase = current();
    const int32_t p = host.getCurrentPattern();
    if (phrase && edits.redo(p, phrase->bytes()))
        settle(p, false);
}

void PolyPhraseSeqPatternModel::randomize()
{
    PhraseRecord* phrase = current();
    if (!phrase)
        return;
    const int32_t p = host.getCurrentPattern();
    // The flag is passed by reference, so the history can read and set it. apply changes the
    // phrase and settle publishes it.
    edits.randomize(
        p, phrase->bytes(), randomizeBaselineSet, [&] { host.getRandomizer().apply(*phrase); },
        [&] { settle(p, false); });
}

void PolyPhraseSeqPatternModel::stepRandomize(bool forward)
{
    PhraseRecord* phrase = current();
    if (!phrase)
        return;
    const uint8_t* stored = edits.stepRandomize(forward);
    // A stored record with a count of 0 is skipped, so stepping through randomize results never
    // loads an empty phrase.
    if (stored && reinterpret_cast<const PhraseRecord*>(stored)->count > 0) {
        std::memcpy(phrase->bytes(), stored, sizeof(PhraseRecord));
        settle(host.getCurrentPattern(), false);
    }
}

void PolyPhraseSeqPatternModel::randomizeBack() { stepRandomize(false); }

void PolyPhraseSeqPatternModel::randomizeForward() { stepRandomize(true); }

std::vector<RandomizeGroup> PolyPhraseSeqPatternModel::getRandomizeGroups()
{
    std::vector<RandomizeGroup> groups;
    for (int32_t i = 0; i < kGroupCount; ++i)
        groups.push_back({kPhraseGroupNames[i], i, host.getParameter(kFirstGroupParameter + i) > 0.5f ? 1.0f : 0.0f});
    return groups;
}

void PolyPhraseSeqPatternModel::setRandomizeGroup(int32_t index, float value)
{
    if (index < 0 || index >= kGroupCount)
        return;
    host.setParameter(kFirstGroupParameter + index, value);
    // Changing a group clears the randomize baseline flag, like an edit does.
    randomizeBaselineSet = false;
}

int32_t PolyPhraseSeqPatternModel::getRandomizeStepCount(bool forward) { return edits.getRandomizeSteps(forward); }

} // namespace Zel::Q2
