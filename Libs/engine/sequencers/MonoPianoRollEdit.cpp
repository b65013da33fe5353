// The editor side of the mono piano roll: edit commands, phrase
// operations, loop points, reset, MIDI import and export, the sound list
// and the phrase generator's runs. Editor thread.
#include "MonoPianoRoll.h"
#include "PhraseEvents.h"

#include "DefaultNoteLevel.h"
#include "PianoRollEdit.h"
#include "base/MidiFileReader.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Zel::Q2 {

namespace MP = MonoPianoRollParameters;
namespace PR = PianoRoll;
using zel::fourCC;

namespace {

// Clamps x into [low, 1]; anything not above low, NaN included, gives low, so clampUnit(1.3) is 1
// and clampUnit(-0.2, 0.008) is 0.008.
float clampUnit(float x, float low = 0.0f) { return x > low ? (x < 1.0f ? x : 1.0f) : low; }
// Keeps a shifted key inside the MIDI range 0..127.
int32_t clampKey(int32_t k) { return k < 0 ? 0 : k > 127 ? 127 : k; }

} // namespace

// Pushes the phrase's untouched state once, before its first edit, tagged -2, so undo can return
// to it; phraseStarted stops any later call for the same phrase from pushing again.
void MonoPianoRoll::pushOnce(int32_t p)
{
    if (phraseStarted[p])
        return;
    histories[p]->push(phrases[p].bytes(), -2, p, true);
    phraseStarted[p] = true;
}

// Pushes the edited phrase tagged with the current recordPass, which editCommand raises at the
// start of each new gesture.
void MonoPianoRoll::pushEdit(int32_t p) { histories[p]->push(phrases[p].bytes(), recordPass, p, false); }

// Page 0 is velocity, 1 filter, 2 decay, 3 pan and any other page the glide flag; reset restores
// the defaults whatever the page.
void MonoPianoRoll::pageValue(PianoRollNote& n, int32_t page, float value, bool reset)
{
    if (reset) {
        n.velocity = defaultNoteLevel(this);
        n.filter = n.decay = 1.0f;
        n.pan = 0.0f;
        n.flags &= ~PianoRollNote::kGlide;
        return;
    }
    switch (page) {
    case 0: n.velocity = value; break;
    case 1: n.filter = value; break;
    case 2: n.decay = value; break;
    // The 0..1 control value maps onto pan's -1..1, so 0.75 gives 0.5.
    case 3: n.pan = value * 2.0f - 1.0f; break;
    default: n.flags = value > 0.5f ? n.flags | PianoRollNote::kGlide : n.flags & ~PianoRollNote::kGlide; break;
    }
}

