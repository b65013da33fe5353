// The chord sequencer's pattern editing, pattern properties, MIDI files,
// refusals, patch state and real-time behaviour.
#include "AllocationCounter.h"
#include "ChordRig.h"
#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"
#include "MidiFileReader.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace chordprocessor_edit_test {

using namespace chordrig;

namespace {

// (start, end, key) of every note-on with its note-off, in event order.
struct N {
    float start, end;
    int key;
    bool operator==(const N& o) const
    {
        // Positions match within 1e-4; keys must be equal.
        return std::fabs(start - o.start) < 1e-4f && std::fabs(end - o.end) < 1e-4f && key == o.key;
    }
};
std::ostream& operator<<(std::ostream& os, const N& n) { return os << "(" << n.start << "-" << n.end << " k" << n.key << ")"; }

// Pairs each start with the first later end of the same key. A start with no such end gets end −1.
std::vector<N> notesOf(const ChordRecord& r)
{
    std::vector<N> out;
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.events[i].status != ChordEvent::kStart)
            continue;
        float end = -1.0f;
        for (int32_t j = i + 1; j < r.count; ++j)
            if (r.events[j].status == ChordEvent::kEnd && r.events[j].key == r.events[i].key) {
                end = r.events[j].position;
                break;
            }
        out.push_back({r.events[i].position, end, r.events[i].key});
    }
    return out;
}

// ASSERT inside a helper only ends this helper; the calling test goes on.
void load(Rig& r, int32_t p, const ChordRecord& record) { ASSERT_TRUE(r.setPattern(p, record)); }

} // namespace

TEST(ChordProcessorEdit, FindOverlapAddsANoteUnlessOneSoundsThere)
{
    Rig r;
    // Key 8 sounds from 1 to 2 and from 3 to 3.5, and key 10 from 1 to 1.5.
    load(r, 0, makePattern({{1.0f, 2.0f, 8}, {3.0f, 3.5f, 8}, {1.0f, 1.5f, 10}}, 0.0f, 4.0f));
    ChordProcessor& p = *r.part;
    EXPECT_EQ(p.findOverlap(0, 1.5f, 8), -1) << "inside the note at 1";
    EXPECT_EQ(p.findOverlap(0, 0.96f, 8), -1) << "within 0.05 before its start";
    EXPECT_EQ(p.findOverlap(0, 1.985f, 8), -1) << "up to 0.01 before its end";
    // The returned index is the new note's place in the start-ordered list that notesOf builds: 2
    // for 2.0, 3 for 2.9.
    EXPECT_EQ(p.findOverlap(0, 2.0f, 8), 2) << "at its end";
    EXPECT_EQ(p.findOverlap(0, 2.9f, 8), 3) << "limited by the next note of the key";
    // The note added at 2.0 lasts 0.249. The one added at 2.9 ends at 2.999, 0.001 before the next
    // note of key 8.
    const std::vector<N> expected = {{1.0f, 2.0f, 8}, {1.0f, 1.5f, 10}, {2.0f, 2.249f, 8},
                                     {2.9f, 2.999f, 8}, {3.0f, 3.5f, 8}};
    EXPECT_EQ(notesOf(p.pattern(0)), expected);
    // makePattern's default velocity is 90.
    EXPECT_EQ(p.pattern(0).events[0].velocity, 90);
    for (int32_t i = 0; i < p.pattern(0).count; ++i) {
        if (p.pattern(0).events[i].position == 2.9f && p.pattern(0).events[i].status == ChordEvent::kStart) {
            EXPECT_EQ(p.pattern(0).events[i].velocity, 127) << "'dfvl' unanswered: 127";
        }
    }
}

