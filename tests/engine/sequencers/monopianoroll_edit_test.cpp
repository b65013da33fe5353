// Editing the mono piano roll's phrases: commands, phrase operations, loop
// points, reset, undo, the display record and the MIDI exchange.
#include "PianoRollRig.h"

#include "MidiFileReader.h"
#include "PlayerFixtures.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace monopianoroll_edit_test {

using namespace pianorollrig;
using midifixtures::Bytes;
using playerfixtures::Timed;
using zel::fourCC;

namespace {

// An engine instance that answers the default level of new notes.
class LevelInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    // Answers the 'dfvl' query with a 4-byte value of 100, the level new notes take, and passes
    // every other id to Q2Instance.
    void* getProperty(uint32_t id, int32_t* size) override
    {
        if (id == fourCC("dfvl")) {
            *size = 4;
            return &level;
        }
        return Q2Instance::getProperty(id, size);
    }
    int32_t level = 100;
};

struct EditRig : Rig {
    // The rig's engine is a LevelInstance, and the roll's editor clock reads now at each call, so
    // a test can move the time edits are stamped with.
    EditRig() : Rig([](qxStreamInfo* info) -> Q2Instance* { return new LevelInstance(nullptr, info); })
    {
        roll().setEditorClock([this] { return now; });
    }
    // Sends one editor command as property 78: four 32-bit words, 16 bytes, with unused arguments
    // 0.
    void command(int32_t c, int32_t a = 0, int32_t b = 0, int32_t d = 0)
    {
        const int32_t words[4] = {c, a, b, d};
        roll().setProperty(78, words, 16);
    }
    const PianoRollPhrase& view() { return roll().phrase(roll().getCurrentPattern()); }
    // Lists (start, length, key) for each note of the viewed phrase, in stored order, for direct
    // comparison with Notes.
    std::vector<std::tuple<float, float, int32_t>> notes()
    {
        std::vector<std::tuple<float, float, int32_t>> out;
        for (int32_t i = 0; i < view().noteCount; ++i)
            out.emplace_back(view().notes[i].start, view().notes[i].length, view().notes[i].key);
        return out;
    }
    std::vector<int32_t> keys()
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < view().noteCount; ++i)
            out.push_back(view().notes[i].key);
        return out;
    }
    double now = 1000.0;
};

using Notes = std::vector<std::tuple<float, float, int32_t>>;

TEST(MonoPianoRollEdit, AddCommandPlacesANoteOnTheGridAtTheDefaultLevel)
{
    EditRig r;
    // Step 4 on the 0.25-beat grid is beat 1.0, and key 12 plus kKeyOffset is MIDI 60. The new
    // note is one grid step long, at the instance's level 100 / 127.
    r.command(0, 4, 12);
    ASSERT_EQ(r.view().noteCount, 1);
    const PianoRollNote& n = r.view().notes[0];
    EXPECT_EQ(n.start, 1.0f);
    EXPECT_EQ(n.key + PianoRollNote::kKeyOffset, 60);
    EXPECT_EQ(n.length, 0.25f);
    EXPECT_FLOAT_EQ(n.velocity, 100.0f / 127.0f);
    EXPECT_EQ(n.filter, 1.0f);
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(r.roll().getProperty(83, &size)), 0) << "the note last added";
    // The audio side plays the edit.
    option(r.roll(), MP::Sync, 3, 4);
    // Key 36 starts the phrase; the edit sounds one beat in as key 60 at velocity 100.
    r.key(0, 36);
    r.run(2 * kBeat, 64);
    ASSERT_EQ(r.received(0x60).size(), 1u);
    EXPECT_EQ(r.received(0x60)[0], (Message{kBeat, 0x60, 60, 100}));
}