// Takes the audio side's recorded phrase back first, so edits apply to the phrase as recording
// left it; every command works on the view phrase.
void MonoPianoRoll::editCommand(int32_t command, int32_t a, int32_t b, int32_t c)
{
    takeRecorded();
    const int32_t v = getCurrentPattern();
    PianoRollPhrase& P = phrases[v];
    const float g = editGrid();
    const bool validA = a >= 0 && a < P.noteCount;
    lastAddedNote = -1;
    switch (command) {
    case 0: case 1: case 2: case 5: case 6: case 8: case 9: case 13: case 14: case 18: case 25:
        ++recordPass;
        break;
    // Resize, move and page drags raise recordPass only when no drag is in progress, so the
    // updates of one drag share one pass.
    case 3: case 4: case 7:
        if (!dragging)
            ++recordPass;
        break;
    default:
        break;
    }
    // Every command except copy (15) and the generator and audition commands (18 to 22) makes the
    // next generate start from the phrase as edited.
    if (command != 15 && (command < 18 || command > 22))
        generatorFresh = true;
    bool resync = false, publishIt = false, next = false;
    // While dragging with restoreFromBuffer set, each drag update starts again from the snapshot
    // taken when the drag began, so moves do not compound.
    auto restore = [&] {
        if (restoreFromBuffer && dragging)
            P = editBuffer;
    };
    switch (command) {
    case 0: {
        pushOnce(v);
        // Adds a note at grid column a and key b; with g = 0.25 and a = 6 it starts at 1.5 beats.
        PianoRollNote n = PR::noteTemplate(g);
        n.start = float(a) * g;
        n.key = b;
        n.velocity = defaultNoteLevel(this);
        lastAddedNote = PR::addNote(P, n, g);
        pushEdit(v);
        resync = publishIt = next = true;
        break;
    }
    // Duplicates note c at column a and key b, taking over its length and sound.
    case 1: {
        restore();
        if (c < 0 || c >= P.noteCount)
            break;
        pushOnce(v);
        PianoRollNote n = P.notes[c];
        n.start = float(a) * g;
        n.key = b;
        const int32_t i = PR::addNote(P, n, g);
        lastTouchedNote = lastAddedNote = i;
        pushEdit(v);
        resync = publishIt = next = true;
        break;
    }
    case 2:
        if (!validA)
            break;
        pushOnce(v);
        PR::deleteNote(P, a);
        lastTouchedNote = -1;
        notifyNow(fourCC("crev"));
        pushEdit(v);
        resync = publishIt = next = true;
        break;
    // Resizes note a so it ends at column b, capped at 16 beats; the change is kept only if the
    // note stays at least one grid step long. With g = 0.25, b = 10 and a start of 1.5, the length
    // becomes 1.0.
    case 3: {
        restore();
        if (!validA)
            break;
        pushOnce(v);
        PianoRollNote& n = P.notes[a];
        const float end = float(b) * g < 16.0f ? float(b) * g : 16.0f;
        if (end - n.start >= g) {
            n.length = end - n.start;
            // removeOverlaps may move the note, so its returned index replaces a.
            a = PR::removeOverlaps(P, a, g);
        }
        lastTouchedNote = a;
        notifyNow(fourCC("crev"));
        pushEdit(v);
        resync = publishIt = next = true;
        break;
    }
    case 4: {
        restore();
        if (!validA)
            break;
        pushOnce(v);
        P.notes[a].start = float(b) * g;
        P.notes[a].key = c;
        // Moving can change the note's place in the sorted order; sortNotes returns its new index
        // and removeOverlaps may shift it again.
        const int32_t i = PR::sortNotes(P, a);
        lastTouchedNote = PR::removeOverlaps(P, i, g);
        notifyNow(fourCC("crev"));
        pushEdit(v);
        resync = publishIt = next = true;
        break;
    }
    // Muting changes no timing, so the phrase is published without a resync.
    case 5:
        if (!validA)
            break;
        pushOnce(v);
        P.notes[a].flags ^= PianoRollNote::kMuted;
        lastTouchedNote = a;
        notifyNow(fourCC("crev"));
        pushEdit(v);
        publishIt = true;
        break;
    case 6: {
        if (!validA)
            break;
        pushOnce(v);
        // b is a percentage clamped to 8..100, so b = 40 gives 0.4, which on the pan page becomes
        // -0.2; the glide page turns on from b = 51.
        const float x = float(b < 8 ? 8 : b > 100 ? 100 : b) / 100.0f;
        const int32_t page = viewPage;
        pageValue(P.notes[a], page, page == 4 ? (b >= 51 ? 1.0f : 0.0f) : x, false);
        lastTouchedNote = a;
        notifyNow(fourCC("crev"));
        pushEdit(v);
        publishIt = true;
        break;
    }
    case 7: {
        // Bit 1 of c applies the change to all notes, bit 2 nudges by 0.01 in the direction b
        // moved since the last call, and bit 4 resets. Otherwise the change is b/100 minus note
        // a's value, so every note moves by the same offset: with note a at 0.6 and b = 70 the
        // change is 0.1, and another note at 0.95 clamps to 1.0.
        const bool all = (c & 1) != 0;
        if (!all && !validA)
            break;
        pushOnce(v);
        const int32_t page = viewPage;
        float change = 0.0f;
        if (c & 2)
            change = b > lastPageValue ? 0.01f : -0.01f;
        else if (validA && page != 4)
            change = float(b) / 100.0f - pageOf(P.notes[a], page);
        for (int32_t i = all ? 0 : a; i < (all ? P.noteCount : a + 1); ++i) {
            PianoRollNote& n = P.notes[i];
            if (c & 4)
                pageValue(n, page, 0.0f, true);
            else if (page == 3)
                n.pan = 2.0f * clampUnit((change + n.pan + 1.0f) * 0.5f) - 1.0f;
            else if (page == 4)
                pageValue(n, page, float(b) > 0.5f ? 1.0f : 0.0f, false);
            else
                pageValue(n, page, clampUnit(pageOf(n, page) + change, page == 0 ? 0.008f : 0.0f), false);
            pushEdit(v);
        }
        if (!all) {
            lastTouchedNote = a;
            notifyNow(fourCC("crev"));
        }
        lastPageValue = b;
        publishIt = true;
        break;
    }
    case 8:
        dragging = false;
        restoreFromBuffer = true;
        break;
    // Starts a drag: snapshots the phrase for restore() and marks the touched note.
    case 9:
        editBuffer = P;
        dragging = true;
        lastTouchedNote = a;
        notifyNow(fourCC("crev"));
        break;
    case 13:
        if (lastTouchedNote < 0 || lastTouchedNote >= P.noteCount)
            break;
        pushOnce(v);
        P.notes[lastTouchedNote].flags ^= PianoRollNote::kGlide;
        notifyNow(fourCC("crev"));
        pushEdit(v);
        publishIt = true;
        break;
    // Runs phrase operation a; only restore (0), paste (7) and unify lengths (8) need the next
    // note found again.
    case 14:
        pushOnce(v);
        phraseOperation(v, a);
        pushEdit(v);
        resync = publishIt = true;
        next = a == 0 || a == 7 || a == 8;
        break;
    case 15:
        clipboard = P;
        break;
    // Clears the view phrase to an empty 4-beat phrase and asks the audio thread to stop if it is
    // playing.
    case 16:
        P = PianoRollPhrase{};
        P.length = 4.0f;
        if (shownRunning.load())
            stopRequest = true;
        publishIt = next = true;
        break;
    case 17:
        if (clipboard.noteCount < 1)
            break;
        P = clipboard;
        resync = publishIt = next = true;
        break;
    case 18:
        generate();
        break;
    case 19:
    case 20:
        stepGenerator(command == 20);
        break;
    // Audition press and release are only stored as requests; the audio thread acts on them at its
    // next block.
    case 21:
        pendingAudition = a;
        break;
    case 22:
        pendingAuditionRelease = true;
        break;
    case 23:
        restoreFromBuffer = true;
        break;
    // Reverts to the drag snapshot and turns restoring off until command 23 turns it back on.
    case 24:
        restoreFromBuffer = false;
        P = editBuffer;
        publishIt = true;
        break;
    case 25:
        editBuffer = P;
        dragging = true;
        break;
    default:
        break;
    }
    // The next note is found before the resync and the publish that follow.
    if (next)
        findNextNote();
    if (resync && shownRunning.load())
        resyncPlayPosition();
    if (publishIt)
        publishPhrase();
}

