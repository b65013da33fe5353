/*
 * Provides SmallPhraseHost, an in-memory phrase sequencer. Its live phrases, saved copies, scratch
 * record, clipboard and snapshot buffer are what the phrase models read and write. Operations that
 * change notes finish in settle or the same steps inline: recompute the loop-start note, log a
 * publish, log a resync only while playing, then notifyPatternChanged, which marks the pattern
 * model's data as changed. The fixture below drives the host only through the PhraseSeqHost
 * interface and the factory's setters. fill builds phrases and tells the model, and keys and
 * bytesOf read records back for comparison.
 */
#pragma once
// A small phrase sequencer for the pattern model tests: real records with
// the sequencer's sort, overlap clean-up, next-note search, insert, delete
// and octave moves; every other call is recorded. The typed suites run
// over a host factory, so a real sequencer can run them too: a factory
// gives make(), the two models, and setters for the clock, the transport
// and the edit grid.

#include "MidiFileReader.h"
#include "PolyPhraseRandomize.h"
#include "PolyPhraseSeqMultiPatternModel.h"
#include "PolyPhraseSeqPatternModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace phrasefixtures {

using namespace Zel::Q2;

class SmallPhraseHost : public PhraseSeqHost {
public:
    // Fixed seed so randomized edits repeat from run to run.
    static constexpr uint32_t kSeed = 12345;

    // randomizer, model and set are declared last, so the records and controls they use already
    // exist. The model's clock lambda reads now through this, so later changes to now reach the
    // model.
    SmallPhraseHost()
        : randomizer(kSeed), model(*this, [this] { return now; }), set(*this, model)
    {
        // Every phrase gets a loop end of 16 before any test fills it.
        for (auto& p : phrases)
            p.loopEnd = 16.0f;
        // Written straight into params, not through setParameter, so nothing is logged and the
        // randomizer's switches are left as constructed.
        params[14] = 1.0f;
        // Marks the model's data as changed so its first read lists the phrases as set up above.
        model.notifyDataChanged();
    }

    // Test controls.
    double now = 1000.0;
    // Read by isPlaying, and by settle and transposeOctave to decide whether to log a resync;
    // stopPlayback clears it.
    bool playing = false;
    // Returned as the play position, in beats.
    float position = 0.0f;
    // The edit grid, also used by insertNote as the length when none is given.
    float grid = 0.25f;
    // Selects the current pattern and also the phrase returned as the playing one.
    int32_t current = 0;
    int32_t transposition = 0;
    bool latched = false;
    // Keys reported by getMarkedKeys, cut to the caller's capacity.
    std::vector<int32_t> marked;
    // askHostLink copies keyRange out only when this is 4, but returns this size in every case.
    int32_t keyRangeSize = 0;
    int32_t keyRange = 0;
    // One line per request that changes no state here, counted by calls().
    std::vector<std::string> log;

    int32_t calls(const std::string& entry) const { return int32_t(std::count(log.begin(), log.end(), entry)); }

    // Live phrases, indexed by pattern.
    PhraseRecord phrases[kPatternCount];
    // Copies returned by savedPhrase, which the restore and import tests compare with the live
    // phrases.
    PhraseRecord saved[kPatternCount];
    PhraseRecord scratch;
    PhraseRecord clip;
    // Per pattern, index of the first note at or after the loop start, or -1; set by findNextNote.
    int32_t loopStartNote[kPatternCount] = {};
    float params[63] = {};
    std::string names[kPatternCount];
    // Concatenated records of kNoteSnapshotSize bytes, built by countNotesInLoop or
    // setNoteSnapshot.
    std::vector<uint8_t> snapshot;
    PolyPhraseRandomize randomizer;
    PolyPhraseSeqPatternModel model;
    PolyPhraseSeqMultiPatternModel set;