TEST(MonoPianoRollEdit, MovesDeleteNotesStartingInsideAndCutNotesRunningIn)
{
    const struct {
        const char* what;
        int32_t note, step, key;
        Notes expected;
    } cases[] = {
        {"onto B: B goes", 0, 8, 3, {{2.0f, 1.0f, 3}, {3.5f, 1.0f, 7}}},
        {"C into B's end: B is cut", 2, 10, 7, {{0.0f, 1.0f, 0}, {2.125f, 0.375f, 5}, {2.5f, 1.0f, 7}}},
        {"C leaves less than a grid of B: B goes", 2, 9, 7, {{0.0f, 1.0f, 0}, {2.25f, 1.0f, 7}}},
    };
    for (const auto& c : cases) {
        EditRig r;
        // A runs 0 to 1, B 2.125 to 3.125 and C 3.5 to 4.5. Step 8 is beat 2.0, so A covers B's
        // start and B goes. C at step 10 (2.5) cuts B to 2.125–2.5, 0.375 long. At step 9 (2.25)
        // only 0.125 of B would remain, under one 0.25 grid, so B goes.
        ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{0.0f, 1.0f, 0}, {2.125f, 1.0f, 5}, {3.5f, 1.0f, 7}})));
        // Commands 9, 4 and 8 bracket a move: 9 takes the note, 4 places it at a grid step and
        // key, and 8 lets it go.
        r.command(9, c.note);
        r.command(4, c.note, c.step, c.key);
        r.command(8);
        EXPECT_EQ(r.notes(), c.expected) << c.what;
    }
}

TEST(MonoPianoRollEdit, ADragAppliesToItsStartingStateAndIsOneUndoStep)
{
    EditRig r;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{0.0f, 1.0f, 0}, {2.0f, 1.0f, 5}})));
    const Notes before = r.notes();
    r.command(9, 0);
    r.command(4, 0, 8, 1);  // over B: B would go
    r.command(4, 0, 16, 2); // further on: B is back, from the drag's starting state
    r.command(8);
    // Step 16 is beat 4.0; notes stay sorted by start, so B comes first.
    EXPECT_EQ(r.notes(), (Notes{{2.0f, 1.0f, 5}, {4.0f, 1.0f, 2}}));
    MonoPianoRollPatternModel& model = r.roll().patternModel();
    ASSERT_TRUE(model.canUndo());
    // Both moves and their bracket undo as one step, and nothing remains to undo beyond it.
    model.undo();
    EXPECT_EQ(r.notes(), before) << "one step back is the state before the drag";
    EXPECT_FALSE(model.canUndo());
    model.redo();
    EXPECT_EQ(r.notes(), (Notes{{2.0f, 1.0f, 5}, {4.0f, 1.0f, 2}}));
    // Undo publishes: the audio side plays the restored phrase.
    model.undo();
    option(r.roll(), MP::Sync, 3, 4);
    r.key(0, 36);
    r.run(kBeat, 64);
    ASSERT_FALSE(r.received(0x60).empty());
    // A's key 0 plus kKeyOffset 48 gives MIDI 48, so the restored A plays at the start, and the
    // display shows B back at 2.0.
    EXPECT_EQ(r.received(0x60)[0].key, 48);
    EXPECT_EQ(r.roll().display().noteCount, 2);
    EXPECT_EQ(r.roll().display().start[1], 2.0f);
}

TEST(MonoPianoRollEdit, LoopPointsAndReset)
{
    EditRig r;
    const float quarter = 0.25f;
    // Property 88 sets the length and 89 the loop start. Each is clamped against the other, so the
    // loop start stays at least one beat below the length.
    r.roll().setProperty(88, &quarter, 4);
    EXPECT_EQ(r.view().length, 4.0f);
    r.roll().setProperty(89, &quarter, 4);
    EXPECT_EQ(r.view().loopStart, 3.0f) << "at most length - 1";
    const float one = 0.0f;
    r.roll().setProperty(88, &one, 4);
    EXPECT_EQ(r.view().length, 4.0f) << "at least loop start + 1";

    const struct {
        float x, length;
    } resets[] = {{6.0f, 8.0f}, {3.0f, 4.0f}, {0.2f, 4.0f}, {30.0f, 16.0f}, {12.4f, 12.0f}};
    for (const auto& c : resets) {
        r.roll().setProperty(90, &c.x, 4);
        for (int32_t p = 0; p < 12; ++p) {
            const PianoRollPhrase& ph = r.roll().phrase(p);
            ASSERT_EQ(ph.noteCount, 1) << c.x;
            EXPECT_EQ(ph.length, c.length) << c.x;
            EXPECT_EQ(ph.notes[0].length, c.length) << c.x;
            EXPECT_EQ(ph.notes[0].key, 12);
        }
    }
    r.roll().editCommand(16, 0, 0, 0); // clear, then revert to the reset phrase
    EXPECT_EQ(r.view().noteCount, 0);
    EXPECT_EQ(r.view().length, 4.0f);
    r.command(14, 0);
    EXPECT_EQ(r.view().noteCount, 1);
}