// Applies one whole-phrase operation to phrase p; the view window is the 8 beats from
// viewBarOffset.
void MonoPianoRoll::phraseOperation(int32_t p, int32_t operation)
{
    PianoRollPhrase& P = phrases[p];
    const float g = editGrid();
    const float view = viewBarOffset;
    switch (operation) {
    case 0:
        // Reverts to the stored copy, which load, import and reset keep.
        P = stored[p];
        break;
    case 1:
    case 2:
        for (int32_t i = 0; i < P.noteCount; ++i)
            P.notes[i].key = clampKey(P.notes[i].key + (operation == 1 ? 12 : -12));
        break;
    case 3: {
        // Bakes the audio side's transposition and scale into the keys and raises bakedTranspose
        // for the audio thread.
        const int32_t t = shownTranspose.load(), type = scaleType, root = scaleRoot;
        for (int32_t i = 0; i < P.noteCount; ++i)
            P.notes[i].key = clampKey(PR::mapKey(P.notes[i].key, t, type, root));
        bakedTranspose = true;
        break;
    }
    case 4:
    case 5:
        PR::snapToTriad(P, operation == 4 ? 3 : 4);
        break;
    case 6:
        clipboard = PianoRollPhrase{};
        // Copies the notes in the window to the clipboard relative to the window start: with the
        // window at 8, a note at 10.5 is kept at 2.5.
        for (int32_t i = 0; i < P.noteCount; ++i)
            if (P.notes[i].start >= view && P.notes[i].start < view + 8.0f) {
                PianoRollNote n = P.notes[i];
                n.start -= view;
                clipboard.notes[clipboard.noteCount++] = n;
            }
        break;
    case 7:
        // Deletes the window's notes from the back, so the indices still to be visited stay valid,
        // then adds each clipboard note shifted into the window.
        for (int32_t i = P.noteCount - 1; i >= 0; --i)
            if (P.notes[i].start >= view && P.notes[i].start < view + 8.0f)
                PR::deleteNote(P, i);
        for (int32_t j = 0; j < clipboard.noteCount; ++j) {
            const PianoRollNote& from = clipboard.notes[j];
            PianoRollNote n = PR::noteTemplate(g);
            n.start = from.start + view;
            n.key = from.key;
            n.velocity = from.velocity;
            const int32_t i = PR::addNote(P, n, g);
            if (i < 0)
                break; // full
            P.notes[i].length = from.length;
            P.notes[i].pan = from.pan;
            P.notes[i].filter = from.filter;
            P.notes[i].decay = from.decay;
            P.notes[i].flags = from.flags;
        }
        break;
    case 8:
        // Sets every length to one grid step; removeOverlaps returns the index the loop continues
        // from.
        for (int32_t i = 0; i < P.noteCount; ++i) {
            P.notes[i].length = g;
            i = PR::removeOverlaps(P, i, g);
        }
        break;
    case 9:
        for (int32_t i = 0; i < P.noteCount; ++i) {
            PianoRollNote& n = P.notes[i];
            // Inverts the sound: velocity 0.3 becomes 0.7, while 0.95 would become 0.05 and is
            // raised to 0.08; pan mirrors and glide toggles.
            n.velocity = 1.0f - n.velocity > 0.08f ? 1.0f - n.velocity : 0.08f;
            n.filter = 1.0f - n.filter;
            n.decay = 1.0f - n.decay;
            n.pan = -n.pan;
            n.flags ^= PianoRollNote::kGlide;
        }
        break;
    default:
        break;
    }
}