    PhraseRecord& phrase(int32_t p) override { return phrases[p]; }
    PhraseRecord& savedPhrase(int32_t p) override { return saved[p]; }
    PhraseRecord& editScratch() override { return scratch; }
    PhraseRecord& clipboard() override { return clip; }
    int32_t getCurrentPattern() const override { return current; }
    void setCurrentPattern(int32_t p) override { current = p; }
    bool isPlaying() const override { return playing; }
    float getPlayPosition() const override { return position; }
    // The current live phrase itself, not a separate playing copy.
    const PhraseRecord& getPlayingPhrase() const override { return phrases[current]; }
    float getEditGrid() const override { return grid; }
    int32_t getTransposition() const override { return transposition; }
    void setTransposition(int32_t t) override { transposition = t; }
    bool isLatched() const override { return latched; }
    // Copies min(marked.size(), capacity) keys and returns that count; for example, three marked
    // keys with capacity 2 copy and return 2.
    int32_t getMarkedKeys(int32_t* keys, int32_t capacity) const override
    {
        const int32_t n = std::min(int32_t(marked.size()), capacity);
        std::copy(marked.begin(), marked.begin() + n, keys);
        return n;
    }
    // Adds one so tests can tell a scaled key from the plain key: 60 scales to 61.
    int32_t scaleKey(int32_t key) const override { return key + 1; }
    float getParameter(int32_t index) const override { return params[index]; }
    // Indices 14 to 18 also drive the randomizer's five switches in that order, switching one on
    // when value > 0.5; for example, index 16 with 0.7 turns varyCutoff on. Every call is logged.
    void setParameter(int32_t index, float value) override
    {
        params[index] = value;
        bool* switches[] = {&randomizer.reorderPhrase, &randomizer.varyLevel, &randomizer.varyCutoff,
                            &randomizer.varyDecay, &randomizer.varyPan};
        if (index >= 14 && index <= 18)
            *switches[index - 14] = value > 0.5f;
        log.push_back("parameter " + std::to_string(index));
    }
    const char* getPatternName(int32_t p) const override { return names[p].c_str(); }
    // Takes exactly length characters, so text need not be null-terminated.
    void setPatternName(int32_t p, const char* text, int32_t length) override { names[p].assign(text, size_t(length)); }
    int32_t askHostLink(uint32_t, void* answer, int32_t capacity) override
    {
        if (keyRangeSize == 4 && capacity >= 4)
            std::memcpy(answer, &keyRange, 4);
        return keyRangeSize;
    }
    PolyPhraseRandomize& getRandomizer() override { return randomizer; }

    // Requests with no effect on the host's state are only logged, as text such as "preview on
    // 60", for tests to count.
    void requestPreviewNoteOn(int32_t key) override { log.push_back("preview on " + std::to_string(key)); }
    void requestPreviewNoteOff(int32_t key) override { log.push_back("preview off " + std::to_string(key)); }
    void requestPatternTrigger(int32_t p) override { log.push_back("trigger " + std::to_string(p)); }
    void requestPatternRelease() override { log.push_back("release"); }
    void clearHeldNotes() override { log.push_back("clear held"); }
    void setPatternLoaded(int32_t p) override { log.push_back("loaded " + std::to_string(p)); }