TEST(MonoPianoRollEdit, PhraseOperationsTable)
{
    // Each case loads the in keys one beat apart, runs the operation through command 14 and checks
    // the keys. Operation 1 moves up an octave and 2 down, clamped to 0..127 (120 gives 127, 5
    // gives 0). Operations 4 and 5 snap each key to the nearest tone of a minor or major triad on
    // the lowest key, a tie going down. In major, 2 lies 2 from both 0 and 4 and goes to 0; with
    // lowest key 10, 21 (11 above) goes to 22.
    const struct {
        int32_t operation;
        std::vector<int32_t> in, out;
    } cases[] = {
        {1, {120, 0, 115}, {127, 12, 127}},
        {2, {5, 12, 0}, {0, 0, 0}},
        {4, {0, 1, 2, 4, 5, 6, 8, 10, 11}, {0, 0, 3, 3, 3, 7, 7, 12, 12}},   // minor triad over key 0
        {5, {0, 1, 2, 3, 5, 6, 8, 10, 11}, {0, 0, 0, 4, 4, 7, 7, 12, 12}},   // major
        {5, {10, 14, 17, 21}, {10, 14, 17, 22}},                            // lowest key 10
    };
    for (const auto& c : cases) {
        EditRig r;
        PianoRollPhrase p;
        p.length = 16.0f;
        for (size_t i = 0; i < c.in.size(); ++i)
            p.notes[p.noteCount++] = PianoRollNote{float(i), 0.5f, c.in[i]};
        ASSERT_TRUE(loadPhrase(r.roll(), 0, p));
        r.command(14, c.operation);
        EXPECT_EQ(r.keys(), c.out) << "operation " << c.operation;
    }
    // Inverting the view-page values.
    EditRig r;
    // Operation 9 mirrors the page values: velocity 0.95 becomes 0.05 and is raised to 0.08, and
    // 0.25 becomes 0.75. Filter 0.75 becomes 0.25, pan 0.5 becomes -0.5, and the glide flag flips
    // on each note.
    PianoRollPhrase p = makePhrase({{0.0f, 1.0f, 0, PianoRollNote::kGlide, 0.95f}, {1.0f, 1.0f, 0, 0, 0.25f}});
    p.notes[0].pan = 0.5f;
    p.notes[0].filter = 0.75f;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, p));
    r.command(14, 9);
    const PianoRollNote& a = r.view().notes[0];
    EXPECT_FLOAT_EQ(a.velocity, 0.08f) << "at least 0.08";
    EXPECT_FLOAT_EQ(r.view().notes[1].velocity, 0.75f);
    EXPECT_FLOAT_EQ(a.filter, 0.25f);
    EXPECT_FLOAT_EQ(a.pan, -0.5f);
    EXPECT_EQ(a.flags & PianoRollNote::kGlide, 0);
    EXPECT_NE(r.view().notes[1].flags & PianoRollNote::kGlide, 0);
}

TEST(MonoPianoRollEdit, TransposeAndScaleBakedIntoTheKeys)
{
    EditRig r;
    option(r.roll(), MP::Sync, 3, 4);
    option(r.roll(), MP::NoteRange, 1, 3);
    option(r.roll(), MP::Scale, 1, 25); // C
    ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{0.0f, 0.5f, 12}, {1.0f, 0.5f, 16}}, 4.0f)));
    r.key(0, 61); // +1: C# goes down to C, F stays
    r.run(64, 64);
    // Operation 3 writes the sounding keys, transposition and scale included, into the phrase: 12
    // and 17. Afterwards the roll's transposition is back at 0.
    r.command(14, 3);
    EXPECT_EQ(r.keys(), (std::vector<int32_t>{12, 17}));
    r.run(128, 64);
    EXPECT_EQ(r.roll().transposition(), 0);
}