TEST(ChordProcessorEdit, DeleteAndCollectNotes)
{
    Rig r;
    ChordProcessor& p = *r.part;
    load(r, 2, makePattern({{0.0f, 1.0f, 8}, {1.0f, 2.0f, 10}, {2.0f, 3.0f, 12}}, 0.0f, 4.0f));
    // Removes note 1, key 10, with both its events.
    p.deleteNote(2, 1);
    EXPECT_EQ(notesOf(p.pattern(2)), (std::vector<N>{{0.0f, 1.0f, 8}, {2.0f, 3.0f, 12}}));
    p.deleteNote(2, 5); // no such note
    // Two notes remain, as four start and end events.
    EXPECT_EQ(p.pattern(2).count, 4);

    // Moving note 1 onto key 8 at 0.5: the earlier note of key 8 is shortened before it.
    p.collectNotes(2, 1, 0.5f, 8);
    // Note 1 (key 12, 2 to 3) moves to 0.5 on key 8 and keeps its length of 1.0. The note of key 8
    // at 0 ends at 0.4999.
    EXPECT_EQ(notesOf(p.pattern(2)), (std::vector<N>{{0.0f, 0.4999f, 8}, {0.5f, 1.5f, 8}}));
    // Moving it to the same start as the other removes the other.
    p.collectNotes(2, 1, 0.0f, 8);
    EXPECT_EQ(notesOf(p.pattern(2)), (std::vector<N>{{0.0f, 1.0f, 8}}));
}