void MonoPianoRoll::setLoopPoint(bool end, float value)
{
    // Non-finite values are ignored before anything is touched.
    if (!std::isfinite(value))
        return;
    takeRecorded();
    const int32_t v = getCurrentPattern();
    PianoRollPhrase& P = phrases[v];
    // The 0..1 value is rounded to whole beats over 16: 0.3 gives floor(5.3) = 5.
    const float n = std::floor(value * 16.0f + 0.5f);
    if (end) {
        // The end stays at least one beat past loopStart, and the start is kept within 0 and
        // length minus 1.
        P.length = n > P.loopStart + 1.0f ? n : P.loopStart + 1.0f;
    } else {
        const float limit = P.length - 1.0f;
        P.loopStart = n < 0.0f ? 0.0f : n > limit ? (limit > 0.0f ? limit : 0.0f) : n;
    }
    generatorFresh = true;
    findNextNote();
    publishPhrase();
    if (shownRunning.load())
        resyncPlayPosition();
}

void MonoPianoRoll::resetPhrases(const void* data, uint32_t size)
{
    // Asks the audio thread to stop. With a 4-byte float payload, each phrase becomes one note of
    // key 12 spanning the whole bars given, and its stored copy too; without it the phrases are
    // only republished.
    stopRequest = true;
    if (data && size >= 4) {
        float x = 0.0f;
        std::memcpy(&x, data, 4);
        const float L = PR::wholeBars(x);
        for (int32_t p = 0; p < kPhrases; ++p) {
            PianoRollPhrase& P = phrases[p];
            P = PianoRollPhrase{};
            P.length = L;
            PianoRollNote n = PR::noteTemplate(L);
            n.key = 12;
            P.notes[P.noteCount++] = n;
            stored[p] = P;
        }
        setViewPhraseParameter(0);
    }
    timingRefresh = true;
    for (int32_t p = 0; p < kPhrases; ++p)
        publish(p);
    publishPhrase();
}

// MIDI exchange.

void MonoPianoRoll::buildSoundList()
{
    // Collects the sound of each unmuted note inside the loop, in phrase order, so an import with
    // the same note count can put them back by ordinal.
    soundListOut.clear();
    const PianoRollPhrase& P = phrases[getCurrentPattern()];
    for (int32_t i = 0; i < P.noteCount; ++i) {
        const PianoRollNote& n = P.notes[i];
        if ((n.flags & PianoRollNote::kMuted) || n.start < P.loopStart || n.start >= P.length)
            continue;
        NoteSoundRecord r;
        r.decay = n.decay;
        r.filter = n.filter;
        r.pan = n.pan;
        r.grid = editGrid();
        r.glide = (n.flags & PianoRollNote::kGlide) ? 1.0f : 0.0f;
        soundListOut.push_back(r);
    }
}