TEST(MonoPianoRollEdit, ViewedBarsCopyAndPaste)
{
    EditRig r;
    PianoRollPhrase p = makePhrase({{1.0f, 0.5f, 3}, {9.0f, 1.0f, 5}, {12.0f, 1.0f, 6}}, 16.0f);
    p.notes[0].pan = 0.25f;
    p.notes[0].flags = PianoRollNote::kGlide;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, p));
    r.command(14, 6); // bars 1+2
    option(r.roll(), MP::ViewBar, 1, 2);
    r.command(14, 7); // onto bars 3+4: its notes go, the copy comes in at +8
    // Only the note at 1.0 lay in bars 1 and 2. The notes at 9.0 and 12.0 in bars 3 and 4 are
    // replaced by its copy at 1.0 + 8, which keeps its pan and glide.
    ASSERT_EQ(r.notes(), (Notes{{1.0f, 0.5f, 3}, {9.0f, 0.5f, 3}}));
    EXPECT_EQ(r.view().notes[1].pan, 0.25f);
    EXPECT_EQ(r.view().notes[1].flags, PianoRollNote::kGlide);
}

TEST(MonoPianoRollEdit, PageValuesOfOneOrAllNotes)
{
    EditRig r;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{0.0f, 1.0f, 0, 0, 0.5f}, {1.0f, 1.0f, 0, 0, 0.9f}})));
    r.command(6, 0, 3); // velocity page, clamped to 8 %
    EXPECT_FLOAT_EQ(r.view().notes[0].velocity, 0.08f);
    option(r.roll(), MP::ViewPage, 3, 5); // pan
    // On the pan page 75 % maps to 0.5 on the -1..1 range.
    r.command(6, 1, 75);
    EXPECT_FLOAT_EQ(r.view().notes[1].pan, 0.5f);
    option(r.roll(), MP::ViewPage, 0, 5);
    r.command(7, 0, 30, 1); // all notes by 0.3 - 0.08
    EXPECT_FLOAT_EQ(r.view().notes[0].velocity, 0.3f);
    // The same 0.22 added to note 1's 0.9 gives 1.12, held at 1.0.
    EXPECT_FLOAT_EQ(r.view().notes[1].velocity, 1.0f) << "clamped";
    r.command(7, 0, 0, 5); // reset all
    // Resetting takes velocity back to the instance's level 100 / 127 and pan to 0.
    EXPECT_FLOAT_EQ(r.view().notes[1].velocity, 100.0f / 127.0f);
    EXPECT_EQ(r.view().notes[1].pan, 0.0f);
    option(r.roll(), MP::ViewPage, 4, 5); // glide
    r.command(6, 1, 51);
    EXPECT_NE(r.view().notes[1].flags & PianoRollNote::kGlide, 0);
    r.command(5, 1);
    EXPECT_NE(r.view().notes[1].flags & PianoRollNote::kMuted, 0);
    r.command(13); // glide of the last touched note
    EXPECT_EQ(r.view().notes[1].flags & PianoRollNote::kGlide, 0);
}

TEST(MonoPianoRollEdit, DisplayRecordOfAFixture)
{
    EditRig r;
    option(r.roll(), MP::ViewPage, 1, 5); // filter
    PianoRollPhrase p = makePhrase({{0.5f, 1.0f, 13, PianoRollNote::kMuted}, {2.0f, 0.25f, -3}}, 4.0f, 1.0f);
    p.notes[0].filter = 0.426f;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, p));
    option(r.roll(), MP::Scale, 1, 25);
    r.roll().idle();
    int32_t size = 0;
    // After idle, property 79 answers a 98332-byte display record with one array per note value.
    // The filter page shows 0.426 as 42, cut down, and the default 1.0 as 100. The stored C# 13
    // plays as 14 in C, and the loop start from makePhrase's last argument reads 1.0.
    const auto* d = static_cast<const PianoRollDisplay*>(r.roll().getProperty(79, &size));
    ASSERT_EQ(size, 98332);
    EXPECT_EQ(d->noteCount, 2);
    EXPECT_EQ(d->length, 4.0f);
    EXPECT_EQ(d->loopStart, 1.0f);
    EXPECT_EQ(d->viewPhrase, 0);
    EXPECT_EQ(d->start[0], 0.5f);
    EXPECT_EQ(d->length_[1], 0.25f);
    EXPECT_EQ(d->key[1], -3);
    EXPECT_EQ(d->playedKey[0], 14) << "C# moved up in C major";
    EXPECT_EQ(d->pageValue[0], 42);
    EXPECT_EQ(d->pageValue[1], 100);
    EXPECT_EQ(d->flags[0], PianoRollNote::kMuted);
}