    void publishPhrase(int32_t p) override { log.push_back("publish " + std::to_string(p)); }
    void resyncPlayPosition() override { log.push_back("resync"); }
    // Marking the model's data as changed here is what makes its note list stale after a
    // sequencer-side insert or delete.
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        model.notifyDataChanged();
    }
    // The loop-start note is found before publishing so the published phrase is current; a resync
    // is logged only while playing.
    void settle(int32_t p)
    {
        findNextNote(p);
        publishPhrase(p);
        if (playing)
            resyncPlayPosition();
        notifyPatternChanged();
    }

    // Exchange sort on start time over the first count notes. tracked follows the note it named
    // through each swap so the caller keeps its index: with starts {2, 0} and tracked 0, the swap
    // moves tracked to 1.
    int32_t sortPhraseNotes(PhraseRecord& r, int32_t tracked) override
    {
        for (int32_t i = 0; i + 1 < r.count; ++i)
            for (int32_t j = i + 1; j < r.count; ++j)
                if (r.notes[j].start < r.notes[i].start) {
                    std::swap(r.notes[i], r.notes[j]);
                    tracked = tracked == i ? j : tracked == j ? i : tracked;
                }
        return tracked;
    }

    void findNextNote(int32_t p) override
    {
        // A negative pattern means every pattern.
        if (p < 0) {
            for (int32_t q = 0; q < kPatternCount; ++q)
                findNextNote(q);
            return;
        }
        const PhraseRecord& r = phrases[p];
        loopStartNote[p] = -1;
        // Stops at the first note at or after the loop start, which assumes starts are sorted.
        // That note is kept only if it starts more than 0.05 before the loop end: with a loop of
        // 0..4, a first note at 3.97 leaves -1.
        for (int32_t i = 0; i < r.count; ++i)
            if (r.notes[i].start >= r.loopStart) {
                if (r.notes[i].start < r.loopEnd - 0.05f)
                    loopStartNote[p] = i;
                break;
            }
    }

    // For each note j, checks every other note n of the same key. An unprotected n that starts
    // with j (within 0.0001) or inside j's span is deleted. A protected n (index b, or flagged
    // recording or unchecked) that starts with j deletes j instead, and one inside j's span cuts j
    // to end where n starts. Notes {0, 2, key 10} and protected {1, 1, key 10} leave note 0 with
    // length 1. Each deleteNote also settles, so one clean-up can log several publishes.
    int32_t removeOverlappingNotes(int32_t p, int32_t b) override
    {
        PhraseRecord& r = phrases[p];
        for (int32_t j = 0; j < r.count; ++j) {
            for (int32_t n = 0; n < r.count; ++n) {
                if (n == j || r.notes[n].key != r.notes[j].key)
                    continue;
                const float c = r.notes[j].start, e = r.notes[j].length, g = r.notes[n].start;
                const bool same = std::fabs(g - c) < 0.0001f;
                const bool inside = c <= g && g < c + e;
                const bool kept = n == b || (r.notes[n].flags & (PhraseNote::kRecording | PhraseNote::kUnchecked));
                if (!kept && (same || inside)) {
                    deleteNote(p, n);
                    // Deletion shifts later notes down, so b and j move with them to keep naming
                    // the same notes.
                    b = b > n ? b - 1 : b;
                    j = j > n ? j - 1 : j;
                    // Revisits slot n, which now holds the next note.
                    --n;
                } else if (kept && same) {
                    // Once j is deleted its data is gone, so the inner loop stops and --j revisits
                    // the slot that now holds the following note.
                    deleteNote(p, j);
                    b = b > j ? b - 1 : b;
                    --j;
                    break;
                } else if (kept && inside) {
                    r.notes[j].length = g - c;
                }
            }
        }
        // Clamps each note to end by beat 16 (start 14, length 5 becomes 2) and clears kUnchecked
        // on every note, so the flag protects a note only through one clean-up.
        for (int32_t i = 0; i < r.count; ++i) {
            PhraseNote& note = r.notes[i];
            if (note.start + note.length > 16.0f)
                note.length = 16.0f - note.start;
            note.flags &= ~PhraseNote::kUnchecked;
        }
        return b;
    }

    void deleteNote(int32_t p, int32_t index) override
    {
        PhraseRecord& r = phrases[p];
        // Shifts the notes after index down one; index must lie within 0..count-1.
        std::memmove(&r.notes[index], &r.notes[index + 1], sizeof(PhraseNote) * size_t(r.count - index - 1));
        r.count = std::max(r.count - 1, 0);
        settle(p);
    }

    // Appends the note at count. A negative velocity becomes 1, and a length of 0 or less becomes
    // the grid. When sorted, the note is sorted into place and overlaps are cleaned, with its
    // index followed through both. Otherwise it is flagged kUnchecked so a later clean-up spares
    // it. Returns the note's final index.
    int32_t insertNote(int32_t p, int32_t key, float start, float velocity, bool sorted, float length,
                       bool notify) override
    {
        PhraseRecord& r = phrases[p];
        int32_t i = r.count++;
        PhraseNote note;
        note.start = start;
        note.key = key;
        note.velocity = velocity < 0.0f ? 1.0f : velocity;
        note.length = length > 0.0f ? length : grid;
        r.notes[i] = note;
        if (sorted) {
            i = sortPhraseNotes(r, i);
            i = removeOverlappingNotes(p, i);
        } else {
            r.notes[i].flags |= PhraseNote::kUnchecked;
        }
        if (notify)
            settle(p);
        return i;
    }

    // Moves only keys that land within 0..kTopKey and leaves the others. It then publishes,
    // resyncs and notifies as settle does, but skips findNextNote, since only keys change and the
    // loop-start note depends on start times.
    void transposeOctave(int32_t p, bool down) override
    {
        PhraseRecord& r = phrases[p];
        for (int32_t i = 0; i < r.count; ++i) {
            const int32_t k = r.notes[i].key + (down ? -12 : 12);
            if (k >= 0 && k <= PhraseNote::kTopKey)
                r.notes[i].key = k;
        }
        publishPhrase(p);
        if (playing)
            resyncPlayPosition();
        notifyPatternChanged();
    }

    void rearrangeOctaves(int32_t p, bool major) override
    {
        log.push_back("triad " + std::to_string(p) + (major ? " major" : " minor"));
    }
    void snapNotesToScale(PhraseRecord& r, int32_t amount, bool useScale) override
    {
        log.push_back("snap " + std::to_string(amount) + (useScale ? " scale" : ""));
        // Adds amount to each key so tests can see that the snap was applied.
        for (int32_t i = 0; i < r.count; ++i)
            r.notes[i].key += amount;
    }
    void quantizePhrase(int32_t p) override { log.push_back("fill " + std::to_string(p)); }
    void purgeDeletedNotes(int32_t p) override
    {
        log.push_back("purge " + std::to_string(p));
        PhraseRecord& r = phrases[p];
        // Walks backwards so deleting a note does not skip the one after it; keys at or above
        // kFirstDeletedKey are removed.
        for (int32_t i = r.count - 1; i >= 0; --i)
            if (r.notes[i].key >= PhraseNote::kFirstDeletedKey)
                deleteNote(p, i);
    }
    void importMidiPhrase(int32_t p, const uint8_t*, int32_t size) override
    {
        log.push_back("import " + std::to_string(p) + " " + std::to_string(size));
    }
    // Every note-on of key 48 or more becomes a note of length 0.25; loop 0..4.
    void setLengthFromMidi(PhraseRecord& r, const MidiFileReader& reader) override
    {
        log.push_back("from midi");
        r.count = 0;
        r.loopStart = 0.0f;
        r.loopEnd = 4.0f;
        for (const MidiFileEvent& e : reader.track(0)) {
            // Keeps note-ons on any channel; velocity 0 counts as a note-off and is skipped.
            if ((e.status & 0xF0) != 0x90 || e.data2 == 0 || e.data1 < 48)
                continue;
            PhraseNote note;
            note.start = float(e.time);
            // Key 60 becomes 12 and 64 becomes 16, the keys the import test expects.
            note.key = e.data1 - 48;
            note.velocity = float(e.data2) / 127.0f;
            r.notes[r.count++] = note;
        }
    }
    const uint8_t* exportMidiFile(int32_t p, int32_t* size) override
    {
        log.push_back("export " + std::to_string(p));
        // Static, so the returned pointer stays valid after the call.
        static const uint8_t bytes[] = {'M', 'T', 'h', 'd'};
        *size = 4;
        return bytes;
    }
    // Writes one record per unmuted note that starts within [loopStart, loopEnd), with param3 at
    // offset 4, param2 at 8, param1 at 16 and the other bytes zero. With loop 0..16, a muted note
    // and a note at beat 20 get no record.
    void countNotesInLoop(int32_t p) override
    {
        const PhraseRecord& r = phrases[p];
        snapshot.clear();
        for (int32_t i = 0; i < r.count; ++i) {
            const PhraseNote& n = r.notes[i];
            if (n.muted() || n.start < r.loopStart || n.start >= r.loopEnd)
                continue;
            uint8_t record[kNoteSnapshotSize] = {};
            std::memcpy(record + 4, &n.param3, 4);
            std::memcpy(record + 8, &n.param2, 4);
            std::memcpy(record + 16, &n.param1, 4);
            snapshot.insert(snapshot.end(), record, record + kNoteSnapshotSize);
        }
    }
    // count is whole records only; an empty buffer gives a null pointer and 0.
    const uint8_t* getNoteSnapshot(int32_t* count) const override
    {
        *count = int32_t(snapshot.size()) / kNoteSnapshotSize;
        return snapshot.empty() ? nullptr : snapshot.data();
    }
    void setNoteSnapshot(const uint8_t* records, int32_t count) override
    {
        snapshot.assign(records, records + size_t(count) * kNoteSnapshotSize);
    }
    void stopPlayback() override
    {
        log.push_back("stop");
        playing = false;
    }
};