void MonoPianoRoll::importMidi(int32_t p, uint8_t* bytes, int32_t size, bool fromPath)
{
    takeRecorded();
    PianoRollPhrase& P = phrases[p];
    P = PianoRollPhrase{};
    P.length = 4.0f;
    MidiFileReader reader;
    std::vector<uint8_t> copy;
    bool parsed = false;
    // A path is read only up to its first zero within size bytes; raw bytes are parsed from a
    // copy.
    if (bytes && size > 0) {
        if (fromPath) {
            const std::string path(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes),
                                                                                  size_t(size)));
            parsed = reader.load(path.c_str());
        } else {
            copy.assign(bytes, bytes + size);
            parsed = reader.parse(copy.data(), size);
        }
    }
    if (parsed && reader.trackCount > 0) {
        reader.mergeTracks();
        const std::vector<MidiFileEvent>& events = reader.track(0);
        auto isOn = [](const MidiFileEvent& e) { return (e.status & 0xF0) == 0x90; };
        auto near = [](double x) { return std::trunc(x + 0.5); };
        int32_t vote = 0, noteOns = 0;
        double earliest = 1e30, latest = -1e30;
        for (const MidiFileEvent& e : events) {
            if (!isOn(e))
                continue;
            ++noteOns;
            const double t = e.time;
            earliest = t < earliest ? t : earliest;
            latest = t > latest ? t : latest;
            // A note-on more than 0.1 beat off the half-beat grid votes for triplets (1/6) over
            // eighths (1/8): t = 0.333 is 0.167 off, sits almost on 2/6 and 0.042 from 3/8, so it
            // votes +1.
            if (std::fabs(near(2.0 * t) / 2.0 - t) >= 0.1)
                vote += std::fabs(t - near(6.0 * t) / 6.0) < std::fabs(t - near(8.0 * t) / 8.0) ? 1 : -1;
        }
        // The sound list applies only when its size equals the note-on count; then the timing is
        // not moved back and its grid is used.
        const bool listApplies = !soundList.empty() && size_t(noteOns) == soundList.size();
        const double bar = barLength > 0.0f ? barLength : 4.0f;
        // Otherwise the earliest note-on, floored to a bar, becomes time zero, and the length is
        // the whole bars up to the latest note-on.
        const double base = listApplies || noteOns == 0 ? 0.0 : std::floor(earliest / bar) * bar;
        P.length = noteOns == 0 ? 4.0f : PR::wholeBars(float(latest - base));
        const float h = listApplies ? soundList[0].grid : vote > 0 ? 1.0f / 6.0f : 0.125f;
        const float g = editGrid();
        int32_t remembered[128];
        for (int32_t& r : remembered)
            r = -1;
        int32_t ordinal = -1;
        for (const MidiFileEvent& e : events) {
            const int32_t status = e.status & 0xF0;
            // Rounds to the nearest h: with t = 1.30 and h = 0.125, floor(10.9) = 10 gives 1.25.
            const double q = h > 0.0f ? h * std::floor((e.time - base + h / 2.0) / h) : e.time - base;
            // The ordinal counts every note-on, including those with velocity 0, the same way
            // noteOns did, so it indexes the sound list correctly.
            if (status == 0x90)
                ++ordinal;
            if (status == 0x90 && e.data2 > 0) {
                remembered[e.data1 & 0x7F] = -1;
                if (q >= P.length || P.noteCount >= PianoRollPhrase::kMaxNotes)
                    continue; // past the phrase, or beyond the first 64 notes
                PianoRollNote n = PR::noteTemplate(g);
                n.start = float(q);
                n.key = int32_t(e.data1) - PianoRollNote::kKeyOffset;
                n.velocity = float(e.data2) / 127.0f;
                if (listApplies) {
                    const NoteSoundRecord& s = soundList[size_t(ordinal)];
                    n.decay = s.decay;
                    n.filter = s.filter;
                    n.pan = s.pan;
                    n.flags = s.glide > 0.5f ? PianoRollNote::kGlide : 0;
                }
                remembered[e.data1 & 0x7F] = P.noteCount;
                P.notes[P.noteCount++] = n;
            } else if (status == 0x80 || status == 0x90) {
                int32_t& i = remembered[e.data1 & 0x7F];
                if (i >= 0 && q <= P.length)
                    P.notes[i].length = float(q) - P.notes[i].start;
                i = -1;
            }
        }
        // Drops notes shorter than half a step of the import grid, then sorts and removes overlaps
        // from the back; the count check is needed because removal can shrink the phrase.
        for (int32_t i = P.noteCount - 1; i >= 0; --i)
            if (P.notes[i].length < h / 2.0f)
                PR::deleteNote(P, i);
        PR::sortNotes(P, -1);
        for (int32_t i = P.noteCount - 1; i >= 0; --i)
            if (i < P.noteCount)
                PR::removeOverlaps(P, i, g);
    }
    // The sound list serves one import only, and stored is updated so restore returns to the
    // imported phrase.
    soundList.clear();
    stored[p] = P;
    generatorFresh = true;
    publish(p);
    if (p == getCurrentPattern())
        refreshDisplay();
    phraseChanged = true;
}