// MIDI exchange.

TEST(MonoPianoRollMidi, TripletFilesQuantizeToSixths)
{
    EditRig r;
    std::vector<Timed> timed;
    for (int32_t i = 0; i < 6; ++i) {
        // Six notes a third of a beat apart, each 0.3 beat long, keys 60 to 65.
        const double t = double(i) / 3.0;
        timed.push_back({t, 0x90, uint8_t(60 + i), 100});
        timed.push_back({t + 0.3, 0x80, uint8_t(60 + i), 0});
    }
    Bytes file = playerfixtures::phraseFile(timed);
    // Property 65 imports a MIDI file into the viewed phrase. Starts land on sixths of a beat, and
    // 0.3 beat is 1.8 sixths, rounding to 2. Keys lose 48, and the phrase becomes one 4-beat bar.
    r.roll().setProperty(65, file.data(), uint32_t(file.size()));
    ASSERT_EQ(r.view().noteCount, 6);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(r.view().notes[i].start, float(i) / 3.0f, 1e-5f) << i;
        EXPECT_NEAR(r.view().notes[i].length, 2.0f / 6.0f, 1e-5f) << "0.3 rounds to two sixths";
        EXPECT_EQ(r.view().notes[i].key, 12 + i);
    }
    EXPECT_EQ(r.view().length, 4.0f);
}

TEST(MonoPianoRollMidi, ExportWritesNotesAtTheirTicks)
{
    EditRig r;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{1.0f, 0.5f, 12}, {2.0f, 0.5f, 90}}, 4.0f)));
    int32_t size = 0;
    // Property 85 answers the viewed phrase as a MIDI file. After its tracks are merged, only
    // note-ons and note-offs (0x80 to 0x9F) are compared.
    const auto* data = static_cast<const uint8_t*>(r.roll().getProperty(85, &size));
    ASSERT_NE(data, nullptr);
    std::vector<uint8_t> copy(data, data + size);
    MidiFileReader reader;
    ASSERT_TRUE(reader.parse(copy.data(), size));
    reader.mergeTracks();
    std::vector<std::tuple<double, int32_t, int32_t, int32_t>> events;
    for (const MidiFileEvent& e : reader.track(0))
        if (e.status >= 0x80 && e.status < 0xA0)
            events.emplace_back(e.time, e.status, e.data1, e.data2);
    EXPECT_EQ(events, (std::vector<std::tuple<double, int32_t, int32_t, int32_t>>{
                          {1.0, 0x90, 60, 127}, {1.5, 0x80, 60, 0}}))
        << "after 480 ticks, off 240 later; key 138 is not written";
}

TEST(MonoPianoRollMidi, ItsOwnExportWithTheSoundListRestoresTheSound)
{
    EditRig r;
    PianoRollPhrase p = makePhrase({{0.0f, 0.5f, 12}, {0.5f, 0.5f, 14, PianoRollNote::kGlide}, {1.25f, 0.75f, 7}},
                                   4.0f);
    p.notes[0].pan = -0.5f;
    p.notes[1].filter = 0.3f;
    p.notes[2].decay = 0.6f;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, p));
    int32_t size = 0;
    // Property 71 answers one 44-byte NoteSoundRecord per note.
    const auto* list = static_cast<const NoteSoundRecord*>(r.roll().getProperty(71, &size));
    ASSERT_EQ(size, 3 * 44);
    const std::vector<NoteSoundRecord> sounds(list, list + 3);
    EXPECT_EQ(sounds[1].glide, 1.0f);
    EXPECT_EQ(sounds[0].one, 1.0f);
    const auto* data = static_cast<const uint8_t*>(r.roll().getProperty(85, &size));
    const std::vector<uint8_t> file(data, data + size);
    ASSERT_TRUE(loadPhrase(r.roll(), 0, PianoRollPhrase{}));
    // With the list set first, importing the roll's own export gives back every stored value of
    // each note.
    r.roll().setProperty(71, sounds.data(), uint32_t(sounds.size() * sizeof(NoteSoundRecord)));
    r.roll().setProperty(65, file.data(), uint32_t(file.size()));
    ASSERT_EQ(r.view().noteCount, 3);
    for (int32_t i = 0; i < 3; ++i) {
        const PianoRollNote& a = r.view().notes[i];
        const PianoRollNote& b = p.notes[i];
        EXPECT_EQ(std::make_tuple(a.start, a.length, a.key, a.pan, a.filter, a.decay, a.flags),
                  std::make_tuple(b.start, b.length, b.key, b.pan, b.filter, b.decay, b.flags))
            << i;
    }
}