// The contract the typed suites use: a Host type, make, the two model accessors, and setters for
// the clock, transport and edit grid.
struct SmallPhraseHostFactory {
    using Host = SmallPhraseHost;
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static PolyPhraseSeqPatternModel& patternModel(Host& h) { return h.model; }
    static PolyPhraseSeqMultiPatternModel& multiModel(Host& h) { return h.set; }
    static void setNow(Host& h, double seconds) { h.now = seconds; }
    static void setTransport(Host& h, bool playing, float position)
    {
        h.playing = playing;
        h.position = position;
    }
    static void setEditGrid(Host& h, float grid) { h.grid = grid; }
};

// The model suites: one fixture over a factory's host.
template <class Factory>
class PhraseModelTest : public ::testing::Test {
protected:
    // owner is initialised first; host and both model references are bound into it.
    std::unique_ptr<typename Factory::Host> owner = Factory::make();
    // Held as the base interface so the suites use only PhraseSeqHost calls, whatever host the
    // factory builds.
    PhraseSeqHost& host = *owner;
    PolyPhraseSeqPatternModel& model = Factory::patternModel(*owner);
    PolyPhraseSeqMultiPatternModel& set = Factory::multiModel(*owner);

    // Forwarded to the factory so a different host can implement each control its own way.
    void setNow(double seconds) { Factory::setNow(*owner, seconds); }
    void setTransport(bool playing, float position) { Factory::setTransport(*owner, playing, position); }
    void setEditGrid(float grid) { Factory::setEditGrid(*owner, grid); }