void MonoPianoRoll::importAll(uint8_t* bytes, int32_t size, bool fromPath)
{
    // Imports into the view phrase, then copies the result into every phrase and its stored copy.
    const int32_t v = getCurrentPattern();
    importMidi(v, bytes, size, fromPath);
    for (int32_t p = 0; p < kPhrases; ++p) {
        phrases[p] = stored[p] = phrases[v];
        publish(p);
    }
}

const uint8_t* MonoPianoRoll::exportMidi(int32_t* size)
{
    *size = 0;
    takeRecorded();
    // Exports the phrase the audio side is playing, not the view phrase.
    const PianoRollPhrase& P = phrases[shownPhrase.load()];
    writer.begin("Fennick", "Phrase exported by the piano roll");
    writer.setTempo(streamInfo ? streamInfo->getTempo() : 120.0);
    if (writer.getLength() < writer.getLimit())
        writer.finish("PhraseSequencer exported MIDI");
    const double perQuarter = writer.ticksPerQuarter > 0.0 ? writer.ticksPerQuarter : 480.0;
    float e = 0.0f;
    // Only unmuted notes inside the loop with a valid MIDI key are written. The gap since the
    // previous note's end goes into tickFraction first: at 480 ticks per quarter, a note at 1.5
    // after one ending at 1.0 waits 240 ticks.
    for (int32_t i = 0; i < P.noteCount; ++i) {
        const PianoRollNote& n = P.notes[i];
        const int32_t key = n.key + PianoRollNote::kKeyOffset;
        if ((n.flags & PianoRollNote::kMuted) || n.start < P.loopStart || n.start >= P.length || key < 0 || key > 127)
            continue;
        if (e < n.start)
            writer.tickFraction += double(n.start - e) * perQuarter;
        const int32_t velocity = saturatedInt(n.velocity * 127.0f);
        writer.addEvent(0x90, key, velocity < 0 ? 0 : velocity > 127 ? 127 : velocity);
        writer.tickFraction += double(n.length) * perQuarter;
        writer.addEvent(0x80, key, 0);
        e = n.start + n.length;
    }
    int32_t length = 0;
    const uint8_t* data = writer.getData(&length);
    // On no data the function returns null and size stays 0.
    if (!data || length <= 0)
        return nullptr;
    *size = length;
    return data;
}

// The phrase generator.

void MonoPianoRoll::generate()
{
    // Rebuilds the randomizer history with the current phrase as its base after an edit, after a
    // triggered phrase, or when it has no base. Each run generates from that base, not from the
    // previous result, and the result is pushed so it can be stepped back to.
    const int32_t v = getCurrentPattern();
    PianoRollPhrase& P = phrases[v];
    pushOnce(v);
    if (generatorFreshRequest.exchange(false))
        generatorFresh = true;
    if (generatorFresh || !randomizerHistory->hasBase()) {
        randomizerHistory = std::make_unique<RandomizerHistory>(10, int32_t(sizeof(PianoRollPhrase)));
        randomizerHistory->push(P.bytes());
        generatorFresh = false;
    }
    PianoRollPhrase base;
    std::memcpy(base.bytes(), randomizerHistory->getBase(), sizeof base);
    phraseGenerator->run(base, P, editorRng, editGrid());
    pushEdit(v);
    findNextNote();
    if (shownRunning.load())
        resyncPlayPosition();
    randomizerHistory->push(P.bytes());
    publishPhrase();
}

void MonoPianoRoll::stepGenerator(bool forward)
{
    // Steps through the generated results on a copy, which is committed only if the step succeeds
    // and the result is playable; no undo entry is pushed.
    RandomizerHistory& h = *randomizerHistory;
    if (!h.hasBase() || (forward ? h.getForwardSteps() : h.getBackSteps()) <= 0)
        return;
    PianoRollPhrase stepped = phrases[getCurrentPattern()];
    if (!(forward ? h.forward(stepped.bytes()) : h.back(stepped.bytes())) || !PR::isPlayable(stepped))
        return;
    phrases[getCurrentPattern()] = stepped;
    findNextNote();
    if (shownRunning.load())
        resyncPlayPosition();
    publishPhrase();
}

} // namespace Zel::Q2