TEST(MonoPianoRollMidi, BadFilesGiveAnEmptyBarAndLargeFilesTheirFirst64Notes)
{
    EditRig r;
    ASSERT_TRUE(loadPhrase(r.roll(), 0, makePhrase({{0.0f, 1.0f, 12}})));
    const char junk[] = "not a MIDI file";
    // Text that does not parse leaves an empty 4-beat bar, dropping the note loaded before.
    r.roll().setProperty(65, junk, sizeof junk);
    EXPECT_EQ(r.view().noteCount, 0);
    EXPECT_EQ(r.view().length, 4.0f);
    std::vector<Timed> timed;
    for (int32_t i = 0; i < 100; ++i) {
        timed.push_back({i * 0.125, 0x90, uint8_t(60 + i % 12), 100});
        timed.push_back({i * 0.125 + 0.125, 0x80, uint8_t(60 + i % 12), 0});
    }
    Bytes file = playerfixtures::phraseFile(timed);
    r.roll().setProperty(66, file.data(), uint32_t(file.size())); // into all phrases
    for (int32_t p = 0; p < 12; ++p) {
        // Of 100 eighth notes only the first 64 are kept, the last at 63 × 0.125 = 7.875.
        ASSERT_EQ(r.roll().phrase(p).noteCount, 64) << p;
        EXPECT_EQ(r.roll().phrase(p).notes[63].start, 63 * 0.125f);
    }
    EXPECT_EQ(r.roll().phrase(5).length, 12.0f) << "the last note-on at 12.375 rounds down to 3 bars";
}

TEST(MonoPianoRollMidi, AFilePathImportsIntoTheViewPhraseOrAllPhrases)
{
    EditRig r;
    const std::string path = ::testing::TempDir() + "monopianoroll_import.mid";
    const Bytes file = playerfixtures::phraseFile({{0.5, 0x90, 64, 127}, {1.0, 0x80, 64, 0}});
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    // 2/11 on the 0..1 scale of twelve phrases picks phrase 2.
    r.roll().setParameter(MP::ViewPhrase, 2.0f / 11.0f);
    // Property 67 imports a file path into the view phrase and 68 into all phrases; the path is
    // read whether or not the size counts its terminating zero.
    r.roll().setProperty(67, path.c_str(), uint32_t(path.size() + 1));
    ASSERT_EQ(r.roll().phrase(2).noteCount, 1);
    EXPECT_EQ(r.roll().phrase(2).notes[0].start, 0.5f);
    EXPECT_EQ(r.roll().phrase(2).notes[0].key, 16);
    EXPECT_EQ(r.roll().phrase(0).noteCount, 0);
    r.roll().setProperty(68, path.c_str(), uint32_t(path.size()));
    for (int32_t p = 0; p < 12; ++p)
        EXPECT_EQ(r.roll().phrase(p).noteCount, 1) << p;
    const std::string missing = path + ".gone";
    r.roll().setProperty(67, missing.c_str(), uint32_t(missing.size()));
    EXPECT_EQ(r.roll().phrase(2).noteCount, 0) << "a file that does not open gives an empty bar";
    EXPECT_EQ(r.roll().phrase(2).length, 4.0f);
    std::remove(path.c_str());

    int32_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(r.roll().getProperty(fourCC("keyr"), &size)), 127) << "unanswered";
    EXPECT_EQ(size, 4);
}

} // namespace

} // namespace monopianoroll_edit_test