TEST(ChordProcessorEdit, RemoveOverlapsTable)
{
    using E = ChordProcessor::EditNote;
    struct Case {
        std::vector<E> in;
        int32_t selected;
        std::vector<std::pair<float, float>> out; // (start, length) left
    };
    // Case by case: a selected later note cuts the earlier one to end 0.0001 before it. With none
    // selected the later overlapping note goes. A selected note starting 0.00005 after another
    // replaces it. Different keys both stay, and touching notes both stay.
    const Case cases[] = {
        {{{0.0f, 2.0f, 8, 90, 0, 0}, {1.0f, 1.0f, 8, 90, 0, 0}}, 1, {{0.0f, 0.9999f}, {1.0f, 1.0f}}},
        {{{0.0f, 2.0f, 8, 90, 0, 0}, {1.0f, 1.0f, 8, 90, 0, 0}}, -1, {{0.0f, 2.0f}}},
        {{{0.0f, 2.0f, 8, 90, 0, 0}, {0.00005f, 1.0f, 8, 90, 0, 0}}, 1, {{0.00005f, 1.0f}}},
        {{{0.0f, 2.0f, 8, 90, 0, 0}, {1.0f, 1.0f, 10, 90, 0, 0}}, -1, {{0.0f, 2.0f}, {1.0f, 1.0f}}},
        {{{0.0f, 1.0f, 8, 90, 0, 0}, {1.0f, 1.0f, 8, 90, 0, 0}}, -1, {{0.0f, 1.0f}, {1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        std::vector<E> notes = c.in;
        // Returns how many notes are left, at the front of the array.
        const int32_t n = ChordProcessor::removeOverlaps(notes.data(), int32_t(notes.size()), c.selected);
        ASSERT_EQ(n, int32_t(c.out.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(notes[size_t(i)].start, c.out[size_t(i)].first, 1e-5f);
            EXPECT_NEAR(notes[size_t(i)].length, c.out[size_t(i)].second, 1e-5f);
        }
    }
}

TEST(ChordProcessorEdit, FillLoopTo16AndPasteBar)
{
    Rig r;
    ChordProcessor& p = *r.part;
    // Loop 3 to 6: the note at 0.5 lies outside it and is not repeated.
    load(r, 0, makePattern({{0.5f, 1.0f, 8}, {3.0f, 3.5f, 10}, {5.5f, 6.5f, 12}}, 3.0f, 6.0f));
    p.fillLoopTo16(0);
    const ChordRecord& f = p.pattern(0);
    EXPECT_EQ(f.loopStart, 0.0f);
    EXPECT_EQ(f.loopEnd, 16.0f);
    // Loop 3..6 (3 units): notes at 0 and 2.5, repeated 6 times; the last 2.5 + 15 lies past 16.
    std::vector<N> expected;
    for (int k = 0; k < 6; ++k) {
        expected.push_back({3.0f * float(k), 3.0f * float(k) + 0.5f, 10});
        if (3.0f * float(k) + 2.5f < 16.0f)
            expected.push_back({3.0f * float(k) + 2.5f, std::min(3.0f * float(k) + 3.5f, 15.9999f), 12});
    }
    EXPECT_EQ(notesOf(f), expected);

    load(r, 1, makePattern({{0.0f, 1.0f, 8}, {4.5f, 5.0f, 8}, {6.0f, 7.0f, 10}, {9.0f, 9.5f, 12}}, 0.0f, 16.0f));
    p.pasteBar(1, 1);
    // Still the four notes loaded, as eight events.
    EXPECT_EQ(p.pattern(1).count, 8) << "an empty clipboard pastes nothing";
    ChordBarClipboard& clip = p.barClipboard();
    // Fills the clipboard directly rather than by copying a bar.
    clip.count = 2;
    clip.notes[0] = {0.0f, 0.5f, 14, 100, 1, 0};
    clip.notes[1] = {2.0f, 3.0f, 5, 100, 0, 0};
    p.pasteBar(1, 1);
    // Bar 1 spans 4 to 8. Clipboard notes shift by 4, and the notes that started inside it (4.5
    // and 6.0) are replaced. The note at 9 stays.
    EXPECT_EQ(notesOf(p.pattern(1)), (std::vector<N>{{0.0f, 1.0f, 8}, {4.0f, 4.5f, 14}, {6.0f, 9.0f, 5}, {9.0f, 9.5f, 12}}));
    p.pasteBar(1, 3);
    // Bar 3 starts at 12: the note at 2 with length 3 would end at 17.
    EXPECT_EQ(notesOf(p.pattern(1)).back(), (N{14.0f, 15.9999f, 5})) << "an end past 16 becomes 15.9999";
}

TEST(ChordProcessorEdit, ImportOfShortKeysAndLowKeys)
{
    Rig r;
    ChordProcessor& p = *r.part;
    const Bytes file = phraseFile({{0.0, 0x90, 19, 90}, {0.0, 0x80, 19, 0}, {1.0, 0x90, 19, 60}, {1.0, 0x80, 19, 0}});
    // Property 43 imports a MIDI file into pattern 0.
    ASSERT_TRUE(p.setProperty(43, file.data(), uint32_t(file.size())));
    const ChordRecord& got = p.pattern(0);
    // A note-off at the same time as its note-on gives a note 0.03 long.
    EXPECT_EQ(notesOf(got), (std::vector<N>{{0.0f, 0.03f, 19}, {1.0f, 1.03f, 19}}));
    // The stored velocities are a third of the file's 90 and 60.
    EXPECT_EQ(got.events[0].velocity, 30);
    EXPECT_EQ(got.events[2].velocity, 20);
    EXPECT_EQ(got.loopStart, 0.0f);
    EXPECT_EQ(got.loopEnd, 4.0f);
    // With a key below 14, note-offs of keys below 14 not earlier than the
    // event written before them are dropped; others stay.
    const Bytes low = phraseFile({{0.0, 0x90, 5, 90}, {0.5, 0x90, 8, 90}, {0.5, 0x80, 5, 0}, {4.0, 0x80, 8, 0},
                                  {4.0, 0x90, 20, 90}, {4.0, 0x80, 20, 0}});
    ASSERT_TRUE(p.setProperty(43, low.data(), uint32_t(low.size())));
    EXPECT_EQ(p.pattern(0).count, 4);
    EXPECT_EQ(notesOf(p.pattern(0)).back(), (N{4.0f, 4.03f, 20}));
    EXPECT_EQ(p.pattern(0).loopEnd, 4.0f) << "last event at 4: (trunc(3.99 / 4) + 1) × 4";
    // Four bytes of header alone are refused.
    EXPECT_FALSE(p.setProperty(43, "MThd", 4));
}

TEST(ChordProcessorEdit, ExportRendersTheFiveLanes)
{
    Rig r;
    ChordProcessor& p = *r.part;
    p.setParameter(CP::HumanizeDepth, 0.0f);
    const int32_t chord[4] = {48, 52, 55, 58};
    // C, E, G and B flat fill the chord that the lanes render from.
    p.setNotesForTest(chord, 4);
    int32_t size = 0;
    {
        // Even with no notes the export is a parseable file. Its track starts with a track name, a
        // tempo and a text event, then the end marker.
        const uint8_t* empty = p.exportMidiFile(0, &size);
        ASSERT_NE(empty, nullptr);
        std::vector<uint8_t> bytes(empty, empty + size);
        MidiFileReader reader;
        ASSERT_TRUE(reader.parse(bytes.data(), size));
        reader.mergeTracks();
        std::vector<int32_t> kinds;
        for (const MidiFileEvent& e : reader.track(0))
            kinds.push_back(e.status);
        EXPECT_EQ(kinds, (std::vector<int32_t>{0x03, 0x51, 0x01, 0x2F})) << "track name, tempo, text";
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Chord-Sequencer exported MIDI"), std::string::npos);
    }
    // The note of key 60 and the muted note produce no events in the export below.
    load(r, 0, makePattern({{0.0f, 1.0f, 5, 90, 1},
                            {1.0f, 2.0f, 8},
                            {2.0f, 2.5f, 10},
                            {2.5f, 3.0f, 10},
                            {3.0f, 4.0f, 12},
                            {4.0f, 5.0f, 14, 90, 2},
                            {5.0f, 6.0f, 60},
                            {6.0f, 7.0f, 8, 90, 0, ChordEvent::kMuted}},
                           0.0f, 8.0f));
    const uint8_t* data = p.exportMidiFile(0, &size);
    ASSERT_NE(data, nullptr);
    std::vector<uint8_t> bytes(data, data + size);
    MidiFileReader reader;
    ASSERT_TRUE(reader.parse(bytes.data(), size));
    reader.mergeTracks();
    std::vector<std::tuple<double, int, int>> got;
    for (const MidiFileEvent& e : reader.track(0))
        if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80)
            got.emplace_back(e.time, e.status & 0xF0, e.data1);
    const std::vector<std::tuple<double, int, int>> expected = {
        {0.0, 0x90, 52}, {0.0, 0x90, 55}, {0.0, 0x90, 58},                   // 5: without the bass
        {1.0, 0x80, 52}, {1.0, 0x80, 55}, {1.0, 0x80, 58}, {1.0, 0x90, 48},  // 8: the bass
        {2.0, 0x80, 48}, {2.0, 0x90, 52}, {2.5, 0x80, 52}, {2.5, 0x90, 55}, // 10: R0 column 2 (1 2 …)
        {3.0, 0x80, 55}, {3.0, 0x90, 58},                                    // 12: R0 column 3
        {4.0, 0x80, 58}, {4.0, 0x90, 58}, {4.0, 0x90, 55}, {4.0, 0x90, 52}, {4.0, 0x90, 48}, // 14 downward
        {5.0, 0x80, 58}, {5.0, 0x80, 55}, {5.0, 0x80, 52}, {5.0, 0x80, 48},
    };
    EXPECT_EQ(got, expected);
}

TEST(ChordProcessorEdit, BadInputIsRefusedOrIgnored)
{
    Rig r;
    ChordProcessor& p = *r.part;
    const ChordRecord good = makePattern({{0.0f, 1.0f, 8}}, 0.0f, 4.0f);
    // One event over the 512 limit.
    ChordRecord tooMany = good;
    tooMany.count = 513;
    // The count claims 40 events, but the size given below covers a 12-byte header and two events.
    ChordRecord claimsMore = good;
    claimsMore.count = 40;
    struct Case {
        const char* what;
        const void* data;
        uint32_t size;
    };
    const Case cases[] = {
        {"under 21 bytes", good.bytes(), 20},
        {"over 512 events", tooMany.bytes(), uint32_t(sizeof tooMany)},
        {"shorter than its count", claimsMore.bytes(), 12 + 12 * 2},
        {"no data", nullptr, 100},
    };
    for (const Case& c : cases) {
        load(r, 5, good);
        // These inputs are accepted yet empty the pattern and its saved copy, rather than being
        // refused. loopEnd stays at 4.
        EXPECT_TRUE(p.setProperty(uint32_t(CP::Phrase1 + 5), c.data, c.size)) << c.what;
        EXPECT_EQ(p.pattern(5).count, 0) << c.what;
        EXPECT_EQ(p.pattern(5).loopEnd, 4.0f) << c.what;
        EXPECT_EQ(p.savedPattern(5).count, 0) << c.what;
    }
    // A full pattern takes no note.
    ChordRecord full;
    full.loopEnd = 16.0f;
    // 512 events: 256 notes of key 8, each 0.005 long, 0.02 apart.
    for (int32_t i = 0; i < ChordRecord::kMaxEvents; i += 2) {
        full.events[i] = {ChordEvent::kStart, 8, 90, 0, float(i) * 0.01f, 0, {}};
        full.events[i + 1] = {ChordEvent::kEnd, 8, 0, 0, float(i) * 0.01f + 0.005f, 0, {}};
    }
    full.count = ChordRecord::kMaxEvents;
    ASSERT_TRUE(p.setProperty(uint32_t(CP::Phrase1), full.bytes(), uint32_t(sizeof full)));
    // No room for a start and an end: −1, and the count stays at the maximum.
    EXPECT_EQ(p.findOverlap(0, 12.0f, 10), -1);
    EXPECT_EQ(p.pattern(0).count, ChordRecord::kMaxEvents);
    // Pattern notes of key 127 and commands past the chord play without harm.
    load(r, 0, makePattern({{0.0f, 0.5f, 127}, {0.5f, 1.0f, 99}, {1.0f, 1.5f, 89}, {1.5f, 2.0f, 74}}, 0.0f, 4.0f));
    r.part->setParameter(CP::Sync, 1.0f);
    r.option(CP::ChordLayout, 6, 8); // 2-Note
    r.option(CP::Transpose, 4, 5);   // "3 Oct.": high keys pass 127 and are not sent
    r.chordAt(0, {71, 75, 78});
    r.h.run(6 * Rig::kQuarter, 64);
    // Structured binding over (frame, key) pairs: no sent key may pass 127.
    for (const auto& [frame, key] : r.notes())
        EXPECT_LE(key, 127);
    EXPECT_TRUE(r.part->isRunning());
    // Unknown properties.
    int32_t size = 0;
    EXPECT_FALSE(p.setProperty(51, "x", 1));
    EXPECT_EQ(p.getProperty(51, &size), nullptr);
    EXPECT_FALSE(p.setProperty(40, "short", 5)) << "an editor record is 64 bytes";
}

TEST(ChordProcessorEdit, PatchXmlKeepsPatternsAndParameters)
{
    Rig r;
    const ChordRecord a = makePattern({{0.0f, 1.0f, 8, 77, 2}, {1.5f, 2.25f, 14, 100, 1, 1}}, 0.5f, 8.0f);
    load(r, 3, a);
    r.option(CP::ChordLayout, 4, 8);
    r.option(CP::Speed, 1, 5);
    int32_t length = 0;
    const char* state = r.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    Q2Patch* copy = r.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    // Parameters are compared by the option index their type gives, so stepped values match
    // whatever float the copy stored.
    for (int32_t i = 0; i < CP::kCount; ++i) {
        const qxParameterType* type = r.part->getParameterDescriptor(i)->type;
        if (type) {
            EXPECT_EQ(type->getIndex(part->getParameter(i)), type->getIndex(r.part->getParameter(i))) << i;
        }
    }
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(part->getProperty(uint32_t(CP::Phrase1 + 3), &size));
    // A 12-byte header plus 12 bytes per event.
    ASSERT_EQ(size, (a.count + 1) * 12);
    EXPECT_EQ(std::memcmp(bytes, a.bytes(), size_t(12 + 12 * a.count)), 0);
    delete copy;
}

TEST(ChordProcessorEdit, AudioThreadAllocatesNothingWhileTheEditorEdits)
{
    Rig r;
    // A large reserve lets the harness's step record avoid growing inside the no-allocation scope.
    r.h.state.steps.reserve(1 << 21);
    load(r, 0, makePattern({{0.0f, 0.5f, 14, 90, 1}, {0.5f, 1.0f, 58}, {1.0f, 1.5f, 60}, {1.5f, 2.0f, 5, 90, 0},
                            {2.0f, 2.5f, 10}, {2.5f, 3.0f, 74}, {3.0f, 3.5f, 52}, {3.5f, 3.9f, 62}},
                           0.0f, 4.0f));
    r.part->setParameter(CP::ChordTime, 0.3f);
    r.part->setParameter(CP::Latch, 1.0f);
    r.h.block(64);
    {
        zel::test::NoAllocationScope scope("ChordProcessor");
        r.key(0x90, 60);
        r.key(0x90, 64);
        r.key(0x90, 67);
        for (int i = 0; i < 200; ++i) {
            // Keys at set block counts change the chord, select an empty pattern (38) and select
            // another (36) while the others are held.
            if (i == 50)
                r.key(0x90, 70);
            if (i == 80)
                r.key(0x90, 38); // pattern 3: empty, stops
            if (i == 90)
                r.key(0x90, 36);
            // Alternates 64- and 512-frame blocks.
            r.h.block(i % 2 ? 64 : 512);
        }
    }
    std::atomic<bool> done{false};
    // Edits, property reads and exports run on a second thread while this thread renders 128-frame
    // blocks.
    std::thread editor([&] {
        const ChordRecord b = makePattern({{0.0f, 0.25f, 8}, {0.25f, 0.5f, 12}}, 0.0f, 2.0f);
        for (int i = 0; i < 300; ++i) {
            r.part->findOverlap(0, float(i % 16) * 0.25f, 40 + i % 20);
            r.part->deleteNote(0, i % 5);
            if (i % 7 == 0)
                r.part->setProperty(uint32_t(CP::Phrase1), b.bytes(), uint32_t(12 + 12 * b.count));
            if (i % 11 == 0)
                r.part->setParameter(CP::ChordLayout, float(i % 8) / 7.0f);
            int32_t size = 0;
            r.part->getProperty(41, &size);
            r.part->getProperty(zel::fourCC("curp"), &size);
            r.part->exportMidiFile(0, &size);
            std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    while (!done || blocks < 200) {
        r.h.block(128);
        ++blocks;
    }
    editor.join();
    EXPECT_GT(r.notes().size(), 0u);
}

TEST(ChordProcessorEdit, PatternModelsEditThroughTheRealSequencer)
{
    Rig r;
    ChordProcessor& p = *r.part;
    ChordSeqPatternModel& model = p.patternModel();
    load(r, 0, makePattern({{1.0f, 2.0f, 8}}, 0.0f, 16.0f));
    EXPECT_EQ(model.getEventCount(0), 1);
    // The third argument picks the note's lane: 0 places key 8 and 4 places key 14, as the
    // expected notes show.
    EXPECT_EQ(model.insertEvent(0, 1.5f, 0), -1) << "a bass chord sounds there";
    EXPECT_EQ(model.insertEvent(0, 3.0f, 0), 1);
    EXPECT_EQ(model.insertEvent(0, 1.5f, 4), 1) << "a full chord is free there";
    EXPECT_EQ(model.getEventCount(0), 3);
    // Notes inserted by the model last 0.249.
    EXPECT_EQ(notesOf(p.pattern(0)), (std::vector<N>{{1.0f, 2.0f, 8}, {1.5f, 1.749f, 14}, {3.0f, 3.249f, 8}}));
    // 2/127 selects key 12 here; the note moves to 5.0 and keeps its length.
    EXPECT_EQ(model.setEventPositionAndKey(0, 2, 5.0f, 0, 2.0f / 127.0f), 0);
    EXPECT_EQ(notesOf(p.pattern(0)).back(), (N{5.0f, 5.249f, 12}));
    model.deleteEvent(0, 0);
    EXPECT_EQ(model.getEventCount(0), 2);
    ASSERT_TRUE(model.canUndo());
    model.undo(); // edits close in time undo together (wall clock)
    EXPECT_NE(model.getEventCount(0), 2);
    // The model's count always follows the pattern that the sequencer holds.
    EXPECT_EQ(model.getEventCount(0), int32_t(notesOf(p.pattern(0)).size()));
    // The pattern set exports through the sequencer.
    int32_t size = 0;
    EXPECT_NE(p.exportMidiFile(0, &size), nullptr);
}

TEST(ChordProcessorEdit, RandomizerParametersReachTheRandomizer)
{
    Rig r;
    ChordSeqRandomize& z = r.part->getRandomizer();
    // Randomizer defaults before any parameter is set.
    EXPECT_FLOAT_EQ(z.depth, 0.5f);
    EXPECT_TRUE(z.regeneratePattern);
    EXPECT_TRUE(z.varyVelocity);
    EXPECT_FALSE(z.varyStyle);
    struct Case {
        float depth, variation;
    };
    // Depth is copied as given; variation follows it as 0.1, 0.5 and 1.0 for depths 0.2, 0.5 and
    // 0.9.
    for (const Case c : {Case{0.2f, 0.1f}, Case{0.5f, 0.5f}, Case{0.9f, 1.0f}}) {
        r.part->setParameter(CP::RandDepth, c.depth);
        EXPECT_FLOAT_EQ(z.depth, c.depth);
        EXPECT_FLOAT_EQ(z.variation, c.variation);
    }
    // Each of the three switches sets one flag of the randomizer.
    r.part->setParameter(CP::RandParamReorder, 0.0f);
    r.part->setParameter(CP::RandParamVelo, 0.0f);
    r.part->setParameter(CP::RandParamType, 1.0f);
    EXPECT_FALSE(z.regeneratePattern);
    EXPECT_FALSE(z.varyVelocity);
    EXPECT_TRUE(z.varyStyle);
}

TEST(ChordProcessorEdit, EditorStartStopAndDisplayProperties)
{
    Rig r;
    r.option(CP::Sync, 3, 4);
    load(r, 2, makePattern({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 8}}, 0.0f, 4.0f));
    int32_t size = 0;
    // A pattern key selects the pattern; it is held like any key.
    r.key(0x90, 38);
    r.h.block(64);
    // Key 38 selects pattern index 2, named "Pattern 3" in the display.
    EXPECT_EQ(*static_cast<int32_t*>(r.part->getProperty(zel::fourCC("patt"), &size)), 2);
    EXPECT_STREQ(static_cast<const char*>(r.part->getProperty(50, &size)), "Pattern 3");
    r.key(0x90, 60);
    r.key(0x90, 64);
    r.key(0x90, 67);
    r.h.run(2000, 64);
    EXPECT_TRUE(r.part->isRunning());
    // Two ints: root and type, each counted from 1.
    const auto* cads = static_cast<const int32_t*>(r.part->getProperty(zel::fourCC("CADs"), &size));
    ASSERT_EQ(size, 8);
    EXPECT_EQ(cads[0], 1) << "root C + 1";
    EXPECT_EQ(cads[1], 1) << "type 0 + 1";
    const auto* tran = static_cast<const int32_t*>(r.part->getProperty(46, &size));
    // Seven ints, 28 bytes.
    ASSERT_EQ(size, 28);
    EXPECT_EQ(tran[1], 1);
    EXPECT_EQ(tran[0], -1);
    const float curp = *static_cast<const float*>(r.part->getProperty(zel::fourCC("curp"), &size));
    // About half a quarter: 2000 of 4000 frames have played.
    EXPECT_NEAR(curp, 2000.0 / 4000.0 - 64.0 / 4000.0 * 0, 0.02);
    EXPECT_NEAR(*static_cast<const int32_t*>(r.part->getProperty(zel::fourCC("lpfr"), &size)), 14000, 70);
    int8_t active[8];
    ASSERT_EQ(r.part->getMarkedKeys(active, 8), 1) << "the note at 0 sounds (until 0.5 + 0.01)";
    EXPECT_EQ(active[0], 0);
    // At 5000 frames (1.25 quarters) the note at 1 sounds, so index 1 is marked.
    r.h.run(5000, 64);
    ASSERT_EQ(r.part->getMarkedKeys(active, 8), 1);
    EXPECT_EQ(active[0], 1);
    // Property 45 stops playback, after which 47 gives no position.
    EXPECT_TRUE(r.part->setProperty(45, nullptr, 0));
    r.h.block(64);
    EXPECT_FALSE(r.part->isRunning());
    EXPECT_EQ(r.part->getProperty(47, &size), nullptr) << "no play position while stopped";
    // The editor starts the current pattern without a key.
    for (uint8_t k : {38, 60, 64, 67})
        r.key(0x80, k);
    r.h.block(64);
    EXPECT_TRUE(r.part->setProperty(zel::fourCC("play"), nullptr, 0));
    r.h.run(r.h.frame + 2000, 64);
    EXPECT_EQ(static_cast<const int32_t*>(r.part->getProperty(46, &size))[3], 1) << "started by the editor";
    r.part->setParameter(CP::Latch, 1.0f);
    r.h.block(64);
    EXPECT_EQ(static_cast<const int32_t*>(r.part->getProperty(46, &size))[3], 2) << "latched";
}

TEST(ChordProcessorEdit, IdleReportsWhatChangedOnce)
{
    // Collects the index of every user notification the part sends.
    struct Log : qxObserver {
        explicit Log(std::vector<int32_t>* out) : out(out) {}
        void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
        {
            if (code == kUserNotification)
                out->push_back(index);
        }
        std::vector<int32_t>* out;
    };
    std::vector<int32_t> told;
    Rig r;
    r.part->setObserver(new Log(&told));
    r.option(CP::Sync, 3, 4);
    load(r, 1, makePattern({{0.0f, 0.5f, 8}}, 0.0f, 4.0f));
    told.clear();
    // Key 37 selects pattern 1; 60, 64 and 67 form C major.
    r.key(0x90, 37);
    r.key(0x90, 60);
    r.key(0x90, 64);
    r.key(0x90, 67);
    r.h.run(640, 64);
    r.part->idle();
    // The first idle reports three changes, each once: 41, 50 and the four-character code 'tran'.
    EXPECT_EQ(told, (std::vector<int32_t>{41, 50, int32_t(zel::fourCC("tran"))}));
    told.clear();
    r.part->idle();
    EXPECT_TRUE(told.empty()) << "each once";
    r.key(0x90, 71); // C major 7: the name changes
    r.h.block(64);
    r.part->idle();
    EXPECT_EQ(told, (std::vector<int32_t>{41}));
}

} // namespace chordprocessor_edit_test