    PhraseRecord& phrase(int32_t p = 0) { return host.phrase(p); }

    // Replaces pattern p by the notes (start, length, key) and loop, and
    // tells the model.
    struct N {
        float start;
        float length;
        int32_t key;
    };
    // Resets the whole record first, so unused slots, flags and note extras are all zero. Notes
    // keep the given order with velocity 0.5 and get no sort or overlap clean-up.
    void fill(std::initializer_list<N> notes, int32_t p = 0, float loopStart = 0.0f, float loopEnd = 16.0f)
    {
        PhraseRecord& r = host.phrase(p);
        r = PhraseRecord{};
        r.loopStart = loopStart;
        r.loopEnd = loopEnd;
        for (const N& n : notes) {
            PhraseNote& note = r.notes[r.count++];
            note = PhraseNote{};
            note.start = n.start;
            note.length = n.length;
            note.key = n.key;
            note.velocity = 0.5f;
        }
        model.notifyDataChanged();
    }

    // Keys in storage order, which is how tests check both sorting and deletion.
    std::vector<int32_t> keys(int32_t p = 0)
    {
        std::vector<int32_t> k;
        for (int32_t i = 0; i < host.phrase(p).count; ++i)
            k.push_back(host.phrase(p).notes[i].key);
        return k;
    }

    // Copies the whole record including unused slots, so a comparison catches any stray write.
    std::vector<uint8_t> bytesOf(const PhraseRecord& r) { return {r.bytes(), r.bytes() + sizeof(PhraseRecord)}; }
};

using HostFactories = ::testing::Types<SmallPhraseHostFactory>;

} // namespace phrasefixtures
